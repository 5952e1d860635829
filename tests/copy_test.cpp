// Replicor::Copy and its walker: the RecursionCheck sequence, the settings, subobjects internal
// and external, the continue-on-error rule and depth.
#include <gtest/gtest.h>

#include <functional>  // scenario builders and checks
#include <map>         // object names
#include <memory>      // object graphs
#include <mutex>       // one registration
#include <ostream>     // printing rows
#include <set>         // objects a handler has seen
#include <string>      // names
#include <utility>     // std::move
#include <vector>      // rows

#include "replicor/class_builder.hpp"
#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/server.hpp"
#include "support/test_server.hpp"

namespace {

using namespace replicor;
using testserver::Composite;
using testserver::Foreign;
using testserver::Node;

// --- Classes of this file's own server.

constexpr const char* CopyServer = "CopyTests";

/// Value (Long, get + let).
class Leaf : public Object {
  public:
    // Registered as the Long property Value; Defaulted's constructor sets it to -5 to mark a Leaf
    // that a fresh Defaulted made for itself.
    std::int32_t value = 0;
};

/// Value (Long), Child (any object; a new instance holds a Leaf of value -5), so that a copy's
/// property left as the class makes it is told apart from one assigned Nothing.
class Defaulted : public Object {
  public:
    // Every new Defaulted, including each one Copy creates, starts with a Leaf of -5 in Child. A
    // copy whose Child was never assigned therefore shows that Leaf, while one assigned Nothing
    // shows null. NothingProperty, ExternalLeft and RecursionNotAllowed tell the two cases apart
    // this way.
    Defaulted() {
        auto leaf = std::make_shared<Leaf>();
        leaf->value = -5;
        child = std::move(leaf);
    }
    std::int32_t value = 0;
    ObjectRef child;
};

/// Normal (Long), then _Default (Long) whose accessors count their calls.
class DefaultWatch : public Object {
  public:
    std::int32_t normal = 0;
    // Backs the _Default property; the test expects it to stay 0 in a copy, as a new DefaultWatch
    // has it.
    std::int32_t hidden = 0;
    // Counters bumped by the _Default accessors; the test resets both before Copy and expects them
    // to stay 0.
    static inline int gets = 0;
    static inline int lets = 0;
};

/// First (Long), then Broken (Long: the get raises, the let stores; 77 when constructed).
class FlakyRead : public Object {
  public:
    std::int32_t first = 0;
    // Starts at 77, so a copy that still reads 77 proves Copy never called the let for Broken.
    std::int32_t broken = 77;
};

// Each fixture SetUp calls this. call_once keeps this file's server and its four classes
// registered a single time per process.
void RegisterCopyTestClasses() {
    testserver::RegisterTestServers();
    static std::once_flag once;
    std::call_once(once, [] {
        auto& server = Servers().Add(CopyServer);
        server.AddClass<Leaf>("Leaf",
                              [](ClassBuilder<Leaf>& c) { c.Property("Value", &Leaf::value); });
        server.AddClass<Defaulted>("Defaulted", [](ClassBuilder<Defaulted>& c) {
            c.Property("Value", &Defaulted::value).Property("Child", &Defaulted::child);
        });
        server.AddClass<FlakyRead>("FlakyRead", [](ClassBuilder<FlakyRead>& c) {
            // Broken's getter always raises Error 1002 while its setter stores normally, so only
            // the read side of the copy fails.
            c.Property("First", &FlakyRead::first)
                .Property(
                    "Broken",
                    [](FlakyRead&) -> std::int32_t { throw Error(1002, "Broken cannot be read"); },
                    [](FlakyRead& f, std::int32_t v) { f.broken = v; });
        });
        // The _Default accessors count their calls, so the test can prove Copy neither reads nor
        // writes this property.
        server.AddClass<DefaultWatch>("DefaultWatch", [](ClassBuilder<DefaultWatch>& c) {
            c.Property("Normal", &DefaultWatch::normal)
                .Property(
                    "_Default",
                    [](DefaultWatch& w) {
                        ++DefaultWatch::gets;
                        return w.hidden;
                    },
                    [](DefaultWatch& w, std::int32_t v) {
                        ++DefaultWatch::lets;
                        w.hidden = v;
                    });
        });
    });
}

// dynamic_pointer_cast yields null both for a null reference and for an object of another class,
// which the tests catch with ASSERT_NE.
template <class T>
std::shared_ptr<T> As(const ObjectRef& object) {
    return std::dynamic_pointer_cast<T>(object);
}

// Runs the call and returns the Error it raised. If nothing is raised, it records a non-fatal
// failure and returns Error 0, so the caller's number checks fail too. Exceptions of other types
// are not caught here.
template <class F>
Error RaisedBy(F&& call) {
    try {
        call();
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "no error was raised";
    return Error(0, "none");
}

// --- One RecursionCheck as the host saw it, objects named by the test.

enum class Occasion { Check, Problem };

// One handler call as recorded by the fixture. A status of 0 is filed as Check and any other
// status as Problem. cancelOnEntry is the cancel flag as the control passed it in, before
// cancelWhen can set it. The defaulted == lets EXPECT_EQ compare whole row vectors, and PrintTo
// makes mismatches readable.
struct Row {
    Occasion occasion;
    std::string root, parent, current, property;
    bool cancelOnEntry;
    int errorStatus;
    friend bool operator==(const Row&, const Row&) = default;
    friend void PrintTo(const Row& r, std::ostream* os) {
        *os << "{" << (r.occasion == Occasion::Check ? "check" : "problem") << ", " << r.root
            << ", " << r.parent << ", " << r.current << ", \"" << r.property << "\", "
            << (r.cancelOnEntry ? "T" : "F") << ", " << r.errorStatus << "}";
    }
};

constexpr auto Check = Occasion::Check;
constexpr auto Problem = Occasion::Problem;

/// An object graph with names for the objects a test cares about.
struct Graph {
    ObjectRef root;
    std::map<std::string, ObjectRef> objects;

    // Finds a name by pointer identity with a linear search. A null reference is "Nothing", and
    // any object not in the map, such as a copy, is "unnamed". Expected rows that name R, A or B
    // thus also show that the events carry source objects, not copies.
    std::string NameOf(const ObjectRef& object) const {
        if (!object) return "Nothing";
        for (const auto& [name, o] : objects)
            if (o == object) return name;
        return "unnamed";
    }
    template <class T>
    std::shared_ptr<T> Get(const std::string& name) const {
        return As<T>(objects.at(name));
    }
};

// SetUp registers the classes before naming the server. It then points the control at the shared
// test server; tests using this file's classes switch to CopyServer before calling Copy.
class CopyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterCopyTestClasses();
        control.InitProperties();
        control.ObjectServerName(testserver::ServerName);
        // The handler resolves names through graph at call time, so each test must fill graph
        // before Copy for its rows to name objects.
        control.OnRecursionCheck([this](ObjectRef& root, ObjectRef& parent, ObjectRef& current,
                                        std::string property, bool& cancel, std::int16_t status) {
            Row row{status == 0 ? Check : Problem,
                    graph.NameOf(root),
                    graph.NameOf(parent),
                    graph.NameOf(current),
                    property,
                    cancel,
                    status};
            // The row is stored before cancelWhen runs, so it is kept even when cancelWhen throws
            // (HandlerErrorsDoNotStopTheRun).
            rows.push_back(row);
            // An empty cancelWhen never cancels, so cancel keeps the value the control passed in.
            if (cancelWhen && cancelWhen(row)) cancel = true;
        });
    }

