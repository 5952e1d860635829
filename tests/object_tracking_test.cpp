// TrackObjects: an object reached along several paths is copied and written once, shared objects
// come back shared and cycles closed, through Copy and through a Stream round trip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bag/bag_writer.hpp"
#include "replicor/replicor.hpp"
#include "stream/envelope.hpp"
#include "support/model_server.hpp"

namespace replicor {
namespace {

using namespace models;

// How a graph is taken through the control: copied, or written and read back.
enum class Route { Copy, Stream };

std::string RouteName(Route r) {
    return r == Route::Copy ? "Copy" : "Stream";
}

void PrintTo(Route r, std::ostream* os) {
    *os << RouteName(r);
}

ObjectRef TakeThrough(Route route, Replicor& control, const ObjectRef& source) {
    if (route == Route::Copy) return control.Copy(source);
    return control.ObjectFromStream(control.StreamFromObject(source));
}

struct TrackingControl : ModelControl {
    TrackingControl() { control.TrackObjects(true); }
};

// Occurrences of `needle` in the bytes.
std::size_t CountBytes(std::span<const std::uint8_t> bytes, std::string_view needle) {
    std::size_t n = 0;
    for (auto it = bytes.begin();;) {
        it = std::search(it, bytes.end(), needle.begin(), needle.end());
        if (it == bytes.end()) return n;
        ++n;
        ++it;
    }
}

// The object Streams of class `className` in a Stream ("@OT#" and the name as CBOR text).
std::size_t ObjectStreamsOf(const ByteArray& stream, const std::string& className) {
    std::string needle = "\x64@OT#";
    needle += static_cast<char>(0x60 + className.size());
    needle += className;
    return CountBytes(stream.Span(), needle);
}

std::shared_ptr<Drawing> MakeDiamond() {
    // Two layers and the drawing itself share one style; a Variant property holds it too.
    auto drawing = std::make_shared<Drawing>();
    drawing->name = "Plan";
    auto style = MakeStyle(42);
    drawing->layers = {MakeLayer("Ground", 1), MakeLayer("Roof", 2)};
    for (auto& layer : drawing->layers)
        layer->style = style;
    drawing->style = style;
    drawing->extra = Variant(ObjectRef(style));
    return drawing;
}

// A ring of three links: 1 -> 2 -> 3 -> 1 through Next.
std::shared_ptr<Link> MakeRing() {
    std::shared_ptr<Link> links[3];
    for (int i = 0; i < 3; ++i) {
        links[i] = std::make_shared<Link>();
        links[i]->value = i + 1;
    }
    for (int i = 0; i < 3; ++i)
        links[i]->next = links[(i + 1) % 3];
    return links[0];
}

// Breaks a ring or a back link, so that the test's own objects are released.
void BreakRing(const ObjectRef& start) {
    auto link = std::dynamic_pointer_cast<Link>(start);
    while (link && link->next) {
        auto next = std::dynamic_pointer_cast<Link>(link->next);
        link->next = nullptr;
        link = next;
    }
}

class Tracking : public ::testing::TestWithParam<Route> {};

TEST_P(Tracking, ADiamondComesBackWithOneSharedObject) {
    TrackingControl c;
    const auto source = MakeDiamond();
    const auto back =
        std::dynamic_pointer_cast<Drawing>(TakeThrough(GetParam(), c.control, source));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->layers.size(), 2u);
    ASSERT_NE(back->style, nullptr);
    EXPECT_NE(back->style, source->style) << "a new object";
    EXPECT_EQ(back->style->colour, 42);
    EXPECT_EQ(back->layers[0]->style, back->style);
    EXPECT_EQ(back->layers[1]->style, back->style);
    ASSERT_TRUE(back->extra.IsObject());
    EXPECT_EQ(back->extra.Get<ObjectRef>(), back->style);
    EXPECT_EQ(back->layers[0]->name, "Ground");
    EXPECT_EQ(back->layers[1]->name, "Roof");
}

TEST_P(Tracking, ACycleOfThreeComesBackClosed) {
    TrackingControl c;
    const auto ring = MakeRing();
    const auto back = std::dynamic_pointer_cast<Link>(TakeThrough(GetParam(), c.control, ring));
    ASSERT_NE(back, nullptr);
    const auto second = std::dynamic_pointer_cast<Link>(back->next);
    ASSERT_NE(second, nullptr);
    const auto third = std::dynamic_pointer_cast<Link>(second->next);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->next, back) << "the cycle is closed on the new first object";
    EXPECT_EQ(back->value, 1);
    EXPECT_EQ(second->value, 2);
    EXPECT_EQ(third->value, 3);
    EXPECT_NE(back, ring);
    BreakRing(back);
    BreakRing(ring);
}

