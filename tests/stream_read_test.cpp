// ObjectFromStream, the object reader and the array reader: round trips through StreamFromObject,
// and Streams made by hand for the cases a writer never produces.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>  // descriptors, bounds
#include <memory>   // objects
#include <ostream>  // case names in test output
#include <string>   // keys, names
#include <utility>  // std::move
#include <vector>   // documents, events

#include "bag/bag_writer.hpp"
#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/variant.hpp"
#include "stream/array_reader.hpp"
#include "support/test_server.hpp"

namespace {

using replicor::ArrayBound;
using replicor::ByteArray;
using replicor::Currency;
using replicor::Date;
using replicor::Decimal;
using replicor::ErrorValue;
using replicor::ObjectRef;
using replicor::SafeArray;
using replicor::Variant;
using replicor::VarType;
namespace vt = replicor::vt;
using testserver::Arrays;
using testserver::Composite;
using testserver::Node;
using testserver::Scalars;
using testserver::VariantHolder;

using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<std::pair<std::string, Variant>>;

// --- Streams made by hand.

Variant Blob(Bytes bytes) {
    // Wraps raw bytes as a byte SafeArray inside a Variant. This is how a nested document or
    // element bag is stored as one bag value, and how the reader is handed bytes that are no bag
    // at all.
    return Variant(SafeArray::FromVector(std::move(bytes)));
}

// A bag holding `entries` in the order given; a nested document goes in as a Blob.
Bytes Bag(const Entries& entries) {
    // Entries are written with WriteProperty in vector order and Finish closes the document, so a
    // test can put keys out of order, repeat them or leave some out.
    Bytes out;
    replicor::bag::BagWriter writer(out);
    for (const auto& [key, value] : entries)
        writer.WriteProperty(key, value);
    writer.Finish();
    return out;
}

// An object stream: "@SF#" = 17, "@OT#" = `className`, then `members`.
Bytes ObjectStream(const std::string& className, Entries members = {},
                   std::int32_t descriptor = 17) {
    // The descriptor goes first and the class name second, ahead of every member. Passing 18
    // instead of 17 gives the stream that FormatVersionOtherThanOneRestoresNothing reads.
    Entries entries{{"@SF#", descriptor}, {"@OT#", className}};
    for (auto& m : members)
        entries.push_back(std::move(m));
    return Bag(entries);
}

// An array stream with the given descriptor, bounds (D1, G1, D2, G2, ...) and element entries.
Bytes ArrayStream(std::int32_t descriptor, const std::vector<std::int32_t>& bounds,
                  const Entries& elements) {
    Entries entries{{"@SF#", descriptor}};
    // Bounds are taken in pairs: an even index writes "D" and an odd one "G", both with dimension
    // i / 2 + 1, so {0, 0, 5, 6} yields D1=0, G1=0, D2=5, G2=6. Callers pass lower then upper here
    // (LowerAboveUpper gives 5 then 3), unlike ArrayBound's lower and count.
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        const std::string dim = std::to_string(i / 2 + 1);
        entries.emplace_back((i % 2 == 0 ? "D" : "G") + dim, bounds[i]);
    }
    // The element entries become their own bag stored as a blob under "@AE#", so the reader must
    // load the element bag as a separate document.
    entries.emplace_back("@AE#", Blob(Bag(elements)));
    return Bag(entries);
}

// 1 + 32 + dimensions x 65536 + element type x 16777216, as the array writer packs it.
constexpr std::int32_t ArrayDescriptor(int dimensions, int elementType) {
    // For example ArrayDescriptor(1, 3) is 1 + 32 + 65536 + 50331648 = 50397217. In the tests
    // below, element type 2 is Integer, 3 Long, 5 Double, 8 String, 9 Object, 10 Error, 14 Decimal
    // and 17 Byte.
    return 1 + 32 + dimensions * 65536 + elementType * 16777216;
}

// Gives the ByteArray form that ObjectFromStream and IsStream take.
ByteArray AsStream(Bytes bytes) {
    return ByteArray(std::move(bytes));
}

// --- Values for the round trips: fixed, varied, never derived from the code under test.

Variant Sample(VarType type, int i) {
    // Each type maps i to a value by a fixed formula, so neighbouring elements differ and some are
    // negative. Integer gives -100 for i = 0 and -63 for i = 1; String gives an empty string for i
    // = 0 and "s3" for i = 3; Boolean is true only when i is a multiple of 3.
    switch (type) {
        case vt::Integer:
            return static_cast<std::int16_t>(i * 37 - 100);
        case vt::Long:
            return static_cast<std::int32_t>(i * 100003 - 7);
        case vt::Single:
            return static_cast<float>(i) * 0.5f - 3.25f;
        case vt::Double:
            return static_cast<double>(i) * 1.25e10 - 0.1;
        case vt::Currency:
            return Currency::FromScaled(i * 12345 - 678);
        case vt::Date:
            return Date{36526.5 + i};
        case vt::String:
            return i == 0 ? std::string() : "s" + std::to_string(i);
        case vt::Boolean:
            return i % 3 == 0;
        case vt::Byte:
            // The product is narrowed to uint8, so large indexes wrap: i = 37 gives 259, stored as
            // 3.
            return static_cast<std::uint8_t>(i * 7);
        case vt::Decimal:
            return Decimal{static_cast<std::uint64_t>(i) * 1000 + 1, 0, 2, i % 2 == 1};
        // Any other type, vt::Variant in these tests, cycles through ten kinds by i % 10. A
        // Variant array of ten elements therefore holds each kind once, with index 4 Empty and
        // index 5 Null, and the recursive call uses the concrete kind with the same i.
        default: {
            static constexpr VarType kinds[] = {vt::Long,    vt::String, vt::Double,   vt::Boolean,
                                                vt::Empty,   vt::Null,   vt::Currency, vt::Decimal,
                                                vt::Integer, vt::Date};
            const VarType kind = kinds[i % std::size(kinds)];
            if (kind == vt::Empty) return Variant();
            if (kind == vt::Null) return Variant(replicor::Null);
            return Sample(kind, i);
        }
    }
}

SafeArray Filled(VarType type, std::vector<ArrayBound> bounds) {
    // An empty bound list gives a never-dimensioned array that still carries its element type; the
    // round trips check that this survives.
    if (bounds.empty()) return SafeArray(type);
    SafeArray array(type, bounds);
    // Elements are filled by flat index from 0 to size() - 1. A two-dimensional {{1, 2}, {-1, 3}}
    // String array gets Sample values 0 to 5, the first of them an empty string.
    for (std::size_t i = 0; i < array.size(); ++i)
        array.SetAt(i, Sample(type, static_cast<int>(i)));
    return array;
}

// One RecursionCheck as the host saw it.
struct Event {
    // Each field copies one handler argument at the moment of the call. cancel is recorded before
    // the handler may set it, so it shows what the reader passed in.
    ObjectRef root;
    ObjectRef parent;
    ObjectRef current;
    std::string property;
    bool cancel;
    std::int16_t status;
};

class StreamReadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Servers are registered before the control is pointed at them, so ObjectFromStream can
        // create the test classes by name.
        testserver::RegisterTestServers();
        control.ObjectServerName(testserver::ServerName);
        // Recursion and the event are on for every test; tests that need something else change
        // them after SetUp.
        control.RecursionAllowed(true);
        control.RaiseRecursionCheckEvent(true);
        control.ProblemsNotification(replicor::OnSubobjectProblem);
        // The handler records every call. It sets cancel only when the property equals
        // cancelProperty, which starts as "-", so nothing is cancelled unless a test assigns a
        // property name.
        control.OnRecursionCheck([this](ObjectRef& root, ObjectRef& parent, ObjectRef& current,
                                        std::string property, bool& cancel, std::int16_t status) {
            events.push_back(Event{root, parent, current, property, cancel, status});
            if (property == cancelProperty) cancel = true;
        });
    }

    ObjectRef RoundTrip(const ObjectRef& source) {
        // The stream is written before events is cleared, so events raised while writing are
        // dropped and only the read's events remain.
        const ByteArray stream = control.StreamFromObject(source);
        events.clear();
        return control.ObjectFromStream(stream);
    }

    template <class T>
    std::shared_ptr<T> Read(const Bytes& stream) {
        // A failed cast is only a non-fatal expectation and returns null, so callers still need
        // ASSERT_TRUE before they use the result.
        ObjectRef object = control.ObjectFromStream(AsStream(stream));
        auto typed = std::dynamic_pointer_cast<T>(object);
        EXPECT_TRUE(typed != nullptr);
        return typed;
    }

    // The error number ObjectFromStream raises for `stream`; 0 when it returns.
    std::int32_t ErrorOf(const Bytes& stream) {
        try {
            control.ObjectFromStream(AsStream(stream));
        } catch (const replicor::Error& e) {
            return e.Number();
        }
        return 0;
    }

    replicor::Replicor control;
    std::vector<Event> events;
    std::string cancelProperty = "-";
};

// --- Round trips.

TEST_F(StreamReadTest, GraphRoundTripsPropertyByProperty) {
    // The graph reaches every scalar type through Scalars, typed arrays through Arrays at the end
    // of a two-node chain, and a Variant array nesting arrays of its own through Tag. One write
    // and one read therefore cover objects, typed properties and Variant arrays at several depths.
    auto scalars = std::make_shared<Scalars>();
    scalars->integerValue = -12345;
    scalars->longValue = 2000000001;
    scalars->singleValue = 1.5e-5f;
    scalars->doubleValue = -6.02214076e23;
    scalars->currencyValue = Currency::FromScaled(-922337203685477580);
    scalars->dateValue = Date{-657434.25};
    // The explicit length keeps the embedded NUL and the bytes after it, which construction from
    // the pointer alone would cut off.
    scalars->stringValue = std::string("t\xC3\xA9xt\0with nul", 15);
    scalars->booleanValue = true;
    scalars->decimalValue = Decimal{123456789012345678u, 42, 10, true};
    scalars->byteValue = 255;
    scalars->errorValue = ErrorValue{-2147352571};

    auto arrays = std::make_shared<Arrays>();
    arrays->longs = Filled(vt::Long, {{-3, 4}});
    arrays->strings = Filled(vt::String, {{1, 2}, {-1, 3}});
    // This creates 300 Byte elements with indexes 0 to 299, so Sample's wrap to uint8 is covered.
    arrays->bytes = Filled(vt::Byte, {{0, 300}});
    arrays->longList = {4, -5, 6};

    auto second = std::make_shared<Node>();
    second->value = 2;
    second->next = arrays;
    auto first = std::make_shared<Node>();
    first->value = 1;
    first->next = second;

    SafeArray strings = Filled(vt::String, {{1, 2}});
    // inner holds a Double and a two-dimensional Integer array, and tag holds inner beside a
    // String array, so arrays sit two levels deep inside a Variant array.
    SafeArray inner(vt::Variant, {{0, 2}});
    inner.SetAt(0, 1.5);
    inner.SetAt(1, Variant(Filled(vt::Integer, {{-1, 2}, {0, 2}})));
    SafeArray tag(vt::Variant, {{0, 3}});
    tag.SetAt(0, std::int32_t{5});
    tag.SetAt(1, Variant(strings));
    tag.SetAt(2, Variant(inner));

    auto root = std::make_shared<Composite>();
    root->id = 42;
    root->name = "root";
    root->values = Filled(vt::Long, {{-1, 3}});
    root->child = first;
    root->other = scalars;
    root->tag = Variant(tag);

    auto back = std::dynamic_pointer_cast<Composite>(RoundTrip(root));
    ASSERT_TRUE(back);
    // The result must be a new instance, not the source handed back.
    EXPECT_NE(back, root);
    EXPECT_EQ(back->id, 42);
    EXPECT_EQ(back->name, "root");
    EXPECT_EQ(back->values, root->values);
    // The lower bound of -1 is checked directly rather than left to array equality.
    EXPECT_EQ(back->values.LBound(), -1);
    EXPECT_EQ(back->tag, root->tag);

    auto s = std::dynamic_pointer_cast<Scalars>(back->other);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->integerValue, -12345);
    EXPECT_EQ(s->longValue, 2000000001);
    EXPECT_EQ(s->singleValue, 1.5e-5f);
    EXPECT_EQ(s->doubleValue, -6.02214076e23);
    EXPECT_EQ(s->currencyValue, Currency::FromScaled(-922337203685477580));
    EXPECT_EQ(s->dateValue.serial, -657434.25);
    EXPECT_EQ(s->stringValue, std::string("t\xC3\xA9xt\0with nul", 15));
    EXPECT_TRUE(s->booleanValue);
    EXPECT_EQ(s->decimalValue, (Decimal{123456789012345678u, 42, 10, true}));
    EXPECT_EQ(s->byteValue, 255);
    EXPECT_EQ(s->errorValue, ErrorValue{-2147352571});

    auto n1 = std::dynamic_pointer_cast<Node>(back->child);
    ASSERT_TRUE(n1);
    EXPECT_EQ(n1->value, 1);
    auto n2 = std::dynamic_pointer_cast<Node>(n1->next);
    ASSERT_TRUE(n2);
    EXPECT_EQ(n2->value, 2);
    auto a = std::dynamic_pointer_cast<Arrays>(n2->next);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->longs, arrays->longs);
    EXPECT_EQ(a->strings, arrays->strings);
    EXPECT_EQ(a->bytes, arrays->bytes);
    EXPECT_EQ(a->longList, (std::vector<std::int32_t>{4, -5, 6}));
    // Never dimensioned on either side.
    EXPECT_FALSE(a->doubles.IsAllocated());
    EXPECT_EQ(a->doubles.ElementType(), vt::Double);
}

// An empty bound list stands for an array that was never dimensioned.
struct ArrayCase {
    VarType type;
    std::vector<ArrayBound> bounds;  // empty: unallocated
};