    Replicor control;
    Graph graph;
    std::vector<Row> rows;
    // Per-test rule for setting cancel; an empty function leaves every event uncancelled.
    std::function<bool(const Row&)> cancelWhen;
};

// --- The event sequence, scenario by scenario.

struct Scenario {
    const char* name;
    const char* server;
    bool recursionAllowed;
    bool raiseEvents;
    ProblemsNotificationConstants problems;
    bool externalReferences;
    std::function<Graph()> build;
    std::function<bool(const Row&)> cancelWhen;
    std::vector<Row> expected;
    // When non-zero, the test also expects the raised error's help context to be 1000 plus this
    // number, for example 1601 for 601.
    int error;  // 0, or the error Copy raises after the walk
    std::function<void(const Graph&, const ObjectRef& copy)> verify;
    friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
};

// R (Composite) -> Child A (Node 1) -> Next B (Node 2) -> Next Nothing; Other Nothing.
Graph InternalChain() {
    auto r = std::make_shared<Composite>();
    auto b = std::make_shared<Node>();
    b->value = 2;
    auto a = std::make_shared<Node>();
    a->value = 1;
    a->next = b;
    r->child = a;
    // The root is reachable both as root and as objects["R"], which is why the tests expect a
    // use_count of 2 once Copy is done.
    return {r, {{"R", r}, {"A", a}, {"B", b}}};
}

