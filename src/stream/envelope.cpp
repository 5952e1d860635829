/*
 * Packs and unpacks the StreamDescriptor and inspects serialized bags without building any
 * objects. Every conversion or lookup that can raise runs inside RunStep, so a failed step leaves
 * the neutral value that was set before it. WithBag loads the bytes once and passes the reader to
 * the bag-based overloads, which the span overloads delegate to. Descriptor reads go through
 * ReadDescriptor, which takes a stored Long directly and converts anything else. Byte-array reads
 * return either a copy or a view into the bag's document.
 */
#include "stream/envelope.hpp"

#include "replicor/change_type.hpp"
#include "replicor/error.hpp"
#include "walk/deep_stack.hpp"

namespace replicor {

namespace {

// A value as a Long, as the platform's assignment to a Long converts it.
std::int32_t ToLong(const Variant& value) {
    // Long, Integer and Byte are taken directly; any other type goes through the general
    // conversion, which may raise and is left to the caller's RunStep.
    if (const auto* v = value.GetIf<std::int32_t>()) return *v;
    if (const auto* v = value.GetIf<std::int16_t>()) return *v;
    if (const auto* v = value.GetIf<std::uint8_t>()) return *v;
    return To<std::int32_t>(value);
}

bool ToBoolean(const Variant& value) {
    if (const auto* v = value.GetIf<bool>()) return *v;
    return To<bool>(value);
}

// `value` times `scale`; Error 6 when the product leaves 32 bits, as the platform's Long
// multiplication does.
std::int32_t Scaled(std::int32_t value, std::int64_t scale) {
    // The int32 is promoted to int64 before multiplying, so the product cannot wrap. For example,
    // ElementVarType 127 × 16777216 = 2130706432 fits, but 128 × 16777216 = 2147483648 exceeds
    // INT32_MAX and raises Overflow.
    const std::int64_t product = value * scale;
    if (product < INT32_MIN || product > INT32_MAX) RaiseError(errnum::Overflow);
    return static_cast<std::int32_t>(product);
}

// The descriptor under "@SF#" as a Long: `fallback` when the key is absent (nullopt for none).
std::optional<std::int32_t> ReadDescriptor(bag::BagReader& bag,
                                           std::optional<std::int32_t> fallback) {
    // An absent key yields `fallback`, so callers choose whether "no descriptor" reads as 0 or as
    // nothing.
    const std::optional<bag::ValueView> value = bag.Find(StreamDescriptorKey);
    if (!value) return fallback;
    if (const std::optional<std::int32_t> number = bag.LongValue(*value)) return number;
    return ToLong(bag.Decode(*value));
}

// Loads `bytes` once and inspects the bag; `neutral` when they do not load.
template <class R, class F>
R WithBag(std::span<const std::uint8_t> bytes, R neutral, F&& inspect) {
    // `result` changes only when the bytes load and `inspect` returns normally; a load failure or
    // a raising inspection keeps `neutral`.
    R result = std::move(neutral);
    RunStep([&] {
        if (std::optional<bag::BagReader> bag = bag::BagReader::TryLoad(bytes))
            result = inspect(*bag);
    });
    return result;
}

}  // namespace

std::int32_t EncodeStreamDescriptor(const std::optional<Variant>& Base,
                                    const std::optional<Variant>& FormatVersion,
                                    const std::optional<Variant>& StreamKind,
                                    const std::optional<Variant>& EmptyFlag,
                                    const std::optional<Variant>& ReservedFlag,
                                    const std::optional<Variant>& DimensionCount,
                                    const std::optional<Variant>& ElementVarType) {
    // A missing or unconvertible Base leaves every field at 0.
    std::int32_t base = 0;
    if (Base) RunStep([&] { base = ToLong(*Base); });
    const auto bits = static_cast<std::uint32_t>(base);
    // Fields are masked in place, not shifted, so the final OR recombines them. For example, base
    // 0x02030211 gives version 1, kind 0x10, reserved 0, empty 0x200, dimensions 0x30000 and
    // elementType 0x02000000.
    auto version = static_cast<std::int32_t>(bits & 0x0000000Fu);
    auto kind = static_cast<std::int32_t>(bits & 0x000000F0u);
    auto reserved = static_cast<std::int32_t>(bits & 0x00000100u);
    auto empty = static_cast<std::int32_t>(bits & 0x00000200u);
    auto dimensions = static_cast<std::int32_t>(bits & 0x000F0000u);
    auto elementType = static_cast<std::int32_t>(bits & 0xFF000000u);

    // FormatVersion and StreamKind are ORed in unmasked, so bits outside their field's range land
    // in neighbouring fields.
    if (FormatVersion) RunStep([&] { version = ToLong(*FormatVersion); });
    if (StreamKind) RunStep([&] { kind = ToLong(*StreamKind); });
    if (EmptyFlag) RunStep([&] { empty = ToBoolean(*EmptyFlag) ? 512 : 0; });
    if (ReservedFlag) RunStep([&] { reserved = ToBoolean(*ReservedFlag) ? 256 : 0; });
    // If the product overflows inside RunStep, the dimensions field keeps the bits taken from
    // Base.
    if (DimensionCount) RunStep([&] { dimensions = Scaled(ToLong(*DimensionCount), 65536); });
    if (ElementVarType) RunStep([&] { elementType = Scaled(ToLong(*ElementVarType), 16777216); });
    return version | kind | reserved | empty | dimensions | elementType;
}

void DecodeStreamDescriptor(const Variant& Descriptor, std::int16_t& FormatVersion,
                            std::int16_t& StreamKind, bool& EmptyFlag, bool& ReservedFlag,
                            std::int16_t& DimensionCount, std::int16_t& ElementVarType) {
    std::int32_t d = 0;
    // When the conversion fails, return before any output is written, so every output keeps the
    // caller's value.
    if (!RunStep([&] { d = ToLong(Descriptor); })) return;
    const StreamDescriptor fields = DecodeStreamDescriptor(d);
    FormatVersion = fields.FormatVersion;
    StreamKind = fields.StreamKind;
    EmptyFlag = fields.EmptyFlag;
    ReservedFlag = fields.ReservedFlag;
    DimensionCount = fields.DimensionCount;
    ElementVarType = fields.ElementVarType;
}

bool CanLoadPropertyBag(std::span<const std::uint8_t> bytes) noexcept {
    return bag::BagReader::CanLoad(bytes);
}

std::int16_t GetStreamKind(bag::BagReader& bag) {
    std::int16_t kind = 0;
    RunStep([&] {
        // Fallback 0 makes an absent key give kind 0. Kind 48 (a reference) also reports as 0
        // here, because only 16 and 32 are accepted.
        const std::int16_t found = DecodeStreamDescriptor(*ReadDescriptor(bag, 0)).StreamKind;
        if (found == StreamKindObject || found == StreamKindArray) kind = found;
    });
    return kind;
}

std::int16_t GetStreamKind(std::span<const std::uint8_t> bytes) {
    return WithBag(bytes, std::int16_t{0}, [](bag::BagReader& bag) { return GetStreamKind(bag); });
}

bool IsObjectStream(bag::BagReader& bag) {
    bool result = false;
    RunStep([&] {
        // Fallback nullopt: a bag without "@SF#" is not an object stream, even though its kind
        // would otherwise decode as 0.
        const std::optional<std::int32_t> descriptor = ReadDescriptor(bag, std::nullopt);
        result = descriptor && DecodeStreamDescriptor(*descriptor).StreamKind == StreamKindObject;
    });
    return result;
}

bool IsObjectStream(std::span<const std::uint8_t> bytes) {
    return WithBag(bytes, false, [](bag::BagReader& bag) { return IsObjectStream(bag); });
}

bool IsObjectStream(const Variant& bytes) {
    const SafeArray* array = bytes.GetIf<SafeArray>();
    // Only a one-dimensional Byte array is inspected; any other Variant answers False without a
    // load.
    if (!array || array->ElementType() != vt::Byte || array->Dimensions() != 1) return false;
    return IsObjectStream(array->Elements<std::uint8_t>());
}

bool IsEmptyStream(bag::BagReader& bag) {
    bool empty = false;
    // An absent descriptor reads as 0, whose EmptyFlag is false.
    RunStep([&] { empty = DecodeStreamDescriptor(*ReadDescriptor(bag, 0)).EmptyFlag; });
    return empty;
}

bool IsEmptyStream(std::span<const std::uint8_t> bytes) {
    return WithBag(bytes, false, [](bag::BagReader& bag) { return IsEmptyStream(bag); });
}

std::string ReadObjectTypeName(bag::BagReader& bag) {
    std::string name;
    // If any step raises, the whole name is discarded and "" is returned, even if part of it was
    // already assigned.
    if (!RunStep([&] {
            if (const std::optional<bag::ValueView> value = bag.Find(ObjectTypeKey)) {
                if (const std::optional<std::string_view> text = bag.TextView(*value))
                    name.assign(*text);
                else
                    name = To<std::string>(bag.Decode(*value));
            }
            // IsEmptyStream runs its own RunStep, so a bad descriptor here still leaves the name
            // empty rather than failing this step.
            if (name.empty() && IsEmptyStream(bag)) name = "Nothing";
        }))
        return {};
    return name;
}

std::string ReadObjectTypeName(std::span<const std::uint8_t> bytes) {
    return WithBag(bytes, std::string(),
                   [](bag::BagReader& bag) { return ReadObjectTypeName(bag); });
}

ByteArray ReadByteArrayProperty(PropertyBag& bag, std::string_view key) {
    ByteArray bytes;
    RunStep([&] {
        // A value that does not convert to a Byte array leaves `bytes` unallocated.
        bytes = ByteArray::FromVariant(ChangeType(bag.ReadProperty(key), vt::Byte | vt::Array));
    });
    return bytes;
}

ByteArray ReadByteArrayProperty(bag::BagReader& bag, std::string_view key) {
    // Only a Byte array or a String converts to a Byte array, and both lie in the document.
    std::int32_t lower = 0;
    // The copy is made from the view into the document, and only when a view was found.
    const auto view = ReadByteArrayPropertyView(bag, key, &lower);
    ByteArray bytes;
    if (view) RunStep([&] { bytes = ByteArray(*view, lower); });
    return bytes;
}

std::optional<std::span<const std::uint8_t>> ReadByteArrayPropertyView(bag::BagReader& bag,
                                                                       std::string_view key,
                                                                       std::int32_t* lower) {
    std::optional<std::span<const std::uint8_t>> view;
    RunStep([&] {
        const std::optional<bag::ValueView> value = bag.Find(key);
        if (!value) return;
        std::int32_t first = 0;
        // The stored type must be exactly a Byte array. A String's bytes are taken as they are,
        // and their lower bound stays 0 because `first` is never set.
        if (value->type == (vt::Byte | vt::Array)) {
            view = bag.BytesView(*value, &first);
        } else if (const std::optional<std::string_view> text = bag.TextView(*value)) {
            // A String converts to a Byte array of its bytes.
            view = std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
        }
        // `lower` is written only when a view exists; otherwise the caller's value is left
        // untouched.
        if (view && lower) *lower = first;
    });
    return view;
}

bool IsArrayUnallocated(const SafeArray& array) noexcept {
    return !array.IsAllocated();
}

bool IsArrayUnallocated(const Variant& array) noexcept {
    const SafeArray* value = array.GetIf<SafeArray>();
    // A Variant that holds no array counts as unallocated, just like an array with no dimensions.
    return !value || !value->IsAllocated();
}

bool IsArrayUnallocated(const ByteArray& array) noexcept {
    return !array.IsAllocated();
}

}  // namespace replicor
