// The property bag: its exact bytes, round trips of every value type, refusal of foreign bytes,
// defaults, keyed reads in and out of order, and nested documents written in place.
#include <cbor.h>  // an independent CBOR decoder, to check that a bag is plain CBOR

#include <gtest/gtest.h>

#include <algorithm>  // std::shuffle
#include <bit>        // float bit patterns
#include <cmath>      // NaN, infinity
#include <cstdint>    // byte buffers
#include <cstdio>     // std::snprintf
#include <cstring>    // std::memcpy
#include <limits>     // extremes
#include <optional>   // TryLoad
#include <ostream>    // test names
#include <random>     // fixed-seed random bytes
#include <span>       // nested documents
#include <stdexcept>  // errors thrown mid-way
#include <string>     // keys and hex
#include <vector>     // byte buffers

#include "bag/bag_reader.hpp"
#include "bag/bag_writer.hpp"
#include "replicor/byte_array.hpp"
#include "replicor/error.hpp"
#include "replicor/property_bag.hpp"
#include "replicor/safe_array.hpp"

namespace {

using replicor::ByteArray;
using replicor::Currency;
using replicor::Date;
using replicor::Decimal;
using replicor::Error;
using replicor::ErrorValue;
using replicor::PropertyBag;
using replicor::SafeArray;
using replicor::Variant;
using replicor::bag::BagReader;
using replicor::bag::BagWriter;
namespace vt = replicor::vt;

using Bytes = std::vector<std::uint8_t>;

// Reads lowercase hex in pairs and skips every other character, so tables may use spaces and
// newlines; uppercase digits are skipped too, and an unpaired last digit is dropped.
Bytes Hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (const char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else
            continue;
        // high holds the first digit of a pair, or -1 when no digit is pending.
        if (high < 0) {
            high = v;
        } else {
            // Example: "3f" gives 3 * 16 + 15 = 63.
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// Writes lowercase pairs separated by spaces, the form Hex reads, so a failed comparison prints
// both sides readably; empty input gives "".
std::string ToHex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        // High digit first, then low: 0xab gives "ab".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The 7 bytes at offsets 0 to 6 of every bag: the self-describe tag, the bag's tag 0x52b1, and the
// opening of the indefinite map.
const std::string_view Header = "d9 d9 f7 d9 52 b1 bf";

// A document holding the single entry "v" = the value whose encoding is `valueHex`.
Bytes SingleEntry(std::string_view valueHex) {
    // 61 76 is the one-byte text key "v" and ff closes the map, so the key starts at offset 7 and
    // the value at 9.
    return Hex(std::string(Header) + " 61 76 " + std::string(valueHex) + " ff");
}

// A one-dimensional Byte array built from the bytes, with lower bound 0 unless one is given.
Variant ByteArrayValue(Bytes bytes, std::int32_t lower = 0) {
    return Variant(SafeArray::FromVector(std::move(bytes), lower));
}

// Same type and same value, with floating point compared bit for bit (NaN, -0.0).
::testing::AssertionResult SameValue(const Variant& expected, const Variant& actual) {
    // Types are compared first, so Integer 0 never passes for Long 0.
    if (expected.Type() != actual.Type())
        return ::testing::AssertionFailure()
               << "type " << actual.Type() << ", expected " << expected.Type();
    // With ==, NaN never equals itself and -0.0 equals 0.0; comparing the bit patterns makes
    // SingleNaN's payload and SingleNegativeZero exact.
    if (const float* f = expected.GetIf<float>()) {
        if (std::bit_cast<std::uint32_t>(*f) == std::bit_cast<std::uint32_t>(actual.Get<float>()))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "Single bits differ";
    }
    if (const double* d = expected.GetIf<double>()) {
        if (std::bit_cast<std::uint64_t>(*d) == std::bit_cast<std::uint64_t>(actual.Get<double>()))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "Double bits differ";
    }
    // Every other type compares with Variant's own ==.
    if (expected == actual) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "values differ";
}

// ---------------------------------------------------------------------------------------------
// Every value type: its exact encoding, and the same type and value after a round trip.

struct ValueCase {
    // Both the test name and, in IsPlainCborToAnotherDecoder, the key the value is written under.
    const char* name;
    Variant value;
    // Lowercase hex in the form Hex reads.
    const char* encoding;  // the value's bytes under its key
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name;
}

class ValueEncoding : public ::testing::TestWithParam<ValueCase> {};

// Each value is checked three ways: its exact bytes, a PropertyBag round trip, and what BagReader
// reports about the entry before decoding it.
TEST_P(ValueEncoding, IsExactAndRoundTripsWithItsType) {
    const ValueCase& c = GetParam();
    PropertyBag bag;
    bag.WriteProperty("v", c.value);
    const ByteArray contents = bag.Contents();
    // Compared as hex strings so a failure shows both encodings.
    EXPECT_EQ(ToHex(contents.Span()), ToHex(SingleEntry(c.encoding)));

    PropertyBag loaded;
    loaded.Contents(contents);
    ASSERT_EQ(loaded.Count(), 1u);
    EXPECT_TRUE(SameValue(c.value, loaded.ReadProperty("v")));

    BagReader reader(contents.Span());
    ASSERT_EQ(reader.Count(), 1u);
    EXPECT_EQ(reader.KeyAt(0), "v");
    // The reader reports the Variant type from the entry's head and tag alone.
    EXPECT_EQ(reader.ValueAt(0).type, c.value.Type());
    // 9 = the 7-byte header + 2 bytes for the key "v".
    EXPECT_EQ(reader.ValueAt(0).offset, 9u);
    // The length covers the value only: 4 for Integer zero's "d9 52 02 00".
    EXPECT_EQ(reader.ValueAt(0).length, Hex(c.encoding).size());
    EXPECT_TRUE(SameValue(c.value, reader.Decode(reader.ValueAt(0))));
}

// Long 24 needs 18 18 because only 0 to 23 fit in the head; CBOR negatives store -1 - n, so -25 is
// 38 18. Longs are bare CBOR integers while Integers, Currency, Date, Error values and Bytes carry
// a d9 52 tag. Valid UTF-8 becomes a text string and anything else a tagged byte string. Decimals
// are a three-item array of scale, sign and a 12-byte magnitude. A byte array with a nonzero lower
// bound is a d9 72 11 tagged pair of bound and bytes, and an unallocated one is that tag over
// null.
const ValueCase ValueCases[] = {
    {"Empty", Variant(), "f7"},
    {"Null", Variant(replicor::Null), "f6"},
    {"IntegerZero", Variant(std::int16_t{0}), "d9 52 02 00"},
    {"IntegerMin", Variant(std::int16_t{-32768}), "d9 52 02 39 7f ff"},
    {"IntegerMax", Variant(std::int16_t{32767}), "d9 52 02 19 7f ff"},
    {"LongZero", Variant(std::int32_t{0}), "00"},
    {"Long23", Variant(std::int32_t{23}), "17"},
    {"Long24", Variant(std::int32_t{24}), "18 18"},
    {"Long256", Variant(std::int32_t{256}), "19 01 00"},
    {"Long65536", Variant(std::int32_t{65536}), "1a 00 01 00 00"},
    {"LongMinusOne", Variant(std::int32_t{-1}), "20"},
    {"LongMinus25", Variant(std::int32_t{-25}), "38 18"},
    {"LongMax", Variant(std::numeric_limits<std::int32_t>::max()), "1a 7f ff ff ff"},
    {"LongMin", Variant(std::numeric_limits<std::int32_t>::min()), "3a 7f ff ff ff"},
    {"SingleStaysSingle", Variant(1.5f), "fa 3f c0 00 00"},
    {"SingleMax", Variant(std::numeric_limits<float>::max()), "fa 7f 7f ff ff"},
    {"SingleNegativeZero", Variant(-0.0f), "fa 80 00 00 00"},
    {"SingleNaN", Variant(std::bit_cast<float>(0x7fc00001u)), "fa 7f c0 00 01"},
    {"DoubleOne", Variant(1.0), "fb 3f f0 00 00 00 00 00 00"},
    {"DoubleTenth", Variant(0.1), "fb 3f b9 99 99 99 99 99 9a"},
    {"DoubleInfinity", Variant(-std::numeric_limits<double>::infinity()),
     "fb ff f0 00 00 00 00 00 00"},
    {"CurrencyOneAndHalf", Variant(Currency::FromScaled(15000)), "d9 52 06 19 3a 98"},
    {"CurrencyMax", Variant(Currency::FromScaled(std::numeric_limits<std::int64_t>::max())),
     "d9 52 06 1b 7f ff ff ff ff ff ff ff"},
    {"CurrencyMin", Variant(Currency::FromScaled(std::numeric_limits<std::int64_t>::min())),
     "d9 52 06 3b 7f ff ff ff ff ff ff ff"},
    {"Date", Variant(Date{45000.5}), "d9 52 07 fb 40 e5 f9 10 00 00 00 00"},
    {"DateBefore1899", Variant(Date{-2.5}), "d9 52 07 fb c0 04 00 00 00 00 00 00"},
    {"StringEmpty", Variant(std::string()), "60"},
    {"StringAscii", Variant("abc"), "63 61 62 63"},
    {"StringUtf8", Variant("\xc3\xa9"), "62 c3 a9"},
    {"StringEmbeddedNul", Variant(std::string("a\0b", 3)), "63 61 00 62"},
    {"StringInvalidUtf8", Variant(std::string("\xff\xfe")), "d9 52 08 42 ff fe"},
    {"StringOverlongNul", Variant(std::string("\xc0\x80")), "d9 52 08 42 c0 80"},
    {"StringSurrogate", Variant(std::string("\xed\xa0\x80")), "d9 52 08 43 ed a0 80"},
    {"StringTruncatedSequence", Variant(std::string("a\xc3")), "d9 52 08 42 61 c3"},
    {"ErrorValue", Variant(ErrorValue{5}), "d9 52 0a 05"},
    {"ErrorValueMin", Variant(ErrorValue{std::numeric_limits<std::int32_t>::min()}),
     "d9 52 0a 3a 7f ff ff ff"},
    {"BooleanTrue", Variant(true), "f5"},
    {"BooleanFalse", Variant(false), "f4"},
    {"DecimalOneAndHalf", Variant(Decimal{15, 0, 1, false}),
     "d9 52 0e 83 01 f4 4c 00 00 00 00 00 00 00 00 00 00 00 0f"},
    {"DecimalNegativeZero", Variant(Decimal{0, 0, 0, true}),
     "d9 52 0e 83 00 f5 4c 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"DecimalMaxMagnitude", Variant(Decimal{~0ull, ~0u, 28, true}),
     "d9 52 0e 83 18 1c f5 4c ff ff ff ff ff ff ff ff ff ff ff ff"},
    {"DecimalHighWord", Variant(Decimal{2, 1, 4, false}),
     "d9 52 0e 83 04 f4 4c 00 00 00 01 00 00 00 00 00 00 00 02"},
    {"ByteZero", Variant(std::uint8_t{0}), "d9 52 11 00"},
    {"ByteMax", Variant(std::uint8_t{255}), "d9 52 11 18 ff"},
    {"ByteArray", ByteArrayValue({1, 2, 3}), "43 01 02 03"},
    {"ByteArrayEmpty", ByteArrayValue({}), "40"},
    {"ByteArrayLowerBoundFive", ByteArrayValue({7}, 5), "d9 72 11 82 05 41 07"},
    {"ByteArrayNegativeLowerBound", ByteArrayValue({7, 8}, -1), "d9 72 11 82 20 42 07 08"},
    {"ByteArrayEmptyLowerBoundOne", ByteArrayValue({}, 1), "d9 72 11 82 01 40"},
    {"ByteArrayUnallocated", Variant(SafeArray(vt::Byte)), "d9 72 11 f6"},
};

// Every ValueCases entry becomes one test, named after its case.
INSTANTIATE_TEST_SUITE_P(EveryType, ValueEncoding, ::testing::ValuesIn(ValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 24 bytes is the shortest key that needs a length byte; 300 and 70000 need two- and four-byte
// lengths.
TEST(PropertyBag, LongTextAndBytesTakeLongerHeads) {
    const std::string text(300, 'x');
    const Bytes bytes(70000, 0xab);
    PropertyBag bag;
    bag.WriteProperty(std::string(24, 'k'), Variant(text));
    bag.WriteProperty("b", ByteArrayValue(bytes));
    const ByteArray contents = bag.Contents();
    const std::span<const std::uint8_t> all = contents.Span();
    // Key of 24 bytes: 78 18; text of 300 bytes: 79 01 2c; bytes of 70000: 5a 00 01 11 70.
    EXPECT_EQ(ToHex(all.subspan(7, 2)), "78 18");
    // The text head begins at offset 33: 7 for the header, then 2 + 24 for the key.
    EXPECT_EQ(ToHex(all.subspan(7 + 2 + 24, 3)), "79 01 2c");
    // 61 62 is the key "b", followed by the four-byte length head 5a and 0x00011170 = 70000.
    EXPECT_EQ(ToHex(all.subspan(7 + 2 + 24 + 3 + 300, 2 + 5)), "61 62 5a 00 01 11 70");
    // 7 + 26 + 303 + 2 + 70005 + 1 = 70344 bytes, with nothing padded.
    EXPECT_EQ(all.size(), 7u + 2 + 24 + 3 + 300 + 2 + 5 + 70000 + 1);

    PropertyBag loaded;
    loaded.Contents(contents);
    EXPECT_EQ(loaded.ReadProperty(std::string(24, 'k')), Variant(text));
    EXPECT_EQ(loaded.ReadProperty("b"), ByteArrayValue(bytes));
}

// The typed fast paths write exactly what WriteProperty writes.
TEST(BagWriter, FastPathsMatchWriteProperty) {
    // Each write goes into a fresh, finished buffer, so the two paths are compared as whole
    // documents.
    const auto through = [](auto write) {
        Bytes buffer;
        BagWriter writer(buffer);
        write(writer);
        writer.Finish();
        return ToHex(buffer);
    };
    // The general path, given a Variant of the same type as the typed call.
    const auto general = [&](const Variant& value) {
        return through([&](BagWriter& w) { w.WriteProperty("key", value); });
    };
    // The values sit where CBOR heads change size: 23 and 24, -24 and -25, 65536, and both int32
    // extremes.
    for (const std::int32_t v : {0, 23, 24, -24, -25, 65536, INT32_MIN, INT32_MAX})
        EXPECT_EQ(through([&](BagWriter& w) { w.WriteLong("key", v); }), general(Variant(v)));
    for (const std::int16_t v : {std::int16_t{0}, std::int16_t{-300}, std::int16_t{32767}})
        EXPECT_EQ(through([&](BagWriter& w) { w.WriteInteger("key", v); }), general(Variant(v)));
    for (const std::uint8_t v : {std::uint8_t{0}, std::uint8_t{23}, std::uint8_t{24}})
        EXPECT_EQ(through([&](BagWriter& w) { w.WriteByte("key", v); }), general(Variant(v)));
    EXPECT_EQ(through([](BagWriter& w) { w.WriteSingle("key", -1.25f); }),
              general(Variant(-1.25f)));
    EXPECT_EQ(through([](BagWriter& w) { w.WriteDouble("key", 1e300); }), general(Variant(1e300)));
    EXPECT_EQ(through([](BagWriter& w) { w.WriteBoolean("key", true); }), general(Variant(true)));
    // "\xff" is invalid UTF-8 and goes the tagged byte-string way; 30 bytes needs the 0x78 length
    // form.
    for (const std::string& v : {std::string(), std::string("\xff"), std::string(30, 'x')})
        EXPECT_EQ(through([&](BagWriter& w) { w.WriteString("key", v); }), general(Variant(v)));
    // WriteBytes must match a byte array with lower bound 0, which is written as a plain CBOR byte
    // string.
    EXPECT_EQ(through([](BagWriter& w) {
                  w.WriteBytes("key", Bytes{1, 2});
              }),
              general(ByteArrayValue({1, 2})));
}

// An independent decoder sees plain CBOR: two tags around an indefinite map of text keys.
TEST(PropertyBag, IsPlainCborToAnotherDecoder) {
    // Each case's value goes under its case name, so the map's pairs follow the table order.
    PropertyBag bag;
    for (const ValueCase& c : ValueCases)
        bag.WriteProperty(c.name, c.value);
    const ByteArray contents = bag.Contents();

    cbor_load_result result;
    // libcbor decodes the buffer on its own; result.read equal to the size shows no bytes follow
    // the document.
    cbor_item_t* item = cbor_load(contents.data(), contents.size(), &result);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(result.error.code, CBOR_ERR_NONE);
    EXPECT_EQ(result.read, contents.size());
    // The 55799 tag wraps the 0x52B1 tag, which wraps the map.
    ASSERT_TRUE(cbor_isa_tag(item));
    EXPECT_EQ(cbor_tag_value(item), 55799u);
    cbor_item_t* bagTag = cbor_tag_item(item);
    ASSERT_TRUE(cbor_isa_tag(bagTag));
    EXPECT_EQ(cbor_tag_value(bagTag), 0x52B1u);
    cbor_item_t* map = cbor_tag_item(bagTag);
    ASSERT_TRUE(cbor_isa_map(map));
    EXPECT_TRUE(cbor_map_is_indefinite(map));
    ASSERT_EQ(cbor_map_size(map), std::size(ValueCases));
    const cbor_pair* pairs = cbor_map_handle(map);
    // Keys must come back as text strings in the order they were written.
    for (std::size_t i = 0; i < std::size(ValueCases); ++i) {
        ASSERT_TRUE(cbor_isa_string(pairs[i].key));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(cbor_string_handle(pairs[i].key)),
                              cbor_string_length(pairs[i].key)),
                  ValueCases[i].name);
    }
    // Each of the three handles holds its own reference, so all three are released.
    cbor_decref(&map);
    cbor_decref(&bagTag);
    cbor_decref(&item);
}

// ---------------------------------------------------------------------------------------------
// Foreign bytes are refused with error 13 and the offset of the first wrong item.

struct ForeignCase {
    // The case name, used as the test name.
    const char* name;
    const char* hex;
    // Where the first wrong item starts, as the error's description names it.
    std::size_t offset;
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.name;
}

class ForeignBytes : public ::testing::TestWithParam<ForeignCase> {};

// All four ways in must agree on refusal: CanLoad, TryLoad, the throwing constructor and
// PropertyBag::Contents.
TEST_P(ForeignBytes, AreRefusedAtTheirOffset) {
    const ForeignCase& c = GetParam();
    const Bytes bytes = Hex(c.hex);
    EXPECT_FALSE(BagReader::CanLoad(bytes));
    EXPECT_FALSE(BagReader::TryLoad(bytes).has_value());
    try {
        BagReader reader(bytes);
        ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 13);
        const std::string at = "at offset " + std::to_string(c.offset);
        // A plain refusal ends with "at offset N)"; a truncation names where the bytes end
        // followed by the item at 9 that needed more, so either form is accepted.
        EXPECT_TRUE(e.Description().find(at + ")") != std::string::npos ||
                    e.Description().find(at + " (the item at offset 9 ") != std::string::npos)
            << e.Description();
    }

    // The bag holds an entry before the load is tried, to show that a refused load changes
    // nothing.
    PropertyBag bag;
    bag.WriteProperty("kept", Variant(std::int32_t{1}));
    try {
        bag.Contents(bytes);
        ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 13);
    }
    // The earlier entry survives with its value, so Contents either loads everything or nothing.
    EXPECT_EQ(bag.Count(), 1u);
    EXPECT_EQ(bag.ReadProperty("kept"), Variant(std::int32_t{1}));
}

// Offsets: the header is bytes 0 to 6; an entry "v" starts at 7 and its value at 9.
const ForeignCase ForeignCases[] = {
    {"EmptyArray", "", 0},
    {"SelfDescribeOnly", "d9 d9 f7", 3},
    {"HeaderWithoutMap", "d9 d9 f7 d9 52 b1", 6},
    {"PlainCborMap", "a1 61 76 01", 0},
    {"SelfDescribedMap", "d9 d9 f7 a0", 3},
    {"DefiniteMap", "d9 d9 f7 d9 52 b1 a0", 6},
    {"LaterFormatVersion", "d9 d9 f7 d9 52 b2 bf ff", 5},
    {"BagTagWithoutSelfDescribe", "d9 52 b1 bf ff", 1},
    {"Unterminated", "d9 d9 f7 d9 52 b1 bf", 7},
    {"TrailingByte", "d9 d9 f7 d9 52 b1 bf ff 00", 8},
    {"TwoDocuments", "d9 d9 f7 d9 52 b1 bf ff d9 d9 f7 d9 52 b1 bf ff", 8},
    {"IntegerKey", "d9 d9 f7 d9 52 b1 bf 01 01 ff", 7},
    {"ByteStringKey", "d9 d9 f7 d9 52 b1 bf 41 76 01 ff", 7},
    {"IndefiniteTextKey", "d9 d9 f7 d9 52 b1 bf 7f 61 76 ff 01 ff", 7},
    {"InvalidUtf8Key", "d9 d9 f7 d9 52 b1 bf 61 ff 01 ff", 7},
    {"KeyWithoutValue", "d9 d9 f7 d9 52 b1 bf 61 76 ff", 9},
    {"UnknownTag", "d9 d9 f7 d9 52 b1 bf 61 76 d9 52 03 00 ff", 9},
    {"StandardDecimalFractionTag", "d9 d9 f7 d9 52 b1 bf 61 76 c4 82 21 19 6a b3 ff", 9},
    {"LongAboveInt32", "d9 d9 f7 d9 52 b1 bf 61 76 1a 80 00 00 00 ff", 9},
    {"LongBelowInt32", "d9 d9 f7 d9 52 b1 bf 61 76 3a 80 00 00 00 ff", 9},
    {"IntegerAboveInt16", "d9 d9 f7 d9 52 b1 bf 61 76 d9 52 02 19 80 00 ff", 12},
    {"CurrencyAboveInt64", "d9 d9 f7 d9 52 b1 bf 61 76 d9 52 06 1b 80 00 00 00 00 00 00 00 ff", 12},
    {"ErrorValueAboveInt32", "d9 d9 f7 d9 52 b1 bf 61 76 d9 52 0a 1a 80 00 00 00 ff", 12},
    {"ByteAbove255", "d9 d9 f7 d9 52 b1 bf 61 76 d9 52 11 19 01 00 ff", 12},
    {"NegativeByte", "d9 d9 f7 d9 52 b1 bf 61 76 d9 52 11 20 ff", 12},
    {"DecimalScale29",
     "d9 d9 f7 d9 52 b1 bf 61 76 d9 52 0e 83 18 1d f4 4c "
     "00 00 00 00 00 00 00 00 00 00 00 00 ff",
     13},
    {"DecimalElevenBytes",
     "d9 d9 f7 d9 52 b1 bf 61 76 d9 52 0e 83 00 f4 4b "
     "00 00 00 00 00 00 00 00 00 00 00 ff",
     15},
    {"DecimalTwoItems", "d9 d9 f7 d9 52 b1 bf 61 76 d9 52 0e 82 00 f4 ff", 12},
    {"DecimalSignNotBool",
     "d9 d9 f7 d9 52 b1 bf 61 76 d9 52 0e 83 00 00 4c "
     "00 00 00 00 00 00 00 00 00 00 00 00 ff",
     14},
    {"DateAsSingle", "d9 d9 f7 d9 52 b1 bf 61 76 d9 52 07 fa 3f c0 00 00 ff", 12},
    {"TaggedStringAsText", "d9 d9 f7 d9 52 b1 bf 61 76 d9 52 08 61 61 ff", 12},
    {"HalfFloat", "d9 d9 f7 d9 52 b1 bf 61 76 f9 3c 00 ff", 9},
    {"SimpleValue", "d9 d9 f7 d9 52 b1 bf 61 76 f0 ff", 9},
    {"TwoByteSimpleValue", "d9 d9 f7 d9 52 b1 bf 61 76 f8 20 ff", 9},
    {"ArrayValue", "d9 d9 f7 d9 52 b1 bf 61 76 80 ff", 9},
    {"MapValue", "d9 d9 f7 d9 52 b1 bf 61 76 a0 ff", 9},
    {"InvalidUtf8Text", "d9 d9 f7 d9 52 b1 bf 61 76 62 c3 28 ff", 9},
    {"IndefiniteByteString", "d9 d9 f7 d9 52 b1 bf 61 76 5f 41 00 ff ff", 9},
    {"ReservedHead", "d9 d9 f7 d9 52 b1 bf 61 76 1c ff", 9},
    {"ByteArrayBoundBeyondInt32",
     "d9 d9 f7 d9 52 b1 bf 61 76 d9 72 11 82 1a 7f ff ff ff "
     "42 00 00 ff",
     9},
    {"ByteArrayWithoutBytes", "d9 d9 f7 d9 52 b1 bf 61 76 d9 72 11 82 01 01 ff", 14},
    {"ByteArrayOneItem", "d9 d9 f7 d9 52 b1 bf 61 76 d9 72 11 81 40 ff", 12},
    // A truncation names where the bytes end (and the item that needs more, at 9).
    {"ByteStringLongerThanDocument", "d9 d9 f7 d9 52 b1 bf 61 76 5a 00 00 01 00 00 ff", 16},
    {"LengthHeadCut", "d9 d9 f7 d9 52 b1 bf 61 76 5a 00 00", 12},
};

// Each offset is the byte where a check fails: LaterFormatVersion at 5, where b2 stands for b1;
// TrailingByte at 8, just after the break; KeyWithoutValue at 9, where ff comes instead of a
// value; and IntegerAboveInt16 at 12, past the three-byte tag head.
INSTANTIATE_TEST_SUITE_P(Refused, ForeignBytes, ::testing::ValuesIn(ForeignCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The loader takes a quicker path for short values when enough bytes follow them; each value
// at the edge of its range is taken or refused the same way on both paths, with its own type.
TEST(BagReader, ScalarRangesHoldWithAndWithoutRoomAfterTheValue) {
    // A value's hex and the Variant it loads as, or nullopt when it must be refused.
    struct Case {
        const char* value;
        std::optional<Variant> expected;  // nullopt: refused
    };
    // The pairs sit on each side of a range: 19 80 00 is 32768 and 39 80 00 is -32769, one past
    // Integer's ends; Currency also takes a shorter four-byte head; a Date must be a double; and
    // 5a 00 00 01 00 00 claims 65536 bytes that are not there.
    const Case cases[] = {
        {"d9 52 02 19 7f ff", Variant(std::int16_t{32767})},
        {"d9 52 02 39 7f ff", Variant(std::int16_t{-32768})},
        {"d9 52 02 19 80 00", std::nullopt},
        {"d9 52 02 39 80 00", std::nullopt},
        {"d9 52 06 1b 7f ff ff ff ff ff ff ff",
         Variant(Currency::FromScaled(std::numeric_limits<std::int64_t>::max()))},
        {"d9 52 06 3b 7f ff ff ff ff ff ff ff",
         Variant(Currency::FromScaled(std::numeric_limits<std::int64_t>::min()))},
        {"d9 52 06 1b 80 00 00 00 00 00 00 00", std::nullopt},
        {"d9 52 06 1a 00 01 00 00", Variant(Currency::FromScaled(65536))},
        {"d9 52 07 fb 40 00 00 00 00 00 00 00", Variant(replicor::Date{2.0})},
        {"d9 52 07 fa 3f c0 00 00", std::nullopt},
        {"d9 52 11 18 ff", Variant(std::uint8_t{255})},
        {"d9 52 11 19 01 00", std::nullopt},
        {"1a 7f ff ff ff", Variant(std::int32_t{INT32_MAX})},
        {"1a 80 00 00 00", std::nullopt},
        {"64 57 4f 62 6a", Variant("WObj")},
        {"62 c3 a9", Variant("\xc3\xa9")},
        {"62 c3 28", std::nullopt},
        {"42 01 02", ByteArrayValue({1, 2})},
        {"5a 00 00 01 00 00", std::nullopt},
    };
    // 58 28 is a byte string with a one-byte length of 0x28 = 40, so forty zeros follow and the
    // value under test has many bytes after it before the break.
    std::string room = " 61 70 58 28";  // "p": 40 bytes
    for (int i = 0; i < 40; ++i)
        room += " 00";
    for (const Case& c : cases) {
        // Each value is tried once with only the break after it and once followed by the room
        // entry.
        for (const std::string& after : {std::string(), room}) {
            const Bytes bytes = Hex(std::string(Header) + " 61 76 " + c.value + after + " ff");
            SCOPED_TRACE(std::string(c.value) + (after.empty() ? "" : " with room"));
            // CanLoad must give the expected answer before the constructor is tried, which happens
            // only for values that should load.
            ASSERT_EQ(BagReader::CanLoad(bytes), c.expected.has_value());
            if (c.expected) {
                BagReader reader(bytes);
                const Variant read = reader.ReadProperty("v");
                // The type is checked on its own, so a right number in the wrong type still fails.
                EXPECT_EQ(read.Type(), c.expected->Type());
                EXPECT_EQ(read, *c.expected);
            }
        }
    }
}

// A small bag with one entry of each kind of head.
Bytes SmallBag() {
    // Covers a bare Long, text, a tagged Integer, a Decimal array, a byte array with lower bound 3
    // and a Single.
    PropertyBag bag;
    bag.WriteProperty("@SF#", Variant(std::int32_t{17}));
    bag.WriteProperty("@OT#", Variant("Point"));
    bag.WriteProperty("X", Variant(std::int16_t{-300}));
    bag.WriteProperty("D", Variant(Decimal{1, 0, 2, true}));
    bag.WriteProperty("B", ByteArrayValue({1, 2}, 3));
    bag.WriteProperty("S", Variant(1.5f));
    return bag.Contents().Bytes();
}

TEST(PropertyBag, RefusesEveryTruncationAndAnyTrailingByte) {
    const Bytes whole = SmallBag();
    ASSERT_TRUE(BagReader::CanLoad(whole));
    // Every proper prefix, including the empty one, must be refused both by CanLoad and by the
    // constructor.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(BagReader::CanLoad(cut)) << "length " << length;
        EXPECT_THROW(BagReader{cut}, Error) << "length " << length;
    }
    // Nothing may follow the break: not 00, not a second ff, and not f7, which on its own is a
    // valid Empty value.
    for (const std::uint8_t extra : {0x00, 0xff, 0xf7}) {
        Bytes longer = whole;
        longer.push_back(extra);
        EXPECT_FALSE(BagReader::CanLoad(longer)) << int{extra};
    }
}

TEST(PropertyBag, RefusesEveryTruncationOfTheLongestShortEntries) {
    // A 23-byte key with a float64 is the longest entry the loader reads without checking the
    // end at every byte; each cut must still be caught (and, under ASan, never read past it).
    PropertyBag bag;
    // 23 bytes is the longest key whose length fits in its head byte (0x77); three entries put
    // cuts inside values, between entries and before the break.
    bag.WriteProperty(std::string(23, 'a'), Variant(1.5));
    bag.WriteProperty(std::string(23, 'b'), Variant(std::uint8_t{200}));
    bag.WriteProperty(std::string(23, 'c'), Variant(2.5));
    const Bytes whole = bag.Contents().Bytes();
    ASSERT_TRUE(BagReader::CanLoad(whole));
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(BagReader::CanLoad(cut)) << "length " << length;
    }
}

TEST(PropertyBag, RefusesRandomBytes) {
    // The fixed seed gives the same 2000 inputs, 0 to 79 bytes long, on every run, and none of
    // them may load.
    std::mt19937 random(20240611);
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes(random() % 80);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        EXPECT_FALSE(BagReader::CanLoad(bytes)) << ToHex(bytes);
    }
}