// R (Defaulted) -> Child D (Defaulted) -> Child X (Foreign, of another server).
Graph ExternalTwoDown() {
    // X's class belongs to another server, so Copy treats it as an external subobject of D.
    auto x = std::make_shared<Foreign>();
    x->value = 42;
    auto d = std::make_shared<Defaulted>();
    d->value = 2;
    d->child = x;
    auto r = std::make_shared<Defaulted>();
    r->value = 1;
    r->child = d;
    return {r, {{"R", r}, {"D", d}, {"X", x}}};
}

void ExpectDefaultLeaf(const ObjectRef& object) {
    const auto leaf = As<Leaf>(object);
    // ASSERT_NE only returns from this helper, so the caller's later checks still run after a
    // failure here.
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->value, -5);
}

// Under D's copy: the external X itself, or the Leaf that a new Defaulted holds.
std::function<void(const Graph&, const ObjectRef&)> ExternalLeft(bool referenced) {
    // R and D must be fresh objects carrying their source values 1 and 2. With references on, D's
    // copy must hold the very X from the source; with them off, D's copy keeps the default Leaf
    // its constructor made.
    return [referenced](const Graph& g, const ObjectRef& copy) {
        const auto r = As<Defaulted>(copy);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->value, 1);
        const auto d = As<Defaulted>(r->child);
        ASSERT_NE(d, nullptr);
        EXPECT_NE(d, g.objects.at("D"));
        EXPECT_EQ(d->value, 2);
        if (referenced) {
            EXPECT_EQ(d->child, g.objects.at("X"));
        } else {
            ExpectDefaultLeaf(d->child);
        }
    };
}

// One Check per Child property, first on R and then on D. X's own properties raise no Check
// because X is not walked. The parent column stays R, since parent names the object holding
// current.
const std::vector<Row> ExternalChecks{{Check, "R", "R", "R", "Child", false, 0},
                                      {Check, "R", "R", "D", "Child", false, 0}};
// With OnSubobjectProblem the external X also raises a Problem for D.Child, entered with cancel
// already true and status 601.
const std::vector<Row> ExternalChecksAndProblem{{Check, "R", "R", "R", "Child", false, 0},
                                                {Check, "R", "R", "D", "Child", false, 0},
                                                {Problem, "R", "R", "D", "Child", true, 601}};

