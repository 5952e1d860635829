// The JSON form: exact value texts, and Stream -> JSON -> Stream giving back the same bytes
// over a table of Streams (every value type, arrays of 1 to 5 dimensions, nested Variant
// arrays, Nothing, 25,000-level chains and arrays, the sample catalogue, arrays of objects with
// elements left out, numbered objects and references), read back also after Python's json
// module and jq have parsed it. Refused JSON: one line, exit 2, no file.
#include <cmath>    // NaN and infinities
#include <cstring>  // float bits
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <ostream>  // case names in test output
#include <string>

#include <gtest/gtest.h>

#include "bag/bag_reader.hpp"
#include "bag/bag_writer.hpp"
#include "bag/value_text.hpp"
#include "catalogue/catalogue.hpp"
#include "replicor/control.hpp"
#include "replicor/date.hpp"
#include "replicor/error_value.hpp"
#include "replicor/safe_array.hpp"
#include "support/model_server.hpp"
#include "support/test_server.hpp"
#include "tool/object_graph_streams.hpp"
#include "tool/tool_run.hpp"
#include "tool_commands.hpp"
#include "value_text.hpp"
#include "walk/deep_stack.hpp"

namespace {

using replicor::ArrayBound;
using replicor::SafeArray;
using replicor::Variant;
namespace vt = replicor::vt;
namespace tool = replicor::tool;
using tooltest::Result;
using tooltest::RunShell;
using tooltest::RunTool;
using tooltest::WriteScratch;

// ---- exact texts ------------------------------------------------------------------------

TEST(JsonFormText, DoublesAreTheShortestTextThatReadsBack) {
    // Each case pairs a Double with the exact text AppendDouble must give. That text is the
    // shortest run of digits that reads back to the same bits. Whole values keep ".0", because a
    // number without a point reads back as a Long, and 1e21 takes the exponent form.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.1 + 0.2, "0.30000000000000004"},
        {3.0, "3.0"},
        {-0.0, "-0.0"},
        {1e21, "1e+21"},
        {5e-324, "5e-324"},
        {2450.75, "2450.75"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    // Each finite case must be accepted and must match character for character. ASSERT ends the
    // test at the first refusal, so a half-written text is never compared.
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(tool::AppendDouble(out, c.value));
        EXPECT_EQ(out, c.text);
    }
    std::string out;
    // An infinity has no JSON number, so AppendDouble refuses it. NonFiniteText gives the text
    // that the tagged {"$Double": ...} form carries instead.
    EXPECT_FALSE(tool::AppendDouble(out, std::numeric_limits<double>::infinity()));
    EXPECT_EQ(tool::NonFiniteText(-std::numeric_limits<double>::infinity()), "-Infinity");
    EXPECT_EQ(tool::NonFiniteText(std::numeric_limits<double>::quiet_NaN()), "NaN");
    // This NaN is not the usual quiet NaN, so it is printed as its 16 hex digits to keep the exact
    // bits. ReadNonFiniteDouble turns that text back into the same bits.
    const double payload = std::bit_cast<double>(0x7ff0000000000001ULL);
    EXPECT_EQ(tool::NonFiniteText(payload), "0x7ff0000000000001");
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*tool::ReadNonFiniteDouble("0x7ff0000000000001")),
              0x7ff0000000000001ULL);
    // A hex text whose bits make a finite Double is refused, because a finite value has a plain
    // number text.
    EXPECT_FALSE(tool::ReadNonFiniteDouble("0x3ff0000000000000"));  // finite: a number
}

// A Single printed by AppendSingle is parsed as a Double by std::stod, as a JSON reader would
// parse it, and narrowed by SingleFromParsedDouble; the 32 bits must come back unchanged.
TEST(JsonFormText, EverySingleComesBackFromItsShortestText) {
    // Walk the Singles with a stride that visits every exponent and many mantissas.
    for (std::uint32_t bits = 0; bits < 0x7f800000u; bits += 0x00012345u) {
        // The loop stops below 0x7f800000, the bits of positive infinity. So only zero, subnormals
        // and finite positive Singles are visited.
        const float f = std::bit_cast<float>(bits);
        std::string text;
        ASSERT_TRUE(tool::AppendSingle(text, f));
        // On a mismatch the printed text is shown next to the failure.
        const double parsed = std::stod(text);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(tool::SingleFromParsedDouble(parsed)), bits) << text;
    }
}

