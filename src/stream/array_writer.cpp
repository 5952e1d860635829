/*
 * Writes arrays as array streams: a descriptor Long, then for each dimension a lower-bound and an
 * upper-bound Long, then a nested element bag whose keys follow row order. WriteArrayProperty sets
 * the owner and property names used in reports and restores them on exit, so nested element
 * objects that write arrays of their own do not leave their names behind. WriteArrayStream counts
 * one nesting level per array and refuses arrays of more than five dimensions. WriteElements first
 * tries a block-wise path that encodes one-dimensional fixed-size arrays straight into the bag's
 * buffer. Any other array goes through ForEachElement, which runs each element's write as a step
 * and reports a failed step by its key. Variant elements holding arrays recurse into
 * WriteArrayStream, and objects go to the element-object writer when one is set.
 */
#include "stream/array_writer.hpp"

#include <algorithm>  // std::min
#include <array>      // bounds keys, key text
#include <bit>        // std::bit_cast
#include <charconv>   // std::to_chars
#include <cstdint>    // indices
#include <cstring>    // std::memcpy
#include <span>       // bounds and elements
#include <string>     // report texts

#include "bag/cbor_format.hpp"
#include "stream/element_keys.hpp"
#include "stream/envelope.hpp"
#include "walk/deep_stack.hpp"
#include "walk/run_context.hpp"