// Each scenario applies its settings, builds a graph and copies its root. It then compares the
// recorded rows and, when no error is expected, runs verify on the copy. The rows of
// InternalTwoLevelsDown show the walk is depth-first: R.Child's whole subtree is checked before
// R.Other. A property holding Nothing, such as B.Next or R.Other, still raises its Check.
const Scenario Scenarios[] = {
    {"NothingProperty",
     CopyServer,
     true,
     true,
     OnSubobjectProblem,
     false,
     [] {
         auto r = std::make_shared<Defaulted>();
         r->value = 3;
         // A null Child still raises one Check, and the copy gets Nothing assigned over the Leaf
         // its constructor made.
         r->child = nullptr;
         return Graph{r, {{"R", r}}};
     },
     nullptr,
     {{Check, "R", "R", "R", "Child", false, 0}},
     0,
     [](const Graph&, const ObjectRef& copy) {
         const auto r = As<Defaulted>(copy);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->value, 3);
         EXPECT_EQ(r->child, nullptr);  // assigned Nothing over the class's Leaf
     }},
    {"InternalTwoLevelsDown",
     testserver::ServerName,
     true,
     true,
     OnSubobjectProblem,
     false,
     InternalChain,
     nullptr,
     {{Check, "R", "R", "R", "Child", false, 0},
      {Check, "R", "R", "A", "Next", false, 0},
      {Check, "R", "A", "B", "Next", false, 0},
      {Check, "R", "R", "R", "Other", false, 0}},
     0,
     [](const Graph& g, const ObjectRef& copy) {
         const auto r = As<Composite>(copy);
         ASSERT_NE(r, nullptr);
         ASSERT_NE(r->child, nullptr);
         EXPECT_NE(r->child, g.objects.at("A"));
         EXPECT_EQ(r->child->value, 1);
         const auto b = As<Node>(r->child->next);
         ASSERT_NE(b, nullptr);
         EXPECT_NE(b, g.objects.at("B"));
         EXPECT_EQ(b->value, 2);
         EXPECT_EQ(b->next, nullptr);
     }},
    {"ExternalSourceOnlyNoReference", CopyServer, true, true, SourceObjectOnly, false,
     ExternalTwoDown, nullptr, ExternalChecks, 0, ExternalLeft(false)},
    {"ExternalSourceOnlyReference", CopyServer, true, true, SourceObjectOnly, true, ExternalTwoDown,
     nullptr, ExternalChecks, 0, ExternalLeft(true)},
    {"ExternalOnSubobjectNoReference", CopyServer, true, true, OnSubobjectProblem, false,
     ExternalTwoDown, nullptr, ExternalChecksAndProblem, 601, nullptr},
    {"ExternalOnSubobjectReference", CopyServer, true, true, OnSubobjectProblem, true,
     ExternalTwoDown, nullptr, ExternalChecksAndProblem, 601, nullptr},
    {"ExternalOnSubobjectEventsOff",
     CopyServer,
     true,
     false,
     OnSubobjectProblem,
     true,
     ExternalTwoDown,
     nullptr,
     {{Problem, "R", "R", "D", "Child", true, 601}},
     601,
     nullptr},
    {"CancelledProperty",
     testserver::ServerName,
     true,
     true,
     OnSubobjectProblem,
     false,
     [] {
         // Adds C under Other, so cancelling R.Child can be shown to skip only that property: A
         // and B raise no events, while Other and C's Next are still walked.
         Graph g = InternalChain();
         auto c = std::make_shared<Node>();
         c->value = 7;
         As<Composite>(g.root)->other = c;
         g.objects["C"] = c;
         return g;
     },
     [](const Row& row) { return row.current == "R" && row.property == "Child"; },
     {{Check, "R", "R", "R", "Child", false, 0},
      {Check, "R", "R", "R", "Other", false, 0},
      {Check, "R", "R", "C", "Next", false, 0}},
     0,
     [](const Graph& g, const ObjectRef& copy) {
         const auto r = As<Composite>(copy);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->child, nullptr);  // as a new Composite has it
         const auto c = As<Node>(r->other);
         ASSERT_NE(c, nullptr);
         EXPECT_NE(c, g.objects.at("C"));
         EXPECT_EQ(c->value, 7);
     }},
    {"RecursionNotAllowed",
     CopyServer,
     false,
     true,
     OnSubobjectProblem,
     true,
     ExternalTwoDown,
     nullptr,
     {},
     0,
     [](const Graph&, const ObjectRef& copy) {
         // With recursion off, no events are raised at all. The copy's Child keeps the default
         // Leaf even though external references are on.
         const auto r = As<Defaulted>(copy);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->value, 1);
         ExpectDefaultLeaf(r->child);
     }},
    {"EventsOff",
     testserver::ServerName,
     true,
     false,
     OnSubobjectProblem,
     false,
     InternalChain,
     nullptr,
     {},
     0,
     [](const Graph&, const ObjectRef& copy) {
         // With events off but recursion on, the chain is still copied two levels down while no
         // rows are recorded.
         const auto r = As<Composite>(copy);
         ASSERT_NE(r, nullptr);
         ASSERT_NE(r->child, nullptr);
         EXPECT_EQ(As<Node>(r->child->next)->value, 2);
     }},
};

class EventSequenceTest : public CopyTest, public ::testing::WithParamInterface<Scenario> {};

// The settings are applied after SetUp, so each scenario's server replaces the fixture's. The
// graph is built before Copy so the handler can name objects. EventsOff-style scenarios whose
// expected rows hold a Problem show that Problem events are raised even when
// RaiseRecursionCheckEvent is false.
TEST_P(EventSequenceTest, RaisesTheseEventsAndCopiesThis) {
    const Scenario& s = GetParam();
    control.ObjectServerName(s.server);
    control.RecursionAllowed(s.recursionAllowed);
    control.RaiseRecursionCheckEvent(s.raiseEvents);
    control.ProblemsNotification(s.problems);
    control.SetExternalReferences(s.externalReferences);
    graph = s.build();
    cancelWhen = s.cancelWhen;
    if (s.error != 0) {
        const Error e = RaisedBy([&] { control.Copy(graph.root); });
        EXPECT_EQ(e.Number(), s.error);
        EXPECT_EQ(e.HelpContext(), 1000 + s.error);
    } else {
        const ObjectRef copy = control.Copy(graph.root);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, graph.root);
        if (s.verify) s.verify(graph, copy);
    }
    EXPECT_EQ(rows, s.expected);
    // The run's root reference is released whichever way the run ended: only the graph's two
    // handles are left.
    EXPECT_EQ(graph.root.use_count(), 2);
}

