// The Stream envelope: descriptor packing and unpacking, and inspection of byte arrays.
#include <gtest/gtest.h>

#include <cstdint>   // descriptors
#include <optional>  // absent arguments
#include <ostream>   // test names
#include <random>    // fixed-seed random bytes
#include <string>    // type names
#include <vector>    // byte buffers

#include "bag/bag_reader.hpp"
#include "bag/bag_writer.hpp"
#include "replicor/byte_array.hpp"
#include "replicor/control.hpp"
#include "replicor/property_bag.hpp"
#include "replicor/safe_array.hpp"
#include "stream/envelope.hpp"

namespace {

using replicor::ByteArray;
using replicor::PropertyBag;
using replicor::SafeArray;
using replicor::Variant;
using replicor::bag::BagReader;
using replicor::bag::BagWriter;
namespace vt = replicor::vt;

using Bytes = std::vector<std::uint8_t>;
using Arg = std::optional<Variant>;

// ---------------------------------------------------------------------------------------------
// EncodeStreamDescriptor: the values the writers produce, and what a bad argument leaves.

struct EncodeCase {
    const char* name;
    // The base supplies the starting descriptor, each std::nullopt leaves that field as the base
    // gives it (or zero), and expected is the packed 32-bit result.
    Arg base, version, kind, empty, reserved, dimensions, elementType;
    std::int32_t expected;
};

// gtest finds this overload by argument-dependent lookup, so a failing case prints only its name
// instead of a byte dump of the optionals.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, PacksTheFields) {
    const EncodeCase& c = GetParam();
    EXPECT_EQ(replicor::EncodeStreamDescriptor(c.base, c.version, c.kind, c.empty, c.reserved,
                                               c.dimensions, c.elementType),
              c.expected);
}

const Arg None = std::nullopt;
// Long, Int and Bool build 32-bit, 16-bit and boolean Variants, so the table can check that both
// integer widths are accepted.
Arg Long(std::int32_t v) {
    return Variant(v);
}
Arg Int(std::int16_t v) {
    return Variant(v);
}
Arg Bool(bool v) {
    return Variant(v);
}

// The expectations fix the layout: version in bits 0-3, kind in bits 4-7, reserved flag 256, empty
// flag 512, dimensions from bit 16 and the element type in bits 24-31. For example, VariantArray
// is 1 | 32 | 1 << 16 | 12 << 24 = 201392161. Base bits outside these fields, such as 0x00F0FC00,
// are dropped. Version 17 is ORed in unmasked, so its bit 4 joins kind 32 to make 49. An empty
// Variant counts as 0, so it clears version 1 from base 17 and leaves 16.
const EncodeCase EncodeCases[] = {
    {"NoArguments", None, None, None, None, None, None, None, 0},
    {"Object", None, Long(1), Long(16), Bool(false), None, None, None, 17},
    {"Nothing", None, Long(1), Long(16), Bool(true), None, None, None, 529},
    {"VariantArray", None, Long(1), Long(32), Bool(false), None, Long(1), Long(12), 201392161},
    {"LongArray", None, Long(1), Long(32), Bool(false), None, Long(1), Long(3), 50397217},
    {"TwoDimensionalVariantArray", None, Long(1), Long(32), Bool(false), None, Long(2), Long(12),
     201457697},
    {"ByteArray", None, Long(1), Long(32), Bool(false), None, Long(1), Long(17), 285278241},
    {"UndimensionedStringArray", None, Long(1), Long(32), Bool(true), None, Long(0), Long(8),
     134218273},
    {"UndimensionedObjectArray", None, Long(1), Long(32), Bool(true), None, Long(0), Long(9),
     545 | 9 << 24},
    {"UndimensionedDecimalArray", None, Long(1), Long(32), Bool(true), None, Long(0), Long(14),
     545 | 14 << 24},
    {"IntegerArguments", None, Int(1), Int(32), Bool(false), None, Int(5), Int(2),
     1 | 32 | 5 << 16 | 2 << 24},
    {"ReservedFlag", None, Long(1), Long(16), None, Bool(true), None, None, 273},
    {"BaseAlone", Long(201392161), None, None, None, None, None, None, 201392161},
    {"BaseWithOneFieldReplaced", Long(201392161), None, None, None, None, Long(2), None, 201457697},
    {"BaseFlagsCleared", Long(1 | 16 | 256 | 512), None, None, Bool(false), Bool(false), None, None,
     17},
    {"BaseBitsOutsideTheFieldsDropped", Long(0x00F0FC00 | 17), None, None, None, None, None, None,
     17},
    {"VersionNotMasked", None, Long(17), Long(32), None, None, None, None, 49},
    {"NegativeElementType", None, None, None, None, None, None, Long(-1), -16777216},
    {"ElementTypeTooBigKeepsBase", Long(3 << 24), None, None, None, None, None, Long(128), 3 << 24},
    {"DimensionOverflowKeepsField", None, Long(1), None, None, None, Long(40000), None, 1},
    {"TextThatIsNoNumberKeepsField", Long(17), Variant("abc"), None, None, None, None, None, 17},
    {"NullFlagKeepsField", Long(529), None, None, Variant(replicor::Null), None, None, None, 529},
    {"BaseThatIsNoNumber", Variant("abc"), Long(1), None, None, None, None, None, 1},
    {"EmptyCountsAsZero", Long(17), Variant(), None, None, None, None, None, 16},
};

