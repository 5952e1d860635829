// Collections of objects in Streams: vectors of shared pointers, Object arrays and Variant
// arrays holding objects are written element by element as nested object Streams, each element
// passing through the same events, class checks and problem report as an object property.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>  // case names in test output
#include <string>
#include <vector>

#include "bag/bag_reader.hpp"
#include "bag/bag_writer.hpp"
#include "replicor/replicor.hpp"
#include "stream/envelope.hpp"
#include "support/model_server.hpp"

namespace replicor {
namespace {

using namespace models;

// The events a walk raised, as "property:status" in order ("Layers(3):0").
struct EventLog {
    explicit EventLog(Replicor& control, std::optional<std::string> cancelOn = std::nullopt) {
        control.OnRecursionCheck([this, cancelOn](ObjectRef&, ObjectRef&, ObjectRef& current,
                                                  std::string property, bool& cancel,
                                                  std::int16_t status) {
            seen.push_back(property + ":" + std::to_string(status));
            owners.push_back(current);
            if (cancelOn && property == *cancelOn) cancel = true;
        });
    }
    std::vector<std::string> seen;
    std::vector<ObjectRef> owners;
};

std::vector<std::string> LayerNames(const Drawing& d) {
    std::vector<std::string> names;
    for (const auto& layer : d.layers)
        names.push_back(layer ? layer->name : std::string("Nothing"));
    return names;
}

// Round trip through StreamFromObject and ObjectFromStream. The checks are that element order and
// the position of each Nothing survive, that every element is rebuilt as a new object, and that
// each element's nested Style comes back with it.
TEST(ObjectCollections, VectorsOfObjectsComeBackElementByElement) {
    struct Case {
        const char* name;
        std::vector<std::string> layers;  // "Nothing" for a Nothing element
    };
    // The cases cover an empty vector, a single element, a Nothing between two layers that must
    // keep its slot, and a vector holding only Nothing.
    const Case cases[] = {
        {"empty", {}},
        {"one", {"Ground"}},
        {"with a Nothing in the middle", {"Ground", "Nothing", "Roof"}},
        {"only Nothing", {"Nothing", "Nothing"}},
    };
    ModelControl c;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto drawing = std::make_shared<Drawing>();
        drawing->name = "Plan";
        // The colour counter advances only for real layers. In "with a Nothing in the middle",
        // Ground gets colour 1 and Roof gets 2, which the style check below compares against the
        // source.
        int colour = 1;
        for (const std::string& n : k.layers)
            drawing->layers.push_back(n == "Nothing" ? nullptr : MakeLayer(n, colour++));
        const auto back = std::dynamic_pointer_cast<Drawing>(
            c.control.ObjectFromStream(c.control.StreamFromObject(drawing)));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->name, "Plan");
        EXPECT_EQ(LayerNames(*back), k.layers);
        // The index walks the source and the copy together. Nothing elements are skipped, since
        // they have no Style to compare.
        for (std::size_t i = 0; i < back->layers.size(); ++i) {
            if (!back->layers[i]) continue;
            // The pointers differ because the reader constructs a fresh Layer rather than reusing
            // the source object.
            EXPECT_NE(back->layers[i], drawing->layers[i]) << "a new object is built";
            ASSERT_NE(back->layers[i]->style, nullptr);
            EXPECT_EQ(back->layers[i]->style->colour, drawing->layers[i]->style->colour);
        }
    }
}

