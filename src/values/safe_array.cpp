/*
 * Implements SafeArray, a multi-dimensional array whose elements live in one flat std::vector,
 * held in a variant alternative chosen by the element type. The bounds constructor checks the
 * dimension count, the index ranges and the total size before allocating. FlatIndex turns
 * per-dimension subscripts into a row-major offset, with the last dimension varying fastest. GetAt
 * and SetAt convert between the stored element type and Variant, and equality compares element
 * type, bounds and every element.
 */
#include "replicor/safe_array.hpp"

#include <new>        // std::bad_alloc
#include <stdexcept>  // std::length_error

#include "replicor/change_type.hpp"

namespace replicor {

namespace {

template <class T>
using Buffer = std::vector<T>;

// The storage alternative for an element type, holding `count` zero values.
template <class Storage>
Storage MakeStorage(VarType elementType, std::size_t count) {
    // Boolean elements are stored as VariantBool and start False; the other types start
    // value-initialized. Any other element type raises TypeMismatch.
    switch (elementType) {
        case vt::Integer:
            return Buffer<std::int16_t>(count);
        case vt::Long:
            return Buffer<std::int32_t>(count);
        case vt::Single:
            return Buffer<float>(count);
        case vt::Double:
            return Buffer<double>(count);
        case vt::Currency:
            return Buffer<Currency>(count);
        case vt::Date:
            return Buffer<Date>(count);
        case vt::String:
            return Buffer<std::string>(count);
        case vt::Object:
            return Buffer<ObjectRef>(count);
        case vt::Error:
            return Buffer<ErrorValue>(count);
        case vt::Boolean:
            return Buffer<VariantBool>(count, VariantBool::False);
        case vt::Variant:
            return Buffer<Variant>(count);
        case vt::Decimal:
            return Buffer<Decimal>(count);
        case vt::Byte:
            return Buffer<std::uint8_t>(count);
        default:
            RaiseError(errnum::TypeMismatch);
    }
}

template <class Storage>
std::size_t MaxElements(const Storage& storage) {
    // The largest element count the active vector type can hold; it serves as the allocation limit
    // below.
    return std::visit([](const auto& v) { return v.max_size(); }, storage);
}

}  // namespace

// A new array has no bounds and empty storage of its element type. Building that storage also
// rejects unsupported element types.
SafeArray::SafeArray(VarType elementType)
    : m_elementType(elementType), m_storage(MakeStorage<Storage>(elementType, 0)) {}

SafeArray::SafeArray(VarType elementType, std::span<const ArrayBound> bounds)
    : SafeArray(elementType) {
    if (bounds.size() > static_cast<std::size_t>(MaxDimensions))
        RaiseError(errnum::SubscriptOutOfRange);
    std::size_t total = 1;
    bool overflow = false;
    for (const ArrayBound& b : bounds) {
        // The upper bound, lower + count - 1, is computed in 64 bits and must fit a 32-bit
        // subscript.
        if (static_cast<std::int64_t>(b.lower) + b.count - 1 > INT32_MAX)
            RaiseError(errnum::SubscriptOutOfRange);
        // An overflowing product is only flagged here, because a later zero-length dimension makes
        // the total irrelevant.
        if (__builtin_mul_overflow(total, static_cast<std::size_t>(b.count), &total))
            overflow = true;
    }
    // Without bounds, the array stays the empty one built by the delegated constructor.
    if (bounds.empty()) return;
    // A zero-length dimension empties the whole array however large the others are.
    bool anyZero = false;
    for (const ArrayBound& b : bounds)
        anyZero = anyZero || b.count == 0;
    if (anyZero)
        total = 0;
    else if (overflow || total > MaxElements(m_storage))
        RaiseError(errnum::OutOfMemory);
    // Allocation failures from the vector are reported as OutOfMemory.
    try {
        m_storage = MakeStorage<Storage>(elementType, total);
    } catch (const std::bad_alloc&) {
        RaiseError(errnum::OutOfMemory);
    } catch (const std::length_error&) {
        RaiseError(errnum::OutOfMemory);
    }
    m_bounds.assign(bounds.begin(), bounds.end());
    // m_size holds the element count that GetAt and SetAt check flat indices against.
    m_size = total;
}

std::int32_t SafeArray::LBound(int dimension) const {
    // Dimensions are numbered from 1; any number outside 1..Dimensions() raises
    // SubscriptOutOfRange.
    if (dimension < 1 || dimension > Dimensions()) RaiseError(errnum::SubscriptOutOfRange);
    return m_bounds[static_cast<std::size_t>(dimension - 1)].lower;
}

std::int32_t SafeArray::UBound(int dimension) const {
    if (dimension < 1 || dimension > Dimensions()) RaiseError(errnum::SubscriptOutOfRange);
    return m_bounds[static_cast<std::size_t>(dimension - 1)].Upper();
}

// Row-major offset. For example, with bounds (lower 1, count 3) and (lower 0, count 4), indices
// (2, 3) give offsets 1 and 3, so flat = (0·3 + 1)·4 + 3 = 7. The subtraction is done in 64 bits
// so that it cannot overflow.
std::size_t SafeArray::FlatIndex(std::span<const std::int32_t> indices) const {
    if (indices.size() != m_bounds.size() || m_bounds.empty())
        RaiseError(errnum::SubscriptOutOfRange);
    std::size_t flat = 0;
    for (std::size_t d = 0; d < indices.size(); ++d) {
        const ArrayBound& b = m_bounds[d];
        const std::int64_t offset = static_cast<std::int64_t>(indices[d]) - b.lower;
        if (offset < 0 || offset >= static_cast<std::int64_t>(b.count))
            RaiseError(errnum::SubscriptOutOfRange);
        flat = flat * b.count + static_cast<std::size_t>(offset);
    }
    return flat;
}

Variant SafeArray::GetAt(std::size_t flat) const {
    if (flat >= m_size) RaiseError(errnum::SubscriptOutOfRange);
    return std::visit(
        [flat](const auto& v) -> Variant {
            using T = typename std::decay_t<decltype(v)>::value_type;
            // A stored VariantBool is handed back as a plain bool.
            if constexpr (std::is_same_v<T, VariantBool>)
                return Variant(v[flat] != VariantBool::False);
            else
                return Variant(v[flat]);
        },
        m_storage);
}

void SafeArray::SetAt(std::size_t flat, Variant value) {
    if (flat >= m_size) RaiseError(errnum::SubscriptOutOfRange);
    std::visit(
        [&](auto& v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            // Variant elements take the value as it is. ObjectRef elements take the held
            // reference. Boolean elements go through To<bool>. String elements move the text when
            // the value already holds a string and convert it otherwise. All remaining types
            // convert through To<T>.
            if constexpr (std::is_same_v<T, Variant>) {
                v[flat] = std::move(value);
            } else if constexpr (std::is_same_v<T, ObjectRef>) {
                v[flat] = std::move(value.Get<ObjectRef>());
            } else if constexpr (std::is_same_v<T, VariantBool>) {
                v[flat] = To<bool>(value) ? VariantBool::True : VariantBool::False;
            } else if constexpr (std::is_same_v<T, std::string>) {
                if (auto* s = value.GetIf<std::string>())
                    v[flat] = std::move(*s);
                else
                    v[flat] = To<std::string>(value);
            } else {
                v[flat] = To<T>(value);
            }
        },
        m_storage);
}

void SafeArray::ThrowTypeMismatch() {
    RaiseError(errnum::TypeMismatch);
}

bool operator==(const SafeArray& a, const SafeArray& b) {
    // Equal element types select the same storage alternative, so the get_if below finds b's
    // vector. Equal bounds imply equal element counts.
    if (a.m_elementType != b.m_elementType || a.m_bounds != b.m_bounds) return false;
    return std::visit(
        [&b](const auto& x) -> bool {
            using V = std::decay_t<decltype(x)>;
            const V& y = *std::get_if<V>(&b.m_storage);
            using T = typename V::value_type;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if constexpr (std::is_same_v<T, Date>) {
                    // Dates are compared by their serial numbers.
                    if (x[i].serial != y[i].serial) return false;
                } else {
                    if (!(x[i] == y[i])) return false;
                }
            }
            return true;
        },
        a.m_storage);
}

}  // namespace replicor
