// StreamFromObject, the object writer and the array writer, checked by decoding the Streams they
// write with the bag reader.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>      // descriptors, bounds
#include <memory>       // objects
#include <optional>     // absent keys
#include <ostream>      // case names in test output
#include <span>         // documents
#include <string>       // keys
#include <string_view>  // keys
#include <utility>      // std::move
#include <vector>       // key lists, events

#include "bag/bag_reader.hpp"
#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/variant.hpp"
#include "support/test_server.hpp"

namespace {

using replicor::ArrayBound;
using replicor::ObjectRef;
using replicor::SafeArray;
using replicor::Variant;
using replicor::VarType;
using replicor::bag::BagReader;
namespace vt = replicor::vt;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testserver::Node;

// One decoded document of a Stream: its keys in written order and its values. The bytes must
// outlive it.
class Doc {
  public:
    // The reader holds only a view of `bytes`. A Doc made by Nested() views a slice of its
    // parent's buffer, so every Doc in a chain depends on the outermost Stream buffer staying
    // alive.
    explicit Doc(std::span<const std::uint8_t> bytes) : m_reader(bytes) {}

    // Collects the keys by position from 0 to Count()-1. The result is in the order the writer
    // emitted them, which is what the ElementsAre checks compare against.
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < m_reader.Count(); ++i)
            keys.emplace_back(m_reader.KeyAt(i));
        return keys;
    }
    std::size_t Count() const { return m_reader.Count(); }
    // Unlike the other lookups, this one does not throw on a missing key, so tests can branch on
    // whether an optional key such as @AE# exists.
    bool Has(std::string_view key) { return m_reader.Find(key).has_value(); }
    VarType TypeOf(std::string_view key) { return View(key).type; }
    // Decodes whatever type is stored under the key. A missing key throws through View() rather
    // than yielding an Empty Variant, so an absent key can never pass as an Empty value.
    Variant Value(std::string_view key) { return m_reader.Decode(View(key)); }
    // Reads a key that must hold a Long. A wrong type fails the test through the EXPECT but still
    // returns a value, so the caller's own comparison also runs.
    std::int32_t Long(std::string_view key) {
        const replicor::bag::ValueView view = View(key);
        EXPECT_EQ(view.type, vt::Long) << key;
        // -12345 is only the fallback when LongValue yields nothing. The test has normally already
        // failed on the type check by then.
        return m_reader.LongValue(view).value_or(-12345);
    }
    // Every decoded document in these tests starts with @SF#, whose Long value identifies what
    // kind of Stream it is.
    std::int32_t Descriptor() { return Long("@SF#"); }
    // The nested document stored as a byte array under `key`.
    Doc Nested(std::string_view key) {
        // Nested Streams are stored as byte arrays, so both an object-valued property and an array
        // element are reached through this method.
        const replicor::bag::ValueView view = View(key);
        EXPECT_EQ(view.type, vt::Byte | vt::Array) << key;
        auto bytes = m_reader.BytesView(view);
        // Throws rather than returning an empty Doc, so a wrong type stops the test instead of
        // producing a misleading empty key list.
        if (!bytes) throw std::runtime_error("no bytes under " + std::string(key));
        return Doc(*bytes);
    }

  private:
    // Single lookup point shared by every accessor except Has(). A missing key throws
    // runtime_error, which fails the current test with the key's name.
    replicor::bag::ValueView View(std::string_view key) {
        std::optional<replicor::bag::ValueView> view = m_reader.Find(key);
        if (!view) throw std::runtime_error("missing key " + std::string(key));
        return *view;
    }

    BagReader m_reader;
};

// One RecursionCheck as the host saw it.
struct Event {
    // The object the whole write started from. In every expected event below it is the Write()
    // argument.
    ObjectRef root;
    // The object whose property holds `current`. For announcements on the source's own properties
    // it equals root.
    ObjectRef parent;
    // The object whose property named `property` is being announced or reported.
    ObjectRef current;
    std::string property;
    // The value as the control passed it in. The SetUp handler records the event before it may set
    // cancel to true.
    bool cancel;
    // 0 in plain announcements and 601 in problem events, as the expectations below show.
    std::int16_t status;

    // Defaulted equality compares the ObjectRef members as pointers, so events match only when
    // they name the very same objects.
    friend bool operator==(const Event&, const Event&) = default;
    // Printed only so gmock can show mismatched events in failure messages.
    friend std::ostream& operator<<(std::ostream& os, const Event& e) {
        return os << "{root " << e.root.get() << ", parent " << e.parent.get() << ", current "
                  << e.current.get() << ", \"" << e.property << "\", cancel " << e.cancel
                  << ", status " << e.status << "}";
    }
};

class StreamWriteTest : public ::testing::Test {
  protected:
    // Every test starts with recursion allowed, announcing events on, and the OnSubobjectProblem
    // setting. Individual tests switch these off before writing.
    void SetUp() override {
        testserver::RegisterTestServers();
        control.ObjectServerName(testserver::ServerName);
        control.RecursionAllowed(true);
        control.RaiseRecursionCheckEvent(true);
        control.ProblemsNotification(replicor::OnSubobjectProblem);
        // The parameters are references, so the handler can set cancel through them. The copies
        // kept in Event hold shared references, which is why ownership tests clear `events` before
        // checking use_count.
        control.OnRecursionCheck([this](ObjectRef& root, ObjectRef& parent, ObjectRef& current,
                                        std::string property, bool& cancel, std::int16_t status) {
            events.push_back(Event{root, parent, current, property, cancel, status});
            // Cancelling a property by name lets a test drop exactly one object-valued property
            // from the walk.
            if (property == cancelProperty) cancel = true;
        });
    }

    // The ByteArray owns the bytes a Doc views, so tests keep it in a named local for as long as
    // any Doc made from it is used.
    replicor::ByteArray Write(const ObjectRef& source) { return control.StreamFromObject(source); }