// Object arrays must keep their bounds and dimension count. Variant arrays must keep each
// element's kind, including Nothing, nested arrays and plain values mixed with objects.
TEST(ObjectCollections, ObjectArraysKeepTheirShapeAndVariantArraysTheirObjects) {
    ModelControl c;
    auto drawing = std::make_shared<Drawing>();
    // A two-dimensional Object() array with a negative lower bound.
    drawing->grid = SafeArray(vt::Object, {ArrayBound{-1, 2}, ArrayBound{0, 2}});
    // Only two of the four grid cells are set. The cell at (-1, 0) is never assigned, and the
    // checks below expect it back as a null object.
    drawing->grid.Set({-1, 1}, Variant(ObjectRef(MakeLayer("A", 1))));
    drawing->grid.Set({0, 0}, Variant(ObjectRef(MakeStyle(9))));
    // A Variant array mixing values, objects, Nothing and a nested array holding an object.
    SafeArray inner = SafeArray::FromVector(std::vector<Variant>{Variant(ObjectRef(MakeStyle(4)))});
    drawing->items = SafeArray::FromVector(std::vector<Variant>{
        Variant(std::int32_t{7}), Variant(ObjectRef(MakeLayer("B", 2))), Variant(ObjectRef()),
        Variant(std::move(inner)), Variant(std::string("text"))});
    // A Variant property holding an array of objects.
    drawing->extra = Variant(SafeArray::FromVector(std::vector<ObjectRef>{MakeStyle(5)}));

    const auto back = std::dynamic_pointer_cast<Drawing>(
        c.control.ObjectFromStream(c.control.StreamFromObject(drawing)));
    ASSERT_NE(back, nullptr);

    // ArrayBound holds a lower bound and a count, so {-1, 2} spans -1 To 0 and {0, 2} spans 0 To
    // 1. That is why UBound of the second dimension is 1.
    ASSERT_EQ(back->grid.ElementType(), vt::Object);
    ASSERT_EQ(back->grid.Dimensions(), 2);
    EXPECT_EQ(back->grid.LBound(1), -1);
    EXPECT_EQ(back->grid.UBound(2), 1);
    const auto a = std::dynamic_pointer_cast<Layer>(back->grid.Get({-1, 1}).Get<ObjectRef>());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "A");
    const auto s = std::dynamic_pointer_cast<Style>(back->grid.Get({0, 0}).Get<ObjectRef>());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->colour, 9);
    // An unassigned cell of an Object array reads back as a null ObjectRef, not as Empty.
    EXPECT_EQ(back->grid.Get({-1, 0}).Get<ObjectRef>(), nullptr);

    // All five Variant elements must come back in their original positions, whatever their kind.
    ASSERT_EQ(back->items.size(), 5u);
    EXPECT_EQ(back->items.GetAt(0), Variant(std::int32_t{7}));
    const auto b = std::dynamic_pointer_cast<Layer>(back->items.GetAt(1).Get<ObjectRef>());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name, "B");
    // A Variant holding an empty ObjectRef must stay an object-typed Variant after the trip; it
    // must not collapse to Empty.
    ASSERT_TRUE(back->items.GetAt(2).IsObject()) << "Nothing stays Nothing";
    EXPECT_EQ(back->items.GetAt(2).Get<ObjectRef>(), nullptr);
    // An object inside an array that is itself an element of another array is still rebuilt.
    const Variant nested = back->items.GetAt(3);
    ASSERT_TRUE(nested.IsArray());
    const auto s4 = std::dynamic_pointer_cast<Style>(nested.Array().GetAt(0).Get<ObjectRef>());
    ASSERT_NE(s4, nullptr);
    EXPECT_EQ(s4->colour, 4);
    EXPECT_EQ(back->items.GetAt(4), Variant(std::string("text")));

    // A Variant property holding an Object array keeps vt::Object as its element type, not only
    // the objects themselves.
    ASSERT_TRUE(back->extra.IsArray());
    ASSERT_EQ(back->extra.Array().ElementType(), vt::Object);
    const auto s5 = std::dynamic_pointer_cast<Style>(back->extra.Array().GetAt(0).Get<ObjectRef>());
    ASSERT_NE(s5, nullptr);
    EXPECT_EQ(s5->colour, 5);
}