std::string ArrayCaseName(const ::testing::TestParamInfo<ArrayCase>& info) {
    // Test names allow only letters, digits and underscores, so a negative lower bound is written
    // with "m". Bounds -2 To 2 end the name in "_1d_m2x5", giving lower and count rather than
    // upper.
    std::string name = std::string(replicor::VarTypeName(info.param.type)) + "_" +
                       std::to_string(info.param.bounds.size()) + "d";
    for (const ArrayBound& b : info.param.bounds)
        name += "_" + std::string(b.lower < 0 ? "m" : "") +
                std::to_string(b.lower < 0 ? -b.lower : b.lower) + "x" + std::to_string(b.count);
    return name;
}

// The array as the host declares it: "Integer(-2 To 2, 5 To 6)".
void PrintTo(const ArrayCase& c, std::ostream* os) {
    *os << replicor::VarTypeName(c.type);
    // For example {{-2, 5}, {5, 2}} prints as (-2 To 2, 5 To 6) after the type name, with Upper()
    // giving lower + count - 1.
    if (c.bounds.empty()) {
        *os << ", never dimensioned";
        return;
    }
    const char* separator = "(";
    for (const ArrayBound& b : c.bounds) {
        *os << separator << b.lower << " To " << b.Upper();
        separator = ", ";
    }
    *os << ")";
}

// Inherits the fixture's SetUp, so every case reads with recursion and the event switched on.
class TypedArrayRoundTrip : public StreamReadTest,
                            public ::testing::WithParamInterface<ArrayCase> {};

// Maps an element type to the Arrays member of that type. Byte and every type not listed fall to
// bytes.
SafeArray& FieldFor(Arrays& a, VarType type) {
    switch (type) {
        case vt::Integer:
            return a.integers;
        case vt::Long:
            return a.longs;
        case vt::Single:
            return a.singles;
        case vt::Double:
            return a.doubles;
        case vt::Currency:
            return a.currencies;
        case vt::Date:
            return a.dates;
        case vt::String:
            return a.strings;
        case vt::Boolean:
            return a.booleans;
        case vt::Variant:
            return a.variants;
        default:
            return a.bytes;
    }
}

TEST_P(TypedArrayRoundTrip, KeepsElementTypeBoundsAndValues) {
    const ArrayCase& c = GetParam();
    auto source = std::make_shared<Arrays>();
    // Only the field for the case's type is set; every other field stays as a new Arrays makes it.
    FieldFor(*source, c.type) = Filled(c.type, c.bounds);

    auto back = std::dynamic_pointer_cast<Arrays>(RoundTrip(source));
    ASSERT_TRUE(back);
    const SafeArray& got = FieldFor(*back, c.type);
    EXPECT_EQ(got.ElementType(), c.type);
    // This is an ASSERT so that a dimension mismatch stops the test before Bounds() is indexed by
    // the expected count.
    ASSERT_EQ(got.Dimensions(), static_cast<int>(c.bounds.size()));
    for (std::size_t d = 0; d < c.bounds.size(); ++d)
        EXPECT_EQ(got.Bounds()[d], c.bounds[d]);
    EXPECT_EQ(got, FieldFor(*source, c.type));
}

std::vector<ArrayCase> ArrayCases() {
    // The shapes include a zero-element array and reach five dimensions.
    const std::vector<std::vector<ArrayBound>> shapes = {
        {},                                          // never dimensioned
        {{0, 0}},                                    // 0 To -1
        {{-2, 5}},                                   // -2 To 2
        {{1, 3}},                                    // 1 To 3
        {{0, 2}, {5, 2}},                            // (0 To 1, 5 To 6)
        {{-1, 2}, {3, 3}, {0, 2}},                   // three dimensions
        {{-1, 2}, {0, 2}, {3, 2}, {-7, 2}, {1, 2}},  // five dimensions
    };
    std::vector<ArrayCase> cases;
    // Ten types times seven shapes gives 70 cases.
    for (VarType type : {vt::Integer, vt::Long, vt::Single, vt::Double, vt::Currency, vt::Date,
                         vt::String, vt::Boolean, vt::Variant, vt::Byte})
        for (const auto& shape : shapes)
            cases.push_back({type, shape});
    return cases;
}

// Each case is named by ArrayCaseName; PrintTo gives the readable declaration in failure messages.
INSTANTIATE_TEST_SUITE_P(EveryRebuiltType, TypedArrayRoundTrip, ::testing::ValuesIn(ArrayCases()),
                         ArrayCaseName);

class VariantRoundTrip : public StreamReadTest, public ::testing::WithParamInterface<int> {};

// The values a Variant property holds in turn, by the case's index.
const std::vector<Variant>& VariantRoundTripValues() {
    // The list is built once in a static, so the test body and the name generator index the same
    // list. Ten samples plus five more values make 15, which must match Range(0, 15) below.
    static const std::vector<Variant> values = [] {
        std::vector<Variant> v;
        for (VarType t : {vt::Integer, vt::Long, vt::Single, vt::Double, vt::Currency, vt::Date,
                          vt::String, vt::Boolean, vt::Decimal, vt::Byte})
            v.push_back(Sample(t, 5));
        v.push_back(ErrorValue{7});
        v.push_back(Variant());
        v.push_back(Variant(Filled(vt::Long, {{-5, 3}})));
        // The ten Variant elements run through every kind in Sample's default list, Empty and Null
        // among them.
        v.push_back(Variant(Filled(vt::Variant, {{0, 10}})));
        // This is an unallocated String array, to check that a Variant keeps an array that has no
        // bounds.
        v.push_back(Variant(SafeArray(vt::String)));
        return v;
    }();
    return values;
}

// A Variant property gets back exactly what it held, arrays included.
TEST_P(VariantRoundTrip, GetsTheValueBack) {
    const std::vector<Variant>& values = VariantRoundTripValues();
    const Variant& value = values.at(static_cast<std::size_t>(GetParam()));
    auto holder = std::make_shared<VariantHolder>();
    holder->value = value;
    // A second property after value shows that reading value leaves the entries that follow it
    // intact.
    holder->second = std::int32_t{9};
    auto back = std::dynamic_pointer_cast<VariantHolder>(RoundTrip(holder));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, value);
    EXPECT_EQ(back->second, Variant(std::int32_t{9}));
}

// Named by the value's type; "Long()", an array of Longs, is "LongArray".
INSTANTIATE_TEST_SUITE_P(Values, VariantRoundTrip, ::testing::Range(0, 15), [](const auto& info) {
    // The name generator reads the same static list, so each case is named by the type of the
    // value it tests.
    const Variant& value = VariantRoundTripValues().at(static_cast<std::size_t>(info.param));
    std::string name(replicor::VarTypeName(value.Type()));
    // Array type names end in "()", which a test name cannot contain, so that suffix becomes
    // "Array".
    if (name.ends_with("()")) name.replace(name.size() - 2, 2, "Array");
    return name;
});