// Random bytes after a real header: whatever the loader decides, it decides the same way in
// every entry point and never reads outside the bytes (the sanitizer build checks that).
TEST(PropertyBag, JudgesRandomBodiesConsistently) {
    std::mt19937 random(7);
    const Bytes header = Hex(Header);
    int loaded = 0;
    for (int round = 0; round < 5000; ++round) {
        Bytes bytes = header;
        // Bodies of 0 to 23 random bytes end with a break, so an empty body gives the empty bag,
        // which loads.
        const std::size_t body = random() % 24;
        for (std::size_t i = 0; i < body; ++i)
            bytes.push_back(static_cast<std::uint8_t>(random()));
        bytes.push_back(0xff);
        const bool can = BagReader::CanLoad(bytes);
        // TryLoad and CanLoad must agree on every input.
        EXPECT_EQ(BagReader::TryLoad(bytes).has_value(), can);
        if (can) {
            ++loaded;
            BagReader reader(bytes);
            // Whatever loads must decode entry by entry without raising.
            for (std::size_t i = 0; i < reader.Count(); ++i)
                reader.Decode(reader.ValueAt(i));
        }
    }
    // Proves the decode loop ran at least once.
    EXPECT_GT(loaded, 0);
}

// Every byte of a real bag changed at random: each result is loaded or refused, and what loads
// decodes entry by entry (the sanitizer build checks that nothing reads outside the bytes).
TEST(PropertyBag, JudgesMutatedBagsConsistently) {
    PropertyBag source;
    for (const ValueCase& c : ValueCases)
        source.WriteProperty(c.name, c.value);
    const Bytes whole = source.Contents().Bytes();
    std::mt19937 random(11);
    int loaded = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes = whole;
        // Three random positions are overwritten; they may repeat or write the same byte, so some
        // rounds leave the bag unchanged.
        for (int change = 0; change < 3; ++change)
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        const bool can = BagReader::CanLoad(bytes);
        std::optional<BagReader> reader = BagReader::TryLoad(bytes);
        ASSERT_EQ(reader.has_value(), can);
        if (!can) continue;
        ++loaded;
        for (std::size_t i = 0; i < reader->Count(); ++i) {
            const auto& value = reader->ValueAt(i);
            // Decoding an entry twice must give the same type and bits.
            EXPECT_TRUE(SameValue(reader->Decode(value), reader->Decode(value)));
            // BytesView and Find run on every entry; their results are not checked, only that they
            // finish.
            reader->BytesView(value);
            reader->Find(reader->KeyAt(i));
        }
    }
    // Enough mutated bags must load for the decoding paths to be exercised.
    EXPECT_GT(loaded, 100);
}