// Reads the written bytes directly rather than round-tripping them, to pin down the wire layout of
// an Object array.
TEST(ObjectCollections, EachElementIsAnObjectStreamInTheElementBag) {
    ModelControl c;
    auto drawing = std::make_shared<Drawing>();
    drawing->layers = {MakeLayer("Ground", 1), nullptr};
    const ByteArray stream = c.control.StreamFromObject(drawing);
    bag::BagReader outer(stream.Span());
    // The Layers property is a byte-array property whose bytes form a separate bag: the array
    // stream.
    const auto layers = ReadByteArrayPropertyView(outer, "Layers");
    ASSERT_TRUE(layers);
    bag::BagReader array(*layers);
    // The array stream starts with a Long under StreamDescriptorKey. When decoded, it gives the
    // element type and the number of dimensions.
    const auto descriptor = array.Find(StreamDescriptorKey);
    ASSERT_TRUE(descriptor);
    std::int32_t value = 0;
    ASSERT_TRUE(array.SimpleLongValue(*descriptor, value));
    EXPECT_EQ(DecodeStreamDescriptor(value).ElementVarType, vt::Object);
    EXPECT_EQ(DecodeStreamDescriptor(value).DimensionCount, 1);
    // Elements sit in one more nested bag under ArrayElementsKey, keyed by their index written as
    // a decimal string ("0", "1").
    const auto elementBag = ReadByteArrayPropertyView(array, ArrayElementsKey);
    ASSERT_TRUE(elementBag);
    bag::BagReader elements(*elementBag);
    const auto first = ReadByteArrayPropertyView(elements, "0");
    const auto second = ReadByteArrayPropertyView(elements, "1");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(ReadObjectTypeName(*first), "Layer");
    // A null element is still written under its index. Its stream is an object stream that is also
    // the empty stream, so readers can tell it apart from a missing key.
    EXPECT_TRUE(IsObjectStream(*second));
    EXPECT_TRUE(IsEmptyStream(*second)) << "a Nothing element is the Nothing Stream";
}

// --- Events and external elements.

// Where an external (other server's) element goes, for every ProblemsNotification x
// SetExternalReferences, through a Stream round trip.
struct ExternalCase {
    // The naming lambda below maps 0 to SourceObjectOnly and any other value to
    // OnSubobjectProblem.
    std::int32_t problems;
    bool setExternal;
    bool writeFails;                       // error 601 from StreamFromObject
    std::vector<std::string> writeEvents;  // the events of the write
};

void PrintTo(const ExternalCase& k, std::ostream* os) {
    *os << "ProblemsNotification " << k.problems << ", SetExternalReferences " << k.setExternal;
}

class ExternalElements : public ::testing::TestWithParam<ExternalCase> {};