// The generator turns each case name into the test's suffix, so the names must be unique and
// usable as gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Descriptors, Encode, ::testing::ValuesIn(EncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The encoder is called with bare literals and trailing arguments left out, the way writers call
// it; {} stands for an absent argument, as in the Object row.
TEST(Encode, AcceptsTheWritersArgumentsAsTheyPassThem) {
    EXPECT_EQ(replicor::EncodeStreamDescriptor(), 0);
    EXPECT_EQ(replicor::EncodeStreamDescriptor({}, 1, 16, false), 17);
    EXPECT_EQ(
        replicor::EncodeStreamDescriptor({}, 1, replicor::StreamKindArray, true, {}, 0, vt::String),
        134218273);
}

// ---------------------------------------------------------------------------------------------
// DecodeStreamDescriptor.

struct DecodeCase {
    const char* name;
    std::int32_t descriptor;
    std::int16_t version, kind;
    bool empty, reserved;
    // The fields come back as 16-bit values, so the sign-carrying element-type byte reads as -1 or
    // -128 rather than 255 or 128.
    std::int16_t dimensions, elementType;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, UnpacksTheFields) {
    const DecodeCase& c = GetParam();
    // Outputs start at 99, which no row expects, so each integer assertion proves the decoder
    // wrote that output; the bools start true, and rows expecting false check them.
    std::int16_t version = 99, kind = 99, dimensions = 99, elementType = 99;
    bool empty = true, reserved = true;
    replicor::DecodeStreamDescriptor(Variant(c.descriptor), version, kind, empty, reserved,
                                     dimensions, elementType);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(empty, c.empty);
    EXPECT_EQ(reserved, c.reserved);
    EXPECT_EQ(dimensions, c.dimensions);
    EXPECT_EQ(elementType, c.elementType);

    // The overload that returns a value must agree with the out-parameter form on every row.
    const replicor::StreamDescriptor fields = replicor::DecodeStreamDescriptor(c.descriptor);
    EXPECT_EQ(fields, (replicor::StreamDescriptor{c.version, c.kind, c.empty, c.reserved,
                                                  c.dimensions, c.elementType}));
}