// Currency is held as an int64 scaled by 10,000. So 15000 prints as 1.5 and -1 as -0.0001, and
// both ends of the int64 range must print and read back exactly.
TEST(JsonFormText, CurrencyAndDecimalAreExact) {
    using replicor::Currency;
    struct CurrencyCase {
        std::int64_t scaled;
        const char* text;
    } currencies[] = {{15000, "1.5"},
                      {-1, "-0.0001"},
                      {0, "0"},
                      {INT64_MIN, "-922337203685477.5808"},
                      {INT64_MAX, "922337203685477.5807"}};
    for (const auto& c : currencies) {
        // Each case is checked both ways: the text from the scaled value, and the scaled value
        // from the text.
        EXPECT_EQ(tool::CurrencyText(Currency::FromScaled(c.scaled)), c.text);
        EXPECT_EQ(tool::ReadCurrency(c.text)->scaled, c.scaled) << c.text;
    }
    // These are refused: 922337203685477.5808 is one unit of 0.0001 past INT64_MAX, 1.23456 has a
    // fifth decimal, 1e3 uses an exponent, and the rest are empty or have a point without digits
    // on one side.
    for (const char* bad : {"922337203685477.5808", "1.23456", "1e3", "", ".5", "1."})
        EXPECT_FALSE(tool::ReadCurrency(bad)) << bad;

    // Each Decimal text must read and print back unchanged, so the sign of a zero and trailing
    // zeros such as those of .513550 are kept. The largest text is 2^96 - 1, and the smallest step
    // has 28 decimals.
    for (const char* text :
         {"-0.00", "0", "79228162514264337593543950335", "-7.9228162514264337593543950335",
          "0.0000000000000000000000000001", "774886707884813.513550"}) {
        auto d = tool::ReadDecimal(text);
        ASSERT_TRUE(d) << text;
        EXPECT_EQ(tool::DecimalText(*d), text);
    }
    // These are refused: one past 2^96 - 1, a 29th decimal, exponents, a bare sign, and a point
    // without digits on one side.
    for (const char* bad : {"79228162514264337593543950336", "0.00000000000000000000000000001",
                            "1e5", "-", "1.", ".1"})
        EXPECT_FALSE(tool::ReadDecimal(bad)) << bad;
}

// Serials count days from 1899-12-30. For a negative serial the fraction is still a time after
// midnight, so -1.25 is 1899-12-29 at 06:00 and -1.5 is the same day at 12:00. Serial 60 is
// 1900-02-28, with no 29 February 1900 in between.
TEST(JsonFormText, DatesAreIso8601AndReadBack) {
    struct Case {
        double serial;
        const char* text;
    } cases[] = {
        {0.0, "1899-12-30T00:00:00"},       {45000.5, "2023-03-15T12:00:00"},
        {-1.25, "1899-12-29T06:00:00"},     {-657434.0, "0100-01-01T00:00:00"},
        {2958465.0, "9999-12-31T00:00:00"}, {60.0, "1900-02-28T00:00:00"},
        {-1.5, "1899-12-29T12:00:00"},
    };
    for (const Case& c : cases) {
        // value_or supplies a text and a serial that no case uses, so a refusal fails the
        // comparison instead of dereferencing an empty optional.
        EXPECT_EQ(tool::DateText(c.serial).value_or("none"), c.text);
        EXPECT_EQ(tool::ReadDateText(c.text).value_or(-1e9), c.serial) << c.text;
    }
    // 1e7 days lies past 9999-12-31, which is serial 2958465, and NaN is no day at all, so neither
    // has a date text.
    EXPECT_FALSE(tool::DateText(1e7));
    EXPECT_FALSE(tool::DateText(std::nan("")));
    // These are refused: 30 February, a space in place of T, a year before 0100, hour 24, and a
    // month without its leading zero.
    for (const char* bad : {"2023-02-30T00:00:00", "2023-03-15 12:00:00", "0099-12-31T00:00:00",
                            "2023-03-15T24:00:00", "2023-3-15T12:00:00"})
        EXPECT_FALSE(tool::ReadDateText(bad)) << bad;
}

TEST(JsonFormText, ThatOfAStoredValueIsTheLibrarysTextOfItsVariant) {
    // The tool reads a value from its bytes, Replicor::Compare has the Variant in hand: both
    // must print the same text for every type, and `dump`'s texts above stay as they were.
    using replicor::Currency;
    using replicor::Date;
    using replicor::Decimal;
    using replicor::ErrorValue;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Long, Boolean, finite Double, Null and valid UTF-8 strings are written bare. Every other
    // case is a one-key object tagged with its type, holding a hex or text form where a JSON
    // number or string cannot hold the value exactly. A Date finer than whole seconds also carries
    // its exact serial in "days", and an out-of-range Date has a null text plus "days".
    const struct Case {
        Variant value;
        const char* text;
    } cases[] = {
        {Variant(), R"({"$Empty":null})"},
        {Variant(replicor::Null), "null"},
        {Variant(std::int32_t{-7}), "-7"},
        {Variant(std::int16_t{-2}), R"({"$Integer":-2})"},
        {Variant(std::uint8_t{200}), R"({"$Byte":200})"},
        {Variant(true), "true"},
        {Variant(std::string("a\"b\n\x01")), R"("a\"b\n\u0001")"},
        {Variant(std::string("\xff\xfe")), R"({"$StringBytes":"fffe"})"},
        {Variant(3.0), "3.0"},
        {Variant(-0.0), "-0.0"},
        {Variant(nan), R"({"$Double":"NaN"})"},
        {Variant(-inf), R"({"$Double":"-Infinity"})"},
        {Variant(std::bit_cast<double>(0x7ff0000000000123ULL)),
         R"({"$Double":"0x7ff0000000000123"})"},
        {Variant(0.1f), R"({"$Single":0.1})"},
        {Variant(std::numeric_limits<float>::infinity()), R"({"$Single":"Infinity"})"},
        {Variant(Currency::FromScaled(-1)), R"({"$Currency":"-0.0001"})"},
        {Variant(Decimal{10, 0, 3, true}), R"({"$Decimal":"-0.010"})"},
        {Variant(ErrorValue{5}), R"({"$Error":5})"},
        {Variant(Date{45000.5}), R"({"$Date":"2023-03-15T12:00:00"})"},
        {Variant(Date{45000.123456789}),
         R"({"$Date":"2023-03-15T02:57:47","days":45000.123456789})"},
        {Variant(Date{1e7}), R"({"$Date":null,"days":1e+07})"},
        {Variant(SafeArray::FromVector(std::vector<std::uint8_t>{7, 8})),
         R"({"$ByteArray":"0708"})"},
        {Variant(SafeArray::FromVector(std::vector<std::uint8_t>{7, 8}, 5)),
         R"({"$ByteArray":"0708","lower":5})"},
        {Variant(SafeArray(vt::Byte)), R"({"$ByteArray":null})"},
    };
    // Each case is printed twice: once by the library from the Variant, and once by the tool from
    // the bytes a BagWriter stores for the single property "v", read back as the reader's first
    // value. Both prints must equal the expected text.
    for (const Case& c : cases) {
        std::string library;
        replicor::bag::AppendJsonValue(library, c.value);
        EXPECT_EQ(library, c.text);
        std::vector<std::uint8_t> bytes;
        replicor::bag::BagWriter writer(bytes);
        writer.WriteProperty("v", c.value);
        // Finish completes the bag before a BagReader is built over its bytes.
        writer.Finish();
        const replicor::bag::BagReader reader(bytes);
        std::string stored;
        tool::AppendJsonValue(stored, reader, reader.ValueAt(0));
        EXPECT_EQ(stored, c.text);
    }
}

