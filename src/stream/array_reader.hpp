#pragma once
// The array reader: array streams back into arrays, and the stored values of Variant properties
// and Variant elements back into values.
//
// Contract of the readers (this one and the object reader): no error leaves them except
// StackExhausted (error 28), which ends the public call. Everything they read is untrusted, so a
// read is bounded twice over: every nesting level is counted against MaxWalkDepth, and the
// arrays it creates draw on one allocation budget per read (see ArrayReader).

#include <array>     // the bounds table
#include <cstddef>   // std::size_t
#include <cstdint>   // bounds, descriptor fields
#include <memory>    // nested bags
#include <optional>  // the expected element type, a loaded bag
#include <span>      // stream bytes

#include "bag/bag_reader.hpp"
#include "replicor/byte_array.hpp"
#include "replicor/object.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/variant.hpp"
#include "stream/element_keys.hpp"
#include "walk/deep_stack.hpp"

namespace replicor {
class RunContext;
}

namespace replicor::stream {

/// The most dimensions an array stream may declare.

/// What one read may allocate for array elements beyond what its bytes account for.
inline constexpr std::size_t ReadAllocationAllowance = std::size_t{64} << 20;

/// The bounds table: per dimension, the lower bound (row 1) and the upper bound (row 2).
struct BoundsTable {
    int columns = 0;
    std::array<std::int32_t, MaxArrayStreamDimensions> lower{};
    std::array<std::int32_t, MaxArrayStreamDimensions> upper{};
};

/// "@SF#" of a loaded stream (a 16-bit 0 when absent) as a Long; nullopt when it does not
/// convert.
std::optional<std::int32_t> ReadDescriptor(bag::BagReader& stream);

/// Rebuilds the object an array element holds (the object reader does). The walk's path names
/// the element when it is called.
class ElementObjectReader {
  public:
    /// The object of the element whose entry holds `bytes` (an object Stream or a reference),
    /// already loaded into `loaded` when not null: true with `element` set (Nothing included)
    /// when the element is to receive it, false when the object is left out.
    virtual bool ReadElementObject(std::span<const std::uint8_t> bytes, bag::BagReader* loaded,
                                   ObjectRef& element) = 0;

  protected:
    ~ElementObjectReader() = default;
};

/// Rebuilds arrays from array streams and decodes Variant values, for one read.
///
/// The allocation rule. Only the creation of an array can make a read allocate more than its
/// bytes: a stream of a few bytes may declare 2^31 elements. An array of N elements is created
/// without question when its element bag holds at least N entries, since every entry occupies
/// bytes of the Stream and no entry is counted for two arrays. A larger array is charged
/// N x (size of one element) against an allowance of ReadAllocationAllowance shared by the whole
/// read (a per-array allowance would let a thousand small nested streams each claim it), and is
/// refused, like an allocation that failed, once the allowance would go negative. So a Stream of
/// n bytes never makes a read hold more than the allowance plus a small multiple of n in array
/// elements; the values put into them are copies of bytes of the Stream.
/// A one-dimensional Long or Byte array is made before its entries are counted when its element
/// bag's bytes could hold one entry per element, and kept only when the bag proves to hold exactly
/// one per element in row order; otherwise it is dropped and the rule above applies.
class ArrayReader {
  public:
    /// A reader for one public call: nesting levels are counted by `context`.
    explicit ArrayReader(RunContext& context) noexcept : m_context(&context) {}
    /// A reader on its own, counting nesting levels itself, with its own allowance.
    explicit ArrayReader(std::size_t allowance = ReadAllocationAllowance) noexcept
        : m_allowanceLeft(allowance) {}

    /// The array of an array stream: the array, Null when the stream is refused, Empty for a
    /// FormatVersion other than 1. `expected` is the full VarType of the receiving property;
    /// only its low byte is compared with the stream's element type.
    Variant ReadArrayStream(std::span<const std::uint8_t> bytes,
                            std::optional<VarType> expected = std::nullopt);
    /// The same for a stream already loaded into `stream`.
    Variant ReadArrayStream(bag::BagReader& stream, std::optional<VarType> expected);