// ---------------------------------------------------------------------------------------------
// What a bag cannot store.

TEST(PropertyBag, RefusesObjectsAndOtherArraysLeavingNothingBehind) {
    // The null-pointer Variant, a Long array, a Variant array and a two-dimensional Byte array;
    // only one-dimensional Byte arrays are stored.
    const Variant refused[] = {
        Variant(nullptr),
        Variant(SafeArray::FromVector(std::vector<std::int32_t>{1, 2})),
        Variant(SafeArray(vt::Variant)),
        Variant(SafeArray(vt::Byte, {{0, 2}, {0, 2}})),
    };
    for (const Variant& value : refused) {
        PropertyBag bag;
        bag.WriteProperty("a", Variant(std::int32_t{1}));
        try {
            // Both the bag and the writer raise 13, and neither keeps any part of "b".
            bag.WriteProperty("b", value);
            ADD_FAILURE() << "stored type " << value.Type();
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), 13);
        }
        EXPECT_EQ(bag.Count(), 1u);

        Bytes buffer;
        BagWriter writer(buffer);
        writer.WriteLong("a", 1);
        // Mark is the writer's current end, so an unchanged Mark after the failure means the key
        // bytes already put down were removed.
        const std::size_t before = writer.Mark();
        try {
            writer.WriteProperty("b", value);
            ADD_FAILURE() << "written type " << value.Type();
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), 13);
        }
        EXPECT_EQ(writer.Mark(), before);
        writer.Finish();
        // Header, "a" = 1 and the break: the refused entry left no trace.
        EXPECT_EQ(ToHex(buffer), "d9 d9 f7 d9 52 b1 bf 61 61 01 ff");
    }
}