// ---- Streams for the round trip ---------------------------------------------------------

replicor::Replicor& Control(const char* server) {
    // One Replicor serves every caller, and each call reinitialises it and sets the server name. A
    // caller that changes another setting, such as tracking, must set it back itself, as
    // WrittenDrawing does.
    static replicor::Replicor control;
    control.InitProperties();
    control.ObjectServerName(server);
    // As the demo does: the catalogue's partner museum lives in another server and is left out.
    control.SetExternalReferences(true);
    control.ProblemsNotification(replicor::SourceObjectOnly);
    return control;
}

// Registers the test servers, then streams the object with the shared control under the given
// server name. These are the bytes each round trip must reproduce.
std::vector<std::uint8_t> Write(const replicor::ObjectRef& object,
                                const char* server = "TestServer") {
    testserver::RegisterTestServers();
    return Control(server).StreamFromObject(object).Bytes();
}

// Wraps one value in a VariantHolder whose second property is Null. This is the same shape
// HandWrittenNestedArrays writes by hand, so the two can be compared byte for byte.
std::vector<std::uint8_t> HoldingValue(Variant value) {
    auto holder = std::make_shared<testserver::VariantHolder>();
    holder->value = std::move(value);
    holder->second = replicor::NullValue{};
    return Write(holder);
}

// Creates an array of the given type and bounds and sets each element, by flat index from 0 to
// size() - 1, to what `element` returns for that index.
SafeArray Filled(replicor::VarType type, std::initializer_list<ArrayBound> bounds,
                 const std::function<Variant(std::size_t)>& element) {
    SafeArray array(type, bounds);
    for (std::size_t i = 0; i < array.size(); ++i)
        array.SetAt(i, element(i));
    return array;
}

// A chain of `depth` Nodes (values 1, 2, ...) written the way StreamFromObject writes it.
std::vector<std::uint8_t> HandWrittenChain(int depth) {
    std::vector<std::uint8_t> out;
    // The writers form a stack: each BeginNested result writes the next level down. The levels are
    // finished from the innermost outwards, so each nested bag is complete before its parent
    // closes.
    std::vector<replicor::bag::BagWriter> writers;
    writers.emplace_back(out);
    for (int level = 1; level <= depth; ++level) {
        auto& w = writers.back();
        // Each level writes the same property names, in the same order, that StreamFromObject
        // writes for a Node.
        w.WriteLong("@SF#", 17);
        w.WriteString("@OT#", "Node");
        w.WriteLong("Value", level);
        writers.push_back(w.BeginNested("Next"));
    }
    // The Next under the last Node holds only an @SF# of 529, with no type or value.
    writers.back().WriteLong("@SF#", 529);
    // Closing the levels in a loop handles 25,000 levels without any recursion.
    while (!writers.empty()) {
        writers.back().Finish();
        writers.pop_back();
    }
    return out;
}

// A VariantHolder whose Value is `depth` nested one-element Variant arrays around the Long 1.
std::vector<std::uint8_t> HandWrittenNestedArrays(int depth) {
    std::vector<std::uint8_t> out;
    std::vector<replicor::bag::BagWriter> writers;
    writers.emplace_back(out);
    // The holder is the root bag, and its Value is opened as the outermost array.
    writers.back().WriteLong("@SF#", 17);
    writers.back().WriteString("@OT#", "VariantHolder");
    writers.push_back(writers.back().BeginNested("Value"));
    // Each level writes one array header (@SF#, D1 and G1) and opens its @AE# elements bag. Every
    // level but the last also opens element "0" to hold the next array. With depth 2 this gives
    // Value{header, @AE#{0{header, @AE#{0: 1}}}}.
    for (int level = 1; level <= depth; ++level) {
        auto& w = writers.back();
        w.WriteLong("@SF#", 0x0C010021);
        w.WriteLong("D1", 0);
        w.WriteLong("G1", 0);
        writers.push_back(w.BeginNested("@AE#"));
        if (level < depth) writers.push_back(writers.back().BeginNested("0"));
    }
    // The innermost array's only element is the Long 1.
    writers.back().WriteLong("0", 1);
    // Every level is closed except the root, which must still write Second after Value before it
    // is finished.
    while (writers.size() > 1) {
        writers.back().Finish();
        writers.pop_back();
    }
    writers.back().WriteProperty("Second", Variant(replicor::NullValue{}));
    writers.back().Finish();
    return out;
}