    // The nested stream that a VariantHolder's Value property becomes.
    replicor::ByteArray WriteValue(Variant value) {
        // A VariantHolder's Value property is a Variant. Assigning any value here makes it written
        // as the property "Value", which the array tests then reach with Nested("Value").
        auto holder = std::make_shared<testserver::VariantHolder>();
        holder->value = std::move(value);
        return Write(holder);
    }

    replicor::Replicor control;
    std::vector<Event> events;
    std::string cancelProperty;
};

// Returns the number of the replicor::Error the call throws, or 0 when it returns normally.
// Exceptions of other types are not caught and fail the test.
std::int32_t ErrorNumberOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const replicor::Error& e) {
        return e.Number();
    }
    return 0;
}

// With the default lower bound 0, LongArray({5, 6, 7}) has element keys "0", "1", "2". With lower
// bound -1 they become "-1", "0", "1".
SafeArray LongArray(std::vector<std::int32_t> values, std::int32_t lower = 0) {
    return SafeArray::FromVector(std::move(values), lower);
}

// --- The envelope of object streams.

TEST_F(StreamWriteTest, NothingSourceIsTheSingleDescriptor529WithoutEvent) {
    // A null source gives a Stream holding only the descriptor key. No object is walked, so the
    // handler is never called.
    const replicor::ByteArray stream = Write(nullptr);
    Doc doc(stream);
    EXPECT_THAT(doc.Keys(), ElementsAre("@SF#"));
    EXPECT_EQ(doc.Descriptor(), 529);
    EXPECT_TRUE(events.empty());
}

TEST_F(StreamWriteTest, ObjectWithoutReadablePropertiesHasOnlyTheEnvelope) {
    // Both classes produce the same envelope: the descriptor 17 of an object Stream and @OT#
    // holding the class name, with no property keys after them.
    for (const ObjectRef& source : {ObjectRef(std::make_shared<testserver::Bare>()),
                                    ObjectRef(std::make_shared<testserver::NoReadable>())}) {
        const replicor::ByteArray stream = Write(source);
        Doc doc(stream);
        EXPECT_THAT(doc.Keys(), ElementsAre("@SF#", "@OT#"));
        EXPECT_EQ(doc.Descriptor(), 17);
        EXPECT_EQ(doc.Value("@OT#"), Variant(source->ClassName()));
    }
    EXPECT_TRUE(events.empty());
}

TEST_F(StreamWriteTest, ScalarPropertiesKeepTheirOwnTypesInDeclarationOrder) {
    auto source = std::make_shared<testserver::Scalars>();
    source->integerValue = -7;
    source->longValue = 123456789;
    source->singleValue = 1.5f;
    source->doubleValue = -2.25;
    // FromScaled takes the already scaled integer, so the value round-trips exactly and is
    // compared as a Currency, not as a float.
    source->currencyValue = replicor::Currency::FromScaled(12345678);
    source->dateValue = replicor::Date{36526.5};
    // The four-byte string holds an embedded NUL and a high byte, so this checks that the writer
    // stores the string by length and byte for byte.
    source->stringValue = std::string("a\0b\xff", 4);
    source->booleanValue = true;
    source->byteValue = 200;
    source->errorValue = replicor::ErrorValue{1234};
    const replicor::ByteArray stream = Write(source);
    Doc doc(stream);
    // DecimalValue appears in the key list although the test never sets it, so an unset Decimal
    // property is still written.
    EXPECT_THAT(doc.Keys(), ElementsAre("@SF#", "@OT#", "IntegerValue", "LongValue", "SingleValue",
                                        "DoubleValue", "CurrencyValue", "DateValue", "StringValue",
                                        "BooleanValue", "DecimalValue", "ByteValue", "ErrorValue"));
    EXPECT_EQ(doc.Value("@OT#"), Variant("Scalars"));
    EXPECT_EQ(doc.Value("IntegerValue"), Variant(std::int16_t{-7}));
    EXPECT_EQ(doc.Value("LongValue"), Variant(std::int32_t{123456789}));
    EXPECT_EQ(doc.Value("SingleValue"), Variant(1.5f));
    EXPECT_EQ(doc.Value("DoubleValue"), Variant(-2.25));
    EXPECT_EQ(doc.Value("CurrencyValue"), Variant(replicor::Currency::FromScaled(12345678)));
    EXPECT_EQ(doc.Value("DateValue"), Variant(replicor::Date{36526.5}));
    EXPECT_EQ(doc.Value("StringValue"), Variant(std::string("a\0b\xff", 4)));
    EXPECT_EQ(doc.Value("BooleanValue"), Variant(true));
    // Only the stored type is checked for the Decimal property; its value is not compared.
    EXPECT_EQ(doc.TypeOf("DecimalValue"), vt::Decimal);
    EXPECT_EQ(doc.Value("ByteValue"), Variant(std::uint8_t{200}));
    EXPECT_EQ(doc.Value("ErrorValue"), Variant(replicor::ErrorValue{1234}));
}

// Write-only, _Default, getters that fail or need an argument are absent; read-only ones are
// written, and a failing getter never leaves another property's value under its name.
TEST_F(StreamWriteTest, MemberFilterAndFailingGetters) {
    auto source = std::make_shared<testserver::Specials>();
    source->normal = 41;
    source->writeOnlyValue = 5;
    source->defaultValue = "default";
    const replicor::ByteArray stream = Write(source);
    Doc doc(stream);
    // Write-only, _Default and failing getters produce no key, so Normal is followed directly by
    // the read-only properties.
    EXPECT_THAT(doc.Keys(),
                ElementsAre("@SF#", "@OT#", "Normal", "ReadOnlyValue", "ReadOnlyObject"));
    EXPECT_EQ(doc.Value("Normal"), Variant(std::int32_t{41}));
    EXPECT_EQ(doc.Value("ReadOnlyValue"), Variant(std::int32_t{7}));
    // ReadOnlyObject yields no object, so its nested Stream is the same single-descriptor 529
    // Stream a null source gives.
    Doc nothing = doc.Nested("ReadOnlyObject");
    EXPECT_THAT(nothing.Keys(), ElementsAre("@SF#"));
    EXPECT_EQ(nothing.Descriptor(), 529);
}