// Each instance is named after its scenario's name field, so test names must stay unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Copy, EventSequenceTest, ::testing::ValuesIn(Scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The root object.

struct RootCase {
    const char* name;
    std::function<ObjectRef()> make;
    friend void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }
};

class UninstantiableRootTest : public CopyTest, public ::testing::WithParamInterface<RootCase> {};

// The root's class cannot be created here: it belongs to another server, is not creatable, or was
// never registered. In each case one Problem event with an empty property and cancel already true
// is raised even with events off, and Copy raises 601 with the fields checked below.
TEST_P(UninstantiableRootTest, OneEventWithCancelTrueThen601) {
    control.RaiseRecursionCheckEvent(false);
    control.ProblemsNotification(SourceObjectOnly);
    graph.root = GetParam().make();
    graph.objects["R"] = graph.root;
    const Error e = RaisedBy([&] { control.Copy(graph.root); });
    EXPECT_EQ(e.Number(), 601);
    EXPECT_EQ(e.Description(), "Problem(s) in processing occurred");
    EXPECT_EQ(e.HelpFile(), "replicor.hlp");
    EXPECT_EQ(e.HelpContext(), 1601);
    EXPECT_EQ(e.Source(), "Replicor.Replicor");
    EXPECT_EQ(rows, (std::vector<Row>{{Problem, "R", "R", "R", "", true, 601}}));
    EXPECT_EQ(graph.root.use_count(), 2);  // the test's two handles; the control keeps none
}