// Builds the same value as a SafeArray. Depth 1 is a one-element Variant array holding the Long 1,
// and each further level wraps the previous array as element 0 of a new one.
SafeArray NestedVariantArrays(int depth) {
    SafeArray inner(vt::Variant, {ArrayBound{0, 1}});
    inner.SetAt(0, std::int32_t{1});
    for (int level = 1; level < depth; ++level) {
        SafeArray outer(vt::Variant, {ArrayBound{0, 1}});
        outer.SetAt(0, std::move(inner));
        inner = std::move(outer);
    }
    return inner;
}

// A drawing as the library writes it: layers with a Nothing, objects in a Variant array, a
// style shared by every layer and a back link from each layer (kept only with tracking).
std::vector<std::uint8_t> WrittenDrawing(bool tracked) {
    models::RegisterModelServers();
    auto drawing = std::make_shared<models::Drawing>();
    drawing->name = "Plan";
    drawing->style = models::MakeStyle(7);
    // The null middle entry makes the Layers array hold a Nothing between the two layers.
    drawing->layers = {models::MakeLayer("Ground", 1), nullptr, models::MakeLayer("Roof", 2)};
    for (const auto& layer : drawing->layers) {
        if (!layer) continue;
        layer->style = drawing->style;
        if (tracked) layer->owner = drawing;
    }
    drawing->items = SafeArray::FromVector(std::vector<Variant>{
        Variant(std::int32_t{3}), Variant(replicor::ObjectRef(drawing->layers[2]))});
    replicor::Replicor& control = Control(models::ModelServer);
    // Tracking is switched on only around this one StreamFromObject and set back to false
    // afterwards, because Control hands every caller the same object.
    control.TrackObjects(tracked);
    std::vector<std::uint8_t> bytes = control.StreamFromObject(drawing).Bytes();
    control.TrackObjects(false);
    // The back links are cleared once the bytes are written, so no layer still points to the
    // drawing when the function returns.
    for (const auto& layer : drawing->layers)
        if (layer) layer->owner = nullptr;
    return bytes;
}

using StreamMaker = std::function<std::vector<std::uint8_t>()>;

