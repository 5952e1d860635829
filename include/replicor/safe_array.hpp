#pragma once
// SafeArray: a typed, contiguous array of 0 to 60 dimensions, each with its own lower bound.

#include <cstddef>  // std::size_t
#include <cstdint>  // bounds and indices
#include <initializer_list>
#include <span>     // views of bounds, indices and elements
#include <string>   // String elements
#include <variant>  // the typed storage
#include <vector>   // element buffers

#include "replicor/error.hpp"
#include "replicor/export.hpp"
#include "replicor/variant.hpp"

namespace replicor {

/// One dimension: its lower bound and how many elements it holds (upper = lower + count - 1).
struct ArrayBound {
    std::int32_t lower = 0;
    std::uint32_t count = 0;

    constexpr std::int32_t Upper() const noexcept {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(lower) + count - 1);
    }
    friend constexpr bool operator==(const ArrayBound&, const ArrayBound&) = default;
};

/// The C++ type in which a SafeArray stores elements of each element type.
template <class T>
struct ArrayElement;
template <>
struct ArrayElement<std::int16_t> {
    static constexpr VarType type = vt::Integer;
};
template <>
struct ArrayElement<std::int32_t> {
    static constexpr VarType type = vt::Long;
};
template <>
struct ArrayElement<float> {
    static constexpr VarType type = vt::Single;
};
template <>
struct ArrayElement<double> {
    static constexpr VarType type = vt::Double;
};
template <>
struct ArrayElement<Currency> {
    static constexpr VarType type = vt::Currency;
};
template <>
struct ArrayElement<Date> {
    static constexpr VarType type = vt::Date;
};
template <>
struct ArrayElement<std::string> {
    static constexpr VarType type = vt::String;
};
template <>
struct ArrayElement<ObjectRef> {
    static constexpr VarType type = vt::Object;
};
template <>
struct ArrayElement<ErrorValue> {
    static constexpr VarType type = vt::Error;
};
template <>
struct ArrayElement<VariantBool> {
    static constexpr VarType type = vt::Boolean;
};
template <>
struct ArrayElement<Variant> {
    static constexpr VarType type = vt::Variant;
};
template <>
struct ArrayElement<Decimal> {
    static constexpr VarType type = vt::Decimal;
};
template <>
struct ArrayElement<std::uint8_t> {
    static constexpr VarType type = vt::Byte;
};

/// An array value. With no dimensions it is unallocated (a dynamic array never dimensioned),
/// which is distinct from one dimension holding no elements (bounds 0 to -1).
///
/// Elements live in one contiguous buffer of their C++ type, in row order: the first
/// dimension outermost and the last index varying fastest. Copies are deep (object elements
/// copy their references).
class REPLICOR_API SafeArray {
  public:
    static constexpr int MaxDimensions = 60;

    /// An unallocated array of Variants.
    SafeArray() : SafeArray(vt::Variant) {}
    /// An unallocated array of `elementType`; Error 13 for a type arrays cannot hold.
    explicit SafeArray(VarType elementType);
    /// An allocated array, every element at its type's zero value (0, "", False, Nothing,
    /// Empty). Error 9 for more than 60 dimensions or an upper bound beyond 32 bits, Error 7
    /// when the element count cannot be held in memory.
    SafeArray(VarType elementType, std::span<const ArrayBound> bounds);
    SafeArray(VarType elementType, std::initializer_list<ArrayBound> bounds)
        : SafeArray(elementType, std::span<const ArrayBound>(bounds.begin(), bounds.size())) {}

    /// A one-dimensional array that takes over `elements`, its first index at `lower`.
    template <class T>
    static SafeArray FromVector(std::vector<T> elements, std::int32_t lower = 0);

    VarType ElementType() const noexcept { return m_elementType; }
    /// The array's VarType: the element type with `vt::Array` added.
    VarType Type() const noexcept { return static_cast<VarType>(m_elementType | vt::Array); }
    /// Number of dimensions; 0 when unallocated.
    int Dimensions() const noexcept { return static_cast<int>(m_bounds.size()); }
    bool IsAllocated() const noexcept { return !m_bounds.empty(); }
    std::span<const ArrayBound> Bounds() const noexcept { return m_bounds; }