// The Uncreatable argument only feeds its constructor; the test checks just the error and the
// single row.
INSTANTIATE_TEST_SUITE_P(
    Roots, UninstantiableRootTest,
    ::testing::Values(
        RootCase{"OtherServersClass", [] { return ObjectRef(std::make_shared<Foreign>()); }},
        RootCase{"NotCreatable",
                 [] { return ObjectRef(std::make_shared<testserver::Uncreatable>(3)); }},
        RootCase{"NeverRegistered",
                 [] { return ObjectRef(std::make_shared<testserver::Unregistered>()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Values.

TEST_F(CopyTest, ScalarsOfEveryTypeAreCopied) {
    // Every scalar type must round-trip exactly, including negative and extreme values.
    auto s = std::make_shared<testserver::Scalars>();
    s->integerValue = -12;
    s->longValue = 123456789;
    s->singleValue = 1.5f;
    s->doubleValue = -2.25e100;
    s->currencyValue = Currency::FromScaled(-123456789);
    s->dateValue = Date{36526.75};
    // The string holds an embedded NUL within its 17 characters, so a copy cut short at that NUL
    // would fail the comparison.
    s->stringValue = std::string("sixteen chars!!\0x", 17);
    s->booleanValue = true;
    s->decimalValue = Decimal{12345, 0, 3, true};
    s->byteValue = 255;
    s->errorValue = ErrorValue{2000};
    const auto c = As<testserver::Scalars>(control.Copy(s));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->integerValue, -12);
    EXPECT_EQ(c->longValue, 123456789);
    EXPECT_EQ(c->singleValue, 1.5f);
    EXPECT_EQ(c->doubleValue, -2.25e100);
    EXPECT_EQ(c->currencyValue, Currency::FromScaled(-123456789));
    EXPECT_EQ(c->dateValue, Date{36526.75});
    EXPECT_EQ(c->stringValue, std::string("sixteen chars!!\0x", 17));
    EXPECT_TRUE(c->booleanValue);
    EXPECT_EQ(c->decimalValue, (Decimal{12345, 0, 3, true}));
    EXPECT_EQ(c->byteValue, 255);
    EXPECT_EQ(c->errorValue, ErrorValue{2000});
}

// Arrays get their own storage in the copy, with their bounds kept; for strings the lower bound of
// 5 survives. Object elements keep the same references, and no events are raised for them, as the
// empty rows show. An array never allocated in the source stays unallocated.
TEST_F(CopyTest, ArraysAreCopiedByValueWhileObjectElementsKeepTheirReferences) {
    auto a = std::make_shared<testserver::Arrays>();
    a->longs = SafeArray(vt::Long, {ArrayBound{1, 3}, ArrayBound{0, 2}});
    a->longs.Set({3, 1}, Variant(std::int32_t{31}));
    a->strings = SafeArray::FromVector(std::vector<std::string>{"a", "bb"}, 5);
    auto n1 = std::make_shared<Node>();
    auto n2 = std::make_shared<Node>();
    a->objects = SafeArray::FromVector(std::vector<ObjectRef>{n1, nullptr, n2});
    a->longList = {4, 5, 6};
    const auto c = As<testserver::Arrays>(control.Copy(a));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->longs, a->longs);
    EXPECT_EQ(c->longs.LBound(1), 1);
    EXPECT_EQ(c->strings, a->strings);
    EXPECT_EQ(c->strings.LBound(1), 5);
    EXPECT_EQ(c->longList, (std::vector<std::int32_t>{4, 5, 6}));
    EXPECT_FALSE(c->integers.IsAllocated());
    const auto objects = c->objects.Elements<ObjectRef>();
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0], n1);
    EXPECT_EQ(objects[1], nullptr);
    EXPECT_EQ(objects[2], n2);
    // The copy's arrays are its own.
    c->longs.Set({3, 1}, Variant(std::int32_t{0}));
    c->objects.SetAt(0, Variant(ObjectRef()));
    EXPECT_EQ(a->longs.Get({3, 1}), Variant(std::int32_t{31}));
    EXPECT_EQ(a->objects.Elements<ObjectRef>()[0], n1);
    EXPECT_TRUE(rows.empty());
}

// An object inside a Variant property is deep-copied like an object property. Its Check comes
// after the null Child and Other, and the walk then descends into N's Next.
TEST_F(CopyTest, VariantPropertyHoldingAnObjectIsWalkedAsASubobject) {
    auto r = std::make_shared<Composite>();
    auto n = std::make_shared<Node>();
    n->value = 9;
    r->tag = Variant(ObjectRef(n));
    graph = {r, {{"R", r}, {"N", n}}};
    const auto c = As<Composite>(control.Copy(r));
    ASSERT_NE(c, nullptr);
    const auto tagged = As<Node>(c->tag.Object());
    ASSERT_NE(tagged, nullptr);
    EXPECT_NE(tagged, n);
    EXPECT_EQ(tagged->value, 9);
    EXPECT_EQ(rows, (std::vector<Row>{{Check, "R", "R", "R", "Child", false, 0},
                                      {Check, "R", "R", "R", "Other", false, 0},
                                      {Check, "R", "R", "R", "Tag", false, 0},
                                      {Check, "R", "R", "N", "Next", false, 0}}));
}

TEST_F(CopyTest, SharedSubobjectIsCopiedOncePerPath) {
    auto r = std::make_shared<Composite>();
    auto shared = std::make_shared<Node>();
    shared->value = 11;
    r->child = shared;
    r->other = shared;
    // The counters are reset after the source objects exist, so they count only the objects Copy
    // constructs.
    testserver::ResetConstructionCounts();
    const auto c = As<Composite>(control.Copy(r));
    ASSERT_NE(c, nullptr);
    // The same Node reached through Child and through Other is copied once per path: two Node
    // copies that are distinct from each other and from the source.
    EXPECT_EQ(testserver::Counted<Node>::constructed, 2);
    EXPECT_EQ(testserver::Counted<Composite>::constructed, 1);
    ASSERT_NE(c->child, nullptr);
    EXPECT_NE(c->child, shared);
    EXPECT_NE(c->other, shared);
    EXPECT_NE(ObjectRef(c->child), c->other);
    EXPECT_EQ(As<Node>(c->other)->value, 11);
    EXPECT_EQ(c->child->value, 11);
}

// The hidden value stays 0, the value of a new DefaultWatch, and both counters stay 0: _Default is
// skipped entirely.
TEST_F(CopyTest, DefaultMemberIsNeverReadOrWritten) {
    control.ObjectServerName(CopyServer);
    auto w = std::make_shared<DefaultWatch>();
    w->normal = 8;
    w->hidden = 9;
    DefaultWatch::gets = 0;
    DefaultWatch::lets = 0;
    const auto c = As<DefaultWatch>(control.Copy(w));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->normal, 8);
    EXPECT_EQ(c->hidden, 0);
    EXPECT_EQ(DefaultWatch::gets, 0);
    EXPECT_EQ(DefaultWatch::lets, 0);
}