// The table is built on the first call, and its makers run only when a test asks for bytes.
// std::map keeps the names sorted, which sets the order of the parameterised tests and of the
// paths passed to the Python reader.
const std::map<std::string, StreamMaker>& Streams() {
    static const std::map<std::string, StreamMaker> streams = {
        {"EveryScalarType",
         [] {
             auto s = std::make_shared<testserver::Scalars>();
             s->integerValue = -2;
             s->longValue = INT32_MIN;
             s->singleValue = 0.1f;
             s->doubleValue = 0.1 + 0.2;
             s->currencyValue = replicor::Currency::FromScaled(INT64_MIN);
             s->dateValue = replicor::Date{45000.123456789};
             // The explicit length keeps the NUL after "a"; a string built from the bare literal
             // would stop there.
             s->stringValue = std::string("a\0b \xc3\xbc \"q\" \\ \n", 13);
             s->booleanValue = true;
             s->decimalValue = *tool::ReadDecimal("-0.01");
             s->byteValue = 200;
             s->errorValue = replicor::ErrorValue{5};
             return Write(s);
         }},
        {"EmptyAndNull", [] { return HoldingValue(Variant()); }},
        {"StringNotUtf8", [] { return HoldingValue(std::string("\xff\xfe")); }},
        {"DoubleNaN", [] { return HoldingValue(std::numeric_limits<double>::quiet_NaN()); }},
        {"DoubleNaNPayload",
         [] { return HoldingValue(std::bit_cast<double>(0xfff0000000000123ULL)); }},
        {"DoubleMinusInfinity",
         [] { return HoldingValue(-std::numeric_limits<double>::infinity()); }},
        {"DoubleMinusZero", [] { return HoldingValue(-0.0); }},
        {"DoubleWhole", [] { return HoldingValue(3.0); }},
        // jq prints 4e+09 as 4000000000 and -0.0 as -0, which are no Doubles.
        {"DoubleBeyondALong", [] { return HoldingValue(4e9); }},
        {"SingleMinusZero", [] { return HoldingValue(-0.0f); }},
        {"DoubleArrayOfWholeNumbers",
         [] {
             // 27.0, 4e9 and -0.0 lose their point when jq prints them. The jq way still has to
             // give back these exact Doubles.
             const double values[] = {27.0, 4e9, -0.0, 0.5, -1e300};
             return HoldingValue(
                 Filled(vt::Double, {{0, 4}}, [&](std::size_t i) { return Variant(values[i]); }));
         }},
        {"SingleInfinity", [] { return HoldingValue(std::numeric_limits<float>::infinity()); }},
        {"SingleSmallest", [] { return HoldingValue(std::numeric_limits<float>::denorm_min()); }},
        {"DateNegativeFraction", [] { return HoldingValue(replicor::Date{-1.9999999999}); }},
        {"DateMinusZeroPointTwoFive", [] { return HoldingValue(replicor::Date{-0.25}); }},
        {"DateOutOfRange", [] { return HoldingValue(replicor::Date{1e7}); }},
        {"DateNaN", [] { return HoldingValue(replicor::Date{std::nan("")}); }},
        {"DecimalMinusZero", [] { return HoldingValue(*tool::ReadDecimal("-0.000")); }},
        {"ByteArrayFromFive",
         [] {
             // The 5 gives the array a lower bound of 5, which the JSON carries as "lower".
             return HoldingValue(
                 replicor::ByteArray(std::vector<std::uint8_t>{7, 8}, 5).ToVariant());
         }},
        {"ByteArrayUnallocated", [] { return HoldingValue(replicor::ByteArray().ToVariant()); }},
        {"ByteArrayEmpty",
         [] { return HoldingValue(replicor::ByteArray(std::vector<std::uint8_t>{}).ToVariant()); }},
        {"ArraysOf1To5DimensionsWithNegativeBounds",
         [] {
             auto a = std::make_shared<testserver::Arrays>();
             // The element is its flat index minus 3, so the Longs run from -3 upwards through
             // zero.
             auto n = [](std::size_t i) { return Variant(static_cast<std::int32_t>(i) - 3); };
             a->longs = Filled(vt::Long, {{-2, 3}}, n);
             a->integers = Filled(vt::Integer, {{-1, 2}, {5, 2}}, [](std::size_t i) {
                 return Variant(static_cast<std::int16_t>(i));
             });
             a->doubles = Filled(vt::Double, {{0, 2}, {-3, 2}, {1, 2}}, [](std::size_t i) {
                 return Variant(1.0 / (static_cast<double>(i) + 3));
             });
             a->strings = Filled(vt::String, {{-1, 1}, {0, 2}, {0, 1}, {2, 2}},
                                 [](std::size_t i) { return Variant(std::to_string(i)); });
             // Five dimensions, holding a Null at each even flat index and that index as a Long at
             // each odd one.
             a->variants =
                 Filled(vt::Variant, {{0, 2}, {0, 1}, {-5, 2}, {0, 1}, {1, 2}}, [](std::size_t i) {
                     return i % 2 ? Variant(static_cast<std::int32_t>(i))
                                  : Variant(replicor::NullValue{});
                 });
             a->currencies = SafeArray(vt::Currency, {ArrayBound{4, 0}});  // an empty dimension
             a->decimals = Filled(vt::Decimal, {{1, 2}}, [](std::size_t i) {
                 return Variant(*tool::ReadDecimal(i ? "1.50" : "-2"));
             });
             a->bytes = Filled(vt::Byte, {{-1, 3}}, [](std::size_t i) {
                 return Variant(static_cast<std::uint8_t>(i * 100));
             });
             a->booleans =
                 Filled(vt::Boolean, {{0, 2}}, [](std::size_t i) { return Variant(i == 0); });
             a->errors = Filled(vt::Error, {{0, 1}},
                                [](std::size_t) { return Variant(replicor::ErrorValue{-7}); });
             // 1e-45f rounds to the smallest subnormal Single, and 3.4028235e38f to the largest
             // finite one.
             a->singles = Filled(vt::Single, {{0, 2}},
                                 [](std::size_t i) { return Variant(i ? 1e-45f : 3.4028235e38f); });
             // Serial -657434 is 0100-01-01, the earliest date text, and the .5 puts the time at
             // 12:00.
             a->dates = Filled(vt::Date, {{0, 1}},
                               [](std::size_t) { return Variant(replicor::Date{-657434.5}); });
             a->longList = {1, 2, 3};
             return Write(a);
         }},
        {"NestedVariantArrays",
         [] {
             // The outer array holds this array as element 0, an array never dimensioned as
             // element 1, and a plain string as element 2.
             SafeArray inner = Filled(vt::Variant, {{-1, 2}}, [](std::size_t i) {
                 return Variant(static_cast<std::int32_t>(i));
             });
             SafeArray outer(vt::Variant, {ArrayBound{0, 3}});
             outer.SetAt(0, std::move(inner));
             outer.SetAt(1, SafeArray(vt::String));  // never dimensioned
             outer.SetAt(2, std::string("text"));
             return HoldingValue(std::move(outer));
         }},
        {"NothingAndSubobjects",
         [] {
             auto c = std::make_shared<testserver::Composite>();
             c->child = testserver::MakeChain(3);
             return Write(c);
         }},
        {"Chain25000", [] { return HandWrittenChain(replicor::MaxWalkDepth); }},
        {"NestedArrays25000", [] { return HandWrittenNestedArrays(replicor::MaxWalkDepth); }},
        {"Catalogue",
         [] {
             // The catalogue classes are registered first, and the Stream is written under the
             // server name "Catalogue".
             catalogue::RegisterCatalogue();
             return Write(catalogue::MakeSampleLibrary(), "Catalogue");
         }},
        {"ObjectArrayWithNothing", graphstreams::DrawingWithLayers},
        {"ObjectArraysWithElementsLeftOut", graphstreams::LayersLeftOut},
        {"VariantArrayHoldingObjects", graphstreams::VariantArrayHoldingObjects},
        {"TrackedDiamondAndCycles", graphstreams::TrackedGraph},
        {"WrittenCollections", [] { return WrittenDrawing(false); }},
        {"WrittenWithTracking", [] { return WrittenDrawing(true); }},
    };
    return streams;
}