TEST_F(StreamReadTest, VariantArrayNestingArraysToSeveralLevels) {
    // Level 3 is an array of strings, held by a Variant array, held by a Variant array ...
    Variant value(Filled(vt::String, {{1, 2}}));
    // Each pass wraps the previous value as element 1 of a two-element Variant array with lower
    // bound level - 1. The lower bounds run from -1 to 4, and the final value nests six Variant
    // arrays around the String array.
    for (int level = 0; level < 6; ++level) {
        SafeArray outer(vt::Variant, {{level - 1, 2}});
        outer.SetAt(0, static_cast<std::int32_t>(level));
        // value is moved into the array and reassigned on the next line, so it is never read while
        // moved from.
        outer.SetAt(1, std::move(value));
        value = Variant(std::move(outer));
    }
    auto holder = std::make_shared<VariantHolder>();
    holder->value = value;
    auto back = std::dynamic_pointer_cast<VariantHolder>(RoundTrip(holder));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, value);
}

TEST_F(StreamReadTest, DecimalArrayComesBackAsADecimalArray) {
    auto holder = std::make_shared<VariantHolder>();
    // Carried through a Variant property, the array must keep Decimal as its element type and its
    // lower bound of 2.
    holder->value = Variant(Filled(vt::Decimal, {{2, 3}}));
    auto back = std::dynamic_pointer_cast<VariantHolder>(RoundTrip(holder));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->value.IsArray());
    const SafeArray& got = back->value.Array();
    EXPECT_EQ(got.ElementType(), vt::Decimal);
    EXPECT_EQ(got.LBound(), 2);
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(got.GetAt(i), Sample(vt::Decimal, i)) << i;
}

// Element type 10 (errors) is not rebuilt: the typed property keeps the value the new instance
// gave it. Objects (9) and Decimals (14) are rebuilt and fit their property.
TEST_F(StreamReadTest, ArraysThatDoNotFitTheirPropertyAreLeftAsCreated) {
    auto source = std::make_shared<Arrays>();
    // objects has two Nothing elements; errors is dimensioned with element type Error, which the
    // reader does not rebuild.
    source->objects = SafeArray(vt::Object, {{0, 2}});
    source->errors = SafeArray(vt::Error, {{0, 1}});
    source->decimals = Filled(vt::Decimal, {{0, 2}});
    auto back = std::dynamic_pointer_cast<Arrays>(RoundTrip(source));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->objects.ElementType(), vt::Object);
    ASSERT_EQ(back->objects.size(), 2u);
    // The rebuilt Object array keeps the source's size, and its first element comes back as
    // Nothing.
    EXPECT_EQ(back->objects.GetAt(0).Get<ObjectRef>(), nullptr);
    EXPECT_FALSE(back->errors.IsAllocated());
    ASSERT_TRUE(back->decimals.IsAllocated());
    EXPECT_EQ(back->decimals.ElementType(), vt::Decimal);
    ASSERT_EQ(back->decimals.size(), source->decimals.size());
    for (std::size_t i = 0; i < source->decimals.size(); ++i)
        EXPECT_EQ(back->decimals.GetAt(i), source->decimals.GetAt(i)) << i;
}

TEST_F(StreamReadTest, NothingRoundTripsWithoutEventOrError) {
    // Writing Nothing still yields a stream. Reading it gives Nothing with no event, since no
    // property is read.
    const ByteArray stream = control.StreamFromObject(nullptr);
    events.clear();
    EXPECT_EQ(control.ObjectFromStream(stream), nullptr);
    EXPECT_TRUE(events.empty());
}

TEST_F(StreamReadTest, NestedNothingSetsThePropertyToNothing) {
    auto root = std::make_shared<Composite>();
    root->id = 3;
    // Counts are reset just before the round trip, so any Node built while reading this stream
    // would show.
    testserver::ResetConstructionCounts();
    auto back = std::dynamic_pointer_cast<Composite>(RoundTrip(root));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->child, nullptr);
    EXPECT_EQ(back->id, 3);
    // No Node was ever made for the Nothing, though its property was announced.
    EXPECT_EQ(Node::constructed.load(), 0);
    ASSERT_EQ(events.size(), 2u);
    // Both object-typed properties are still announced in declared order, though each holds
    // Nothing.
    EXPECT_EQ(events[0].property, "Child");
    EXPECT_EQ(events[1].property, "Other");
}

// --- The object reader's own rules.

TEST_F(StreamReadTest, EveryObjectReadIsInstantiatedTwice) {
    // A chain of three Nodes plus the root makes four objects. Each is constructed twice, giving 2
    // Composites and 6 Nodes. Counts are reset after writing, so only the read counts.
    auto root = std::make_shared<Composite>();
    root->child = testserver::MakeChain(3);
    const ByteArray stream = control.StreamFromObject(root);
    testserver::ResetConstructionCounts();
    auto back = control.ObjectFromStream(stream);
    ASSERT_TRUE(back);
    EXPECT_EQ(Composite::constructed.load(), 2);
    EXPECT_EQ(Node::constructed.load(), 6);
}

TEST_F(StreamReadTest, RootMembersAreReportedWithTheNewRootAsParentAndCurrent) {
    auto root = std::make_shared<Composite>();
    root->child = testserver::MakeChain(2);
    auto back = RoundTrip(root);
    ASSERT_TRUE(back);
    auto child = std::dynamic_pointer_cast<Composite>(back)->child;
    // Child, then Next of the first node and of the second, then Other of the root (Tag holds
    // no object, so it is passed over).
    ASSERT_EQ(events.size(), 4u);
    const std::vector<std::string> properties{"Child", "Next", "Next", "Other"};
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].property, properties[i]);
        EXPECT_EQ(events[i].root, back);
        EXPECT_FALSE(events[i].cancel);
        EXPECT_EQ(events[i].status, 0);
    }
    // A root member is reported with the new root as both parent and current. A member of a nested
    // object has that object as current and its owner as parent.
    EXPECT_EQ(events[0].parent, back);
    EXPECT_EQ(events[0].current, back);
    EXPECT_EQ(events[1].parent, back);
    EXPECT_EQ(events[1].current, child);
    EXPECT_EQ(events[2].parent, child);
    EXPECT_EQ(events[2].current, child->next);
    EXPECT_EQ(events[3].parent, back);
    EXPECT_EQ(events[3].current, back);
}

TEST_F(StreamReadTest, CancelLeavesOnlyThatPropertyAsCreated) {
    auto root = std::make_shared<Composite>();
    root->id = 8;
    root->child = testserver::MakeChain(1);
    root->other = std::make_shared<Node>();
    const ByteArray stream = control.StreamFromObject(root);
    // This is set after the stream is written, so only the read cancels Child; Other, read
    // afterwards, is still rebuilt.
    cancelProperty = "Child";
    auto back = std::dynamic_pointer_cast<Composite>(control.ObjectFromStream(stream));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->child, nullptr);
    EXPECT_NE(back->other, nullptr);
    EXPECT_EQ(back->id, 8);
}