// Read-only, write-only, raising, parameterised and default properties keep the values a new
// Specials has; the expected 7, 0, 0, "" and "" are those values. The read-only object property
// ends up null in the copy.
TEST_F(CopyTest, PropertiesThatCannotBeCopiedAreLeftAsTheClassMakesThem) {
    auto s = std::make_shared<testserver::Specials>();
    s->normal = 4;
    s->readOnlyValue = 99;
    s->writeOnlyValue = 5;
    s->raisesValue = 6;
    s->items[1] = "item";
    s->defaultValue = "default";
    auto chain = testserver::MakeChain(2);
    s->readOnlyObject = chain;
    graph = {s, {{"S", s}, {"N1", chain}, {"N2", chain->next}}};
    testserver::ResetConstructionCounts();
    const auto c = As<testserver::Specials>(control.Copy(s));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->normal, 4);
    EXPECT_EQ(c->readOnlyValue, 7);
    EXPECT_EQ(c->writeOnlyValue, 0);
    // Raises cannot be read: its let is never called, so no value read for an earlier
    // property lands in it.
    EXPECT_EQ(c->raisesValue, 0);
    EXPECT_EQ(c->items[1], "");
    EXPECT_EQ(c->defaultValue, "");
    EXPECT_EQ(c->readOnlyObject, nullptr);
    // The subobject behind the read-only property was still made and walked, then dropped.
    EXPECT_EQ(testserver::Counted<Node>::constructed, 2);
    EXPECT_EQ(rows, (std::vector<Row>{{Check, "S", "S", "S", "ReadOnlyObject", false, 0},
                                      {Check, "S", "S", "N1", "Next", false, 0},
                                      {Check, "S", "N1", "N2", "Next", false, 0}}));
}

// A getter that raises leaves its property unassigned, and Copy still completes without raising.
TEST_F(CopyTest, PropertyThatCannotBeReadIsNotAssigned) {
    control.ObjectServerName(CopyServer);
    auto f = std::make_shared<FlakyRead>();
    f->first = 5;
    f->broken = 6;
    const auto c = As<FlakyRead>(control.Copy(f));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->first, 5);
    // Neither the value read for First nor an Empty converted to 0.
    EXPECT_EQ(c->broken, 77);
}

// --- Settings read live.

TEST_F(CopyTest, HandlerChangingASettingIsObeyedFromTheNextStep) {
    // Adds Node C under Other so the first run can show that the remaining steps are skipped once
    // the handler turns recursion off.
    Graph g = InternalChain();
    auto c = std::make_shared<Node>();
    c->value = 3;
    As<Composite>(g.root)->other = c;
    g.objects["C"] = c;
    graph = g;

    // The first and only event turns recursion off. A is still copied, but A's Next is not walked,
    // Other is left null and no further events follow.
    cancelWhen = [this](const Row&) {
        control.RecursionAllowed(false);
        return false;
    };
    auto copy = As<Composite>(control.Copy(graph.root));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->child, nullptr);
    EXPECT_EQ(copy->child->value, 1);
    EXPECT_EQ(copy->child->next, nullptr);
    EXPECT_EQ(copy->other, nullptr);
    EXPECT_EQ(rows, (std::vector<Row>{{Check, "R", "R", "R", "Child", false, 0}}));

    rows.clear();
    control.RecursionAllowed(true);
    // Turning events off inside the first handler call stops later events, while the copy still
    // goes the full depth.
    cancelWhen = [this](const Row&) {
        control.RaiseRecursionCheckEvent(false);
        return false;
    };
    copy = As<Composite>(control.Copy(graph.root));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(As<Node>(copy->child->next)->value, 2);
    EXPECT_EQ(As<Node>(copy->other)->value, 3);
    EXPECT_EQ(rows, (std::vector<Row>{{Check, "R", "R", "R", "Child", false, 0}}));
}

TEST_F(CopyTest, HandlerErrorsDoNotStopTheRun) {
    graph = InternalChain();
    // Every handler call throws. The run still completes with all four rows, because each row is
    // stored before the throw.
    cancelWhen = [](const Row&) -> bool { throw Error(5, "handler failed"); };
    const auto copy = As<Composite>(control.Copy(graph.root));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(As<Node>(copy->child->next)->value, 2);
    EXPECT_EQ(rows.size(), 4u);

    rows.clear();
    // A throwing handler does not change the outcome for an uncreatable root either: one Problem
    // row, then error 601.
    graph = {std::make_shared<Foreign>(), {}};
    graph.objects["X"] = graph.root;
    EXPECT_EQ(RaisedBy([&] { control.Copy(graph.root); }).Number(), 601);
    EXPECT_EQ(rows, (std::vector<Row>{{Problem, "X", "X", "X", "", true, 601}}));
}