TEST(JsonFormStreams, TheHandWrittenDeepStreamsAreWhatTheWriterWrites) {
    // At depth 50, each hand-written Stream must equal what StreamFromObject writes for the same
    // object. That is what supports using the hand-written form at MaxWalkDepth.
    EXPECT_EQ(HandWrittenChain(50), Write(testserver::MakeChain(50)));
    auto holder = std::make_shared<testserver::VariantHolder>();
    holder->value = NestedVariantArrays(50);
    holder->second = replicor::NullValue{};
    EXPECT_EQ(HandWrittenNestedArrays(50), Write(holder));
}

class JsonRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(JsonRoundTrip, GivesBackTheSameBytes) {
    // The bytes are made fresh for each test by the table's maker for this name.
    const std::vector<std::uint8_t> bytes = Streams().at(GetParam())();
    // The Stream, its JSON and its read-back file share one base name, so each parameter has its
    // own files.
    const std::string stream = WriteScratch(GetParam() + ".rpl", bytes);
    const std::string json = stream + ".json";
    const std::string back = stream + ".back";
    const std::string tool = tooltest::Tool();

    // Each way is one shell command that goes from Stream to JSON and back: the flat dump through
    // a file, the nested dump through a pipe, or the flat dump after jq or Python's json module
    // has parsed and reprinted it. Only the flat way leaves the JSON file that the jq check below
    // reads.
    struct Way {
        const char* name;
        std::string command;
    } ways[] = {
        {"flat", tool + " dump " + stream + " > " + json + " && " + tool + " from-json " + json +
                     " -o " + back},
        {"nested", tool + " dump --nested " + stream + " | " + tool + " from-json - -o " + back},
        // jq (Debian's 1.6) prints every number as a double: 27.0 as 27, 4e+09 as 4000000000.
        {"jq", tool + " dump " + stream + " | jq . | " + tool + " from-json - -o " + back},
        // Python's json module reads the flat form at any depth and keeps every number exact.
        {"python", tool + " dump " + stream +
                       " | python3 -c 'import json,sys; json.dump(json.load(sys.stdin), "
                       "sys.stdout)' | " +
                       tool + " from-json - -o " + back},
    };
    // The nested form of a deep Stream is refused on reading, with the way out in the message.
    const bool deep = GetParam().find("25000") != std::string::npos;
    for (const Way& way : ways) {
        // The read-back file is removed before each way, so a file left by an earlier way cannot
        // make this one pass.
        std::filesystem::remove(back);
        Result r = RunShell(way.command);
        // For a deep Stream only the nested way must fail, with exit 2 and a message pointing to
        // the flat form. The three flat ways must still round trip.
        if (deep && std::string(way.name) == "nested") {
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_NE(r.err.find("nested more than 1000 levels deep; write the flat form"),
                      std::string::npos)
                << r.err;
            continue;
        }
        // ASSERT ends the test here, so ReadScratch never reads a file the tool did not write.
        ASSERT_EQ(r.exitCode, 0) << way.name << ": " << r.err;
        // The comparison is byte for byte against the Stream as first written.
        EXPECT_TRUE(tooltest::ReadScratch(back) == bytes) << way.name;
    }
    // jq -e exits with 0 only when its last output is neither false nor null. So this checks that
    // the flat JSON has a non-empty streams list.
    Result jq = RunShell("jq -e '.streams | length > 0' " + json);
    EXPECT_EQ(jq.exitCode, 0) << jq.err;
    // The tool's validate command must also accept the original Stream.
    Result validate = RunTool("validate " + stream);
    EXPECT_EQ(validate.exitCode, 0) << validate.err;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, JsonRoundTrip,
    [] {
        // The test names are the table's keys, in map order. The name generator uses each key as
        // it stands, so keys must keep to the letters, digits and underscores that gtest accepts
        // in names.
        std::vector<std::string> names;
        for (const auto& [name, make] : Streams())
            names.push_back(name);
        return ::testing::ValuesIn(names);
    }(),
    [](const auto& info) { return info.param; });

TEST(PythonReader, ReadsEveryStreamOfTheTableAsDumpShowsIt) {
    std::string paths;
    // Every Stream whose name lacks 25000 is written to its own scratch file, and its path is
    // added to one command line.
    for (const auto& [name, make] : Streams()) {
        if (name.find("25000") != std::string::npos) continue;  // past Python's recursion limit
        paths += ' ';
        paths += WriteScratch("python." + name + ".rpl", make());
    }
    // The script receives the tool's path first, then the Stream paths.
    Result r = RunShell(std::string(REPLICOR_PYTHON) + " " + REPLICOR_PYTHON_DIR +
                        "/test_replicor_stream.py " + tooltest::Tool() + paths);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Expects one output line per Stream passed: the table's size less the two 25000-level Streams
    // skipped above.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'),
              static_cast<std::ptrdiff_t>(Streams().size()) - 2)
        << r.out;
}

TEST(PythonReader, GivesAReferenceTheObjectItStandsFor) {
    const std::string path = WriteScratch("python.references.rpl", graphstreams::TrackedGraph());
    // The script reads the tracked graph with the Python reader. It prints whether three
    // references resolve to the very objects they name (Python's `is`), then the Left style's
    // number and the elements of Shapes.
    const std::string script =
        "import sys; sys.path.insert(0, '" + std::string(REPLICOR_PYTHON_DIR) +
        "'); import replicor_stream as r; d = r.read_file('" + path +
        "'); left = d.properties['Left'].properties['Style']; "
        "right = d.properties['Right'].properties['Style']; "
        "ring = d.properties['Ring']; "
        "third = ring.properties['Next'].properties['Next']; "
        "print(right.target is left, left.properties['Owner'].target is d, "
        "third.properties['Next'].target is ring, left.number, d.properties['Shapes'].elements)";
    Result r = RunShell(std::string(REPLICOR_PYTHON) + " -c \"" + script + "\"");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // All three identities must hold, the Left style's number must be 3, and the Shapes elements
    // must keep their two references, their None and an inline Shape object.
    EXPECT_EQ(r.out,
              "True True True 3 [Reference(2), Reference(4), None, StreamObject('Shape', "
              "{'Style': Reference(3)}, 8)]\n");
}