    /// Bounds of dimension `dimension` (from 1); Error 9 when it does not exist.
    std::int32_t LBound(int dimension = 1) const;
    std::int32_t UBound(int dimension = 1) const;

    /// Total number of elements (0 when unallocated).
    std::size_t size() const noexcept { return m_size; }

    /// Position in the buffer of the element at `indices` (one per dimension); Error 9 when
    /// the count of indices is wrong or an index lies outside its dimension.
    std::size_t FlatIndex(std::span<const std::int32_t> indices) const;
    std::size_t FlatIndex(std::initializer_list<std::int32_t> indices) const {
        return FlatIndex(std::span<const std::int32_t>(indices.begin(), indices.size()));
    }

    /// The element at `indices` as a Variant.
    Variant Get(std::span<const std::int32_t> indices) const { return GetAt(FlatIndex(indices)); }
    Variant Get(std::initializer_list<std::int32_t> indices) const {
        return GetAt(FlatIndex(indices));
    }
    /// The element at buffer position `flat`.
    Variant GetAt(std::size_t flat) const;

    /// Assigns the element at `indices` as the platform's value assignment does: the value is
    /// converted with ChangeType to the element type (a Variant element takes it unchanged; an
    /// Object element takes only an object reference, Error 13 otherwise).
    void Set(std::span<const std::int32_t> indices, Variant value) {
        SetAt(FlatIndex(indices), std::move(value));
    }
    void Set(std::initializer_list<std::int32_t> indices, Variant value) {
        SetAt(FlatIndex(indices), std::move(value));
    }
    void SetAt(std::size_t flat, Variant value);

    /// The typed buffer; Error 13 when T is not this array's element type.
    template <class T>
    std::span<T> Elements() {
        if (auto* v = std::get_if<std::vector<T>>(&m_storage)) return *v;
        ThrowTypeMismatch();
    }
    template <class T>
    std::span<const T> Elements() const {
        if (auto* v = std::get_if<std::vector<T>>(&m_storage)) return *v;
        ThrowTypeMismatch();
    }

    /// Moves the typed buffer out, leaving the array unallocated; Error 13 when T is not this
    /// array's element type.
    template <class T>
    std::vector<T> TakeElements() && {
        auto* v = std::get_if<std::vector<T>>(&m_storage);
        if (!v) ThrowTypeMismatch();
        std::vector<T> out = std::move(*v);
        v->clear();
        m_bounds.clear();
        m_size = 0;
        return out;
    }

    /// Same element type, same bounds and equal elements (as Variant's operator==).
    friend REPLICOR_API bool operator==(const SafeArray& a, const SafeArray& b);

  private:
    [[noreturn]] static void ThrowTypeMismatch();

    using Storage =
        std::variant<std::vector<std::int16_t>, std::vector<std::int32_t>, std::vector<float>,
                     std::vector<double>, std::vector<Currency>, std::vector<Date>,
                     std::vector<std::string>, std::vector<ObjectRef>, std::vector<ErrorValue>,
                     std::vector<VariantBool>, std::vector<Variant>, std::vector<Decimal>,
                     std::vector<std::uint8_t>>;

    VarType m_elementType;
    std::vector<ArrayBound> m_bounds;
    std::size_t m_size = 0;
    Storage m_storage;
};

template <class T>
SafeArray SafeArray::FromVector(std::vector<T> elements, std::int32_t lower) {
    SafeArray array(ArrayElement<T>::type);
    if (elements.size() > 0xFFFFFFFFu ||
        static_cast<std::int64_t>(lower) + static_cast<std::int64_t>(elements.size()) - 1 >
            INT32_MAX)
        RaiseError(errnum::SubscriptOutOfRange);
    array.m_bounds.push_back(ArrayBound{lower, static_cast<std::uint32_t>(elements.size())});
    array.m_size = elements.size();
    array.m_storage = std::move(elements);
    return array;
}

}  // namespace replicor