// The foreign element must be handled like a foreign object property. It is reported once, left
// out of the stream, and under OnSubobjectProblem it also fails the write with 601 and a path to
// the element.
TEST_P(ExternalElements, AreReportedAndLeftOutAsObjectPropertiesAre) {
    const ExternalCase& k = GetParam();
    ModelControl c;
    c.control.ProblemsNotification(k.problems);
    c.control.SetExternalReferences(k.setExternal);
    auto drawing = std::make_shared<Drawing>();
    // Element 0 is a normal layer, element 1 is Nothing, and element 2 belongs to another server.
    // Element 2 is the one reported as Layers(2).
    drawing->layers = {MakeLayer("Ground", 1), nullptr, MakeForeignLayer()};
    std::vector<ProblemRecord> records;
    c.control.OnProblem([&](const ProblemRecord& r) { records.push_back(r); });
    EventLog log(c.control);

    std::optional<ByteArray> stream;
    // When the write raises, `stream` stays empty. The error text must name the element's full
    // path, not just the property.
    try {
        stream = c.control.StreamFromObject(drawing);
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 601);
        EXPECT_NE(std::string(e.what()).find("Drawing.Layers(2)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(!stream.has_value(), k.writeFails);
    EXPECT_EQ(log.seen, k.writeEvents);
    // Every element event carries the drawing as its current object, because the drawing owns the
    // array being walked.
    for (std::size_t i = 0; i < log.seen.size(); ++i) {
        if (log.seen[i].starts_with("Layers(")) {
            EXPECT_EQ(log.owners[i], drawing) << "the event names the object whose array it is";
        }
    }
    // Exactly one record is expected in all four settings. The problem is reported even when the
    // write succeeds.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path, "Drawing.Layers(2)");
    EXPECT_EQ(records[0].property, "Layers");
    EXPECT_EQ(records[0].number, 601);
    // Only a successful write has bytes to read back.
    if (!stream) return;

    // The same EventLog stays registered, so it is cleared here to hold only the events of the
    // read.
    log.seen.clear();
    const auto back = std::dynamic_pointer_cast<Drawing>(c.control.ObjectFromStream(*stream));
    ASSERT_NE(back, nullptr);
    // The foreign element was left out on write, so it reads back as Nothing just like the real
    // Nothing beside it. No Layers(2) event is raised while reading.
    EXPECT_EQ(LayerNames(*back), (std::vector<std::string>{"Ground", "Nothing", "Nothing"}));
    EXPECT_EQ(log.seen, (std::vector<std::string>{"Layers(0):0", "Style:0", "Owner:0",
                                                  "Layers(1):0", "Style:0"}));
}

// Element 2 is announced with status 0 even though it is later left out.
const std::vector<std::string> WrittenEvents = {"Layers(0):0", "Style:0",     "Owner:0",
                                                "Layers(1):0", "Layers(2):0", "Style:0"};
// Under OnSubobjectProblem, a second event for the same element follows with status 601, before
// the remaining Style event.
const std::vector<std::string> WrittenEventsAnd601 = {
    "Layers(0):0", "Style:0", "Owner:0", "Layers(1):0", "Layers(2):0", "Layers(2):601", "Style:0"};

// Both SetExternalReferences values are paired with each notification setting. In these cases the
// flag changes neither the outcome nor the event list.
INSTANTIATE_TEST_SUITE_P(
    Settings, ExternalElements,
    ::testing::Values(ExternalCase{SourceObjectOnly, false, false, WrittenEvents},
                      ExternalCase{SourceObjectOnly, true, false, WrittenEvents},
                      ExternalCase{OnSubobjectProblem, false, true, WrittenEventsAnd601},
                      ExternalCase{OnSubobjectProblem, true, true, WrittenEventsAnd601}),
    [](const auto& info) {
        // The test names built here, such as "OnSubobjectProblem_SetExternal", must be unique and
        // contain only letters and underscores.
        return std::string(info.param.problems == 0 ? "SourceObjectOnly" : "OnSubobjectProblem") +
               (info.param.setExternal ? "_SetExternal" : "_NoExternal");
    });

// Copy does not walk the vector's elements. The copy's shared pointers compare equal to the
// source's, including the foreign one, and only the single Style event is raised.
TEST(ObjectCollections, CopyKeepsTheSameElementObjectsByDefault) {
    ModelControl c;
    auto drawing = std::make_shared<Drawing>();
    drawing->layers = {MakeLayer("Ground", 1), nullptr, MakeForeignLayer()};
    EventLog log(c.control);
    const auto copy = std::dynamic_pointer_cast<Drawing>(c.control.Copy(drawing));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->layers, drawing->layers) << "the copy's array refers to the same objects";
    EXPECT_EQ(log.seen, std::vector<std::string>{"Style:0"}) << "no event for the elements";
}

// A cancel set by the handler for one element leaves only that element out. The vector keeps its
// length and the rest of the elements.
TEST(ObjectCollections, ACancelledElementIsLeftOutAndReadsBackAsNothing) {
    ModelControl c;
    auto drawing = std::make_shared<Drawing>();
    drawing->layers = {MakeLayer("Ground", 1), MakeLayer("Roof", 2)};
    ByteArray stream;
    {
        // The log lives only for this write. c.control is not used again in this test.
        EventLog log(c.control, "Layers(0)");
        stream = c.control.StreamFromObject(drawing);
    }
    // A separate control with no handler reads the stream, so the missing element is a result of
    // the write alone.
    ModelControl reader;
    const auto back = std::dynamic_pointer_cast<Drawing>(reader.control.ObjectFromStream(stream));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(LayerNames(*back), (std::vector<std::string>{"Nothing", "Roof"}));

    // Cancelled while reading: the element stays Nothing too.
    const ByteArray whole = reader.control.StreamFromObject(drawing);
    EventLog log(reader.control, "Layers(1)");
    const auto again = std::dynamic_pointer_cast<Drawing>(reader.control.ObjectFromStream(whole));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(LayerNames(*again), (std::vector<std::string>{"Ground", "Nothing"}));
}

// RecursionAllowed(false) stops element objects being followed both when writing and when reading.
// In each direction the vector keeps one slot, and that slot is Nothing.
TEST(ObjectCollections, WithoutRecursionElementObjectsAreNotFollowed) {
    ModelControl c;
    auto drawing = std::make_shared<Drawing>();
    drawing->layers = {MakeLayer("Ground", 1)};
    // This stream is written before recursion is switched off, so it still contains Ground. The
    // read below shows the setting also applies when reading.
    const ByteArray full = c.control.StreamFromObject(drawing);
    c.control.RecursionAllowed(false);
    const auto written = std::dynamic_pointer_cast<Drawing>(
        ModelControl().control.ObjectFromStream(c.control.StreamFromObject(drawing)));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(LayerNames(*written), (std::vector<std::string>{"Nothing"}));
    const auto read = std::dynamic_pointer_cast<Drawing>(c.control.ObjectFromStream(full));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(LayerNames(*read), (std::vector<std::string>{"Nothing"}));
}

// Builds a Drawing stream by hand that places a valid Object array under "Codes", a property
// declared as Long(), to check that the element type is validated on read.
TEST(ObjectCollections, AnArrayOfObjectsIsRefusedByAPropertyOfAnotherArrayType) {
    ModelControl c;
    auto drawing = std::make_shared<Drawing>();
    drawing->layers = {MakeLayer("Ground", 1)};
    // The Object array stored under "Codes", a Long() property, is refused and reported.
    const ByteArray written = c.control.StreamFromObject(drawing);
    bag::BagReader reader(written.Span());
    const auto layers = ReadByteArrayPropertyView(reader, "Layers");
    ASSERT_TRUE(layers);
    std::vector<std::uint8_t> bytes;
    bag::BagWriter writer(bytes);
    // This is an object-stream descriptor, as in a normal Drawing stream. Only the property key
    // differs from what the writer produces.
    writer.WriteLong(StreamDescriptorKey,
                     EncodeStreamDescriptor(std::nullopt, CurrentFormatVersion, StreamKindObject));
    writer.WriteString(ObjectTypeKey, "Drawing");
    writer.WriteBytes("Codes", *layers);
    writer.Finish();
    std::vector<ProblemRecord> records;
    c.control.OnProblem([&](const ProblemRecord& r) { records.push_back(r); });
    const auto back =
        std::dynamic_pointer_cast<Drawing>(c.control.ObjectFromStream(ByteArray(bytes)));
    ASSERT_NE(back, nullptr);
    // The read still succeeds. The mismatched property stays empty, and a single record names
    // Drawing.Codes with a reason about the element type.
    EXPECT_TRUE(back->codes.empty());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path, "Drawing.Codes");
    EXPECT_NE(records[0].reason.find("element type"), std::string::npos) << records[0].reason;
}