// ---- the entries of object graphs, exactly ----------------------------------------------

TEST(JsonFormOfObjectGraphs, NumbersReferencesAndLeftOutElementsHaveTheirOwnForms) {
    using namespace graphstreams;
    // Layer 2 sits at place 1 of four; place 2 refers back to the Drawing; places 0 and 3 were
    // left out. Top refers to the Layer.
    const std::string path =
        WriteScratch("graph.rpl", Bytes(Object("Drawing", 1, [](Writer& w) {
                         // The array has four places, [0,3] counted inclusively. Only places 1 and
                         // 2 are written; the other two are left out.
                         Nested(w, "Layers", Array(ObjectElements, {{0, 3}}, [](Writer& e) {
                                    Nested(e, "1", Object("Layer", 2));
                                    Nested(e, "2", Reference(1));
                                }));
                         // Top is a reference to number 2, the Layer, not a nested Stream.
                         Nested(w, "Top", Reference(2));
                     })));
    // Keeps the output from "typeName onwards, so the header fields before it are not compared.
    auto fromTypeName = [](const std::string& text) {
        return text.substr(text.find("\"typeName"));
    };
    // The flat form lists each Stream once, with its id, its parent and its key there. A nested
    // Stream is written as {"$stream": id}, a reference as {"$ref": number}, and each left-out
    // place as {"$absent": 1}.
    Result flat = RunTool("dump " + path);
    ASSERT_EQ(flat.exitCode, 0) << flat.err;
    // The reference Streams are not Streams of the list: the Layer's id is 2.
    EXPECT_EQ(fromTypeName(flat.out),
              R"("typeName":"Drawing","streams":[
{"id":0,"kind":"object","class":"Drawing","$id":1,"properties":{"Layers":{"$stream":1},"Top":{"$ref":2}}},
{"id":1,"parent":0,"key":"Layers","kind":"array","elementType":"Object","bounds":[[0,3]],"elements":[{"$absent":1},{"$stream":2},{"$ref":1},{"$absent":1}]},
{"id":2,"parent":1,"key":"1","kind":"object","class":"Layer","$id":2,"properties":{}}
]}
)");
    // The nested form puts each Stream in place of its id inside its parent and drops id, parent
    // and key.
    Result nested = RunTool("dump --nested " + path);
    ASSERT_EQ(nested.exitCode, 0) << nested.err;
    EXPECT_EQ(
        fromTypeName(nested.out),
        R"("typeName":"Drawing","root":{"kind":"object","class":"Drawing","$id":1,"properties":{"Layers":{"$stream":{"kind":"array","elementType":"Object","bounds":[[0,3]],"elements":[{"$absent":1},{"$stream":{"kind":"object","class":"Layer","$id":2,"properties":{}}},{"$ref":1},{"$absent":1}]}},"Top":{"$ref":2}}}}
)");
}

TEST(JsonFormOfObjectGraphs, SplitRunsOfLeftOutElementsGiveTheSameStream) {
    // Left-out places are split into runs of 1 where one run of 2 could stand. Grid's bounds
    // [[0,1],[-1,0]] give 2 × 2 = 4 places in row order, and None gives all three places of [0,2]
    // as one run of 3. The bytes must still equal those of LayersLeftOut.
    const std::string json =
        R"({"format":"replicor-json","version":1,"root":{"kind":"object","class":"Drawing","properties":{"Layers":{"$stream":{"kind":"array","elementType":"Object","bounds":[[1,5]],"elements":[{"$absent":1},{"$stream":{"kind":"object","class":"Layer","properties":{}}},{"$absent":1},{"$absent":1},{"$stream":{"kind":"object","class":"Layer","properties":{}}}]}},"Grid":{"$stream":{"kind":"array","elementType":"Object","bounds":[[0,1],[-1,0]],"elements":[{"$absent":1},{"$stream":{"kind":"object","class":"Layer","properties":{}}},{"$absent":1},{"$absent":1}]}},"None":{"$stream":{"kind":"array","elementType":"Object","bounds":[[0,2]],"elements":[{"$absent":3}]}}}}})";
    std::vector<std::uint8_t> stream;
    std::string error;
    // Reads the JSON in process. It fills `stream` on success, or returns false and sets `error`.
    ASSERT_TRUE(tool::StreamFromJsonText(json, stream, error)) << error;
    EXPECT_EQ(stream, graphstreams::LayersLeftOut());
}

// ---- refused JSON -----------------------------------------------------------------------

struct Refusal {
    const char* name;
    const char* json;
    const char* message;
};