TEST_P(Tracking, ABackLinkFromAnElementLeadsToTheNewOwner) {
    TrackingControl c;
    auto drawing = std::make_shared<Drawing>();
    drawing->layers = {MakeLayer("Ground", 1), MakeLayer("Roof", 2)};
    for (auto& layer : drawing->layers)
        layer->owner = drawing;
    drawing->items =
        SafeArray::FromVector(std::vector<Variant>{Variant(ObjectRef(drawing->layers[1]))});
    const auto back =
        std::dynamic_pointer_cast<Drawing>(TakeThrough(GetParam(), c.control, drawing));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->layers.size(), 2u);
    EXPECT_EQ(back->layers[0]->owner, back);
    EXPECT_EQ(back->layers[1]->owner, back);
    ASSERT_EQ(back->items.size(), 1u);
    EXPECT_EQ(back->items.GetAt(0).Get<ObjectRef>(), back->layers[1]);
    for (auto& layer : drawing->layers)
        layer->owner = nullptr;
    for (auto& layer : back->layers)
        layer->owner = nullptr;
}

// Link k has A and B, both leading to link k + 1: 2^(n-1) paths to the last link.
std::shared_ptr<Link> MakeManyPaths(int n) {
    std::shared_ptr<Link> next;
    for (int k = n; k-- > 0;) {
        auto link = std::make_shared<Link>();
        link->value = k;
        link->a = next;
        link->b = next;
        next = link;
    }
    return next;
}

TEST_P(Tracking, ManyPathsMeetingStayLinear) {
    TrackingControl c;
    const auto source = MakeManyPaths(21);
    const auto back = std::dynamic_pointer_cast<Link>(TakeThrough(GetParam(), c.control, source));
    int count = 0;
    for (auto link = back; link; link = std::dynamic_pointer_cast<Link>(link->a)) {
        EXPECT_EQ(link->a, link->b) << "both paths lead to one copy";
        EXPECT_EQ(link->value, count);
        ++count;
    }
    EXPECT_EQ(count, 21);
}

INSTANTIATE_TEST_SUITE_P(Routes, Tracking, ::testing::Values(Route::Copy, Route::Stream),
                         [](const auto& info) { return RouteName(info.param); });

TEST(TrackingStreams, ASharedObjectIsWrittenOnce) {
    ModelControl plain;
    TrackingControl tracking;
    const auto source = MakeDiamond();
    const ByteArray without = plain.control.StreamFromObject(source);
    const ByteArray with = tracking.control.StreamFromObject(source);
    EXPECT_EQ(ObjectStreamsOf(without, "Style"), 4u);
    EXPECT_EQ(ObjectStreamsOf(with, "Style"), 1u);
    EXPECT_EQ(CountBytes(with.Span(), "\x64@RF#"), 3u) << "three references to it";
    EXPECT_LT(with.size(), without.size());
    EXPECT_EQ(CountBytes(without.Span(), "\x64@ID#"), 0u) << "no numbers without tracking";
}

TEST(TrackingStreams, ManyPathsGrowLinearlyWithTrackingAndDoubleWithout) {
    ModelControl plain;
    TrackingControl tracking;
    const auto size = [](Replicor& control, int n) {
        return static_cast<double>(control.StreamFromObject(MakeManyPaths(n)).size());
    };
    // Without tracking every path is written: each link more doubles the Stream.
    EXPECT_GT(size(plain.control, 11) / size(plain.control, 10), 1.9);
    // With it each link adds the same few bytes.
    const double step = size(tracking.control, 21) - size(tracking.control, 20);
    EXPECT_LT(step, 200);
    EXPECT_NEAR(size(tracking.control, 21), 21 * step, 4 * step);
}

// The events of one call: each handler's property name, in order.
struct EventLog {
    explicit EventLog(Replicor& control) {
        control.OnRecursionCheck([this](ObjectRef&, ObjectRef&, ObjectRef&, std::string property,
                                        bool&, std::int16_t) { names.push_back(property); });
    }
    std::vector<std::string> Take() { return std::exchange(names, {}); }
    std::vector<std::string> names;
};