TEST_F(StreamReadTest, RecursionNotAllowedRestoresOnlyPlainAndArrayProperties) {
    auto root = std::make_shared<Composite>();
    root->id = 5;
    root->values = Filled(vt::Long, {{0, 2}});
    root->child = testserver::MakeChain(1);
    root->tag = std::string("plain");
    const ByteArray stream = control.StreamFromObject(root);
    // Recursion is switched off only for the read. The stream was written with it allowed, so it
    // still holds the Child entry.
    control.RecursionAllowed(false);
    events.clear();
    auto back = std::dynamic_pointer_cast<Composite>(control.ObjectFromStream(stream));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, 5);
    EXPECT_EQ(back->values, root->values);
    EXPECT_EQ(back->tag, Variant("plain"));
    EXPECT_EQ(back->child, nullptr);
    // With recursion off, the object property is not read, and no event is raised for it.
    EXPECT_TRUE(events.empty());
}

TEST_F(StreamReadTest, VariantThatHeldNullIsLeftAsCreated) {
    auto holder = std::make_shared<VariantHolder>();
    // A Variant holding Null is not assigned on read, so the property keeps the Empty a new
    // VariantHolder starts with.
    holder->value = Variant(replicor::Null);
    auto back = std::dynamic_pointer_cast<VariantHolder>(RoundTrip(holder));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->value.IsEmpty());
}

// The let entry comes first and finds a nested object stream, which decodes to Empty; after
// that the property holds no object, so its set entry passes it over.
TEST_F(StreamReadTest, VariantThatHeldAnObjectComesBackHoldingARebuiltObject) {
    auto holder = std::make_shared<VariantHolder>();
    auto node = std::make_shared<Node>();
    node->value = 42;
    // The object is stored as a reference inside the Variant, not in an object-typed property.
    holder->value = ObjectRef(node);
    auto back = std::dynamic_pointer_cast<VariantHolder>(RoundTrip(holder));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->value.IsObject());
    auto rebuilt = std::dynamic_pointer_cast<Node>(back->value.Object());
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt, node);
    EXPECT_EQ(rebuilt->value, 42);
}

TEST_F(StreamReadTest, UninstantiableRootRaisesOneEventThen601) {
    // Every one of these names fails at the root.
    for (const char* className : {"NoSuchClass", "Uncreatable", "CaseClass", ""}) {
        SCOPED_TRACE(className);
        events.clear();
        // Both the event and subobject problem reporting are off. Even so, a root that cannot be
        // made raises exactly one event before the error: no objects, an empty property name,
        // cancel already set and status 601.
        control.RaiseRecursionCheckEvent(false);
        control.ProblemsNotification(replicor::SourceObjectOnly);
        try {
            control.ObjectFromStream(AsStream(ObjectStream(className)));
            ADD_FAILURE() << "no error";
        } catch (const replicor::Error& e) {
            // Error 601 pairs with help context 1601, as 602 pairs with 1602 below.
            EXPECT_EQ(e.Number(), 601);
            EXPECT_EQ(e.HelpContext(), 1601);
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].root, nullptr);
        EXPECT_EQ(events[0].parent, nullptr);
        EXPECT_EQ(events[0].current, nullptr);
        EXPECT_EQ(events[0].property, "");
        EXPECT_TRUE(events[0].cancel);
        EXPECT_EQ(events[0].status, 601);
    }
}

struct NestedProblemCase {
    // Child sits between Id and Name in the stream, so the test can see that reading resumes after
    // the bad value.
    const char* name;
    Variant entry;  // what "Child" holds
    int status;     // the error and the event's status
};

void PrintTo(const NestedProblemCase& c, std::ostream* os) {
    *os << c.name;
}

class NestedProblem : public StreamReadTest,
                      public ::testing::WithParamInterface<NestedProblemCase> {};

// A class the server lacks (601), or bytes that are no bag at all (602, as at the top): the error
// and an event with OnSubobjectProblem, silence with SourceObjectOnly.
TEST_P(NestedProblem, IsReportedOnlyWhenAsked) {
    const Bytes stream = ObjectStream(
        "Composite", {{"Id", std::int32_t{4}}, {"Child", GetParam().entry}, {"Name", "after"}});
    // The general event is off, so the one event seen under OnSubobjectProblem comes from the
    // problem report alone.
    control.RaiseRecursionCheckEvent(false);

    control.ProblemsNotification(replicor::OnSubobjectProblem);
    // The error is thrown only after the read. Its event names Child, has cancel set, and has the
    // new root as root, parent and current.
    EXPECT_EQ(ErrorOf(stream), GetParam().status);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].property, "Child");
    EXPECT_EQ(events[0].status, GetParam().status);
    EXPECT_TRUE(events[0].cancel);
    EXPECT_NE(events[0].current, nullptr);
    EXPECT_EQ(events[0].current, events[0].parent);
    EXPECT_EQ(events[0].root, events[0].current);

    events.clear();
    // With SourceObjectOnly, the same stream returns normally: no event, Child left as Nothing,
    // and Id and Name on either side still read.
    control.ProblemsNotification(replicor::SourceObjectOnly);
    auto back = Read<Composite>(stream);
    ASSERT_TRUE(back);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(back->child, nullptr);
    EXPECT_EQ(back->id, 4);
    EXPECT_EQ(back->name, "after");
}

INSTANTIATE_TEST_SUITE_P(Cases, NestedProblem,
                         ::testing::Values(NestedProblemCase{"ForeignClass",
                                                             Blob(ObjectStream("Foreign")), 601},
                                           NestedProblemCase{"NotABag", Blob({1, 2, 3}), 602},
                                           NestedProblemCase{"EmptyBytes", Blob({}), 602},
                                           NestedProblemCase{"String", Variant("text"), 602}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nested streams at the same depth follow one another, and a nested object's own bag must stay
// whole while its children are read: Other, a Composite, still has its Other and Tag to read
// after its Child, and its Child is bytes that do not load.
TEST_F(StreamReadTest, NestedBagsAtEachDepthAreReadFromTheirOwnBytes) {
    // Problems in nested objects are not raised here, so the broken child leaves its property
    // Nothing without stopping the read.
    control.ProblemsNotification(replicor::SourceObjectOnly);
    Bytes broken = ObjectStream("Node", {{"Value", std::int32_t{9}}});
    // One extra byte after a well-formed bag makes it fail to load, as BytesAfterTheEnd shows for
    // element bags.
    broken.push_back(0);
    const Bytes chain =
        ObjectStream("Node", {{"Value", std::int32_t{2}},
                              {"Next", Blob(ObjectStream("Node", {{"Value", std::int32_t{3}}}))}});
    // inner's Child fails to load, yet inner's Other and Tag, which come after it, must still be
    // read from inner's own bag.
    const Bytes inner = ObjectStream("Composite", {{"Id", std::int32_t{4}},
                                                   {"Child", Blob(broken)},
                                                   {"Other", Blob(ObjectStream("Node"))},
                                                   {"Tag", "t"}});
    auto root = Read<Composite>(ObjectStream(
        "Composite", {{"Id", std::int32_t{1}}, {"Child", Blob(chain)}, {"Other", Blob(inner)}}));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->id, 1);
    ASSERT_TRUE(root->child);
    EXPECT_EQ(root->child->value, 2);
    auto next = std::dynamic_pointer_cast<Node>(root->child->next);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->value, 3);
    EXPECT_EQ(next->next, nullptr);
    auto other = std::dynamic_pointer_cast<Composite>(root->other);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->id, 4);
    EXPECT_EQ(other->child, nullptr);
    auto leaf = std::dynamic_pointer_cast<Node>(other->other);
    ASSERT_TRUE(leaf);
    // ObjectStream("Node") carries no members, so the Node keeps its initial value of 0.
    EXPECT_EQ(leaf->value, 0);
    EXPECT_EQ(leaf->next, nullptr);
    EXPECT_EQ(other->tag, Variant("t"));
    // The outer stream has no Tag entry, so root's Tag stays Empty.
    EXPECT_EQ(root->tag, Variant());
}