// gtest prints the case's name through this, instead of the struct's raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class JsonRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(JsonRefused, WithItsPathOneLineExitTwoAndNoFile) {
    const Refusal& c = GetParam();
    const std::string input = WriteScratch(std::string(c.name) + ".json", std::string(c.json));
    const std::string output = input + ".rpl";
    // The output is removed first, so the exists check below shows that the tool itself left no
    // file.
    std::filesystem::remove(output);
    Result r = RunTool("from-json " + input + " -o " + output);
    EXPECT_EQ(r.exitCode, 2);
    // Exactly one newline on stderr means the message is a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The case's message only has to appear within that line, so a case may give just a path or
    // part of the text.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(output));
}

// HEAD opens a document with one object Stream of class C, up to its properties. Each case appends
// the properties and closes the Stream, the list and the document.
#define HEAD \
    R"({"format":"replicor-json","version":1,"streams":[{"kind":"object","class":"C","properties":)"

// 2147483648 is one past the largest 32-bit Long, and 256 is one past the largest Byte. With a
// single Stream in the list no $stream id is valid, hence "from 1 to 0". Bounds [[0,2]] need 3
// elements, and days 1.0 is 1899-12-31, which the message quotes. 9007199254740992 is 2^53.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRefused,
    ::testing::Values(
        Refusal{"NotJson", "{\"format\":", "not JSON: parse error at line 1, column 11"},
        Refusal{"WrongFormat", R"({"format":"other","version":1,"streams":[]})", "$.format"},
        Refusal{"LongOutOfRange", HEAD R"({"A":2147483648}}]})",
                "$.streams[0].properties.A: a Long (a number without a point) is a whole number"},
        Refusal{"IntegerWithFraction", HEAD R"({"A":{"$Integer":1.5}}}]})",
                "$.streams[0].properties.A.$Integer: a Integer is a whole number"},
        Refusal{"ByteOutOfRange", HEAD R"({"A":{"$Byte":256}}}]})", "properties.A.$Byte"},
        Refusal{"CurrencyTooPrecise", HEAD R"({"A":{"$Currency":"1.23456"}}}]})",
                "not a Currency amount"},
        Refusal{"DateNotIso", HEAD R"({"A":{"$Date":"03/15/2023"}}}]})", "a Date is written"},
        Refusal{"DateTextAndDaysDisagree",
                HEAD R"({"A":{"$Date":"2023-03-15T12:00:00","days":1.0}}}]})",
                "the Date's text does not match its days (1899-12-31T00:00:00)"},
        Refusal{"UnknownTag", HEAD R"({"A":{"$Foo":1}}}]})", "unknown tag \"$Foo\""},
        Refusal{"ArrayAsValue", HEAD R"({"A":[1,2]}}]})", "an array is not a value"},
        Refusal{"RepeatedKey", HEAD R"({"A":1,"A":2}}]})", "the key \"A\" appears twice"},
        Refusal{"MissingStream", HEAD R"({"A":{"$stream":1}}}]})",
                "a Stream id is a whole number from 1 to 0"},
        Refusal{"StreamUsedTwice",
                HEAD R"({"A":{"$stream":1},"B":{"$stream":1}}},{"kind":"nothing"}]})",
                "$.streams[0].properties.B.$stream: Stream 1 is referred to twice"},
        Refusal{"StreamNotReferred", HEAD R"({}},{"kind":"nothing"}]})",
                "$.streams[1]: no Stream refers to it"},
        Refusal{
            "ElementsDoNotMatchBounds",
            HEAD
            R"({"A":{"$stream":1}}},{"kind":"array","elementType":"Long","bounds":[[0,2]],"elements":[1,2]}]})",
            "$.streams[1].elements: a list of exactly 3 elements"},
        Refusal{"UnknownField", HEAD R"({}, "colour":"red"}]})",
                "$.streams[0]: unknown field \"colour\""},
        Refusal{"BadHex", HEAD R"({"A":{"$ByteArray":"abc"}}}]})",
                "a Byte array is written as hex"},
        Refusal{
            "LeftOutElementsOfALongArray",
            HEAD
            R"({"A":{"$stream":1}}},{"kind":"array","elementType":"Long","bounds":[[0,2]],"elements":[1,{"$absent":2}]}]})",
            "$.streams[1].elements[1]: only an Object or Variant array has left-out elements"},
        Refusal{
            "LeftOutElementsThatDoNotFillTheBounds",
            HEAD
            R"({"A":{"$stream":1}}},{"kind":"array","elementType":"Object","bounds":[[0,2]],"elements":[{"$absent":2}]}]})",
            "$.streams[1].elements: a list of exactly 3 elements (row order; {\"$absent\": n} "
            "counts as n)"},
        Refusal{
            "NoLeftOutElements",
            HEAD
            R"({"A":{"$stream":1}}},{"kind":"array","elementType":"Object","bounds":[[0,0]],"elements":[{"$absent":0},{"$absent":1}]}]})",
            "$.streams[1].elements[0].$absent: a count of left-out elements is a whole number "
            "from 1 to 9007199254740992"},
        Refusal{"LeftOutProperty", HEAD R"({"A":{"$absent":1}}}]})",
                "$.streams[0].properties.A: only an array's element is left out"},
        Refusal{"ReferenceToText", HEAD R"({"A":{"$ref":"1"}}}]})",
                "$.streams[0].properties.A.$ref: a reference's number is a whole number"},
        Refusal{
            "NumberWithFraction",
            R"({"format":"replicor-json","version":1,"streams":[{"kind":"object","class":"C","$id":1.5,"properties":{}}]})",
            "$.streams[0].$id: a number (@ID#) is a whole number"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