// --- Object-valued properties and RecursionCheck.

TEST_F(StreamWriteTest, NothingPropertyIsANested529StreamAnnouncedFirst) {
    auto source = std::make_shared<Node>();
    source->value = 3;
    const replicor::ByteArray stream = Write(source);
    Doc doc(stream);
    // Next is null, yet it is still written and still announced. A null object property is not
    // skipped.
    EXPECT_THAT(doc.Keys(), ElementsAre("@SF#", "@OT#", "Value", "Next"));
    Doc next = doc.Nested("Next");
    EXPECT_THAT(next.Keys(), ElementsAre("@SF#"));
    EXPECT_EQ(next.Descriptor(), 529);
    // A single announcement for the source's Next, with the source as root, parent and current.
    // Value is an integer, so it raises no event.
    EXPECT_THAT(events, ElementsAre(Event{source, source, source, "Next", false, 0}));
}

TEST_F(StreamWriteTest, SubobjectIsANestedObjectStream) {
    // MakeChain(2) gives a Node with Value 1 whose Next is a Node with Value 2 and a null Next, as
    // the checks below confirm.
    auto source = testserver::MakeChain(2);
    const replicor::ByteArray stream = Write(source);
    Doc doc(stream);
    Doc second = doc.Nested("Next");
    EXPECT_THAT(second.Keys(), ElementsAre("@SF#", "@OT#", "Value", "Next"));
    EXPECT_EQ(second.Descriptor(), 17);
    EXPECT_EQ(second.Value("@OT#"), Variant("Node"));
    EXPECT_EQ(second.Value("Value"), Variant(std::int32_t{2}));
    EXPECT_EQ(second.Nested("Next").Descriptor(), 529);
    const ObjectRef node2 = source->next;
    // The second announcement concerns node2's Next: root and parent stay the source, which holds
    // node2, and current is node2.
    EXPECT_THAT(events, ElementsAre(Event{source, source, source, "Next", false, 0},
                                    Event{source, source, node2, "Next", false, 0}));
}

TEST_F(StreamWriteTest, RecursionNotAllowedLeavesObjectPropertiesOutWithoutEvents) {
    control.RecursionAllowed(false);
    auto source = std::make_shared<testserver::Composite>();
    source->values = LongArray({1, 2});
    source->child = testserver::MakeChain(1);
    source->tag = Variant(ObjectRef(std::make_shared<testserver::Bare>()));
    const replicor::ByteArray stream = Write(source);
    Doc doc(stream);
    // With recursion not allowed, the object-valued Child, Other and Tag disappear entirely, while
    // the array property Values is still written.
    EXPECT_THAT(doc.Keys(), ElementsAre("@SF#", "@OT#", "Id", "Name", "Values"));
    // Values is one-dimensional, so this is the allocated one-dimensional Long descriptor: 1 + 32
    // + 65536 + 3 * 16777216 = 50397217.
    EXPECT_EQ(doc.Nested("Values").Descriptor(), 50397217);
    EXPECT_TRUE(events.empty());
}

TEST_F(StreamWriteTest, CancelLeavesThePropertyOutAndTheWalkGoesOn) {
    cancelProperty = "Child";
    auto source = std::make_shared<testserver::Composite>();
    source->child = testserver::MakeChain(1);
    source->tag = Variant(std::int32_t{9});
    const replicor::ByteArray stream = Write(source);
    Doc doc(stream);
    // Only Child is missing. Other is still announced and written, and Tag holds a number, so it
    // raises no event and keeps its value.
    EXPECT_THAT(doc.Keys(), ElementsAre("@SF#", "@OT#", "Id", "Name", "Values", "Other", "Tag"));
    EXPECT_EQ(doc.Nested("Other").Descriptor(), 529);
    EXPECT_EQ(doc.Value("Tag"), Variant(std::int32_t{9}));
    // The cancelled Child is still recorded, because the SetUp handler records the event before
    // setting cancel.
    EXPECT_THAT(events, ElementsAre(Event{source, source, source, "Child", false, 0},
                                    Event{source, source, source, "Other", false, 0}));
}

// Settings are read when they are needed, so a handler's change holds from the next step on.
TEST_F(StreamWriteTest, SettingChangedByAHandlerHoldsFromTheNextStep) {
    // The SetUp handler still records events alongside this one, so OnRecursionCheck adds a
    // handler rather than replacing the existing one.
    control.OnRecursionCheck(
        [&](ObjectRef&, ObjectRef&, ObjectRef&, const std::string& property, bool&, std::int16_t) {
            if (std::string_view(property) == "Child") control.RecursionAllowed(false);
        });
    auto source = std::make_shared<testserver::Composite>();
    source->child = testserver::MakeChain(2);
    const replicor::ByteArray stream = Write(source);
    Doc doc(stream);
    // Child was announced before recursion was switched off, so it is still written. Inside it,
    // the Node's Next is an object and is now left out, and no further event follows.
    EXPECT_THAT(doc.Keys(), ElementsAre("@SF#", "@OT#", "Id", "Name", "Values", "Child", "Tag"));
    EXPECT_THAT(doc.Nested("Child").Keys(), ElementsAre("@SF#", "@OT#", "Value"));
    EXPECT_EQ(events.size(), 1u);
}