TEST_F(StreamReadTest, NestedStreamOfNoKindGives602AfterTheWholeRead) {
    // Loads as a bag and names a class the server makes, but carries no StreamKind.
    const Bytes child = Bag({{"@OT#", "Node"}, {"Value", std::int32_t{1}}});
    // Child's blob loads as a bag but lacks "@SF#".
    const Bytes stream = ObjectStream("Composite", {{"Child", Blob(child)}});
    EXPECT_EQ(ErrorOf(stream), 602);
    // The read went on after the bad entry: Other was still announced.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].property, "Child");
    EXPECT_EQ(events[1].property, "Other");
}

TEST_F(StreamReadTest, NotAStreamRaises602EvenWithoutServerName) {
    // Clearing the server name shows that the 602 check does not depend on a server being named.
    control.ObjectServerName("");
    // Each input is refused as an object stream: empty bytes, non-bag bytes, an empty bag, a bag
    // whose "@SF#" is a string, and an array stream.
    for (const Bytes& bytes : {Bytes{}, Bytes{1, 2, 3}, Bag({}), Bag({{"@SF#", "abc"}}),
                               ArrayStream(ArrayDescriptor(1, 3), {0, 0}, {{"0", 1}})}) {
        try {
            control.ObjectFromStream(AsStream(bytes));
            ADD_FAILURE() << "no error";
        } catch (const replicor::Error& e) {
            EXPECT_EQ(e.Number(), 602);
            EXPECT_EQ(e.HelpContext(), 1602);
        }
    }
    try {
        // A ByteArray that was never allocated is refused in the same way.
        control.ObjectFromStream(ByteArray());
        ADD_FAILURE() << "no error";
    } catch (const replicor::Error& e) {
        EXPECT_EQ(e.Number(), 602);
    }
    // With the server name still empty, a well-formed object stream raises 600 instead of 602.
    EXPECT_EQ(ErrorOf(ObjectStream("Node")), 600);
}

TEST_F(StreamReadTest, FormatVersionOtherThanOneRestoresNothing) {
    // Version 2 at the top, then version 2 in a nested object.
    auto root = Read<Node>(ObjectStream("Node", {{"Value", std::int32_t{5}}}, 18));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->value, 0);
    // IsStream still accepts such a stream; only the restoring is skipped.
    EXPECT_TRUE(control.IsStream(AsStream(ObjectStream("Node", {}, 18))));

    // A nested version-2 stream gives a Node left at its initial values, while the outer Node is
    // restored.
    const Bytes nested = ObjectStream("Node", {{"Value", std::int32_t{6}}}, 18);
    auto outer =
        Read<Node>(ObjectStream("Node", {{"Value", std::int32_t{1}}, {"Next", Blob(nested)}}));
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->value, 1);
    auto inner = std::dynamic_pointer_cast<Node>(outer->next);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->value, 0);
}

// --- The array reader's refusals, through a property declared Long() or Integer().

struct ArrayStreamCase {
    const char* name;
    const char* property;
    Bytes stream;
    // accepted tells whether the target array property ends up allocated.
    bool accepted;
};

void PrintTo(const ArrayStreamCase& c, std::ostream* os) {
    *os << c.name;
}

class ArrayStreamRefusal : public StreamReadTest,
                           public ::testing::WithParamInterface<ArrayStreamCase> {};

TEST_P(ArrayStreamRefusal, LeavesThePropertyAsCreated) {
    const ArrayStreamCase& c = GetParam();
    auto back = Read<Arrays>(ObjectStream("Arrays", {{c.property, Blob(c.stream)}}));
    ASSERT_TRUE(back);
    // Only "Integers" selects the Integer property; every other case targets longs.
    const SafeArray& got = std::string(c.property) == "Integers" ? back->integers : back->longs;
    EXPECT_EQ(got.IsAllocated(), c.accepted);
}