TEST(TrackingEvents, RecursionCheckIsRaisedForEveryPropertyAndElementThatHoldsAnObject) {
    // The style is walked once, under the first layer; every other path to it (the second
    // layer's Style, the drawing's Extra and Style) is asked too, and then linked. Nothing is
    // asked for as well: each Owner raises its own.
    const std::vector<std::string> expected = {"Layers(0)", "Style", "Owner", "Layers(1)",
                                               "Style",     "Owner", "Extra", "Style"};
    const auto source = MakeDiamond();
    for (bool track : {true, false}) {
        SCOPED_TRACE(track ? "TrackObjects" : "without TrackObjects");
        ModelControl c;
        c.control.TrackObjects(track);
        EventLog log(c.control);
        const ByteArray stream = c.control.StreamFromObject(source);
        EXPECT_EQ(log.Take(), expected) << "written";
        (void)c.control.ObjectFromStream(stream);
        EXPECT_EQ(log.Take(), expected) << "read";
        (void)c.control.Copy(source);
        // Without tracking, Copy takes an array as a value: its elements raise nothing.
        const std::vector<std::string> copied =
            track ? expected : std::vector<std::string>{"Extra", "Style"};
        EXPECT_EQ(log.Take(), copied) << "copied";
    }
}

TEST(TrackingEvents, EveryPathToAnObjectIsAskedAndACancelLeavesOutOnlyThatPath) {
    for (Route route : {Route::Copy, Route::Stream}) {
        SCOPED_TRACE(RouteName(route));
        TrackingControl c;
        int styleEvents = 0;
        c.control.OnRecursionCheck([&](ObjectRef&, ObjectRef&, ObjectRef&, std::string property,
                                       bool& cancel, std::int16_t) {
            if (property != "Style") return;
            // Only the first layer's path to the style is cancelled; the second layer's walks it.
            if (++styleEvents == 1) cancel = true;
        });
        const auto source = MakeDiamond();
        const auto back = std::dynamic_pointer_cast<Drawing>(TakeThrough(route, c.control, source));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->layers[0]->style, nullptr);
        ASSERT_NE(back->layers[1]->style, nullptr);
        EXPECT_EQ(back->layers[1]->style, back->style);
        // Ground's, Roof's and the drawing's Style, once each way (written, then read).
        EXPECT_EQ(styleEvents, route == Route::Copy ? 3 : 6);
    }
}

// A handler that vetoes one place by its name, in the engine of the case (the other engines
// raise the event without it).
enum class VetoIn { Copy, Write, Read };

struct VetoCase {
    VetoIn engine;
    const char* place;  // CurrentObjectProperty of the vetoed place
};