TEST(PropertyBag, RefusesKeysThatAreNotUtf8) {
    PropertyBag bag;
    try {
        // A key that is not UTF-8 raises 5, a different number from the 13 raised for a refused
        // value.
        bag.WriteProperty("\xff", Variant(std::int32_t{1}));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 5);
    }
    Bytes buffer;
    {
        BagWriter writer(buffer);
        // A lone lead byte, 0xc3, with nothing to continue it.
        EXPECT_THROW(writer.WriteLong("\xc3", 1), Error);
        // 7 = the header alone.
        EXPECT_EQ(writer.Mark(), 7u);
    }
    // The writer left scope without Finish, so the buffer keeps exactly the bytes written: no
    // break and no partial key.
    EXPECT_EQ(buffer.size(), 7u);
}

// Short keys are copied and checked a word at a time: a byte above 0x7f anywhere in a key of
// any short length is seen, and a key that passes is stored whole.
TEST(BagWriter, ChecksAndCopiesEveryByteOfShortKeys) {
    // Lengths 1 to 29 cross the 23/24 head boundary, and every position in each key gets the bad
    // byte in turn.
    for (std::size_t length = 1; length < 30; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string key(length, ' ');
            for (std::size_t i = 0; i < length; ++i)
                key[i] = static_cast<char>('A' + i);
            Bytes buffer;
            BagWriter writer(buffer);
            std::string invalid = key;
            invalid[at] = '\xff';
            try {
                // Error 5 and an unchanged Mark show the refusal left nothing in the buffer.
                writer.WriteLong(invalid, 1);
                ADD_FAILURE() << length << " " << at;
            } catch (const Error& e) {
                EXPECT_EQ(e.Number(), 5);
            }
            EXPECT_EQ(writer.Mark(), 7u);
            std::string accented = key;
            // A valid two-byte sequence replaces two letters, so it must pass the check; at the
            // last position the key stays plain ASCII.
            if (at + 1 < length) accented.replace(at, 2, "\xc3\xa9");  // é
            // The same writer keeps writing after its earlier refusal.
            writer.WriteLong(accented, 9);
            writer.Finish();

            Bytes expected = Hex(Header);
            // The replacement keeps the byte length, so the head depends on length alone: 0x60 +
            // length below 24, else 0x78 and a length byte.
            expected.push_back(static_cast<std::uint8_t>(length < 24 ? 0x60 + length : 0x78));
            if (length >= 24) expected.push_back(static_cast<std::uint8_t>(length));
            expected.insert(expected.end(), accented.begin(), accented.end());
            // Long 9 fits in its head byte.
            expected.push_back(0x09);
            expected.push_back(0xff);
            ASSERT_EQ(ToHex(buffer), ToHex(expected)) << length << " " << at;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The container's use: defaults, order, replacement, the empty bag.

TEST(PropertyBag, LeavesOutValuesEqualToTheirDefault) {
    PropertyBag bag;
    // A value is left out when it equals its default in type and value.
    bag.WriteProperty("Same", Variant(std::int32_t{0}), Variant(std::int32_t{0}));
    // Integer 0 differs in type from a Long 0 default, so it is stored.
    bag.WriteProperty("OtherType", Variant(std::int16_t{0}), Variant(std::int32_t{0}));
    bag.WriteProperty("Text", Variant("x"), Variant("y"));
    // NaN is not equal to a NaN default, so it is stored: OtherType, Text and NaN make the count
    // of 3.
    bag.WriteProperty("NaN", Variant(std::nan("")), Variant(std::nan("")));
    EXPECT_EQ(bag.Count(), 3u);

    PropertyBag loaded;
    loaded.Contents(bag.Contents());
    // A key that was left out reads as the default passed in, 7.
    EXPECT_EQ(loaded.ReadProperty("Same", Variant(std::int32_t{7})), Variant(std::int32_t{7}));
    // A stored value comes back in its own type, not as the Empty default.
    EXPECT_EQ(loaded.ReadProperty("OtherType", Variant()), Variant(std::int16_t{0}));
    EXPECT_EQ(loaded.ReadProperty("Text", Variant("y")), Variant("x"));

    // A value set back to its default removes the stored one.
    bag.WriteProperty("Text", Variant("y"), Variant("y"));
    // "Text" is gone: only OtherType and NaN are left.
    EXPECT_EQ(bag.Count(), 2u);
    EXPECT_EQ(bag.ReadProperty("Text", Variant("default")), Variant("default"));
}

TEST(PropertyBag, KeepsFirstWrittenOrderAndReplacesInPlace) {
    // Rewriting "b" keeps its first position ahead of "a" while its value changes from a Long to
    // the 5-byte text "three" (65).
    PropertyBag bag;
    bag.WriteProperty("b", Variant(std::int32_t{1}));
    bag.WriteProperty("a", Variant(std::int32_t{2}));
    bag.WriteProperty("b", Variant("three"));
    const Bytes expected = Hex(std::string(Header) + " 61 62 65 74 68 72 65 65 61 61 02 ff");
    EXPECT_EQ(ToHex(bag.Contents().Span()), ToHex(expected));
}

TEST(PropertyBag, EmptyBagGivesContentsAndDefaults) {
    // An empty bag is the header and the break: 8 bytes, the same bytes EmptyBagContents gives.
    PropertyBag empty;
    const ByteArray contents = empty.Contents();
    EXPECT_EQ(ToHex(contents.Span()), "d9 d9 f7 d9 52 b1 bf ff");
    EXPECT_EQ(contents.Bytes(), replicor::bag::EmptyBagContents());

    PropertyBag loaded;
    loaded.WriteProperty("old", Variant(std::int32_t{1}));
    // Loading replaces the bag's entries wholly, so "old" is gone.
    loaded.Contents(contents);
    EXPECT_EQ(loaded.Count(), 0u);
    EXPECT_EQ(loaded.ReadProperty("old", Variant(std::int16_t{0})), Variant(std::int16_t{0}));
    try {
        // Without a default, a missing key raises 13.
        loaded.ReadProperty("old");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 13);
    }
    // An empty ByteArray is refused, just like the EmptyArray case.
    EXPECT_THROW(loaded.Contents(ByteArray()), Error);
}

TEST(PropertyBag, ManyEntriesStayAddressable) {
    PropertyBag bag;
    // 1000 keys, "0" to "999", each holding its own number as a Long.
    for (std::int32_t i = 0; i < 1000; ++i)
        bag.WriteProperty(std::to_string(i), Variant(i));
    bag.WriteProperty("500", Variant("replaced"));
    // A value equal to its default removes the key, so 1000 entries become 999.
    bag.WriteProperty("10", Variant(std::int32_t{0}), Variant(std::int32_t{0}));
    EXPECT_EQ(bag.Count(), 999u);

    PropertyBag loaded;
    loaded.Contents(bag.Contents());
    EXPECT_EQ(loaded.Count(), 999u);
    EXPECT_EQ(loaded.ReadProperty("999"), Variant(std::int32_t{999}));
    EXPECT_EQ(loaded.ReadProperty("500"), Variant("replaced"));
    // The removed key reads as the given Empty default.
    EXPECT_EQ(loaded.ReadProperty("10", Variant()), Variant());
    // The neighbour of a removed key is unaffected.
    EXPECT_EQ(loaded.ReadProperty("11"), Variant(std::int32_t{11}));
}

// ---------------------------------------------------------------------------------------------
// Keyed reads: in written order, out of order, missing keys, repeated keys.

Bytes NumberedBag(int count) {
    // Keys "0" to count - 1 in that order, with values 3i that fit Long heads of any size.
    Bytes buffer;
    BagWriter writer(buffer);
    for (int i = 0; i < count; ++i)
        writer.WriteLong(std::to_string(i), i * 3);
    writer.Finish();
    return buffer;
}

class KeyedReads : public ::testing::TestWithParam<int> {};

// Every key must be found whether keys are asked for in written order, in reverse, or shuffled.
TEST_P(KeyedReads, FindEveryKeyInAnyOrder) {
    const int count = GetParam();
    const Bytes bytes = NumberedBag(count);
    BagReader reader(bytes);
    ASSERT_EQ(reader.Count(), static_cast<std::size_t>(count));

    std::vector<int> order(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        order[static_cast<std::size_t>(i)] = i;
    // The third order starts as a copy and is shuffled with a fixed seed, so the order is the same
    // on every run.
    std::vector<std::vector<int>> orders = {order, {order.rbegin(), order.rend()}, order};
    std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(99));
    for (const auto& sequence : orders) {
        for (const int i : sequence) {
            const auto value = reader.Find(std::to_string(i));
            ASSERT_TRUE(value.has_value()) << i;
            // LongValue gives an optional; here it must hold 3i.
            EXPECT_EQ(reader.LongValue(*value), i * 3);
        }
        EXPECT_FALSE(reader.Find("missing").has_value());
        // A missing key with a default gives back the default.
        EXPECT_EQ(reader.ReadProperty("missing", Variant("d")), Variant("d"));
    }
}

// The counts run from one key to 3000, with 16 and 17 side by side.
INSTANTIATE_TEST_SUITE_P(SmallAndBig, KeyedReads, ::testing::Values(1, 5, 16, 17, 40, 3000),
                         [](const auto& info) { return "Keys" + std::to_string(info.param); });

// A search for a missing key must not disturb in-order reads: "1" and "2" are still found after
// "nope", even after the throwing read.
TEST(BagReader, MissingKeyDoesNotMoveTheCursor) {
    const Bytes bytes = NumberedBag(3);
    BagReader reader(bytes);
    EXPECT_TRUE(reader.Find("0"));
    EXPECT_FALSE(reader.Find("nope"));
    EXPECT_EQ(reader.ReadProperty("1"), Variant(std::int32_t{3}));
    EXPECT_THROW(reader.ReadProperty("nope"), Error);
    EXPECT_EQ(reader.ReadProperty("2"), Variant(std::int32_t{6}));
}

class RepeatedKeys : public ::testing::TestWithParam<int> {};

// A foreign document may repeat a key: the first entry wins, however the keys are read.
TEST_P(RepeatedKeys, FirstEntryWins) {
    // Padding of 0, 13, 14 or 30 entries puts varying distance between the first "k" and the later
    // "x" and "k".
    const int padding = GetParam();
    Bytes buffer;
    BagWriter writer(buffer);
    writer.WriteLong("k", 1);
    for (int i = 0; i < padding; ++i)
        writer.WriteLong(std::string(1, 'p').append(std::to_string(i)), i);
    writer.WriteLong("x", 2);
    writer.WriteLong("k", 3);
    writer.Finish();

    BagReader reader(buffer);
    // Reading "x" first means the next "k" in file order is the repeated one, yet the first "k"
    // must still be the one returned.
    EXPECT_EQ(reader.ReadProperty("x"), Variant(std::int32_t{2}));
    EXPECT_EQ(reader.ReadProperty("k"), Variant(std::int32_t{1}));
    EXPECT_EQ(reader.ReadProperty("k"), Variant(std::int32_t{1}));

    PropertyBag bag;
    bag.Contents(buffer);
    // Repeated keys collapse into one entry: k, the padding keys and x, so padding 13 gives 15.
    EXPECT_EQ(bag.Count(), static_cast<std::size_t>(padding) + 2);
    EXPECT_EQ(bag.ReadProperty("k"), Variant(std::int32_t{1}));
}

INSTANTIATE_TEST_SUITE_P(SmallAndBig, RepeatedKeys, ::testing::Values(0, 13, 14, 30),
                         [](const auto& info) { return "PaddedBy" + std::to_string(info.param); });

// With only two "k" entries, reading "k" twice must not move on to the second one.
TEST(BagReader, ReadsInWrittenOrderWithoutLosingRepeatedKeysInSmallBags) {
    Bytes buffer;
    BagWriter writer(buffer);
    writer.WriteLong("k", 1);
    writer.WriteLong("k", 2);
    writer.Finish();
    BagReader reader(buffer);
    EXPECT_EQ(reader.ReadProperty("k"), Variant(std::int32_t{1}));
    EXPECT_EQ(reader.ReadProperty("k"), Variant(std::int32_t{1}));
}

// A reader given one document after another answers for each exactly as a freshly loaded one:
// nothing of an earlier document (entries, cursor, index, repeated-key marks, key bits) shows,
// and a document that does not load leaves nothing to find.
TEST(BagReader, ReloadedReaderAnswersAsAFreshOne) {
    // Writes the given key and value pairs, in order, into one finished bag.
    const auto build = [](const std::vector<std::pair<std::string, std::int32_t>>& entries) {
        Bytes buffer;
        BagWriter writer(buffer);
        for (const auto& [key, value] : entries)
            writer.WriteLong(key, value);
        writer.Finish();
        return buffer;
    };
    // 32 entries: "k", "p0" to "p29", and "k" again with another value.
    std::vector<std::pair<std::string, std::int32_t>> repeatedBig{{"k", 1}};
    for (int i = 0; i < 30; ++i)
        repeatedBig.emplace_back("p" + std::to_string(i), i);
    repeatedBig.emplace_back("k", 3);
    // A trailing 0 after the break makes this 20-entry bag unloadable.
    Bytes broken = NumberedBag(20);
    broken.push_back(0);
    // Big and small bags alternate with repeated keys, a refused document, an empty bag and empty
    // input, so whatever state one leaves meets a different kind of document next.
    const Bytes documents[] = {
        NumberedBag(40),
        build(repeatedBig),
        NumberedBag(3),
        build({{"k", 1}, {"k", 2}}),
        build({{"a", 1}, {"k", 2}}),
        broken,
        NumberedBag(17),
        build({}),
        Bytes{},
        NumberedBag(3),
    };
    std::vector<std::string> probes{"k", "a", "p0", "p29", "missing"};
    for (int i = 0; i < 40; ++i)
        probes.push_back(std::to_string(i));

    // A default-constructed reader holds nothing.
    BagReader reused;
    EXPECT_EQ(reused.Count(), 0u);
    for (std::size_t d = 0; d < std::size(documents); ++d) {
        SCOPED_TRACE("document " + std::to_string(d));
        const Bytes& bytes = documents[d];
        std::optional<BagReader> fresh = BagReader::TryLoad(bytes);
        // Reload reports whether the document loaded, as TryLoad does.
        ASSERT_EQ(reused.Reload(bytes), fresh.has_value());
        if (!fresh) {
            // After a refused document, nothing from the one before may still be found.
            EXPECT_EQ(reused.Count(), 0u);
            for (const std::string& key : probes)
                EXPECT_FALSE(reused.Find(key).has_value()) << key;
            continue;
        }
        ASSERT_EQ(reused.Count(), fresh->Count());
        // Written order (cursor hits), backwards (searches, the index of a big bag), again.
        std::vector<std::string> order;
        for (std::size_t i = 0; i < fresh->Count(); ++i)
            order.emplace_back(fresh->KeyAt(i));
        // The probes, reversed, include keys absent from the current document.
        order.insert(order.end(), probes.rbegin(), probes.rend());
        for (std::size_t i = 0; i < fresh->Count(); ++i)
            order.emplace_back(fresh->KeyAt(i));
        for (const std::string& key : order) {
            const auto expected = fresh->Find(key);
            const auto actual = reused.Find(key);
            ASSERT_EQ(actual.has_value(), expected.has_value()) << key;
            if (expected) {
                // Matching offsets show that both readers picked the same entry, the first for a
                // repeated key.
                EXPECT_EQ(actual->offset, expected->offset) << key;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Nested documents: written in place, length patched, read back as views into the parent.

TEST(BagWriter, NestsDocumentsInPlaceAndReadsThemAsViews) {
    Bytes buffer{0x11, 0x22};  // bytes already in the buffer stay untouched
    BagWriter top(buffer);
    top.WriteLong("a", 1);
    {
        // BeginNested writes the key and a length head that Finish fills in later.
        BagWriter child = top.BeginNested("c");
        child.WriteLong("x", 5);
        {
            BagWriter grandchild = child.BeginNested("g");
            grandchild.WriteString("t", "deep");
            // Finish writes the break and patches the parent's length: the grandchild is 7 + 2 + 5
            // + 1 = 15 bytes (0x0f).
            grandchild.Finish();
        }
        child.Finish();
    }
    top.WriteLong("z", 2);
    top.Finish();

    const Bytes expected =
        Hex("11 22 d9 d9 f7 d9 52 b1 bf 61 61 01 61 63 5a 00 00 00 21 "
            "d9 d9 f7 d9 52 b1 bf 61 78 05 61 67 5a 00 00 00 0f "
            "d9 d9 f7 d9 52 b1 bf 61 74 64 64 65 65 70 ff ff 61 7a 02 ff");
    // The child is 0x21 = 33 bytes: header 7, "x" entry 3, "g" key 2, length head 5, grandchild
    // 15, break 1.
    ASSERT_EQ(ToHex(buffer), ToHex(expected));

    // Skips the two bytes that were in the buffer before the document.
    const std::span<const std::uint8_t> document = std::span(buffer).subspan(2);
    BagReader reader(document);
    ASSERT_EQ(reader.Count(), 3u);
    EXPECT_EQ(reader.ReadProperty("a"), Variant(std::int32_t{1}));
    const auto nested = reader.Find("c");
    ASSERT_TRUE(nested);
    // A nested document reads back as a Byte array entry.
    EXPECT_EQ(nested->type, vt::Byte | vt::Array);
    std::int32_t lower = -1;
    const auto childBytes = reader.BytesView(*nested, &lower);
    ASSERT_TRUE(childBytes);
    EXPECT_EQ(lower, 0);
    // 19 = 2 prefix bytes + 7 header + 3 for "a" + 2 for the key "c" + the 5-byte length head.
    EXPECT_EQ(childBytes->data(), buffer.data() + 19);  // a view, not a copy
    EXPECT_EQ(childBytes->size(), 0x21u);

    BagReader child(*childBytes);
    EXPECT_EQ(child.ReadProperty("x"), Variant(std::int32_t{5}));
    const auto grandchildBytes = child.BytesView(*child.Find("g"));
    ASSERT_TRUE(grandchildBytes);
    // 36 lies inside the child: its header, the "x" entry, the "g" key and the length head.
    EXPECT_EQ(grandchildBytes->data(), buffer.data() + 19 + 7 + 3 + 2 + 5);
    BagReader grandchild(*grandchildBytes);
    EXPECT_EQ(grandchild.ReadProperty("t"), Variant("deep"));
    EXPECT_EQ(reader.ReadProperty("z"), Variant(std::int32_t{2}));
}

// The example of docs/stream-format.md, written as the stream writers write an object.
TEST(PropertyBag, WorkedExampleOfTheFormatDocument) {
    Bytes buffer;
    BagWriter top(buffer);
    top.WriteLong("@SF#", 17);
    top.WriteString("@OT#", "Point");
    top.WriteLong("X", 3);
    top.WriteProperty("Y", Variant(std::int16_t{-2}));
    top.WriteString("Label", "A");
    BagWriter next = top.BeginNested("Next");
    next.WriteLong("@SF#", 529);
    next.Finish();
    BagWriter ids = top.BeginNested("Ids");
    // The sum is 33619969, written as 1a 02 01 00 21.
    ids.WriteLong("@SF#", 1 + 32 + 65536 + 2 * 16777216);
    ids.WriteLong("D1", 0);
    ids.WriteLong("G1", 1);
    BagWriter elements = ids.BeginNested("@AE#");
    elements.WriteProperty("0", Variant(std::int16_t{7}));
    elements.WriteProperty("1", Variant(std::int16_t{8}));
    elements.Finish();
    ids.Finish();
    top.Finish();

    const Bytes expected = Hex(R"(
        d9 d9 f7 d9 52 b1 bf 64 40 53 46 23 11 64 40 4f
        54 23 65 50 6f 69 6e 74 61 58 03 61 59 d9 52 02
        21 65 4c 61 62 65 6c 61 41 64 4e 65 78 74 5a 00
        00 00 10 d9 d9 f7 d9 52 b1 bf 64 40 53 46 23 19
        02 11 ff 63 49 64 73 5a 00 00 00 38 d9 d9 f7 d9
        52 b1 bf 64 40 53 46 23 1a 02 01 00 21 62 44 31
        00 62 47 31 01 64 40 41 45 23 5a 00 00 00 14 d9
        d9 f7 d9 52 b1 bf 61 30 d9 52 02 07 61 31 d9 52
        02 08 ff ff ff)");
    EXPECT_EQ(ToHex(buffer), ToHex(expected));
    // 133 bytes in all, with each nested length (0x10, 0x38, 0x14) patched in.
    EXPECT_EQ(buffer.size(), 133u);
}

// The child is dropped unfinished and Rollback cuts the buffer back to mark, taking the "c" key,
// its length head and the child's entry with it.
TEST(BagWriter, RollbackDropsAHalfWrittenNestedEntry) {
    Bytes buffer;
    BagWriter top(buffer);
    top.WriteLong("a", 1);
    const std::size_t mark = top.Mark();
    {
        BagWriter child = top.BeginNested("c");
        child.WriteLong("x", 5);
    }
    top.Rollback(mark);
    top.Finish();
    // Only the "a" entry survives between the header and the break.
    EXPECT_EQ(ToHex(buffer), "d9 d9 f7 d9 52 b1 bf 61 61 01 ff");
}

// Eight bytes each: "k" and five digits = `i` % 24.
void WriteNumbered(BagWriter& writer, int count) {
    char key[16];
    for (int i = 0; i < count; ++i) {
        // i % 100000 keeps the key at five digits, and i % 24 keeps each value in its head byte.
        std::snprintf(key, sizeof key, "k%05d", i % 100000);
        writer.WriteLong(key, i % 24);
    }
}

// How many entries to write, and whether a nested document is left open when the error is thrown.
struct UnfinishedCase {
    int count;
    bool nestedOpen;
};

// Lets gtest describe a case in a failure message.
std::ostream& operator<<(std::ostream& out, const UnfinishedCase& c) {
    return out << c.count << (c.nestedOpen ? " entries, a nested document open" : " entries");
}

class UnfinishedWriter : public ::testing::TestWithParam<UnfinishedCase> {};

// An error that ends a walk mid-way leaves the buffer holding exactly the bytes written so far,
// however far the buffer had grown ahead of them.
TEST_P(UnfinishedWriter, LeavesExactlyTheBytesWritten) {
    // 20000 entries are 160000 bytes, so the buffer grows many times before the error.
    const auto [count, nestedOpen] = GetParam();
    Bytes buffer{0x11, 0x22};
    try {
        BagWriter top(buffer);
        WriteNumbered(top, count);
        if (nestedOpen) {
            BagWriter child = top.BeginNested("c");
            WriteNumbered(child, count);
            // Both writers are destroyed by the unwinding without Finish.
            throw std::runtime_error("mid-way");
        }
        throw std::runtime_error("mid-way");
    } catch (const std::runtime_error&) {
    }
    const std::size_t entries = 8 * static_cast<std::size_t>(count);
    // The open child adds the "c" key (2), a length head (5), a header (7) and its own entries:
    // for 3 entries the buffer ends at 2 + 7 + 24 + 38 = 71 bytes.
    const std::size_t nested = nestedOpen ? 2 + 5 + 7 + entries : 0;
    ASSERT_EQ(buffer.size(), 2 + 7 + entries + nested);
    // The last entry has head 66 and key "k00002" = 2 for three entries, or "k19999" with 19999 %
    // 24 = 7.
    const std::string last = count == 3 ? "66 6b 30 30 30 30 32 02" : "66 6b 31 39 39 39 39 07";
    EXPECT_EQ(ToHex(Bytes(buffer.end() - 8, buffer.end())), last);
    if (nestedOpen) {
        // Only Finish patches the length, so an unfinished child keeps the zero length 5a 00 00 00
        // 00.
        EXPECT_EQ(ToHex(Bytes(buffer.end() - nested, buffer.end() - entries)),
                  "61 63 5a 00 00 00 00 d9 d9 f7 d9 52 b1 bf");
        return;
    }
    // Adding the break makes the bytes written so far a complete, loadable bag.
    buffer.push_back(0xff);
    const std::span<const std::uint8_t> document = std::span(buffer).subspan(2);
    BagReader reader(document);
    EXPECT_EQ(reader.Count(), static_cast<std::size_t>(count));
    EXPECT_EQ(reader.ReadProperty("k00001"), Variant(std::int32_t{1}));
}

INSTANTIATE_TEST_SUITE_P(SmallAndGrown, UnfinishedWriter,
                         ::testing::Values(UnfinishedCase{3, false}, UnfinishedCase{3, true},
                                           UnfinishedCase{20000, false},
                                           UnfinishedCase{20000, true}),
                         [](const auto& info) {
                             return "Entries" + std::to_string(info.param.count) +
                                    (info.param.nestedOpen ? "NestedOpen" : "");
                         });

TEST(BagWriter, RollsBackPastTheBufferGrowingAndReallocating) {
    Bytes buffer;
    BagWriter top(buffer);
    top.WriteLong("a", 1);
    const std::size_t mark = top.Mark();
    {
        BagWriter child = top.BeginNested("c");
        // 50000 entries of 8 bytes make 400000 bytes, so the buffer must reallocate under the open
        // child.
        WriteNumbered(child, 50000);
    }
    top.Rollback(mark);
    // Mark is back at exactly the saved point, so the next entry follows "a".
    EXPECT_EQ(top.Mark(), mark);
    top.WriteLong("z", 2);
    top.Finish();
    EXPECT_EQ(ToHex(buffer), "d9 d9 f7 d9 52 b1 bf 61 61 01 61 7a 02 ff");
}

// Writers are moved (here by their vector growing) while documents are open in them, and the
// buffer reallocates under every level.
TEST(BagWriter, KeepsWritingWhenMovedWithDocumentsOpen) {
    // Each level holds 300 + level entries before opening its child "n".
    constexpr int Levels = 40;
    Bytes buffer;
    std::vector<BagWriter> open;
    open.emplace_back(buffer);
    for (int level = 0; level < Levels; ++level) {
        WriteNumbered(open.back(), 300 + level);
        // push_back may reallocate the vector and move every open writer while its document is
        // still open.
        open.push_back(open.back().BeginNested("n"));
    }
    // Innermost first: each Finish patches the length its parent reserved.
    while (!open.empty()) {
        open.back().Finish();
        open.pop_back();
    }
    std::span<const std::uint8_t> document(buffer);
    for (int level = 0; level < Levels; ++level) {
        BagReader reader(document);
        // Every level holds its numbered entries plus the "n" entry.
        ASSERT_EQ(reader.Count(), static_cast<std::size_t>(300 + level + 1)) << level;
        // 299 % 24 = 11.
        EXPECT_EQ(reader.ReadProperty("k00299"), Variant(std::int32_t{299 % 24}));
        const auto inner = reader.BytesView(*reader.Find("n"));
        ASSERT_TRUE(inner);
        // "n" is the last entry of its parent, so the byte right after the view is the parent's
        // break.
        EXPECT_EQ(inner->data()[inner->size()], 0xff) << level;  // the parent's end follows
        document = *inner;
    }
    // The innermost document got no entries: the header and the break.
    EXPECT_EQ(ToHex(Bytes(document.begin(), document.end())), "d9 d9 f7 d9 52 b1 bf ff");
}

// A nested document is opaque bytes to its parent: it is checked only when loaded itself.
TEST(BagReader, LeavesNestedDocumentsUncheckedUntilTheyAreLoaded) {
    Bytes buffer;
    BagWriter top(buffer);
    // A valid header followed by 01, not a bag, stored as plain bytes.
    top.WriteBytes("c", Hex("d9 d9 f7 d9 52 b1 bf 01"));
    top.Finish();
    BagReader reader(buffer);
    const auto view = reader.BytesView(*reader.Find("c"));
    ASSERT_TRUE(view);
    // The parent loads while the nested bytes themselves are refused.
    EXPECT_FALSE(BagReader::CanLoad(*view));
}

TEST(BagReader, GivesByteArraysTheirLowerBoundAndNoViewWhenUnallocated) {
    PropertyBag bag;
    bag.WriteProperty("five", ByteArrayValue({9, 8}, 5));
    bag.WriteProperty("none", Variant(SafeArray(vt::Byte)));
    bag.WriteProperty("text", Variant("ab"));
    const ByteArray contents = bag.Contents();
    BagReader reader(contents.Span());
    std::int32_t lower = 0;
    // The lower bound comes back through the out-parameter: 5 here.
    const auto five = reader.BytesView(*reader.Find("five"), &lower);
    ASSERT_TRUE(five);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(Bytes(five->begin(), five->end()), (Bytes{9, 8}));
    const auto none = reader.Find("none");
    EXPECT_EQ(none->type, vt::Byte | vt::Array);
    // An unallocated array keeps its Byte array type but has no bytes to view.
    EXPECT_FALSE(reader.BytesView(*none));
    // Text has no byte view, only a TextView.
    EXPECT_FALSE(reader.BytesView(*reader.Find("text")));
    EXPECT_EQ(reader.TextView(*reader.Find("text")), "ab");
}

TEST(BagReader, ReadsIntegersWithoutVariants) {
    PropertyBag bag;
    bag.WriteProperty("i", Variant(std::int16_t{-7}));
    bag.WriteProperty("l", Variant(std::int32_t{-70000}));
    bag.WriteProperty("b", Variant(std::uint8_t{200}));
    bag.WriteProperty("d", Variant(2.0));
    const ByteArray contents = bag.Contents();
    BagReader reader(contents.Span());
    // LongValue widens Integer, Long and Byte values to 32 bits; a Double gives no value.
    EXPECT_EQ(reader.LongValue(*reader.Find("i")), -7);
    EXPECT_EQ(reader.LongValue(*reader.Find("l")), -70000);
    EXPECT_EQ(reader.LongValue(*reader.Find("b")), 200);
    EXPECT_FALSE(reader.LongValue(*reader.Find("d")));
}

// Lengths written in a longer form than needed (as nested documents are) are accepted.
TEST(BagReader, AcceptsLongerLengthForms) {
    // The key "v" uses the one-byte length form 78 01 although 1 fits in the head; the Long 5 and
    // the text "a" use four-byte forms, as nested lengths do.
    const Bytes bytes =
        Hex("d9 d9 f7 d9 52 b1 bf 78 01 76 1a 00 00 00 05 "
            "61 77 7a 00 00 00 01 61 ff");
    BagReader reader(bytes);
    EXPECT_EQ(reader.ReadProperty("v"), Variant(std::int32_t{5}));
    EXPECT_EQ(reader.ReadProperty("w"), Variant("a"));
}

}  // namespace