std::vector<ArrayStreamCase> RefusalCases() {
    // Twelve zeros are six D/G pairs and ten are five. "0.0.0.0.0" keys the single element of the
    // five-dimensional case, one index per dimension.
    const std::vector<std::int32_t> six{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::int32_t> five{0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A Long property refuses Object, Error and zero element types, an Integer property takes
    // Integer but not Long elements, and LowerAboveUpper writes D1 = 5 with G1 = 3.
    return {
        {"FiveDimensions", "Longs", ArrayStream(ArrayDescriptor(5, 3), five, {{"0.0.0.0.0", 1}}),
         true},
        {"SixDimensions", "Longs", ArrayStream(ArrayDescriptor(6, 3), six, {}), false},
        {"ObjectElements", "Longs", ArrayStream(ArrayDescriptor(1, 9), {0, 0}, {}), false},
        {"ErrorElements", "Longs", ArrayStream(ArrayDescriptor(1, 10), {0, 0}, {}), false},
        {"ElementTypeZero", "Longs", ArrayStream(ArrayDescriptor(1, 0), {0, 0}, {}), false},
        {"IntegerPropertyOfferedLongs", "Integers",
         ArrayStream(ArrayDescriptor(1, 3), {0, 0}, {{"0", 1}}), false},
        {"IntegerPropertyOfferedIntegers", "Integers",
         ArrayStream(ArrayDescriptor(1, 2), {0, 0}, {{"0", std::int16_t{1}}}), true},
        {"LowerAboveUpper", "Longs", ArrayStream(ArrayDescriptor(1, 3), {5, 3}, {}), false},
        {"NoElementBag", "Longs", Bag({{"@SF#", ArrayDescriptor(1, 3)}, {"D1", 0}, {"G1", 0}}),
         false},
        {"ElementBagNotABag", "Longs",
         Bag({{"@SF#", ArrayDescriptor(1, 3)}, {"D1", 0}, {"G1", 0}, {"@AE#", Blob({9})}}), false},
        {"ObjectStream", "Longs", ObjectStream("Node"), false},
        {"NegativeElementType", "Longs",
         ArrayStream(static_cast<std::int32_t>(0x83010021u), {0, 0}, {}), false},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrayStreamRefusal, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamReadTest, MissingElementKeyLeavesThatElementAtZero) {
    // This is a String array from 1 To 3 with no entry for element 2.
    const Bytes array = ArrayStream(ArrayDescriptor(1, 8), {1, 3}, {{"1", "one"}, {"3", "three"}});
    auto back = Read<Arrays>(ObjectStream("Arrays", {{"Strings", Blob(array)}}));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->strings.size(), 3u);
    EXPECT_EQ(back->strings.Get({1}), Variant("one"));
    // The missing element keeps the array's zero value, an empty string.
    EXPECT_EQ(back->strings.Get({2}), Variant(""));
    EXPECT_EQ(back->strings.Get({3}), Variant("three"));
}

TEST_F(StreamReadTest, ElementsAreConvertedAsThePlatformAssigns) {
    // Into a Long array: a Double rounds to even, a numeric String parses, an unparsable String
    // and an overflowing Double leave their elements at zero.
    const Bytes array = ArrayStream(
        ArrayDescriptor(1, 3), {0, 4},
        {{"0", 2.5}, {"1", "  12 "}, {"2", "abc"}, {"3", 1e30}, {"4", std::int16_t{-3}}});
    auto back = Read<Arrays>(ObjectStream("Arrays", {{"Longs", Blob(array)}}));
    ASSERT_TRUE(back);
    // The Integer -3 in the last element widens unchanged into the Long array.
    EXPECT_EQ(back->longs, SafeArray::FromVector(std::vector<std::int32_t>{2, 12, 0, 0, -3}));
}

TEST_F(StreamReadTest, UnallocatedArrayStreamGivesUnallocatedArrayNotNull) {
    // Through a Variant property, where Null and Empty would both show.
    const Bytes array = Bag({{"@SF#", 545 + 8 * 16777216}});
    auto back = Read<VariantHolder>(ObjectStream("VariantHolder", {{"Value", Blob(array)}}));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->value.IsArray());
    EXPECT_EQ(back->value.Array().ElementType(), vt::String);
    EXPECT_FALSE(back->value.Array().IsAllocated());
}

// Reached through a Variant, a refusal is Empty (assigned), never Null (left alone). (An object
// stream is no refusal for a Variant property: its set entry rebuilds the object.)
TEST_F(StreamReadTest, VariantPropertyDecodesRefusalsToEmpty) {
    {
        replicor::stream::ArrayReader reader;
        // An array reader on its own decodes an object stream to Empty. The same bytes under a
        // Variant property come back as an object, since the object reader's set entry handles
        // them.
        EXPECT_TRUE(reader.DecodeVariantValue(Blob(ObjectStream("Node"))).IsEmpty());
        auto holder = Read<VariantHolder>(ObjectStream(
            "VariantHolder", {{"Value", Blob(ObjectStream("Node"))}, {"Second", std::int32_t{1}}}));
        ASSERT_TRUE(holder);
        EXPECT_TRUE(holder->value.IsObject());
    }
    // Junk bytes, six dimensions and another format version are each refused, both by the array
    // reader alone and through the object reader.
    const std::vector<Bytes> refused = {
        Bytes{1, 2, 3},
        ArrayStream(ArrayDescriptor(6, 3), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}),
        Bag({{"@SF#", ArrayDescriptor(1, 3) + 1}}),  // FormatVersion 2
    };
    // An array of objects is refused by an array reader on its own; the object reader rebuilds
    // it (its elements, without entries, Nothing).
    {
        const Bytes objects = ArrayStream(ArrayDescriptor(1, 9), {0, 0}, {});
        replicor::stream::ArrayReader reader;
        // Alone, the array reader refuses Object elements, but the object reader still gives an
        // Object array.
        EXPECT_TRUE(reader.DecodeVariantValue(Blob(objects)).IsEmpty());
        auto holder =
            Read<VariantHolder>(ObjectStream("VariantHolder", {{"Value", Blob(objects)}}));
        ASSERT_TRUE(holder);
        ASSERT_TRUE(holder->value.IsArray());
        EXPECT_EQ(holder->value.Array().ElementType(), vt::Object);
    }
    replicor::stream::ArrayReader reader;
    for (const Bytes& bytes : refused) {
        EXPECT_TRUE(reader.DecodeVariantValue(Blob(bytes)).IsEmpty());
        auto holder = Read<VariantHolder>(
            ObjectStream("VariantHolder", {{"Value", Blob(bytes)}, {"Second", std::int32_t{1}}}));
        ASSERT_TRUE(holder);
        EXPECT_TRUE(holder->value.IsEmpty());
        // Second, which follows the refused value, must still be read.
        EXPECT_EQ(holder->second, Variant(std::int32_t{1}));
    }
}

// --- The array reader on its own.

TEST(ArrayReader, DecodeVariantValueAndVariantToByteArray) {
    replicor::stream::ArrayReader reader;
    // A value that is not a byte blob passes through unchanged, while a blob that is no array
    // stream decodes to Empty.
    EXPECT_EQ(reader.DecodeVariantValue(Variant(std::int32_t{3})), Variant(std::int32_t{3}));
    EXPECT_TRUE(reader.DecodeVariantValue(Blob({1, 2})).IsEmpty());
    // The single element keyed "-1" lands in a Double array whose lower and upper bounds are both
    // -1.
    const Variant decoded = reader.DecodeVariantValue(
        Blob(ArrayStream(ArrayDescriptor(1, 5), {-1, -1}, {{"-1", 0.5}})));
    EXPECT_EQ(decoded, Variant(SafeArray::FromVector(std::vector<double>{0.5}, -1)));

    // A byte blob is returned as its bytes. Any other array gives an allocated ByteArray of size
    // zero, not an unallocated one.
    const ByteArray bytes = replicor::stream::ArrayReader::VariantToByteArray(Blob({4, 5}));
    EXPECT_EQ(bytes, ByteArray(Bytes{4, 5}));
    const ByteArray none =
        replicor::stream::ArrayReader::VariantToByteArray(Variant(SafeArray(vt::Object, {{0, 1}})));
    EXPECT_TRUE(none.IsAllocated());
    EXPECT_EQ(none.size(), 0u);
}