// A damaged element of a collection, read under SourceObjectOnly: the element is left out (an
// Object array's is Nothing, a Variant array's Empty), the call succeeds, and the problem report
// names the element and why.
struct DamagedCase {
    // name is used as the gtest case name through PrintTo and the naming lambda.
    const char* name;
    // The property also selects the element type written in the array descriptor.
    const char* property;  // "Layers" (Object array) or "Items" (Variant array)
    // Produces the bytes stored as element 1, the damaged one.
    std::vector<std::uint8_t> (*bytes)();
    std::int32_t number;
    const char* reasonStart;
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

// A well-formed Layer stream from a fresh control, copied into a plain byte vector so it can be
// written as a bag value.
std::vector<std::uint8_t> LayerStream() {
    ModelControl c;
    const ByteArray s = c.control.StreamFromObject(MakeLayer("Ground", 1));
    return std::vector<std::uint8_t>(s.Span().begin(), s.Span().end());
}

std::vector<std::uint8_t> TruncatedLayer() {
    std::vector<std::uint8_t> bytes = LayerStream();
    // Dropping the last two bytes makes the bag end early. That case is expected to report
    // "truncated at offset" with the offset after it.
    bytes.resize(bytes.size() - 2);
    return bytes;
}

std::vector<std::uint8_t> NotABag() {
    return {1, 2, 3};
}

// A bag that names a class but has no stream descriptor. As a Variant element, it is expected to
// be refused as an array with number 0.
std::vector<std::uint8_t> WithoutDescriptor() {
    std::vector<std::uint8_t> bytes;
    bag::BagWriter writer(bytes);
    writer.WriteString(ObjectTypeKey, "Layer");
    writer.Finish();
    return bytes;
}

class DamagedElements : public ::testing::TestWithParam<DamagedCase> {};

// Builds a one-dimensional array stream by hand: element 0 is a valid Layer and element 1 is
// damaged. The array is wrapped in a Drawing stream under the chosen property and read under
// SourceObjectOnly.
TEST_P(DamagedElements, AreLeftOutAndReported) {
    const DamagedCase& dc = GetParam();
    const bool objectArray = std::string(dc.property) == "Layers";
    std::vector<std::uint8_t> array;
    {
        bag::BagWriter writer(array);
        writer.WriteLong(
            StreamDescriptorKey,
            EncodeStreamDescriptor(std::nullopt, CurrentFormatVersion, StreamKindArray, false,
                                   std::nullopt, 1, objectArray ? vt::Object : vt::Variant));
        writer.WriteLong("D1", 0);
        writer.WriteLong("G1", 1);
        // The elements bag must be finished before the outer writer, because it is nested inside
        // it.
        bag::BagWriter elements = writer.BeginNested(ArrayElementsKey);
        elements.WriteBytes("0", LayerStream());
        elements.WriteBytes("1", dc.bytes());
        elements.Finish();
        writer.Finish();
    }
    std::vector<std::uint8_t> stream;
    {
        bag::BagWriter writer(stream);
        writer.WriteLong(
            StreamDescriptorKey,
            EncodeStreamDescriptor(std::nullopt, CurrentFormatVersion, StreamKindObject));
        writer.WriteString(ObjectTypeKey, "Drawing");
        writer.WriteBytes(dc.property, array);
        writer.Finish();
    }
    ModelControl c;
    // Under SourceObjectOnly, a bad element is reported without making ObjectFromStream raise.
    c.control.ProblemsNotification(SourceObjectOnly);
    std::vector<ProblemRecord> records;
    c.control.OnProblem([&](const ProblemRecord& r) { records.push_back(r); });
    const auto back =
        std::dynamic_pointer_cast<Drawing>(c.control.ObjectFromStream(ByteArray(stream)));
    ASSERT_NE(back, nullptr);
    // The damaged slot reads back as Nothing in an Object array and as Empty in a Variant array.
    // Element 0 must still be a rebuilt object.
    if (objectArray) {
        EXPECT_EQ(LayerNames(*back), (std::vector<std::string>{"Ground", "Nothing"}));
    } else {
        ASSERT_EQ(back->items.size(), 2u);
        EXPECT_TRUE(back->items.GetAt(0).IsObject());
        EXPECT_TRUE(back->items.GetAt(1).IsEmpty());
    }
    // If the count is wrong, the first record's path and reason are printed to show which report
    // appeared.
    ASSERT_EQ(records.size(), 1u) << (records.empty() ? ""
                                                      : records[0].path + " " + records[0].reason);
    // The path names the element index, e.g. "Drawing.Layers(1)", not only the property.
    EXPECT_EQ(records[0].path, std::string("Drawing.") + dc.property + "(1)");
    EXPECT_EQ(records[0].className, "Drawing");
    EXPECT_EQ(records[0].property, dc.property);
    EXPECT_EQ(records[0].number, dc.number);
    // rfind with position 0 succeeds only for a prefix match, so reasons may carry details such as
    // an offset after the expected start.
    EXPECT_EQ(records[0].reason.rfind(dc.reasonStart, 0), 0u) << records[0].reason;
}

// The truncated and not-a-bag cases give the same number (602) for both array kinds. Only the
// descriptorless Variant element differs, with 0.
INSTANTIATE_TEST_SUITE_P(
    Collections, DamagedElements,
    ::testing::Values(
        DamagedCase{"ObjectElementTruncated", "Layers", TruncatedLayer, 602,
                    "not a property bag: truncated at offset"},
        DamagedCase{"ObjectElementNotABag", "Layers", NotABag, 602, "not a property bag"},
        DamagedCase{"VariantElementTruncated", "Items", TruncatedLayer, 602,
                    "not a property bag: truncated at offset"},
        DamagedCase{"VariantElementNotABag", "Items", NotABag, 602, "not a property bag"},
        DamagedCase{"VariantElementWithoutDescriptor", "Items", WithoutDescriptor, 0,
                    "array refused: not an array stream"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace replicor