    /// A stored value as a Variant property or element receives it: a value that is no array
    /// unchanged; a byte array holding an array stream as that array (Empty when refused);
    /// any other array Empty.
    Variant DecodeVariantValue(const Variant& value);
    /// The same for a value lying in `bag`, read in place.
    Variant DecodeVariantValue(const bag::BagReader& bag, const bag::ValueView& value);

    /// The array held by `value` as an array of Byte; an allocated array without elements when
    /// it cannot be converted.
    static ByteArray VariantToByteArray(const Variant& value);

    /// An array of the element type that `elementType` rebuilds into, with the bounds of the
    /// table (every element at its zero value), or without dimensions when `emptyFlag` is set or
    /// the table has no column or more than five; Null for an element type that is not rebuilt,
    /// bounds that cannot be allocated, or more elements than `justifiedElements` and the
    /// read's remaining allowance permit.
    Variant CreateTypedArray(std::int16_t elementType, const BoundsTable& bounds, bool emptyFlag,
                             std::size_t justifiedElements = 0);

    /// Stores the values of `elements` (the element bag) into `array`, each passed through
    /// DecodeVariantValue and assigned as the platform assigns values; an element whose key is
    /// missing or whose value does not convert keeps its zero value.
    void FillArrayElements(bag::BagReader& elements, SafeArray& array);

    /// What is left of the read's allowance, in bytes.
    std::size_t AllowanceLeft() const noexcept { return m_allowanceLeft; }

    /// Who rebuilds the objects that elements hold; without one, arrays of objects are refused
    /// and a Variant element holding an object reads as Empty.
    void SetElementObjects(ElementObjectReader* objects) noexcept { m_objects = objects; }
    /// The Stream the read was given, from whose start the report counts offsets.
    void SetOutermost(std::span<const std::uint8_t> stream) noexcept { m_outermost = stream; }

    /// The object and property whose array is read next (for the problem report).
    void SetOwner(const Object* owner, std::string_view property) noexcept {
        m_owner = owner;
        m_property = property;
    }
    const Object* Owner() const noexcept { return m_owner; }
    std::string_view Property() const noexcept { return m_property; }
    /// Reports why ReadArrayStream gave `result` (Null: refused, Empty: skipped) instead of an
    /// array; the walk's path names the property.
    void ReportRefusal(const Variant& result);

  private:
    DepthGuard EnterLevel();
    // Everything of an array stream before its elements: the array to fill (with its element
    // bag) or the result as it stands (Null, Empty, an array without dimensions).
    [[gnu::noinline]] Variant BeginArray(bag::BagReader& stream, std::optional<VarType> expected,
                                         std::unique_ptr<bag::BagReader>& elements);
    // The array of a one-dimensional Long or Byte stream whose element bag is exactly as written,
    // checked and filled in one pass without loading the bag; nullopt for any other bag, which
    // the general path then reads from its start.
    std::optional<Variant> ReadInOrder(std::int16_t elementType, const BoundsTable& bounds,
                                       std::span<const std::uint8_t> bag);
    template <class T>
    [[gnu::noinline]] void FillElements(bag::BagReader& elements, SafeArray& array);
    [[gnu::noinline]] static std::unique_ptr<bag::BagReader> LoadNestedBag(
        std::span<const std::uint8_t> bytes);
    bool Admit(std::size_t elements, std::size_t elementSize, std::size_t justified) noexcept;

    [[gnu::noinline]] void ReportElement(std::string_view key);
    Variant Refuse(const char* reason) noexcept {
        m_refusal = reason;
        return Null;
    }

    // A Variant element's bytes that hold an object Stream or a reference, as that object;
    // nullopt for any other bytes.
    std::optional<Variant> DecodeElementObject(std::span<const std::uint8_t> bytes,
                                               bag::BagReader& stream);

    RunContext* m_context = nullptr;
    ElementObjectReader* m_objects = nullptr;
    std::span<const std::uint8_t> m_outermost;
    const Object* m_owner = nullptr;
    std::string_view m_property;
    // Why the last array stream was refused or skipped.
    const char* m_refusal = "";
    int m_depth = 0;
    std::size_t m_allowanceLeft = ReadAllocationAllowance;
};

}  // namespace replicor::stream
