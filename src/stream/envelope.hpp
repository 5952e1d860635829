#pragma once
// The envelope of every Stream and substream: the packed StreamDescriptor under "@SF#", the type
// name under "@OT#", and the routines that inspect a byte array without building anything.
//
// Contract of the inspection routines: none raises. Each answers its neutral value (False, 0,
// "", an unallocated array) for bytes that are not a bag or a bag that does not hold what it
// looks for; only StackExhausted (error 28) passes through. Each comes in a form that loads the
// bytes itself and a form that works on a bag the caller loaded once and shares between steps.

#include <cstdint>      // descriptor fields
#include <optional>     // absent arguments, byte views
#include <span>         // Streams as bytes
#include <string>       // type names
#include <string_view>  // keys

#include "bag/bag_reader.hpp"
#include "replicor/byte_array.hpp"
#include "replicor/property_bag.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/variant.hpp"

namespace replicor {

/// The envelope keys and the bounds and elements keys of array streams.
inline constexpr std::string_view StreamDescriptorKey = "@SF#";
inline constexpr std::string_view ObjectTypeKey = "@OT#";
inline constexpr std::string_view ArrayElementsKey = "@AE#";
/// The number of an object in a Stream written with TrackObjects (third key, after "@OT#"),
/// and the number a reference Stream refers to.
inline constexpr std::string_view ObjectIdKey = "@ID#";
inline constexpr std::string_view ReferenceKey = "@RF#";

/// The FormatVersion every stream is written with; readers process no other.
inline constexpr std::int16_t CurrentFormatVersion = 1;
/// StreamKind values (kept unshifted, as the masked bits 4 to 7).
inline constexpr std::int16_t StreamKindObject = 16;
inline constexpr std::int16_t StreamKindArray = 32;
/// A reference to an object written earlier in the same Stream (only with TrackObjects).
inline constexpr std::int16_t StreamKindReference = 48;

/// Packs a StreamDescriptor. Each field starts from `Base` (absent counts as 0) and each
/// argument present replaces its field: FormatVersion and StreamKind as given, EmptyFlag and
/// ReservedFlag as 512 and 256 when True, DimensionCount times 65536, ElementVarType times
/// 16777216. Every argument is converted with ChangeType; a field whose conversion or product
/// fails keeps what it held. Never raises.
std::int32_t EncodeStreamDescriptor(const std::optional<Variant>& Base = std::nullopt,
                                    const std::optional<Variant>& FormatVersion = std::nullopt,
                                    const std::optional<Variant>& StreamKind = std::nullopt,
                                    const std::optional<Variant>& EmptyFlag = std::nullopt,
                                    const std::optional<Variant>& ReservedFlag = std::nullopt,
                                    const std::optional<Variant>& DimensionCount = std::nullopt,
                                    const std::optional<Variant>& ElementVarType = std::nullopt);

/// The fields of a StreamDescriptor, decoded.
struct StreamDescriptor {
    std::int16_t FormatVersion = 0;
    std::int16_t StreamKind = 0;
    bool EmptyFlag = false;
    bool ReservedFlag = false;
    std::int16_t DimensionCount = 0;
    std::int16_t ElementVarType = 0;

    friend constexpr bool operator==(const StreamDescriptor&, const StreamDescriptor&) = default;
};

/// The fields of a descriptor already held as a Long (the routine below, without conversion).
constexpr StreamDescriptor DecodeStreamDescriptor(std::int32_t Descriptor) noexcept {
    StreamDescriptor fields;
    fields.FormatVersion = static_cast<std::int16_t>(Descriptor & 15);
    fields.StreamKind = static_cast<std::int16_t>(Descriptor & 240);
    fields.ReservedFlag = (Descriptor & 256) == 256;
    fields.EmptyFlag = (Descriptor & 512) == 512;
    fields.DimensionCount = static_cast<std::int16_t>((Descriptor & 0x000F0000) >> 16);
    // An arithmetic shift of the signed value: bit 31 set gives a negative type.
    fields.ElementVarType = static_cast<std::int16_t>(Descriptor >> 24);
    return fields;
}

/// Unpacks a StreamDescriptor (converted to a Long) into its fields. ElementVarType comes from
/// the signed value, so a descriptor with bit 31 set gives a negative type. When `Descriptor`
/// does not convert, every output keeps what the caller put in it. Never raises.
void DecodeStreamDescriptor(const Variant& Descriptor, std::int16_t& FormatVersion,
                            std::int16_t& StreamKind, bool& EmptyFlag, bool& ReservedFlag,
                            std::int16_t& DimensionCount, std::int16_t& ElementVarType);

/// Whether the bytes load into a property bag.
bool CanLoadPropertyBag(std::span<const std::uint8_t> bytes) noexcept;

/// The StreamKind of the bytes' descriptor: 16, 32, or 0 for anything else.
std::int16_t GetStreamKind(std::span<const std::uint8_t> bytes);
std::int16_t GetStreamKind(bag::BagReader& bag);

/// Whether the bytes are an object stream: "@SF#" is present and its StreamKind is 16.
bool IsObjectStream(const Variant& bytes);
bool IsObjectStream(std::span<const std::uint8_t> bytes);
bool IsObjectStream(bag::BagReader& bag);

/// The EmptyFlag of the bytes' descriptor.
bool IsEmptyStream(std::span<const std::uint8_t> bytes);
bool IsEmptyStream(bag::BagReader& bag);

/// The type name under "@OT#"; "Nothing" when it is missing or empty and the EmptyFlag is set.
std::string ReadObjectTypeName(std::span<const std::uint8_t> bytes);
std::string ReadObjectTypeName(bag::BagReader& bag);

/// The value under `key` converted to a Byte array; unallocated when the key is missing or the
/// value does not convert.
ByteArray ReadByteArrayProperty(PropertyBag& bag, std::string_view key);
ByteArray ReadByteArrayProperty(bag::BagReader& bag, std::string_view key);
/// The same bytes as a view into the bag's document (a stored Byte array, or the bytes of a
/// stored String), with the array's lower bound in `lower`; nullopt where ReadByteArrayProperty
/// gives an unallocated array.
std::optional<std::span<const std::uint8_t>> ReadByteArrayPropertyView(
    bag::BagReader& bag, std::string_view key, std::int32_t* lower = nullptr);

/// Whether the array has no dimensions; True for a value that is no array at all.
bool IsArrayUnallocated(const SafeArray& array) noexcept;
bool IsArrayUnallocated(const Variant& array) noexcept;
bool IsArrayUnallocated(const ByteArray& array) noexcept;

}  // namespace replicor