TEST_F(CopyTest, CopyInsideAHandlerLeavesTheOuterRunItsRoot) {
    graph = InternalChain();
    ObjectRef inner;
    // A nested Copy of B starts its own run with B as root. Its row appears between the outer
    // rows, and the outer run then resumes with R as its root.
    cancelWhen = [&](const Row& row) {
        if (row.current == "R" && row.property == "Child")
            inner = control.Copy(graph.objects.at("B"));
        return false;
    };
    const auto copy = As<Composite>(control.Copy(graph.root));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(As<Node>(inner), nullptr);
    EXPECT_EQ(As<Node>(inner)->value, 2);
    EXPECT_EQ(rows, (std::vector<Row>{{Check, "R", "R", "R", "Child", false, 0},
                                      {Check, "B", "B", "B", "Next", false, 0},
                                      {Check, "R", "R", "A", "Next", false, 0},
                                      {Check, "R", "A", "B", "Next", false, 0},
                                      {Check, "R", "R", "R", "Other", false, 0}}));
    // Neither run keeps a reference to R after returning.
    EXPECT_EQ(graph.root.use_count(), 2);
}

// --- Depth.

int ChainLength(ObjectRef node) {
    // Returns the chain's length only if every link is a Node whose value equals its position
    // counted from 1; otherwise it returns -1.
    int length = 0;
    while (node) {
        const auto n = As<Node>(node);
        if (!n || n->value != length + 1) return -1;
        ++length;
        node = n->next;
    }
    return length;
}

// With events off, a chain 10000 deep copies without error and keeps its values in order.
TEST_F(CopyTest, ChainOfTenThousandCopies) {
    control.RaiseRecursionCheckEvent(false);
    const auto chain = testserver::MakeChain(10000);
    const ObjectRef copy = control.Copy(chain);
    EXPECT_NE(copy, chain);
    EXPECT_EQ(ChainLength(copy), 10000);
}

TEST_F(CopyTest, ChainDeeperThanTheLimitEndsWithError28) {
    control.RaiseRecursionCheckEvent(false);
    const auto chain = testserver::MakeChain(150000);
    // The depth limit lies between 10000 and 150000 levels. Beyond it, Copy raises 28 "Out of
    // stack space".
    const Error e = RaisedBy([&] { control.Copy(chain); });
    EXPECT_EQ(e.Number(), 28);
    EXPECT_EQ(e.Description(), "Out of stack space");
    EXPECT_EQ(e.Source(), "Replicor.Replicor");
    // After the failure the control holds no reference to the chain.
    EXPECT_EQ(chain.use_count(), 1);
    // The control is usable again at once.
    EXPECT_EQ(ChainLength(control.Copy(testserver::MakeChain(5))), 5);
}

// A cycle that no handler cancels runs until the depth limit, raising over 1000 Check events on
// the way.
TEST_F(CopyTest, UncancelledCycleEndsWithError28) {
    auto a = std::make_shared<Node>();
    auto b = std::make_shared<Node>();
    a->next = b;
    b->next = a;
    int events = 0;
    cancelWhen = [&](const Row&) {
        ++events;
        return false;
    };
    EXPECT_EQ(RaisedBy([&] { control.Copy(a); }).Number(), 28);
    EXPECT_GT(events, 1000);
    // Breaking the cycle lets use_count show that the failed run left no reference to a behind.
    b->next = nullptr;
    EXPECT_EQ(a.use_count(), 1);
}

// seen starts with a. At a.Next, b is new and is walked. At b.Next, a is already in seen, so the
// property is cancelled and the second copy's Next stays null.
TEST_F(CopyTest, HandlerCancellingSeenObjectsCopiesACycle) {
    auto a = std::make_shared<Node>();
    auto b = std::make_shared<Node>();
    a->value = 1;
    b->value = 2;
    a->next = b;
    b->next = a;
    std::set<ObjectRef> seen{a};
    // This replaces the fixture's handler, so no rows are recorded in this test.
    control.OnRecursionCheck([&](ObjectRef&, ObjectRef&, ObjectRef& current, std::string property,
                                 bool& cancel, std::int16_t) {
        // Reads the property straight from the source object to learn which subobject the walk is
        // about to enter.
        const ObjectRef sub = current->Invoke(property, InvokeKind::PropertyGet).Object();
        if (!seen.insert(sub).second) cancel = true;
    });
    const auto copy = As<Node>(control.Copy(a));
    ASSERT_NE(copy, nullptr);
    const auto second = As<Node>(copy->next);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(copy->value, 1);
    EXPECT_EQ(second->value, 2);
    EXPECT_NE(second, b);
    EXPECT_EQ(second->next, nullptr);
    // Breaks the source cycle so both nodes can be freed.
    b->next = nullptr;
}

}  // namespace