namespace replicor::stream {
namespace {

// The key of dimension d's lower bound is LowerBoundKeys[d]; only indices below the array's
// dimension count are used.
constexpr std::array<std::string_view, MaxArrayStreamDimensions> LowerBoundKeys{"D1", "D2", "D3",
                                                                                "D4", "D5"};
constexpr std::array<std::string_view, MaxArrayStreamDimensions> UpperBoundKeys{"G1", "G2", "G3",
                                                                                "G4", "G5"};

// Bytes of a key head and its digits for indices up to `upper`.
std::size_t KeySize(std::int32_t upper) noexcept {
    // Counts the decimal digits of `upper`: for 1234, n runs 1234, 123, 12, 1, so digits is 4 and
    // the result is 5. A negative `upper` counts as one digit.
    std::size_t digits = 1;
    for (std::int64_t n = upper; n >= 10; n /= 10)
        ++digits;
    return 1 + digits;
}

inline std::uint8_t* PutSigned(std::uint8_t* p, std::int64_t n) noexcept {
    // The sign of `n` picks the major type, and the argument is the magnitude that CBOR stores for
    // it.
    return cbor::PutHead(p, cbor::SignedMajor(n), cbor::SignedArgument(n));
}
inline std::uint8_t* PutDouble(std::uint8_t* p, double d) noexcept {
    *p = cbor::Float64;
    cbor::PutBigEndian64(p + 1, std::bit_cast<std::uint64_t>(d));
    // One type byte plus eight big-endian bytes of the double's bits.
    return p + 9;
}

// The encodings of the element types with a fixed-size value, exactly as BagWriter stores them,
// and the most bytes each takes.
struct EncodeLong {
    // A head byte plus at most a four-byte argument covers every 32-bit value, including -2^31.
    static constexpr std::size_t MaxSize = 5;
    std::uint8_t* operator()(std::uint8_t* p, std::int32_t v) const noexcept {
        return PutSigned(p, v);
    }
};
struct EncodeInteger {
    static constexpr std::size_t MaxSize = 6;
    std::uint8_t* operator()(std::uint8_t* p, std::int16_t v) const noexcept {
        return PutSigned(cbor::PutTag(p, cbor::tag::Integer), v);
    }
};
struct EncodeByte {
    static constexpr std::size_t MaxSize = 5;
    std::uint8_t* operator()(std::uint8_t* p, std::uint8_t v) const noexcept {
        p = cbor::PutTag(p, cbor::tag::Byte);
        // CBOR stores values below 24 in the head byte itself: 7 becomes the single byte 0x07,
        // while 200 becomes 0x18 0xC8.
        if (v < 24) {
            *p = v;
            return p + 1;
        }
        p[0] = cbor::major::Unsigned | 24;
        p[1] = v;
        return p + 2;
    }
};
struct EncodeSingle {
    static constexpr std::size_t MaxSize = 5;
    std::uint8_t* operator()(std::uint8_t* p, float v) const noexcept {
        *p = cbor::Float32;
        // A single-precision CBOR float is a type byte followed by four big-endian bytes.
        cbor::PutBigEndian32(p + 1, std::bit_cast<std::uint32_t>(v));
        return p + 5;
    }
};
struct EncodeDouble {
    static constexpr std::size_t MaxSize = 9;
    std::uint8_t* operator()(std::uint8_t* p, double v) const noexcept { return PutDouble(p, v); }
};
struct EncodeCurrency {
    static constexpr std::size_t MaxSize = 12;
    std::uint8_t* operator()(std::uint8_t* p, Currency v) const noexcept {
        // A Currency is written as its scaled integer after the Currency tag.
        return PutSigned(cbor::PutTag(p, cbor::tag::Currency), v.scaled);
    }
};
struct EncodeDate {
    static constexpr std::size_t MaxSize = 12;
    std::uint8_t* operator()(std::uint8_t* p, Date v) const noexcept {
        return PutDouble(cbor::PutTag(p, cbor::tag::Date), v.serial);
    }
};
struct EncodeBoolean {
    static constexpr std::size_t MaxSize = 1;
    std::uint8_t* operator()(std::uint8_t* p, VariantBool v) const noexcept {
        *p = v != VariantBool::False ? cbor::True : cbor::False;
        return p + 1;
    }
};

// Writes every element of a one-dimensional array whose lower bound is not negative straight
// into the bag's buffer, a block of elements at a time: one bounds check per block, no key
// validation (digits only), no Variant and no call per element.
template <class T, class Encode>
void WriteCountedRun(const SafeArray& array, bag::BagWriter& out) {
    const std::span<const T> elements = array.Elements<T>();
    if (elements.empty()) return;
    const ArrayBound bound = array.Bounds()[0];
    // Space is reserved per block of 2048 elements, so the bounds check happens once per block
    // instead of once per element.
    constexpr std::size_t Block = 2048;
    // The per-entry reservation assumes the key writes its full 16-byte copy, whatever its digit
    // count.
    constexpr std::size_t MaxEntry = 16 + Encode::MaxSize;  // the key's copy is 16 bytes
    // The whole-run estimate sizes every key by the digit count of the largest index. For 1000
    // Longs with bounds 0 to 999, that is (4 + 5) x 1000 = 9000 bytes.
    out.Expect(elements.size() * (KeySize(bound.Upper()) + Encode::MaxSize));
    const Encode encode;
    // Keys start at the lower bound and count up by one per element; this is why negative lower
    // bounds are kept out.
    CountingKey key = CountingKey::First(bound.lower);
    for (std::size_t i = 0; i < elements.size();) {
        const std::size_t end = std::min(elements.size(), i + Block);
        // Room gives writable space for the worst case of this block, and Commit then keeps only
        // the bytes actually written.
        std::uint8_t* p = out.Room((end - i) * MaxEntry);
        for (; i < end; ++i) {
            p = encode(key.Put(p), elements[i]);
            key.Next();
        }
        out.Commit(p);
    }
}

// True when WriteCountedRun wrote the array's elements.
bool WriteFixedSizeElements(const SafeArray& array, bag::BagWriter& out) {
    // Multi-dimensional arrays and arrays with a negative lower bound take the per-element path,
    // which uses ElementKeys.
    if (!CanCountKeys || array.Dimensions() != 1 || array.Bounds()[0].lower < 0) return false;
    switch (array.ElementType()) {
        case vt::Long:
            WriteCountedRun<std::int32_t, EncodeLong>(array, out);
            return true;
        case vt::Integer:
            WriteCountedRun<std::int16_t, EncodeInteger>(array, out);
            return true;
        case vt::Byte:
            WriteCountedRun<std::uint8_t, EncodeByte>(array, out);
            return true;
        case vt::Single:
            WriteCountedRun<float, EncodeSingle>(array, out);
            return true;
        case vt::Double:
            WriteCountedRun<double, EncodeDouble>(array, out);
            return true;
        case vt::Currency:
            WriteCountedRun<Currency, EncodeCurrency>(array, out);
            return true;
        case vt::Date:
            WriteCountedRun<Date, EncodeDate>(array, out);
            return true;
        case vt::Boolean:
            WriteCountedRun<VariantBool, EncodeBoolean>(array, out);
            return true;
        // Element types without a fixed-size encoding return false, and WriteElements then visits
        // them one by one.
        default:
            return false;
    }
}

template <class T>
Variant ElementValue(const T& element) {
    return Variant(element);
}
inline Variant ElementValue(VariantBool element) {
    // VariantBool becomes a C++ bool, so the Variant holds a Boolean and not the raw stored value.
    return Variant(element != VariantBool::False);
}

// Visits the elements in place, in buffer order, which is the row order of the element keys.
template <class T, class Write, class Failed>
void ForEachElement(const SafeArray& array, Write&& write, Failed&& failed) {
    const std::span<const T> elements = array.Elements<T>();
    if (elements.empty()) return;
    // ElementKeys produces the keys in row order; Next runs only between elements, so it never
    // moves past the last key.
    ElementKeys keys(array.Bounds());
    for (std::size_t i = 0;;) {
        const T& element = elements[i];
        // Each write runs as its own step. When RunStep returns false, the key goes to `failed`
        // and the remaining elements are still written.
        if (!RunStep([&] { write(keys.Key(), element); })) failed(keys.Key());
        if (++i == elements.size()) break;
        keys.Next();
    }
}

}  // namespace

void ArrayWriter::WriteArrayProperty(bag::BagWriter& bag, std::string_view key,
                                     const Variant& value, const Object* owner) {
    // A value that is no array is stored as an entry of empty bytes.
    if (!value.IsArray()) {
        bag.WriteBytes(key, {});
        return;
    }
    // An element's object may hold arrays of its own: this array's names come back after it.
    struct OwnerScope {
        ArrayWriter& writer;
        const Object* owner;
        std::string_view property;
        ~OwnerScope() {
            writer.m_owner = owner;
            writer.m_property = property;
        }
    } restore{*this, m_owner, m_property};
    m_owner = owner;
    m_property = key;
    // Puts the property key into the walk's path for the duration of the write.
    const PathScope named(m_context, key);
    WriteNestedEntry(bag, key,
                     [&](bag::BagWriter& stream) { WriteArrayStream(value.Array(), stream); });
}

void ArrayWriter::WriteArrayStream(const SafeArray& array, bag::BagWriter& stream) {
    // The guard counts this array's level against the depth limit and holds it until the function
    // returns.
    DepthGuard level = m_context.EnterArrayLevel();
    const int dimensions = array.Dimensions();
    // When there are too many dimensions, nothing is written into the stream, and a report is made
    // only when the context is reporting.
    if (dimensions > MaxArrayStreamDimensions) {
        if (m_context.Reporting())
            m_context.ReportInArray(m_owner, m_property, 0, {},
                                    "array refused: " + std::to_string(dimensions) +
                                        " dimensions (a Stream holds at most 5)");
        return;
    }

    // The low byte of the array's type is its element type.
    const auto elementType = static_cast<VarType>(array.Type() & 255);
    RunStep([&] {
        stream.WriteLong(
            StreamDescriptorKey,
            EncodeStreamDescriptor(std::nullopt, CurrentFormatVersion, StreamKindArray,
                                   dimensions == 0, std::nullopt, dimensions, elementType));
    });
    // An array without dimensions ends after its descriptor, which carries the empty flag set just
    // above.
    if (dimensions == 0) return;

    const std::span<const ArrayBound> bounds = array.Bounds();
    for (int d = 0; d < dimensions; ++d) {
        RunStep([&] { stream.WriteLong(LowerBoundKeys[d], bounds[d].lower); });
        // The upper bound is written, not the element count; Upper() derives it from the bound.
        RunStep([&] { stream.WriteLong(UpperBoundKeys[d], bounds[d].Upper()); });
    }
    // The whole element bag is one step, so its failure gives a single report for the array.
    if (!RunStep([&] {
            WriteNestedEntry(stream, ArrayElementsKey,
                             [&](bag::BagWriter& elements) { WriteElements(array, elements); });
        }))
        m_context.ReportFailedStepInArray(m_owner, m_property, "elements not written");
}

void ArrayWriter::ReportElement(std::string_view key) {
    m_context.ReportFailedStepInArray(m_owner, m_property, "element not stored", key);
}

void ArrayWriter::EncodeArrayElement(bag::BagWriter& elements, std::string_view key,
                                     const Variant& element) {
    // A nested array is written as its own array stream and counts one more nesting level.
    if (element.IsArray()) {
        const PathScope named(m_context, key, true);
        WriteNestedEntry(elements, key, [&](bag::BagWriter& stream) {
            WriteArrayStream(element.Array(), stream);
        });
        return;
    }
    // Objects go to the element-object writer only when one is set. Otherwise WriteProperty
    // receives them like any other value.
    if (m_objects != nullptr && element.IsObject()) {
        const PathScope named(m_context, key, true);
        m_objects->WriteElementObject(elements, key, element.Get<ObjectRef>());
        return;
    }
    elements.WriteProperty(key, element);
}

void ArrayWriter::WriteElements(const SafeArray& array, bag::BagWriter& elements) {
    // Scalars go to the bag as they are stored, never boxed on the heap; object references are
    // handed over too, and the bag's refusal passes them over.
    if (WriteFixedSizeElements(array, elements)) return;
    const auto plain = [&](std::string_view key, const auto& element) {
        elements.WriteProperty(key, ElementValue(element));
    };
    const auto failed = [&](std::string_view key) {
        // Failed elements are reported only while the context is reporting; they are skipped
        // either way.
        if (m_context.Reporting()) ReportElement(key);
    };
    switch (array.ElementType()) {
        // Long arrays reach this case only when the block-wise path refused them, for example
        // two-dimensional ones or those with a negative lower bound.
        case vt::Long:
            ForEachElement<std::int32_t>(
                array,
                [&](std::string_view key, std::int32_t element) {
                    elements.WriteLong(key, element);
                },
                failed);
            break;
        case vt::String:
            ForEachElement<std::string>(
                array,
                [&](std::string_view key, const std::string& element) {
                    elements.WriteString(key, element);
                },
                failed);
            break;
        case vt::Variant:
            ForEachElement<Variant>(
                array,
                [&](std::string_view key, const Variant& element) {
                    EncodeArrayElement(elements, key, element);
                },
                failed);
            break;
        case vt::Integer:
            ForEachElement<std::int16_t>(
                array,
                [&](std::string_view key, std::int16_t element) {
                    elements.WriteInteger(key, element);
                },
                failed);
            break;
        case vt::Single:
            ForEachElement<float>(
                array,
                [&](std::string_view key, float element) { elements.WriteSingle(key, element); },
                failed);
            break;
        case vt::Double:
            ForEachElement<double>(
                array,
                [&](std::string_view key, double element) { elements.WriteDouble(key, element); },
                failed);
            break;
        case vt::Currency:
            ForEachElement<Currency>(array, plain, failed);
            break;
        case vt::Date:
            ForEachElement<Date>(array, plain, failed);
            break;
        case vt::Object:
            // Without an object writer, references are passed to WriteProperty as Variants.
            if (m_objects == nullptr) {
                ForEachElement<ObjectRef>(array, plain, failed);
                break;
            }
            ForEachElement<ObjectRef>(
                array,
                [&](std::string_view key, const ObjectRef& element) {
                    const PathScope named(m_context, key, true);
                    m_objects->WriteElementObject(elements, key, element);
                },
                failed);
            break;
        case vt::Error:
            ForEachElement<ErrorValue>(array, plain, failed);
            break;
        case vt::Boolean:
            ForEachElement<VariantBool>(array, plain, failed);
            break;
        case vt::Decimal:
            ForEachElement<Decimal>(array, plain, failed);
            break;
        case vt::Byte:
            ForEachElement<std::uint8_t>(
                array,
                [&](std::string_view key, std::uint8_t element) {
                    elements.WriteByte(key, element);
                },
                failed);
            break;
        // Any other element type writes no elements, leaving the element bag empty.
        default:
            break;
    }
}

}  // namespace replicor::stream