std::string VetoCaseName(const VetoCase& c) {
    std::string name = c.engine == VetoIn::Copy    ? "Copy"
                       : c.engine == VetoIn::Write ? "Write"
                                                   : "Read";
    for (const char* p = c.place; *p != 0; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

void PrintTo(const VetoCase& c, std::ostream* os) {
    *os << VetoCaseName(c);
}

// Every vetoed place holds an object that another path has reached before it: the drawing's
// style, or its first layer.
std::shared_ptr<Drawing> MakeSharedPlaces() {
    auto drawing = std::make_shared<Drawing>();
    auto ground = MakeLayer("Ground", 1);
    drawing->layers = {ground, ground};
    drawing->items = SafeArray::FromVector(std::vector<Variant>{Variant(ObjectRef(ground))});
    drawing->extra = Variant(ObjectRef(ground->style));
    drawing->style = ground->style;
    return drawing;
}

class TrackingVeto : public ::testing::TestWithParam<VetoCase> {};

TEST_P(TrackingVeto, HoldsForAnObjectAlreadyVisitedByAnotherPath) {
    const VetoCase& vc = GetParam();
    const std::string_view place = vc.place;
    TrackingControl c;
    bool vetoing = false;
    int asked = 0;
    c.control.OnRecursionCheck(
        [&](ObjectRef&, ObjectRef&, ObjectRef&, std::string property, bool& cancel, std::int16_t) {
            if (std::string_view(property) != place) return;
            ++asked;
            if (vetoing) cancel = true;
        });
    const auto source = MakeSharedPlaces();
    std::shared_ptr<Drawing> back;
    if (vc.engine == VetoIn::Copy) {
        vetoing = true;
        back = std::dynamic_pointer_cast<Drawing>(c.control.Copy(source));
    } else {
        vetoing = vc.engine == VetoIn::Write;
        const ByteArray stream = c.control.StreamFromObject(source);
        vetoing = vc.engine == VetoIn::Read;
        back = std::dynamic_pointer_cast<Drawing>(c.control.ObjectFromStream(stream));
    }
    // Asked by each engine that met the place: a place the writer left out is not read.
    EXPECT_EQ(asked, vc.engine == VetoIn::Read ? 2 : 1);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->layers.size(), 2u);
    ASSERT_NE(back->layers[0], nullptr);
    ASSERT_NE(back->style, nullptr);
    EXPECT_EQ(back->layers[0]->style, back->style) << "the first path still holds the style";
    // The vetoed place is left out; the others hold the one object they held.
    EXPECT_EQ(back->layers[1] == nullptr, place == "Layers(1)");
    if (place != "Layers(1)") {
        EXPECT_EQ(back->layers[1], back->layers[0]);
    }
    ASSERT_EQ(back->items.size(), 1u);
    if (place == "Items(0)") {
        EXPECT_TRUE(back->items.GetAt(0).IsEmpty());
    } else {
        EXPECT_EQ(back->items.GetAt(0).Get<ObjectRef>(), back->layers[0]);
    }
    if (place == "Extra") {
        EXPECT_TRUE(back->extra.IsEmpty());
    } else {
        EXPECT_EQ(back->extra.Get<ObjectRef>(), back->style);
    }
}

std::vector<VetoCase> VetoCases() {
    std::vector<VetoCase> cases;
    for (VetoIn engine : {VetoIn::Copy, VetoIn::Write, VetoIn::Read})
        for (const char* place : {"Extra", "Layers(1)", "Items(0)"})
            cases.push_back({engine, place});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Places, TrackingVeto, ::testing::ValuesIn(VetoCases()),
                         [](const auto& info) { return VetoCaseName(info.param); });

TEST(TrackingLimits, AChainDeeperThanTheLimitStillEndsWithError28) {
    TrackingControl c;
    std::shared_ptr<Link> head;
    for (int k = 0; k < 25001; ++k) {
        auto link = std::make_shared<Link>();
        link->next = head;
        head = link;
    }
    for (Route route : {Route::Copy, Route::Stream}) {
        SCOPED_TRACE(RouteName(route));
        try {
            (void)TakeThrough(route, c.control, head);
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.Number(), 28);
        }
    }
    // Released link by link: the chain's own destructors would recurse 25,000 deep.
    while (head)
        head = std::dynamic_pointer_cast<Link>(std::exchange(head->next, nullptr));
}

TEST(TrackingStreams, AReferenceToAnUnknownNumberIsReportedAndLeftOut) {
    std::vector<std::uint8_t> reference;
    {
        bag::BagWriter writer(reference);
        writer.WriteLong(StreamDescriptorKey,
                         EncodeStreamDescriptor(std::nullopt, 1, StreamKindReference, false));
        writer.WriteLong(ReferenceKey, 7);
        writer.Finish();
    }
    std::vector<std::uint8_t> root;
    {
        bag::BagWriter writer(root);
        writer.WriteLong(StreamDescriptorKey,
                         EncodeStreamDescriptor(std::nullopt, 1, StreamKindObject, false));
        writer.WriteString(ObjectTypeKey, "Link");
        writer.WriteLong(ObjectIdKey, 1);
        writer.WriteLong("Value", 5);
        writer.WriteBytes("Next", reference);
        writer.WriteBytes("A", reference);
        writer.Finish();
    }
    ModelControl c;
    std::vector<ProblemRecord> records;
    c.control.OnProblem([&](const ProblemRecord& r) { records.push_back(r); });
    const auto back = std::dynamic_pointer_cast<Link>(c.control.ObjectFromStream(ByteArray(root)));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->value, 5);
    EXPECT_EQ(back->next, nullptr);
    EXPECT_EQ(back->a, nullptr);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].path, "Link.A");
    EXPECT_EQ(records[0].reason, "reference to object 7 that the read did not make");
}

TEST(TrackingStreams, TheSettingIsReadOnceWhenACallStarts) {
    TrackingControl c;
    // A handler that switches tracking off mid-walk changes nothing before the next call.
    c.control.OnRecursionCheck([&](ObjectRef&, ObjectRef&, ObjectRef&, std::string, bool&,
                                   std::int16_t) { c.control.TrackObjects(false); });
    const ByteArray stream = c.control.StreamFromObject(MakeDiamond());
    EXPECT_EQ(ObjectStreamsOf(stream, "Style"), 1u);
    EXPECT_FALSE(c.control.TrackObjects());
}

}  // namespace
}  // namespace replicor