// A handler's error does not reach the host and does not stop the walk.
TEST_F(StreamWriteTest, HandlerThatRaisesIsPassedOver) {
    // The SetUp handler keeps recording, so both Next announcements of the two-Node chain are
    // counted even though this handler throws each time.
    control.OnRecursionCheck([](ObjectRef&, ObjectRef&, ObjectRef&, std::string, bool&,
                                std::int16_t) { throw replicor::Error(5); });
    auto source = testserver::MakeChain(2);
    const replicor::ByteArray stream = Write(source);
    // The full depth is written: root, Node 2 and then the 529 Stream of the null Next.
    EXPECT_EQ(Doc(stream).Nested("Next").Nested("Next").Descriptor(), 529);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(StreamWriteTest, AnnouncingEventFollowsItsSetting) {
    control.RaiseRecursionCheckEvent(false);
    const replicor::ByteArray stream = Write(testserver::MakeChain(3));
    // All three Nodes and the terminal null Next are written even though no event is raised.
    EXPECT_EQ(Doc(stream).Nested("Next").Nested("Next").Nested("Next").Descriptor(), 529);
    EXPECT_TRUE(events.empty());
}

// A Variant property takes the path of what it holds.
TEST_F(StreamWriteTest, VariantPropertyTakesThePathOfItsValue) {
    auto holder = std::make_shared<testserver::VariantHolder>();
    // Value holds an object, so it is written as a nested object Stream and announced. Second
    // holds an array, so it is written as an array Stream without an event.
    holder->value = Variant(ObjectRef(std::make_shared<testserver::Bare>()));
    holder->second = Variant(LongArray({4}));
    const replicor::ByteArray stream = Write(holder);
    Doc doc(stream);
    Doc object = doc.Nested("Value");
    EXPECT_EQ(object.Descriptor(), 17);
    EXPECT_EQ(object.Value("@OT#"), Variant("Bare"));
    EXPECT_EQ(doc.Nested("Second").Descriptor(), 50397217);
    EXPECT_THAT(events, ElementsAre(Event{holder, holder, holder, "Value", false, 0}));

    // Empty and Null are stored as plain values that keep their own types. Second, set to a null
    // object, becomes a nested 529 Stream and is the only property announced.
    for (const Variant& plain : {Variant(), Variant(replicor::Null)}) {
        holder->value = plain;
        holder->second = Variant(nullptr);
        events.clear();
        const replicor::ByteArray again = Write(holder);
        Doc plainDoc(again);
        EXPECT_EQ(plainDoc.Value("Value"), plain);
        EXPECT_EQ(plainDoc.TypeOf("Value"), plain.Type());
        EXPECT_EQ(plainDoc.Nested("Second").Descriptor(), 529);
        EXPECT_THAT(events, ElementsAre(Event{holder, holder, holder, "Second", false, 0}));
    }
}

// --- Objects whose class the server cannot make.

TEST_F(StreamWriteTest, UnavailableSubobjectWithSourceObjectOnlyIsLeftOutSilently) {
    // SourceObjectOnly with events off drops the unavailable Other without an event and without an
    // error, and the write succeeds.
    control.ProblemsNotification(replicor::SourceObjectOnly);
    control.RaiseRecursionCheckEvent(false);
    auto source = std::make_shared<testserver::Composite>();
    source->other = std::make_shared<testserver::Foreign>();
    const replicor::ByteArray stream = Write(source);
    Doc doc(stream);
    EXPECT_THAT(doc.Keys(), ElementsAre("@SF#", "@OT#", "Id", "Name", "Values", "Child", "Tag"));
    EXPECT_TRUE(events.empty());
}

struct ProblemCase {
    const char* name;
    // 0 puts the foreign object directly on the source's Other property instead of at the end of a
    // chain.
    int depth;      // how many Nodes lie between the source and the foreign object
    bool announce;  // RaiseRecursionCheckEvent
};

void PrintTo(const ProblemCase& c, std::ostream* os) {
    *os << c.name;
}

class ProblemTest : public StreamWriteTest, public ::testing::WithParamInterface<ProblemCase> {};

// source -> Node 1 -> ... -> Node depth -> Foreign: every announcing event, then the problem
// event of the last Node's run, then error 601 once the walk has run to the end.
TEST_P(ProblemTest, ProblemBelowTheSourceIsAnnouncedAndEndsIn601) {
    const ProblemCase& c = GetParam();
    control.RaiseRecursionCheckEvent(c.announce);
    auto source = std::make_shared<testserver::Composite>();
    std::vector<ObjectRef> nodes;
    // The loop collects the chain's Nodes in order. The last Node's null Next is then replaced by
    // the foreign object.
    if (c.depth > 0) {
        source->child = testserver::MakeChain(c.depth);
        for (ObjectRef n = source->child; n; n = static_cast<Node&>(*n).next)
            nodes.push_back(n);
        static_cast<Node&>(*nodes.back()).next = std::make_shared<testserver::Foreign>();
    } else {
        source->other = std::make_shared<testserver::Foreign>();
    }
    source->tag = Variant(ObjectRef(std::make_shared<testserver::Bare>()));

    // The error only comes after the whole walk, because the expected events below include
    // announcements made after the problem.
    EXPECT_EQ(ErrorNumberOf([&] { Write(source); }), 601);

    std::vector<Event> expected;
    const ObjectRef root = source;
    // With depth 0, Child is null and still announced, and the problem is reported on the source's
    // own Other property.
    if (c.depth == 0) {
        if (c.announce) expected.push_back({root, root, root, "Child", false, 0});
        if (c.announce) expected.push_back({root, root, root, "Other", false, 0});
        expected.push_back({root, root, root, "Other", true, 601});
    } else {
        if (c.announce) expected.push_back({root, root, root, "Child", false, 0});
        ObjectRef parent = root;
        // parent advances only while another Node follows, so after the loop it is the holder of
        // the last Node. For depth 2 this gives Next{root, root, n0}, Next{root, n0, n1}, then the
        // problem {root, n0, n1, Next, true, 601}.
        for (int i = 0; i < c.depth; ++i) {
            if (c.announce) expected.push_back({root, parent, nodes[i], "Next", false, 0});
            if (i + 1 < c.depth) parent = nodes[i];
        }
        // The problem event is recorded whether or not announcing is on. It has cancel true and
        // status 601.
        expected.push_back({root, parent, nodes.back(), "Next", true, 601});
        if (c.announce) expected.push_back({root, root, root, "Other", false, 0});
    }
    // The walk goes on after the problem: Tag is still announced.
    if (c.announce) expected.push_back({root, root, root, "Tag", false, 0});
    EXPECT_THAT(events, ElementsAreArray(expected));
    events.clear();
    expected.clear();
    // Once the recorded events are gone, only `source` and `root` hold the Composite, so a count
    // of 2 shows the failed write released its reference.
    EXPECT_EQ(root.use_count(), 2) << "the control kept its root reference";
}

INSTANTIATE_TEST_SUITE_P(Depths, ProblemTest,
                         ::testing::Values(ProblemCase{"OnSourceProperty", 0, true},
                                           ProblemCase{"OnSourcePropertyUnannounced", 0, false},
                                           ProblemCase{"OneLevelDown", 1, true},
                                           ProblemCase{"TwoLevelsDown", 2, true},
                                           ProblemCase{"TwoLevelsDownUnannounced", 2, false},
                                           ProblemCase{"FiveLevelsDown", 5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The event of the example in the documentation of the format: a problem two levels down
// names the source as RootObject and ParentObject and the subobject as CurrentObject.
TEST_F(StreamWriteTest, ProblemTwoLevelsDownNamesTheSubobjectAndItsProperty) {
    control.RaiseRecursionCheckEvent(false);
    auto source = std::make_shared<testserver::Composite>();
    source->child = std::make_shared<Node>();
    source->child->next = std::make_shared<testserver::Foreign>();
    EXPECT_EQ(ErrorNumberOf([&] { Write(source); }), 601);
    const ObjectRef root = source;
    const ObjectRef child = source->child;
    EXPECT_THAT(events, ElementsAre(Event{root, root, child, "Next", true, 601}));
}

TEST_F(StreamWriteTest, ProblemDownBelowWithSourceObjectOnlyStillGivesTheStream) {
    control.ProblemsNotification(replicor::SourceObjectOnly);
    auto source = std::make_shared<testserver::Composite>();
    source->child = std::make_shared<Node>();
    source->child->value = 8;
    source->child->next = std::make_shared<testserver::Foreign>();
    const replicor::ByteArray stream = Write(source);
    Doc doc(stream);
    Doc child = doc.Nested("Child");
    EXPECT_THAT(child.Keys(), ElementsAre("@SF#", "@OT#", "Value"));
    for (const Event& e : events)
        EXPECT_EQ(e.status, 0);
}

struct RootCase {
    const char* name;
    std::function<ObjectRef()> make;
};

void PrintTo(const RootCase& c, std::ostream* os) {
    *os << c.name;
}

class RootProblemTest : public StreamWriteTest, public ::testing::WithParamInterface<RootCase> {};

// A source the server cannot make: one problem event with the root everywhere, whatever the
// settings say, then 601; the control does not keep the source.
TEST_P(RootProblemTest, SourceOfAnUnavailableClassRaises601AfterOneEvent) {
    // Both settings would silence problems on subobjects. The expected event shows a problem with
    // the source itself is still reported.
    control.RaiseRecursionCheckEvent(false);
    control.ProblemsNotification(replicor::SourceObjectOnly);
    const ObjectRef source = GetParam().make();
    EXPECT_EQ(ErrorNumberOf([&] { Write(source); }), 601);
    // The property name is empty because the problem concerns the source itself, not one of its
    // properties.
    EXPECT_THAT(events, ElementsAre(Event{source, source, source, "", true, 601}));
    events.clear();
    // After the events are cleared, `source` is the only holder left.
    EXPECT_EQ(source.use_count(), 1) << "the control kept its root reference";
}

INSTANTIATE_TEST_SUITE_P(
    Classes, RootProblemTest,
    ::testing::Values(
        RootCase{"OtherServer", [] { return ObjectRef(std::make_shared<testserver::Foreign>()); }},
        RootCase{"Unregistered",
                 [] { return ObjectRef(std::make_shared<testserver::Unregistered>()); }},
        RootCase{"NotCreatable",
                 [] { return ObjectRef(std::make_shared<testserver::Uncreatable>(1)); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamWriteTest, EmptyServerNameIs600BeforeAnythingElse) {
    // A blank name and a whitespace-only name both give 600, for a null source as well as for a
    // foreign one, and no handler is called.
    for (const char* name : {"", "   "}) {
        control.ObjectServerName(name);
        EXPECT_EQ(ErrorNumberOf([&] { Write(nullptr); }), 600);
        EXPECT_EQ(ErrorNumberOf([&] { Write(std::make_shared<testserver::Foreign>()); }), 600);
    }
    EXPECT_TRUE(events.empty());
}

// --- Depth.

TEST_F(StreamWriteTest, ChainTenThousandDeepIsWrittenCompletely) {
    control.RaiseRecursionCheckEvent(false);
    // 10000 levels of nested Streams. The decoding loop below walks them one Doc per level.
    constexpr int Length = 10000;
    auto source = testserver::MakeChain(Length);
    const replicor::ByteArray stream = Write(source);
    std::vector<Doc> docs;
    docs.reserve(Length + 1);
    docs.emplace_back(stream);
    for (int i = 1; i <= Length; ++i) {
        // ASSERT stops at the first wrong level, so a broken chain reports once instead of
        // thousands of times. MakeChain numbers its Nodes from 1.
        ASSERT_EQ(docs.back().Value("Value"), Variant(std::int32_t{i}));
        docs.push_back(docs.back().Nested("Next"));
    }
    EXPECT_EQ(docs.back().Descriptor(), 529);
}

TEST_F(StreamWriteTest, SmallStreamAfterABigOneHoldsNoMoreThanItNeeds) {
    control.RaiseRecursionCheckEvent(false);
    const replicor::ByteArray big = Write(testserver::MakeChain(5000));
    const replicor::ByteArray small = Write(testserver::MakeChain(2));
    const replicor::ByteArray again = Write(testserver::MakeChain(2));
    EXPECT_EQ(small, again);
    // The small Stream's buffer capacity must stay below a quarter of the big Stream's size, so a
    // buffer enlarged by an earlier large write is not handed on. Repeating each write must give
    // identical bytes.
    EXPECT_LT(small.Bytes().capacity(), big.size() / 4);
    const replicor::ByteArray bigAgain = Write(testserver::MakeChain(5000));
    EXPECT_EQ(bigAgain, big);
}

TEST_F(StreamWriteTest, UncancelledCycleEndsWithError28AndNoResult) {
    control.RaiseRecursionCheckEvent(false);
    auto node = std::make_shared<Node>();
    // A Node that is its own Next. Without a cancel, the walk never reaches a null.
    node->next = node;
    EXPECT_EQ(ErrorNumberOf([&] { Write(node); }), 28);
    // The remaining references are `node` and its own Next, so the control kept none after error
    // 28.
    EXPECT_EQ(node.use_count(), 2) << "the control kept its root reference";
    // Clearing the self-reference breaks the cycle so the Node can be freed. Afterwards the same
    // Node writes normally with a 529 Next.
    node->next.reset();
    // The control works normally afterwards.
    EXPECT_EQ(Doc(Write(node)).Nested("Next").Descriptor(), 529);
}

TEST_F(StreamWriteTest, CycleCancelledByTheHostEnds) {
    auto node = std::make_shared<Node>();
    node->next = node;
    int announced = 0;
    // The SetUp handler records as well. The fourth announcement, made at the third nested level,
    // is cancelled, so that level is written without Next.
    control.OnRecursionCheck([&](ObjectRef&, ObjectRef&, ObjectRef&, std::string, bool& cancel,
                                 std::int16_t) { cancel = ++announced > 3; });
    const replicor::ByteArray stream = Write(node);
    Doc third = Doc(stream).Nested("Next").Nested("Next").Nested("Next");
    EXPECT_THAT(third.Keys(), ElementsAre("@SF#", "@OT#", "Value"));
    // Breaks the self-reference so the Node is freed when the test ends.
    node->next.reset();
}

// --- Array streams.

struct ArrayCase {
    const char* name;
    std::function<Variant()> make;
    // The expected @SF# value. It is checked only when `keys` is not empty.
    std::int32_t descriptor;
    // The expected keys of the array Stream. Empty means the array Stream holds no keys at all.
    std::vector<std::string> keys;
    // Expected @AE# keys: indices joined with dots, with the first dimension varying slowest.
    std::vector<std::string> elementKeys;
};

void PrintTo(const ArrayCase& c, std::ostream* os) {
    *os << c.name;
}

class ArrayStreamTest : public StreamWriteTest, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(ArrayStreamTest, DescriptorBoundsKeysAndElementKeys) {
    const ArrayCase& c = GetParam();
    const replicor::ByteArray stream = WriteValue(c.make());
    Doc array = Doc(stream).Nested("Value");
    EXPECT_THAT(array.Keys(), ElementsAreArray(c.keys));
    // An empty key list has no descriptor to compare, so the test ends after the key check.
    if (c.keys.empty()) return;
    EXPECT_EQ(array.Descriptor(), c.descriptor);
    // An unallocated array has no @AE# key, so only the descriptor is checked.
    if (!array.Has("@AE#")) return;
    EXPECT_THAT(array.Nested("@AE#").Keys(), ElementsAreArray(c.elementKeys));
}

// Each ArrayBound is {lower bound, element count}. BoundsKeysHoldTheBounds shows that {-3, 2}
// becomes D1 = -3 and G1 = -2.
SafeArray Dimensioned(VarType type, std::initializer_list<ArrayBound> bounds) {
    return SafeArray(type, bounds);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ArrayStreamTest,
    ::testing::Values(
        ArrayCase{"LongOneDimension",
                  [] {
                      return Variant(LongArray({5, 6, 7}));
                  },
                  50397217,
                  {"@SF#", "D1", "G1", "@AE#"},
                  {"0", "1", "2"}},
        ArrayCase{"VariantOneDimension",
                  [] {
                      // Lower bound 1 with two elements gives the element keys "1" and "2". The
                      // Variant element type puts 12 in the top byte: 65569 + 12 * 16777216 =
                      // 201392161.
                      return Variant(Dimensioned(vt::Variant, {{1, 2}}));
                  },
                  201392161,
                  {"@SF#", "D1", "G1", "@AE#"},
                  {"1", "2"}},
        ArrayCase{"VariantTwoDimensions",
                  [] {
                      return Variant(Dimensioned(vt::Variant, {{0, 2}, {0, 3}}));
                  },
                  201457697,
                  {"@SF#", "D1", "G1", "D2", "G2", "@AE#"},
                  {"0.0", "0.1", "0.2", "1.0", "1.1", "1.2"}},
        ArrayCase{"ByteOneDimension",
                  [] {
                      return Variant(SafeArray::FromVector<std::uint8_t>({1, 2}));
                  },
                  285278241,
                  {"@SF#", "D1", "G1", "@AE#"},
                  {"0", "1"}},
        ArrayCase{"NegativeBounds",
                  [] {
                      return Variant(LongArray({1, 2, 3}, -1));
                  },
                  50397217,
                  {"@SF#", "D1", "G1", "@AE#"},
                  {"-1", "0", "1"}},
        ArrayCase{"IndexWidthChanges",
                  [] {
                      // The second dimension runs from 8 to 11, so the element keys grow from
                      // "-1.9" to "-1.10". The descriptor formula uses 2 dimensions and the
                      // Integer element type 2.
                      return Variant(Dimensioned(vt::Integer, {{-1, 2}, {8, 4}}));
                  },
                  1 + 32 + 2 * 65536 + 2 * 16777216,
                  {"@SF#", "D1", "G1", "D2", "G2", "@AE#"},
                  {"-1.8", "-1.9", "-1.10", "-1.11", "0.8", "0.9", "0.10", "0.11"}},
        ArrayCase{
            "FiveDimensions",
            [] {
                // The four single-element dimensions each add one fixed index, and only the last,
                // {5, 2}, varies, giving exactly two keys.
                return Variant(Dimensioned(vt::Double, {{1, 1}, {2, 1}, {3, 1}, {-4, 1}, {5, 2}}));
            },
            1 + 32 + 5 * 65536 + 5 * 16777216,
            {"@SF#", "D1", "G1", "D2", "G2", "D3", "G3", "D4", "G4", "D5", "G5", "@AE#"},
            {"1.2.3.-4.5", "1.2.3.-4.6"}},
        ArrayCase{"NoElements",
                  [] { return Variant(LongArray({})); },
                  50397217,
                  {"@SF#", "D1", "G1", "@AE#"},
                  {}},
        ArrayCase{"UnallocatedString",
                  [] { return Variant(SafeArray(vt::String)); },
                  134218273,
                  {"@SF#"},
                  {}},
        ArrayCase{"SixDimensions",
                  [] {
                      // A six-dimensional array leaves Value as a nested Stream with no keys at
                      // all.
                      return Variant(
                          Dimensioned(vt::Long, {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}));
                  },
                  0,
                  {},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamWriteTest, BoundsKeysHoldTheBounds) {
    const replicor::ByteArray stream =
        WriteValue(Variant(Dimensioned(vt::Variant, {{-3, 2}, {7, 0}})));
    Doc array = Doc(stream).Nested("Value");
    EXPECT_EQ(array.Long("D1"), -3);
    EXPECT_EQ(array.Long("G1"), -2);
    EXPECT_EQ(array.Long("D2"), 7);
    EXPECT_EQ(array.Long("G2"), 6);
    // A dimension with no elements leaves @AE# present but empty.
    EXPECT_EQ(array.Nested("@AE#").Count(), 0u);
}

// Every typed array property of a fresh Arrays object is unallocated: 545 plus its element
// type in the top byte.
TEST_F(StreamWriteTest, UnallocatedArraysCarryTheirElementType) {
    const replicor::ByteArray stream = Write(std::make_shared<testserver::Arrays>());
    Doc doc(stream);
    // Each value is 545 plus the element type times 16777216. For example, Longs gives 545 + 3 *
    // 16777216 = 50332193, while an allocated one-dimensional Long array carries 65536 instead of
    // 512.
    const std::vector<std::pair<const char*, std::int32_t>> expected = {
        {"Integers", 33554977},  {"Longs", 50332193},       {"Singles", 67109409},
        {"Doubles", 83886625},   {"Currencies", 100663841}, {"Dates", 117441057},
        {"Strings", 134218273},  {"Objects", 150995489},    {"Errors", 167772705},
        {"Booleans", 184549921}, {"Variants", 201327137},   {"Decimals", 234881569},
        {"Bytes", 285213217}};
    for (const auto& [key, descriptor] : expected) {
        Doc array = doc.Nested(key);
        EXPECT_THAT(array.Keys(), ElementsAre("@SF#")) << key;
        EXPECT_EQ(array.Descriptor(), descriptor) << key;
    }
    Doc list = doc.Nested("LongList");
    // LongList is already allocated on a fresh object: it has the one-dimensional Long descriptor,
    // and G1 is -1.
    EXPECT_EQ(list.Descriptor(), 50397217);
    EXPECT_EQ(list.Long("G1"), -1);
}

TEST_F(StreamWriteTest, ByteArrayPropertyIsAnArrayStreamOfByteElements) {
    auto source = std::make_shared<testserver::Arrays>();
    // The lower bound is 1, so the keys start at "1". Bytes are written as elements of their own
    // type, not as the raw byte array that nested Streams use.
    source->bytes = SafeArray::FromVector<std::uint8_t>({0, 255, 7}, 1);
    const replicor::ByteArray stream = Write(source);
    Doc array = Doc(stream).Nested("Bytes");
    EXPECT_EQ(array.Descriptor(), 285278241);
    Doc elements = array.Nested("@AE#");
    EXPECT_THAT(elements.Keys(), ElementsAre("1", "2", "3"));
    EXPECT_EQ(elements.Value("1"), Variant(std::uint8_t{0}));
    EXPECT_EQ(elements.Value("2"), Variant(std::uint8_t{255}));
    EXPECT_EQ(elements.Value("3"), Variant(std::uint8_t{7}));
}

// Each element keeps its own type; an object element is its own nested object Stream.
TEST_F(StreamWriteTest, TypedElementsKeepTheirTypes) {
    auto source = std::make_shared<testserver::Arrays>();
    source->strings = SafeArray::FromVector<std::string>({"x", "", "zz"});
    source->booleans = SafeArray::FromVector<replicor::VariantBool>(
        {replicor::VariantBool::True, replicor::VariantBool::False});
    source->doubles = SafeArray::FromVector<double>({0.5});
    // The null element is still written, as a 529 Stream, and keeps its position as key "1".
    source->objects =
        SafeArray::FromVector<ObjectRef>({std::make_shared<testserver::Bare>(), nullptr});
    const replicor::ByteArray stream = Write(source);
    Doc doc(stream);
    Doc strings = doc.Nested("Strings").Nested("@AE#");
    EXPECT_EQ(strings.Value("0"), Variant("x"));
    EXPECT_EQ(strings.Value("1"), Variant(""));
    EXPECT_EQ(strings.Value("2"), Variant("zz"));
    Doc booleans = doc.Nested("Booleans").Nested("@AE#");
    EXPECT_EQ(booleans.Value("0"), Variant(true));
    EXPECT_EQ(booleans.Value("1"), Variant(false));
    EXPECT_EQ(doc.Nested("Doubles").Nested("@AE#").Value("0"), Variant(0.5));
    Doc objects = doc.Nested("Objects");
    // A one-dimensional Object array: 1 + 32 + 65536 + 9 * 16777216, which matches the Objects
    // element type 9 from the unallocated table.
    EXPECT_EQ(objects.Descriptor(), 1 + 32 + 65536 + 9 * 16777216);
    ASSERT_EQ(objects.Nested("@AE#").Count(), 2u);
    EXPECT_EQ(objects.Nested("@AE#").Nested("0").Descriptor(), 17);
    EXPECT_EQ(objects.Nested("@AE#").Nested("1").Descriptor(), 529);
}

TEST_F(StreamWriteTest, VariantElementsKeepTheirTypesAndNestArrays) {
    // `inner` goes in as element 5 and itself holds a Long array as element 0, giving three array
    // levels in one Stream.
    SafeArray inner = Dimensioned(vt::Variant, {{0, 2}});
    inner.Set({0}, Variant(LongArray({42})));
    inner.Set({1}, Variant("in"));
    SafeArray outer = Dimensioned(vt::Variant, {{0, 7}});
    outer.Set({0}, Variant(std::int16_t{5}));
    outer.Set({1}, Variant(replicor::Null));
    outer.Set({2}, Variant());
    outer.Set({3}, Variant(replicor::Currency::FromScaled(-5)));
    outer.Set({4}, Variant(ObjectRef(std::make_shared<testserver::Bare>())));
    outer.Set({5}, Variant(std::move(inner)));
    // An unallocated Date array. As an element it gets 1 + 32 + 512 + 7 * 16777216, the same value
    // as the Dates property in the unallocated table.
    outer.Set({6}, Variant(SafeArray(vt::Date)));
    const replicor::ByteArray stream = WriteValue(Variant(std::move(outer)));
    Doc elements = Doc(stream).Nested("Value").Nested("@AE#");
    EXPECT_THAT(elements.Keys(), ElementsAre("0", "1", "2", "3", "4", "5", "6"));
    EXPECT_EQ(elements.Nested("4").Descriptor(), 17) << "an object element is an object Stream";
    EXPECT_EQ(elements.Value("0"), Variant(std::int16_t{5}));
    // Null and Empty elements are compared by type alone.
    EXPECT_EQ(elements.TypeOf("1"), vt::Null);
    EXPECT_EQ(elements.TypeOf("2"), vt::Empty);
    EXPECT_EQ(elements.Value("3"), Variant(replicor::Currency::FromScaled(-5)));
    Doc nested = elements.Nested("5");
    EXPECT_EQ(nested.Descriptor(), 201392161);
    Doc nestedElements = nested.Nested("@AE#");
    EXPECT_EQ(nestedElements.Value("1"), Variant("in"));
    Doc deepest = nestedElements.Nested("0");
    EXPECT_EQ(deepest.Descriptor(), 50397217);
    EXPECT_EQ(deepest.Nested("@AE#").Value("0"), Variant(std::int32_t{42}));
    EXPECT_EQ(elements.Nested("6").Descriptor(), 1 + 32 + 512 + 7 * 16777216);
}

// Takes a deeply nested value apart level by level: destroying it whole would recurse once per
// level on the test's own stack.
void Dismantle(Variant value) {
    // Stops at the innermost Long array or at an empty Variant array, so only Variant arrays with
    // at least one element are unwrapped.
    while (value.IsArray() && value.Array().ElementType() == vt::Variant &&
           value.Array().size() > 0) {
        // The element is moved into a local first, because assigning to `value` destroys the array
        // that holds it. The moved-from element left behind makes that destruction shallow.
        Variant inner = std::move(value.Array().Elements<Variant>()[0]);
        value = std::move(inner);
    }
}

TEST_F(StreamWriteTest, ArraysNestedTenThousandDeep) {
    constexpr int Depth = 10000;
    auto holder = std::make_shared<testserver::VariantHolder>();
    // The innermost level is a Long array holding Depth. Each loop pass wraps the current value in
    // a one-element Variant array, giving Depth levels in total.
    holder->value = Variant(LongArray({Depth}));
    for (int i = 1; i < Depth; ++i) {
        SafeArray level = Dimensioned(vt::Variant, {{0, 1}});
        level.Set({0}, std::move(holder->value));
        holder->value = Variant(std::move(level));
    }
    const replicor::ByteArray stream = Write(holder);
    // The Stream is already written, so the value is no longer needed. Destroying it here level by
    // level avoids the deep recursive destruction when `holder` dies.
    Dismantle(std::move(holder->value));
    std::vector<Doc> docs;
    // Each level adds two Docs (@AE# and element "0"), plus the outer Doc and Value, which stays
    // within 2 * Depth + 2.
    docs.reserve(2 * Depth + 2);
    docs.emplace_back(stream);
    docs.push_back(docs.back().Nested("Value"));
    for (int i = 1; i < Depth; ++i) {
        // Every level above the innermost is a one-dimensional Variant array, 201392161.
        ASSERT_EQ(docs.back().Descriptor(), 201392161) << i;
        docs.push_back(docs.back().Nested("@AE#"));
        docs.push_back(docs.back().Nested("0"));
    }
    // The innermost level is the one-dimensional Long array, whose single element still holds
    // Depth.
    EXPECT_EQ(docs.back().Descriptor(), 50397217);
    EXPECT_EQ(docs.back().Nested("@AE#").Value("0"), Variant(std::int32_t{Depth}));
}

}  // namespace