TEST(ArrayReader, CreateTypedArrayRebuildsTheTableAndRefusesTheRest) {
    replicor::stream::ArrayReader reader;
    // Two columns with lower {-1, 4} and upper {0, 6} give dimensions of 2 and 3 elements. Every
    // rebuilt array therefore has 6 elements and a second lower bound of 4.
    replicor::stream::BoundsTable table;
    table.columns = 2;
    table.lower = {-1, 4};
    table.upper = {0, 6};
    // Codes -1 to 19 are tried. Only the eleven listed are rebuilt; every other code gives Null.
    for (std::int16_t type = -1; type < 20; ++type) {
        const Variant made = reader.CreateTypedArray(type, table, false);
        const bool rebuilt = type == 2 || type == 3 || type == 4 || type == 5 || type == 6 ||
                             type == 7 || type == 8 || type == 11 || type == 12 || type == 14 ||
                             type == 17;
        ASSERT_EQ(made.IsArray(), rebuilt) << type;
        if (!rebuilt) {
            EXPECT_TRUE(made.IsNull()) << type;
            continue;
        }
        EXPECT_EQ(made.Array().ElementType(), type);
        EXPECT_EQ(made.Array().size(), 6u);
        EXPECT_EQ(made.Array().LBound(2), 4);
        // With the last argument true, the same type and table give an unallocated array.
        const Variant empty = reader.CreateTypedArray(type, table, true);
        EXPECT_FALSE(empty.Array().IsAllocated());
    }
}

// --- Element bags read in one pass when exactly as written, and from the start otherwise.

// An element bag document of raw entries (each a key head, key and value), ended as a bag is.
Bytes RawElementBag(const Bytes& entries) {
    // The empty bag's last byte is dropped and replaced by the raw entries followed by 0xff. This
    // lets the entries use heads and keys that BagWriter does not produce.
    Bytes out = Bag({});
    out.pop_back();
    out.insert(out.end(), entries.begin(), entries.end());
    out.push_back(0xff);
    return out;
}

Bytes Truncated(Bytes bag) {
    // Dropping the final byte leaves a bag that cannot be read to its end.
    bag.pop_back();
    return bag;
}

Bytes WithTrailingByte(Bytes bag) {
    // One byte past the bag's end must make the element bag fail as well.
    bag.push_back(0);
    return bag;
}

struct ElementBagCase {
    const char* name;
    int elementType;
    std::int32_t lower;
    std::int32_t upper;
    Bytes elements;
    Variant expected;
    // The charge is measured against the 4096-byte allowance each case starts with.
    std::size_t charged;  // bytes taken from the allowance
};

void PrintTo(const ElementBagCase& c, std::ostream* os) {
    *os << c.name;
}

class ElementBagRead : public ::testing::TestWithParam<ElementBagCase> {};

TEST_P(ElementBagRead, GivesTheArrayAndChargesAsTheGeneralPath) {
    const ElementBagCase& c = GetParam();
    const Bytes stream = Bag({{"@SF#", ArrayDescriptor(1, c.elementType)},
                              {"D1", c.lower},
                              {"G1", c.upper},
                              {"@AE#", Blob(c.elements)}});
    // The reader starts with an allowance of 4096 bytes, and AllowanceLeft shows what this read
    // charged against it.
    replicor::stream::ArrayReader reader(4096);
    EXPECT_EQ(reader.ReadArrayStream(stream), c.expected);
    EXPECT_EQ(reader.AllowanceLeft(), 4096u - c.charged);
}

Variant Longs(std::vector<std::int32_t> values, std::int32_t lower = 0) {
    return Variant(SafeArray::FromVector(std::move(values), lower));
}

Variant ByteValues(std::vector<std::uint8_t> values, std::int32_t lower = 0) {
    return Variant(SafeArray::FromVector(std::move(values), lower));
}

std::vector<ElementBagCase> ElementBagCases() {
    // inOrder holds three Long entries keyed 0 to 2 and is the base for the truncated and
    // trailing-byte cases.
    const Bytes inOrder = Bag({{"0", 1}, {"1", 2}, {"2", 3}});
    // Only AnEntryTooFew charges the allowance, 12 bytes. Several cases still yield the array,
    // with elements converted or left at zero: a misplaced key, a value of another type, an extra
    // entry, a wide head or a nested value. A cut-off bag, a trailing byte and a value outside 32
    // bits give Null.
    return {
        {"LongsAsWritten", 3, 0, 8,
         Bag({{"0", INT32_MIN},
              {"1", INT32_MAX},
              {"2", 23},
              {"3", 24},
              {"4", 255},
              {"5", 256},
              {"6", 65536},
              {"7", -24},
              {"8", -25}}),
         Longs({INT32_MIN, INT32_MAX, 23, 24, 255, 256, 65536, -24, -25}), 0},
        {"LongsFromNinetyEightUp", 3, 98, 101, Bag({{"98", 1}, {"99", 2}, {"100", 3}, {"101", 4}}),
         Longs({1, 2, 3, 4}, 98), 0},
        {"BytesAsWritten", 17, -2, 1,
         Bag({{"-2", std::uint8_t{0}},
              {"-1", std::uint8_t{23}},
              {"0", std::uint8_t{24}},
              {"1", std::uint8_t{255}}}),
         ByteValues({0, 23, 24, 255}, -2), 0},
        {"OneKeyOutOfOrder", 3, 0, 2, Bag({{"0", 1}, {"2", 3}, {"1", 2}}), Longs({1, 2, 3}), 0},
        {"OneValueOfAnotherType", 3, 0, 2, Bag({{"0", 1}, {"1", 2.5}, {"2", 3}}), Longs({1, 2, 3}),
         0},
        {"ALongInAByteArray", 17, 0, 1, Bag({{"0", std::uint8_t{7}}, {"1", 9}}), ByteValues({7, 9}),
         0},
        {"AnEntryTooMany", 3, 0, 2, Bag({{"0", 1}, {"1", 2}, {"2", 3}, {"1", 9}}), Longs({1, 2, 3}),
         0},
        {"AnEntryTooFew", 3, 0, 2, Bag({{"0", 1}, {"1", 2}}), Longs({1, 2, 0}), 12},
        {"AWiderHeadThanNeeded", 3, 0, 1,
         RawElementBag({0x61, '0', 0x01, 0x61, '1', 0x1b, 0, 0, 0, 0, 0, 0, 0, 5}), Longs({1, 5}),
         0},
        {"AByteWithAWideHead", 17, 0, 0, RawElementBag({0x61, '0', 0xd9, 0x52, 0x11, 0x19, 0, 5}),
         ByteValues({5}), 0},
        {"ALongKeyHead", 3, 0, 0, RawElementBag({0x78, 1, '0', 0x04}), Longs({4}), 0},
        {"ANestedValue", 3, 0, 1, Bag({{"0", 1}, {"1", Blob(Bag({{"0", 2}}))}}), Longs({1, 0}), 0},
        {"Truncated", 3, 0, 2, Truncated(inOrder), Variant(replicor::Null), 0},
        {"BytesAfterTheEnd", 3, 0, 2, WithTrailingByte(inOrder), Variant(replicor::Null), 0},
        {"ALongOutside32Bits", 3, 0, 0, RawElementBag({0x61, '0', 0x1a, 0x80, 0, 0, 0}),
         Variant(replicor::Null), 0},
    };
}

// Each case is named by its name field, so a failure points at the encoding that broke.
INSTANTIATE_TEST_SUITE_P(Cases, ElementBagRead, ::testing::ValuesIn(ElementBagCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