// AllBitsSet shows the field widths. -1 decodes to version 15, kind 240 (kind is returned
// unshifted, straight from bits 4-7), both flags, 15 dimensions and element type -1. 0xFF050021
// takes its 5 dimensions from bits 16-19.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, Decode,
    ::testing::Values(
        DecodeCase{"VariantArrayOfOneDimension", 201392161, 1, 32, false, false, 1, 12},
        DecodeCase{"ObjectStream", 17, 1, 16, false, false, 0, 0},
        DecodeCase{"EmptyObjectStream", 529, 1, 16, true, false, 0, 0},
        DecodeCase{"EmptyStringArray", 134218273, 1, 32, true, false, 0, 8},
        DecodeCase{"ReservedBitSet", 273, 1, 16, false, true, 0, 0},
        DecodeCase{"Zero", 0, 0, 0, false, false, 0, 0},
        DecodeCase{"ElementTypeHighBit", static_cast<std::int32_t>(0x80000021u), 1, 32, false,
                   false, 0, -128},
        DecodeCase{"FiveDimensionsElementTypeAllBits", static_cast<std::int32_t>(0xFF050021u), 1,
                   32, false, false, 5, -1},
        DecodeCase{"AllBitsSet", -1, 15, 240, true, true, 15, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, TakesIntegerDescriptorsAndLeavesOutputsWhenNothingConverts) {
    std::int16_t version = 0, kind = 0, dimensions = 0, elementType = 0;
    bool empty = false, reserved = false;
    // A 16-bit Variant is accepted as a descriptor: 529 gives kind 16 and the empty flag.
    replicor::DecodeStreamDescriptor(Variant(std::int16_t{529}), version, kind, empty, reserved,
                                     dimensions, elementType);
    EXPECT_EQ(kind, 16);
    EXPECT_TRUE(empty);

    // Text, Null and a null pointer do not convert, so every output must keep the 7 or true set
    // here.
    version = kind = dimensions = elementType = 7;
    empty = reserved = true;
    for (const Variant& bad : {Variant("abc"), Variant(replicor::Null), Variant(nullptr)}) {
        replicor::DecodeStreamDescriptor(bad, version, kind, empty, reserved, dimensions,
                                         elementType);
        EXPECT_EQ(version, 7);
        EXPECT_EQ(kind, 7);
        EXPECT_TRUE(empty);
        EXPECT_TRUE(reserved);
        EXPECT_EQ(dimensions, 7);
        EXPECT_EQ(elementType, 7);
    }
}

// ---------------------------------------------------------------------------------------------
// Inspection of byte arrays: IsStream, ObjectTypeName and the routines behind them.

Bytes Bag(const std::vector<std::pair<std::string, Variant>>& entries) {
    // Writes the entries in order into a PropertyBag and returns its serialized bytes, so each
    // case gets the bag's real encoding.
    PropertyBag bag;
    for (const auto& [key, value] : entries)
        bag.WriteProperty(key, value);
    return bag.Contents().Bytes();
}

Variant L(std::int32_t v) {
    return Variant(v);
}

struct InspectCase {
    const char* name;
    Bytes bytes;
    bool isStream;
    const char* typeName;
    // kind is what GetStreamKind reports, 0 when no usable descriptor is read; empty is the
    // descriptor's empty flag as IsEmptyStream reports it.
    std::int16_t kind;
    bool empty;
};

void PrintTo(const InspectCase& c, std::ostream* os) {
    *os << c.name;
}

class Inspect : public ::testing::TestWithParam<InspectCase> {};

TEST_P(Inspect, AnswersWithoutRaising) {
    const InspectCase& c = GetParam();
    replicor::Replicor control;
    const ByteArray stream(c.bytes);
    // IsObjectStream must agree with IsStream both on raw bytes and on a Variant holding them.
    // CanLoadPropertyBag must agree with the bag reader on every input, whether it is a stream or
    // not.
    EXPECT_EQ(control.IsStream(stream), c.isStream);
    EXPECT_EQ(control.ObjectTypeName(stream), c.typeName);
    EXPECT_EQ(replicor::GetStreamKind(c.bytes), c.kind);
    EXPECT_EQ(replicor::IsObjectStream(c.bytes), c.isStream);
    EXPECT_EQ(replicor::IsObjectStream(ByteArray(c.bytes).ToVariant()), c.isStream);
    EXPECT_EQ(replicor::IsEmptyStream(c.bytes), c.empty);
    EXPECT_EQ(replicor::CanLoadPropertyBag(c.bytes), BagReader::CanLoad(c.bytes));
    // A lower bound other than 0 changes nothing.
    EXPECT_EQ(control.IsStream(ByteArray(c.bytes, 1)), c.isStream);
}

Bytes RandomBytes() {
    // The fixed seed 5 gives the same 40 bytes on every run, so a failure reproduces; each draw
    // keeps only its low byte.
    std::mt19937 random(5);
    Bytes bytes(40);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// A one-dimensional Long array (50397217 = 1 | 32 | 1 << 16 | 3 << 24) with bounds 0..0, whose
// single element 42 sits in a nested "@AE#" bag. The nested writer is finished before its parent.
Bytes ArrayStream() {
    Bytes buffer;
    BagWriter writer(buffer);
    writer.WriteLong("@SF#", 50397217);
    writer.WriteLong("D1", 0);
    writer.WriteLong("G1", 0);
    BagWriter elements = writer.BeginNested("@AE#");
    elements.WriteLong("0", 42);
    elements.Finish();
    writer.Finish();
    return buffer;
}

// Only kind 16 counts as a stream. Array streams (kind 32) report their kind but fail IsStream,
// and an unknown kind such as 48 reports kind 0. The type name is taken from "@OT#" wherever it
// sits. If that name is missing or empty while the empty flag is set, it reads "Nothing". Array
// streams read "Array". Without a readable descriptor the name is empty. Version 2 is still
// accepted.
const InspectCase InspectCases[] = {
    {"ObjectStream", Bag({{"@SF#", L(17)}, {"@OT#", Variant("Point")}, {"X", L(1)}}), true, "Point",
     16, false},
    {"NothingStream", Bag({{"@SF#", L(529)}}), true, "Nothing", 16, true},
    {"ArrayStream", ArrayStream(), false, "Array", 32, false},
    {"UndimensionedArrayStream", Bag({{"@SF#", L(545 | 8 << 24)}}), false, "Array", 32, true},
    {"DescriptorAsInteger", Bag({{"@SF#", Variant(std::int16_t{17})}, {"@OT#", Variant("P")}}),
     true, "P", 16, false},
    {"NoDescriptor", Bag({{"@OT#", Variant("Point")}}), false, "", 0, false},
    {"DescriptorIsText", Bag({{"@SF#", Variant("abc")}, {"@OT#", Variant("Point")}}), false, "", 0,
     false},
    {"DescriptorIsNull", Bag({{"@SF#", Variant(replicor::Null)}}), false, "", 0, false},
    {"KindFortyEight", Bag({{"@SF#", L(1 | 48)}, {"@OT#", Variant("Point")}}), false, "", 0, false},
    {"VersionTwo", Bag({{"@SF#", L(2 | 16)}, {"@OT#", Variant("Point")}}), true, "Point", 16,
     false},
    {"TypeNameMissingEmptyFlagClear", Bag({{"@SF#", L(17)}}), true, "", 16, false},
    {"TypeNameEmptyEmptyFlagSet", Bag({{"@SF#", L(529)}, {"@OT#", Variant("")}}), true, "Nothing",
     16, true},
    {"TypeNamePresentEmptyFlagSet", Bag({{"@SF#", L(529)}, {"@OT#", Variant("Point")}}), true,
     "Point", 16, true},
    {"TypeNameAfterOtherKeys", Bag({{"X", L(1)}, {"@OT#", Variant("Late")}, {"@SF#", L(17)}}), true,
     "Late", 16, false},
    {"EmptyBag", Bag({}), false, "", 0, false},
    {"EmptyArray", Bytes{}, false, "", 0, false},
    {"RandomBytes", RandomBytes(), false, "", 0, false},
    {"TruncatedStream", Bytes{0xd9, 0xd9, 0xf7, 0xd9, 0x52, 0xb1, 0xbf, 0x64, 0x40, 0x53, 0x46},
     false, "", 0, false},
};

INSTANTIATE_TEST_SUITE_P(Streams, Inspect, ::testing::ValuesIn(InspectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An unallocated ByteArray, a byte SafeArray without dimensions and a plain Long are all refused.
// The contents of an empty bag still load, even though they carry no descriptor.
TEST(Inspect, UnallocatedArrayIsNoStream) {
    replicor::Replicor control;
    EXPECT_FALSE(control.IsStream(ByteArray()));
    EXPECT_EQ(control.ObjectTypeName(ByteArray()), "");
    EXPECT_FALSE(replicor::IsObjectStream(Variant(SafeArray(vt::Byte))));
    EXPECT_FALSE(replicor::IsObjectStream(Variant(std::int32_t{17})));
    EXPECT_FALSE(replicor::CanLoadPropertyBag(ByteArray()));
    EXPECT_TRUE(replicor::CanLoadPropertyBag(replicor::bag::EmptyBagContents()));
}

// One loaded bag serves every step, in any order.
TEST(Inspect, SharesOneLoadBetweenSteps) {
    // The empty "@OT#" together with the empty flag yields "Nothing"; reading "Y" last shows the
    // earlier steps left the reader usable.
    const Bytes bytes = Bag({{"@SF#", L(529)}, {"@OT#", Variant("")}, {"Y", L(2)}});
    BagReader bag(bytes);
    EXPECT_EQ(replicor::ReadObjectTypeName(bag), "Nothing");
    EXPECT_TRUE(replicor::IsEmptyStream(bag));
    EXPECT_EQ(replicor::GetStreamKind(bag), 16);
    EXPECT_TRUE(replicor::IsObjectStream(bag));
    EXPECT_EQ(bag.ReadProperty("Y"), L(2));
}

// ---------------------------------------------------------------------------------------------
// ReadByteArrayProperty and IsArrayUnallocated.

TEST(ReadByteArrayProperty, GivesBytesWithTheirBoundsOrAnUnallocatedArray) {
    // Through a PropertyBag, a stored byte array comes back with its lower bound (5 here), and an
    // empty one stays allocated. The unallocated array, a Long, Null and a missing key each give
    // an unallocated ByteArray.
    PropertyBag bag;
    bag.WriteProperty("five", ByteArray(Bytes{1, 2}, 5).ToVariant());
    bag.WriteProperty("zero", ByteArray(Bytes{}).ToVariant());
    bag.WriteProperty("none", ByteArray().ToVariant());
    bag.WriteProperty("long", L(3));
    bag.WriteProperty("null", Variant(replicor::Null));
    bag.WriteProperty("text", Variant("ab"));

    EXPECT_EQ(replicor::ReadByteArrayProperty(bag, "five"), ByteArray(Bytes{1, 2}, 5));
    EXPECT_EQ(replicor::ReadByteArrayProperty(bag, "zero"), ByteArray(Bytes{}));
    for (const char* key : {"none", "long", "null", "missing"})
        EXPECT_EQ(replicor::ReadByteArrayProperty(bag, key), ByteArray()) << key;

    // The BagReader overload gives the same answers and also turns the text "ab" into its two
    // bytes.
    const ByteArray contents = bag.Contents();
    BagReader reader(contents.Span());
    EXPECT_EQ(replicor::ReadByteArrayProperty(reader, "five"), ByteArray(Bytes{1, 2}, 5));
    EXPECT_EQ(replicor::ReadByteArrayProperty(reader, "zero"), ByteArray(Bytes{}));
    EXPECT_EQ(replicor::ReadByteArrayProperty(reader, "text"), ByteArray(Bytes{'a', 'b'}));
    for (const char* key : {"none", "long", "null", "missing"})
        EXPECT_EQ(replicor::ReadByteArrayProperty(reader, key), ByteArray()) << key;

    // As the pointer range checks show, the view form points into contents instead of copying, so
    // contents must outlive five, zero and text. The lower bound comes back through the optional
    // pointer.
    std::int32_t lower = 0;
    const auto five = replicor::ReadByteArrayPropertyView(reader, "five", &lower);
    ASSERT_TRUE(five);
    EXPECT_EQ(lower, 5);
    EXPECT_GE(five->data(), contents.data());
    EXPECT_LT(five->data(), contents.data() + contents.size());
    EXPECT_EQ(Bytes(five->begin(), five->end()), (Bytes{1, 2}));
    const auto zero = replicor::ReadByteArrayPropertyView(reader, "zero", &lower);
    ASSERT_TRUE(zero);
    EXPECT_EQ(lower, 0);
    EXPECT_TRUE(zero->empty());
    const auto text = replicor::ReadByteArrayPropertyView(reader, "text");
    ASSERT_TRUE(text);
    EXPECT_EQ(Bytes(text->begin(), text->end()), (Bytes{'a', 'b'}));
    // Every key that yields an unallocated array through the copying form yields an empty optional
    // here.
    for (const char* key : {"none", "long", "null", "missing"})
        EXPECT_FALSE(replicor::ReadByteArrayPropertyView(reader, key)) << key;
}

// Any SafeArray given a dimension list counts as allocated, even with pairs {0, 0} or {-1, 0}. A
// SafeArray without one, a non-array Variant, Empty and a default ByteArray count as unallocated.
// A ByteArray over no bytes does not.
TEST(IsArrayUnallocated, OnlyAnArrayWithoutDimensions) {
    EXPECT_TRUE(replicor::IsArrayUnallocated(SafeArray(vt::Long)));
    EXPECT_FALSE(replicor::IsArrayUnallocated(SafeArray(vt::Long, {{0, 0}})));
    EXPECT_FALSE(replicor::IsArrayUnallocated(SafeArray(vt::String, {{1, 2}, {0, 3}})));
    EXPECT_TRUE(replicor::IsArrayUnallocated(Variant(SafeArray(vt::Variant))));
    EXPECT_FALSE(replicor::IsArrayUnallocated(Variant(SafeArray(vt::Byte, {{-1, 0}}))));
    EXPECT_TRUE(replicor::IsArrayUnallocated(Variant(std::int32_t{1})));
    EXPECT_TRUE(replicor::IsArrayUnallocated(Variant()));
    EXPECT_TRUE(replicor::IsArrayUnallocated(ByteArray()));
    EXPECT_FALSE(replicor::IsArrayUnallocated(ByteArray(Bytes{})));
}

}  // namespace
