// What a walk does when a step fails: out of memory ends the call (error 7), every abandoned or
// skipped step reaches the problem report without changing the outcome, errors carry their
// detail, the depth limit is the same in every engine, and the last fidelity gaps of a round
// trip (typed Decimal arrays, objects held by Variant properties) are closed.

#include <gtest/gtest.h>
#include <sys/resource.h>  // the child's address-space limit
#include <sys/wait.h>      // the child's exit
#include <unistd.h>        // fork

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <ostream>  // case names in test output
#include <span>
#include <string>
#include <vector>

#include "bag/bag_reader.hpp"
#include "bag/bag_writer.hpp"
#include "replicor/replicor.hpp"
#include "stream/envelope.hpp"
#include "support/test_server.hpp"
#include "walk/deep_stack.hpp"

namespace replicor {
namespace {

// The controls here that use the Trouble classes name this server; the chain cases of the depth
// tests use testserver::ServerName instead.
constexpr const char* Server = "Troubles";

// Trouble: Value (Long); Bad (Long, get raises 1001 while badGet); Picky (Long, let raises 1002
// while pickyLet); Hungry (Long, get and let throw std::bad_alloc while hungry); Codes (Long());
// Items (Variant()); Grid (Variant(), any shape); Prices (Decimal()); Tag (Variant); Child (any
// object).
class Trouble : public Object {
  public:
    // Plain fields bound directly by Property; the lambdas in RegisterTroubles guard bad, picky
    // and hungry.
    std::int32_t value = 0;
    std::int32_t bad = 0;
    std::int32_t picky = 0;
    std::int32_t hungry = 0;
    // Each array starts unallocated with its element type; MakeTrouble fills Codes, and the others
    // are set only by the tests that need them.
    SafeArray codes{vt::Long};
    SafeArray items{vt::Variant};
    SafeArray grid{vt::Variant};
    SafeArray prices{vt::Decimal};
    Variant tag;
    ObjectRef child;
    // Shared by every Trouble: while one is set, the matching accessor fails on all instances, so
    // a test can write an object cleanly first and make it fail later.
    static inline bool badGet = false;
    static inline bool pickyLet = false;
    static inline bool hungryNow = false;
};

// Leaf: Price (Currency), Label (String).
class Leaf : public Object {
  public:
    Currency price{};
    std::string label;
};

// Maybe: Number (std::optional<Long>, a Variant), Blank (Variant, Null when made).
class Maybe : public Object {
  public:
    // An empty optional is what a stored Null leaves behind, so a Null read into Number changes
    // nothing.
    std::optional<std::int32_t> number;
    // Starts as Null, so reading a Null into Blank leaves it as it was.
    Variant blank{Null};
};

// Safe to call from every test: the static's initializer runs once per process, registering the
// shared test servers and then this file's server with its three classes.
void RegisterTroubles() {
    static const bool done = [] {
        testserver::RegisterTestServers();
        auto& server = Servers().Add(Server);
        server.AddClass<Trouble>("Trouble", [](ClassBuilder<Trouble>& c) {
            c.Property("Value", &Trouble::value)
                .Property(
                    "Bad",
                    [](Trouble& t) -> std::int32_t {
                        // Raises a numbered Error only while badGet is set.
                        if (Trouble::badGet) throw Error(1001, "Bad fails");
                        return t.bad;
                    },
                    [](Trouble& t, std::int32_t v) { t.bad = v; })
                .Property(
                    "Picky", [](Trouble& t) -> std::int32_t { return t.picky; },
                    [](Trouble& t, std::int32_t v) {
                        if (Trouble::pickyLet) throw Error(1002, "Picky refuses");
                        t.picky = v;
                    })
                .Property(
                    "Hungry",
                    [](Trouble& t) -> std::int32_t {
                        // std::bad_alloc in both directions reaches the out-of-memory path in
                        // reading as well as in copying and writing.
                        if (Trouble::hungryNow) throw std::bad_alloc();
                        return t.hungry;
                    },
                    [](Trouble& t, std::int32_t v) {
                        if (Trouble::hungryNow) throw std::bad_alloc();
                        t.hungry = v;
                    })
                .Property("Codes", &Trouble::codes, vt::Long)
                .Property("Items", &Trouble::items, vt::Variant)
                .Property("Grid", &Trouble::grid, vt::Variant)
                .Property("Prices", &Trouble::prices, vt::Decimal)
                .Property("Tag", &Trouble::tag)
                .Property("Child", &Trouble::child);
        });
        server.AddClass<Leaf>("Leaf", [](ClassBuilder<Leaf>& c) {
            c.Property("Price", &Leaf::price).Property("Label", &Leaf::label);
        });
        server.AddClass<Maybe>("Maybe", [](ClassBuilder<Maybe>& c) {
            c.Property("Number", &Maybe::number).Property("Blank", &Maybe::blank);
        });
        // The value only gives the static something to initialize.
        return true;
    }();
    (void)done;
}

// A scope guard for the three switches: clearing them on entry and on exit keeps a failing test
// from leaving an accessor broken for the next one.
struct Switches {
    Switches() { Trouble::badGet = Trouble::pickyLet = Trouble::hungryNow = false; }
    ~Switches() { Trouble::badGet = Trouble::pickyLet = Trouble::hungryNow = false; }
};

// Known values in Value, Bad, Picky and Codes give the getters of a walk something to return.
std::shared_ptr<Trouble> MakeTrouble() {
    auto t = std::make_shared<Trouble>();
    t->value = 5;
    t->bad = 6;
    t->picky = 7;
    t->codes = SafeArray::FromVector(std::vector<std::int32_t>{1, 2, 3});
    return t;
}

// The high part stays zero: MakeDecimal(12345, 2) is 123.45 and MakeDecimal(7, 28, true) is -7 ×
// 10^-28.
Decimal MakeDecimal(std::uint64_t lo, std::uint8_t scale, bool negative = false) {
    Decimal d;
    d.lo = lo;
    d.scale = scale;
    d.negative = negative;
    return d;
}

// --- Hand-made Streams.

using Bytes = std::vector<std::uint8_t>;

// A version other than 1 lets a test build an object stream the reader must refuse.
std::int32_t ObjectDescriptor(int version = 1) {
    return EncodeStreamDescriptor(std::nullopt, version, StreamKindObject, false);
}

// An object stream of `className` whose entries `fill` writes after the envelope.
template <class Fill>
Bytes ObjectStream(const std::string& className, Fill&& fill, int version = 1) {
    Bytes out;
    bag::BagWriter writer(out);
    // The descriptor goes first and the class name second, ahead of whatever fill writes; Finish
    // closes the bag.
    writer.WriteLong(StreamDescriptorKey, ObjectDescriptor(version));
    writer.WriteString(ObjectTypeKey, className);
    fill(writer);
    writer.Finish();
    return out;
}

// An object stream with no entries; with an unregistered name it yields a class the server cannot
// make.
Bytes ObjectStream(const std::string& className) {
    return ObjectStream(className, [](bag::BagWriter&) {});
}

// A one-dimensional array stream (0 To count-1) of `elementType` whose element bag `fill`
// writes.
template <class Fill>
Bytes ArrayStream(VarType elementType, std::int32_t count, Fill&& fill) {
    Bytes out;
    bag::BagWriter writer(out);
    // The descriptor gives one dimension and the element type; the two bound entries, 0 and count
    // - 1, follow it.
    writer.WriteLong(StreamDescriptorKey,
                     EncodeStreamDescriptor(std::nullopt, 1, StreamKindArray, false, std::nullopt,
                                            1, elementType));
    writer.WriteLong("D1", 0);
    writer.WriteLong("G1", count - 1);
    {
        // The element bag is nested under ArrayElementsKey and finished before the outer writer
        // is.
        bag::BagWriter elements = writer.BeginNested(ArrayElementsKey);
        fill(elements);
        elements.Finish();
    }
    writer.Finish();
    return out;
}

// The bytes stored under `key` of a Stream.
Bytes EntryBytes(const Bytes& stream, const std::string& key) {
    bag::BagReader reader(stream);
    const auto view = ReadByteArrayPropertyView(reader, key);
    // An absent key gives no bytes rather than an error.
    if (!view) return {};
    return Bytes(view->begin(), view->end());
}

ByteArray AsStream(const Bytes& bytes) {
    // The vector is copied, so the caller's Bytes stay usable.
    return ByteArray(Bytes(bytes));
}

// A control on the troubles server, as a C++ host constructs it.
struct TroubleControl {
    TroubleControl() {
        // The server must be registered before the control is pointed at it.
        RegisterTroubles();
        control.ObjectServerName(Server);
    }
    Replicor control;
};

// ============================================================================================
// Out of memory ends the call with error 7.

enum class Engine { Copy, Write, Read };

// Names an engine by the control method it calls, for case names and failure output.
std::string EngineName(Engine e) {
    switch (e) {
        case Engine::Copy:
            return "Copy";
        case Engine::Write:
            return "StreamFromObject";
        case Engine::Read:
            return "ObjectFromStream";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

void PrintTo(Engine e, std::ostream* os) {
    *os << EngineName(e);
}

class OutOfMemory : public ::testing::TestWithParam<Engine> {};

TEST_P(OutOfMemory, AnAccessorThatCannotAllocateEndsTheCallWithError7AndNoResult) {
    const Switches switches;
    TroubleControl c;
    auto source = MakeTrouble();
    // The Read case needs a Stream written before hungryNow is set, since writing afterwards would
    // fail too.
    const ByteArray written = c.control.StreamFromObject(source);
    int reports = 0;
    // Counts problem records to show that an allocation failure is not reported as a problem.
    c.control.OnProblem([&](const ProblemRecord&) { ++reports; });
    // From here every Hungry get and let throws std::bad_alloc, which each engine must turn into
    // Error 7.
    Trouble::hungryNow = true;
    try {
        switch (GetParam()) {
            case Engine::Copy:
                (void)c.control.Copy(source);
                break;
            case Engine::Write:
                (void)c.control.StreamFromObject(source);
                break;
            case Engine::Read:
                (void)c.control.ObjectFromStream(written);
                break;
        }
        // Reached only if the call returned instead of throwing.
        FAIL() << "the call returned a result";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 7);
        EXPECT_EQ(e.Description(), "Out of memory");
    }
    EXPECT_EQ(reports, 0) << "an allocation failure is no abandoned step";
}

INSTANTIATE_TEST_SUITE_P(Engines, OutOfMemory,
                         ::testing::Values(Engine::Copy, Engine::Write, Engine::Read),
                         [](const auto& info) { return EngineName(info.param); });

#if !defined(__SANITIZE_ADDRESS__)
// A child process under an address-space limit: the Stream of a 40-million-element array cannot
// be made, and the call says so instead of returning a Stream without the array.
TEST(OutOfMemoryLimit, AStreamThatDoesNotFitTheAddressSpaceIsError7NotAShortStream) {
    // Registered in the parent, so the forked child inherits the server.
    RegisterTroubles();
    // The limit is set in a child so it cannot touch the test process; the child answers by exit
    // code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Replicor control;
        control.ObjectServerName(Server);
        auto big = std::make_shared<Trouble>();
        (void)control.StreamFromObject(big);  // the private stack is set up before the limit
        // 0 To 40,000,000 is 40,000,001 Long elements, about 160 MB.
        big->codes = SafeArray(vt::Long, {ArrayBound{0, 40'000'000}});
        long pages = 0;
        // The first field of statm is the process's total size in pages; counted at 4096 bytes a
        // page it is the address space already in use.
        std::ifstream("/proc/self/statm") >> pages;
        // Room for the getter's copy of the array (160 MB), not for its Stream (over 400 MB).
        const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + (rlim_t{256} << 20);
        // Soft and hard limit alike, so the child cannot raise it back.
        const rlimit rl{limit, limit};
        // Exit 3 means the limit could not be set.
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
        try {
            const ByteArray s = control.StreamFromObject(big);
            // _exit skips the exit handlers and test teardown the child inherited; 1 means a
            // non-empty Stream came back, 2 an empty one.
            _exit(s.size() > 0 ? 1 : 2);
        } catch (const Error& e) {
            // Only Error 7 passes; 4 is any other Error and 5 any other exception.
            _exit(e.Number() == 7 ? 0 : 4);
        } catch (...) {
            _exit(5);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails here and shows the signal number.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a Stream came back; 4: another error";
}
#endif

// ============================================================================================
// Typed Decimal arrays, and objects held by Variant properties, survive a round trip.

TEST(RoundTrip, ATypedDecimalArrayComesBackAsADecimalArray) {
    TroubleControl c;
    auto source = std::make_shared<Trouble>();
    // Bounds are 1 To 3, but SetAt takes zero-based offsets, so offsets 0 to 2 fill elements 1 to
    // 3 with 123.45, 0 and -7 × 10^-28.
    source->prices = SafeArray(vt::Decimal, {ArrayBound{1, 3}});
    source->prices.SetAt(0, Variant(MakeDecimal(12345, 2)));
    source->prices.SetAt(1, Variant(MakeDecimal(0, 0)));
    source->prices.SetAt(2, Variant(MakeDecimal(7, 28, true)));

    auto back = std::dynamic_pointer_cast<Trouble>(
        c.control.ObjectFromStream(c.control.StreamFromObject(source)));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->prices.IsAllocated());
    // The array must come back Decimal-typed, not as a Variant array, with its bounds and each
    // element.
    EXPECT_EQ(back->prices.Type(), vt::Array | vt::Decimal);
    EXPECT_EQ(back->prices.Bounds()[0], (ArrayBound{1, 3}));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(back->prices.GetAt(i), source->prices.GetAt(i)) << i;
}

TEST(RoundTrip, AVariantArrayOfDecimalsStaysAVariantArray) {
    TroubleControl c;
    auto source = std::make_shared<Trouble>();
    // Three slots, 0 To 2; only two are set, and the third stays Empty.
    source->items = SafeArray(vt::Variant, {ArrayBound{0, 2}});
    source->items.SetAt(0, Variant(MakeDecimal(5, 1)));
    source->items.SetAt(1, Variant(std::string("text")));

    auto back = std::dynamic_pointer_cast<Trouble>(
        c.control.ObjectFromStream(c.control.StreamFromObject(source)));
    ASSERT_TRUE(back);
    // The Decimal inside is kept, yet the array stays a Variant array.
    EXPECT_EQ(back->items.Type(), vt::Array | vt::Variant);
    EXPECT_EQ(back->items.GetAt(0), Variant(MakeDecimal(5, 1)));
    EXPECT_EQ(back->items.GetAt(1), Variant(std::string("text")));
}

TEST(RoundTrip, AVariantPropertyHoldingAnObjectComesBackHoldingItsRebuiltObject) {
    TroubleControl c;
    auto source = std::make_shared<Trouble>();
    auto leaf = std::make_shared<Leaf>();
    leaf->price = Currency{123456};
    leaf->label = "inner";
    source->tag = Variant(ObjectRef(leaf));
    std::vector<std::string> events;
    // Records the property name of each recursion-check event.
    c.control.OnRecursionCheck([&](ObjectRef&, ObjectRef&, ObjectRef&, std::string property, bool&,
                                   std::int16_t) { events.push_back(property); });

    auto back = std::dynamic_pointer_cast<Trouble>(
        c.control.ObjectFromStream(c.control.StreamFromObject(source)));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->tag.IsObject());
    auto rebuilt = std::dynamic_pointer_cast<Leaf>(back->tag.Object());
    ASSERT_TRUE(rebuilt);
    // The rebuilt Leaf is a new instance, equal in its fields but not the same object.
    EXPECT_NE(rebuilt, leaf);
    EXPECT_EQ(rebuilt->price.scaled, 123456);
    EXPECT_EQ(rebuilt->label, "inner");
    // Written once and read once, each time after the event, as any subobject.
    EXPECT_EQ(std::count(events.begin(), events.end(), "Tag"), 2);
}

TEST(RoundTrip, AVariantPropertyHoldingAnObjectOfAnUnknownClassIsA601LikeAnySubobject) {
    TroubleControl c;
    // Tag holds an object stream for Ghost, a class the server does not register.
    const Bytes stream = ObjectStream(
        "Trouble", [](bag::BagWriter& w) { w.WriteBytes("Tag", ObjectStream("Ghost")); });
    try {
        (void)c.control.ObjectFromStream(AsStream(stream));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 601);
        // The detail names both the class and the property path where it was met.
        EXPECT_NE(e.Detail().find("Ghost"), std::string::npos) << e.Detail();
        EXPECT_NE(e.Detail().find("Trouble.Tag"), std::string::npos) << e.Detail();
    }
}

TEST(RoundTrip, AVariantPropertyHoldingNothingComesBackNothing) {
    TroubleControl c;
    auto source = std::make_shared<Trouble>();
    // A Variant holding a null object reference, which must come back as an object type that is
    // null, not as Empty.
    source->tag = Variant(ObjectRef());
    auto back = std::dynamic_pointer_cast<Trouble>(
        c.control.ObjectFromStream(c.control.StreamFromObject(source)));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->tag.IsObject());
    EXPECT_FALSE(back->tag.Object());
}

// ============================================================================================
// The problem report: one record per abandoned or skipped step, outcomes unchanged.

struct ReportCase {
    const char* name;
    Engine engine;
    // Sets the switches and returns the source object (Copy, Write) or nothing (Read).
    std::function<ObjectRef()> source;
    // The Stream to read (Read only).
    std::function<Bytes()> stream;
    // path is the full property path of the step; className and property name the object and
    // property holding it; number is 0 for a skip with no error; the reason must begin with
    // reasonStart.
    const char* path;
    const char* className;
    const char* property;
    std::int32_t number;
    const char* reasonStart;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

// The observable result of a call: the Stream itself, or the Stream of the object it gave
// (written with no report and every switch off), or the error number.
std::string Outcome(TroubleControl& c, const ReportCase& rc) {
    ObjectRef result;
    const ObjectRef source = rc.source();
    try {
        switch (rc.engine) {
            case Engine::Copy:
                result = c.control.Copy(source);
                break;
            case Engine::Write: {
                const ByteArray s = c.control.StreamFromObject(source);
                // A Write outcome is the Stream's bytes, used as a string.
                return std::string(s.Span().begin(), s.Span().end());
            }
            case Engine::Read:
                result = c.control.ObjectFromStream(AsStream(rc.stream()));
                break;
        }
    } catch (const Error& e) {
        // A failed call's outcome is its error number, so both runs must fail alike.
        return "error " + std::to_string(e.Number());
    }
    // Clears the switches so that writing the result cannot fail itself.
    const Switches off;
    // A separate control with no handler, so converting the result adds no records.
    Replicor plain;
    plain.ObjectServerName(Server);
    const ByteArray s = plain.StreamFromObject(result);
    return std::string(s.Span().begin(), s.Span().end());
}

class ProblemReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ProblemReport, NamesTheStepAndLeavesTheOutcomeAsItWas) {
    const ReportCase& rc = GetParam();
    const Switches switches;
    TroubleControl c;
    // Set before both runs, so they differ only in whether a handler is attached.
    c.control.ProblemsNotification(SourceObjectOnly);
    const std::string without = Outcome(c, rc);

    std::vector<ProblemRecord> records;
    c.control.OnProblem([&](const ProblemRecord& r) { records.push_back(r); });
    // The same call with the handler attached; its outcome must equal the unreported one.
    const std::string with = Outcome(c, rc);
    EXPECT_EQ(with, without) << "the report changed the outcome";

    // On failure the first record's path and reason are shown.
    ASSERT_EQ(records.size(), 1u) << (records.empty() ? ""
                                                      : records[0].path + " " + records[0].reason);
    const ProblemRecord& r = records[0];
    EXPECT_EQ(r.operation, rc.engine == Engine::Copy    ? ProblemOperation::Copy
                           : rc.engine == Engine::Write ? ProblemOperation::Write
                                                        : ProblemOperation::Read);
    EXPECT_EQ(r.path, rc.path);
    EXPECT_EQ(r.className, rc.className);
    EXPECT_EQ(r.property, rc.property);
    EXPECT_EQ(r.number, rc.number);
    // rfind at position 0 succeeds only when the reason begins with reasonStart, so the reason may
    // carry more text after it.
    EXPECT_EQ(r.reason.rfind(rc.reasonStart, 0), 0u) << r.reason;
    if (rc.number != 0) {
        EXPECT_FALSE(r.description.empty());
    }

    // An empty handler detaches the report.
    c.control.OnProblem({});
    records.clear();
    (void)Outcome(c, rc);
    EXPECT_TRUE(records.empty()) << "a detached report still received records";
}

// Each builder sets its switch and then makes the object, since Outcome clears the switches after
// every run.
ObjectRef BadGetter() {
    Trouble::badGet = true;
    return MakeTrouble();
}
ObjectRef PickyTarget() {
    Trouble::pickyLet = true;
    return MakeTrouble();
}
// The Foreign object sits under the inner Trouble's Child, giving the path Trouble.Child.Child,
// while the record names the inner Trouble and its Child.
ObjectRef ForeignChild() {
    auto t = MakeTrouble();
    auto inner = MakeTrouble();
    inner->child = std::make_shared<testserver::Foreign>();
    t->child = inner;
    return t;
}
// Element 1 of Items holds a Foreign object, so the path names the element: Trouble.Items(1).
ObjectRef ForeignInArray() {
    auto t = MakeTrouble();
    t->items = SafeArray(vt::Variant, {ArrayBound{0, 2}});
    t->items.SetAt(0, Variant(1));
    t->items.SetAt(1, Variant(ObjectRef(std::make_shared<testserver::Foreign>())));
    return t;
}
// Six dimensions of 0 To 1; the writer refuses the array with no error number.
ObjectRef SixDimensions() {
    auto t = MakeTrouble();
    t->grid = SafeArray(vt::Variant, {ArrayBound{0, 1}, ArrayBound{0, 1}, ArrayBound{0, 1},
                                      ArrayBound{0, 1}, ArrayBound{0, 1}, ArrayBound{0, 1}});
    return t;
}

// A Trouble object stream with the entries fill writes.
Bytes TroubleWith(const std::function<void(bag::BagWriter&)>& fill) {
    return ObjectStream("Trouble", fill);
}

// Copy and Write rows give a source builder and no stream; Read rows give a builder that only sets
// switches and returns nothing, plus the stream to read.
const ReportCase ReportCases[] = {
    {"CopyGetterRaises",
     Engine::Copy,
     BadGetter,
     {},
     "Trouble.Bad",
     "Trouble",
     "Bad",
     1001,
     "get failed"},
    {"CopyLetRaises",
     Engine::Copy,
     PickyTarget,
     {},
     "Trouble.Picky",
     "Trouble",
     "Picky",
     1002,
     "let failed"},
    {"CopyClassCannotBeMade",
     Engine::Copy,
     ForeignChild,
     {},
     "Trouble.Child.Child",
     "Trouble",
     "Child",
     601,
     "class Foreign cannot be made"},
    {"WriteGetterRaises",
     Engine::Write,
     BadGetter,
     {},
     "Trouble.Bad",
     "Trouble",
     "Bad",
     1001,
     "get failed"},
    {"WriteClassCannotBeMade",
     Engine::Write,
     ForeignChild,
     {},
     "Trouble.Child.Child",
     "Trouble",
     "Child",
     601,
     "class Foreign cannot be made"},
    {"WriteElementClassCannotBeMade",
     Engine::Write,
     ForeignInArray,
     {},
     "Trouble.Items(1)",
     "Trouble",
     "Items",
     601,
     "class Foreign cannot be made"},
    {"WriteArrayRefused",
     Engine::Write,
     SixDimensions,
     {},
     "Trouble.Grid",
     "Trouble",
     "Grid",
     0,
     "array refused: 6 dimensions"},
    {"ReadLetRaises", Engine::Read,
     [] {
         // The let fails on the object the reader made, so the stream carries Picky and no source
         // is needed.
         Trouble::pickyLet = true;
         return ObjectRef();
     },
     [] { return TroubleWith([](bag::BagWriter& w) { w.WriteLong("Picky", 3); }); },
     "Trouble.Picky", "Trouble", "Picky", 1002, "let failed"},
    {"ReadNestedFormatVersion", Engine::Read, [] { return ObjectRef(); },
     [] {
         return TroubleWith([](bag::BagWriter& w) {
             // A nested Leaf stream at format version 2; the record has no property name.
             w.WriteBytes("Child", ObjectStream(
                                       "Leaf", [](bag::BagWriter&) {}, 2));
         });
     },
     "Trouble.Child", "Trouble", "", 0, "FormatVersion 2"},
    {"ReadNestedKind", Engine::Read, [] { return ObjectRef(); },
     [] {
         return TroubleWith([](bag::BagWriter& w) {
             // An array stream that names a class, so that its object can be made.
             Bytes nested;
             bag::BagWriter n(nested);
             // The descriptor says a Long array while ObjectTypeKey names Leaf, so the object can
             // be made but its kind is refused.
             n.WriteLong(StreamDescriptorKey,
                         EncodeStreamDescriptor(std::nullopt, 1, StreamKindArray, false,
                                                std::nullopt, 1, vt::Long));
             n.WriteString(ObjectTypeKey, "Leaf");
             n.Finish();
             w.WriteBytes("Child", nested);
         });
     },
     "Trouble.Child", "Trouble", "", 0, "kind 32"},
    {"ReadArrayRefused", Engine::Read, [] { return ObjectRef(); },
     [] {
         return TroubleWith([](bag::BagWriter& w) {
             // A String array under Codes, which is typed Long, is refused whole.
             w.WriteBytes("Codes", ArrayStream(vt::String, 1,
                                               [](bag::BagWriter& e) { e.WriteString("0", "x"); }));
         });
     },
     "Trouble.Codes", "Trouble", "Codes", 0, "array refused: its element type differs"},
    {"ReadElementNotStored", Engine::Read, [] { return ObjectRef(); },
     [] {
         return TroubleWith([](bag::BagWriter& w) {
             // Element 0 is a Long and element 1 a String, so only element 1 is skipped, with
             // error 13 at Trouble.Codes(1).
             w.WriteBytes("Codes", ArrayStream(vt::Long, 2, [](bag::BagWriter& e) {
                              e.WriteLong("0", 1);
                              e.WriteString("1", "not a number");
                          }));
         });
     },
     "Trouble.Codes(1)", "Trouble", "Codes", 13, "element not stored"},
    {"ReadClassCannotBeMade", Engine::Read, [] { return ObjectRef(); },
     [] {
         return TroubleWith(
             [](bag::BagWriter& w) { w.WriteBytes("Child", ObjectStream("Ghost")); });
     },
     "Trouble.Child", "Trouble", "Child", 601, "class Ghost cannot be made"},
    // A stored Null is not assigned (the property keeps the new instance's value), and said so.
    {"ReadNullForALong", Engine::Read, [] { return ObjectRef(); },
     [] { return TroubleWith([](bag::BagWriter& w) { w.WriteProperty("Value", Variant(Null)); }); },
     "Trouble.Value", "Trouble", "Value", 0, "Null not assigned"},
    {"ReadNullForAVariantHoldingEmpty", Engine::Read, [] { return ObjectRef(); },
     [] { return TroubleWith([](bag::BagWriter& w) { w.WriteProperty("Tag", Variant(Null)); }); },
     "Trouble.Tag", "Trouble", "Tag", 0, "Null not assigned"},
    // Bytes that give a Variant no value: it receives Empty, and the report hears why.
    {"ReadVariantPropertyNotABag", Engine::Read, [] { return ObjectRef(); },
     [] {
         // Cutting the last two bytes leaves a nested bag that cannot load; under the Variant
         // property Tag this is a record with 602, not a failed call.
         Bytes truncated = ObjectStream("Leaf");
         truncated.resize(truncated.size() - 2);
         return TroubleWith([&](bag::BagWriter& w) { w.WriteBytes("Tag", truncated); });
     },
     "Trouble.Tag", "Trouble", "Tag", 602, "not a property bag: truncated at offset"},
    {"ReadVariantPropertyNoDescriptor", Engine::Read, [] { return ObjectRef(); },
     [] {
         Bytes nested;
         bag::BagWriter n(nested);
         n.WriteString(ObjectTypeKey, "Leaf");
         n.Finish();
         return TroubleWith([&](bag::BagWriter& w) { w.WriteBytes("Tag", nested); });
     },
     "Trouble.Tag", "Trouble", "Tag", 0, "array refused: not an array stream"},
};

INSTANTIATE_TEST_SUITE_P(Steps, ProblemReport, ::testing::ValuesIn(ReportCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProblemReportHandler, AHandlerThatRaisesChangesNothing) {
    const Switches switches;
    TroubleControl c;
    // quiet is written with no handler, loud with one that throws Error 5; equal bytes show the
    // throw changed nothing.
    Trouble::badGet = true;
    auto source = MakeTrouble();
    const ByteArray quiet = c.control.StreamFromObject(source);
    c.control.OnProblem([](const ProblemRecord&) { throw Error(5); });
    const ByteArray loud = c.control.StreamFromObject(source);
    EXPECT_TRUE(std::equal(quiet.Span().begin(), quiet.Span().end(), loud.Span().begin(),
                           loud.Span().end()));
}

// ============================================================================================
// Errors carry what the walk knows.

TEST(ErrorDetail, Error601NamesTheClassTheServerAndThePathOfTheFirstProblem) {
    TroubleControl c;
    auto source = std::dynamic_pointer_cast<Trouble>(ForeignChild());
    try {
        (void)c.control.Copy(source);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 601);
        EXPECT_EQ(e.Description(), "Problem(s) in processing occurred");
        // The class, the server and, in parentheses, the path of the first problem step.
        EXPECT_EQ(e.Detail(),
                  "class Foreign cannot be made by server Troubles (at Trouble.Child.Child)");
        EXPECT_NE(std::string(e.what()).find(e.Detail()), std::string::npos);
    }
}

// The root of a call whose class the server cannot make: the error and the record name it.
class RootClassProblem : public ::testing::TestWithParam<Engine> {};

TEST_P(RootClassProblem, NamesTheRootInTheErrorAndTheRecord) {
    TroubleControl c;
    std::vector<ProblemRecord> records;
    c.control.OnProblem([&](const ProblemRecord& r) { records.push_back(r); });
    // Copy and Write start from a Foreign instance; Read from a stream naming Ghost.
    const std::string className = GetParam() == Engine::Read ? "Ghost" : "Foreign";
    try {
        switch (GetParam()) {
            case Engine::Copy:
                (void)c.control.Copy(std::make_shared<testserver::Foreign>());
                break;
            case Engine::Write:
                (void)c.control.StreamFromObject(std::make_shared<testserver::Foreign>());
                break;
            case Engine::Read:
                (void)c.control.ObjectFromStream(AsStream(ObjectStream("Ghost")));
                break;
        }
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 601);
        // At the root, the path is just the class name.
        EXPECT_EQ(e.Detail(), "class " + className + " cannot be made by server Troubles (at " +
                                  className + ")");
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path, className);
    EXPECT_EQ(records[0].className, className);
    // The root has no holding property, so property is empty.
    EXPECT_EQ(records[0].property, "");
    EXPECT_EQ(records[0].number, 601);
    EXPECT_EQ(records[0].reason, "class " + className + " cannot be made by server Troubles");
}

INSTANTIATE_TEST_SUITE_P(Engines, RootClassProblem,
                         ::testing::Values(Engine::Copy, Engine::Write, Engine::Read),
                         [](const auto& info) { return EngineName(info.param); });

TEST(ProblemReportNull, ANullForAPropertyThatHoldsNullAlreadyIsNoProblem) {
    TroubleControl c;
    std::vector<ProblemRecord> records;
    c.control.OnProblem([&](const ProblemRecord& r) { records.push_back(r); });
    const Bytes stream = ObjectStream("Maybe", [](bag::BagWriter& w) {
        // Nulls for properties that already hold Null (Blank) or an empty optional (Number).
        w.WriteProperty("Number", Variant(Null));
        w.WriteProperty("Blank", Variant(Null));
    });
    const auto back =
        std::dynamic_pointer_cast<Maybe>(c.control.ObjectFromStream(AsStream(stream)));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->number.has_value());
    EXPECT_TRUE(back->blank.IsNull());
    // The message is built only when the check fails, that is when records has an entry.
    EXPECT_TRUE(records.empty()) << records[0].path << " " << records[0].reason;
}

TEST(ErrorDetail, Error602OfTruncatedBytesGivesTheLoadersReasonAndOffset) {
    TroubleControl c;
    Bytes stream = ObjectStream("Trouble");
    // Cutting three bytes from the end of the top-level stream makes it fail to load.
    stream.resize(stream.size() - 3);
    try {
        (void)c.control.ObjectFromStream(AsStream(stream));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 602);
        EXPECT_EQ(e.Description(), "Byte array is not a Stream");
        EXPECT_NE(e.Detail().find("truncated at offset"), std::string::npos) << e.Detail();
    }
}

TEST(ErrorDetail, Error602OfADamagedNestedStreamGivesItsPropertyPath) {
    TroubleControl c;
    const Bytes stream = TroubleWith([](bag::BagWriter& w) {
        // A nested bag with a class name but no descriptor.
        Bytes nested;
        bag::BagWriter n(nested);
        n.WriteString(ObjectTypeKey, "Trouble");
        n.Finish();
        // Under the object property Child, the missing descriptor ends the whole call with 602.
        w.WriteBytes("Child", nested);
    });
    try {
        (void)c.control.ObjectFromStream(AsStream(stream));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 602);
        EXPECT_NE(e.Detail().find("Trouble.Child"), std::string::npos) << e.Detail();
    }
}

// Bytes that are not a Stream are 602 nested as at the top, and the offset is the file's: where
// the nested bytes end, counted from the start of the outermost Stream.
TEST(ErrorDetail, Error602OfANestedBagThatDoesNotLoadGivesTheLoadersReasonAndPath) {
    TroubleControl c;
    Bytes nested = ObjectStream("Leaf");
    nested.resize(nested.size() - 2);
    const Bytes stream = TroubleWith([&](bag::BagWriter& w) { w.WriteBytes("Child", nested); });
    // Where the nested bytes start inside the outer stream; the expected offset is start plus
    // nested length, so bytes starting at 40 and 30 long give offset 70.
    const auto start = static_cast<std::size_t>(
        std::search(stream.begin(), stream.end(), nested.begin(), nested.end()) - stream.begin());
    try {
        (void)c.control.ObjectFromStream(AsStream(stream));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), 602);
        EXPECT_NE(e.Detail().find("Trouble.Child"), std::string::npos) << e.Detail();
        EXPECT_NE(e.Detail().find("truncated at offset " + std::to_string(start + nested.size())),
                  std::string::npos)
            << e.Detail();
    }
}

// ============================================================================================
// The depth limit: exactly MaxWalkDepth levels work in every engine, one more is error 28.

enum class Shape { ObjectChain, NestedArrays };

struct DepthCase {
    Engine engine;
    Shape shape;
    int levels;
};

// For example Copy, ObjectChain at the limit gives "CopyChainAtTheLimit", and Read, NestedArrays
// one past gives "ObjectFromStreamArraysOnePast".
std::string DepthCaseName(const DepthCase& c) {
    return EngineName(c.engine) + (c.shape == Shape::ObjectChain ? "Chain" : "Arrays") +
           (c.levels == MaxWalkDepth ? "AtTheLimit" : "OnePast");
}

void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << DepthCaseName(c);
}

// A Trouble whose Items hold `levels` Variant arrays, each inside the one before.
std::shared_ptr<Trouble> NestedArrays(int levels) {
    Variant inner(std::int32_t{1});
    for (int i = 0; i < levels; ++i) {
        // Each level is a two-slot Variant array holding the level below at index 0: for 2 levels,
        // Items' element 0 is an array whose element 0 is 1.
        SafeArray a(vt::Variant, {ArrayBound{0, 1}});
        a.SetAt(0, std::move(inner));
        inner = Variant(std::move(a));
    }
    auto t = std::make_shared<Trouble>();
    // The outermost array becomes Items itself, so Items counts as the first level.
    t->items = std::move(inner.Array());
    return t;
}

// The Stream of `levels` levels, one more than the writer would make where needed: a level is
// wrapped around a Stream the writer made.
Bytes DeepStream(Shape shape, int levels) {
    Replicor w;
    w.ObjectServerName(shape == Shape::ObjectChain ? testserver::ServerName : Server);
    // Up to the limit the writer makes the Stream itself.
    if (levels <= MaxWalkDepth) {
        const ByteArray s = shape == Shape::ObjectChain
                                ? w.StreamFromObject(testserver::MakeChain(levels))
                                : w.StreamFromObject(NestedArrays(levels));
        return Bytes(s.Span().begin(), s.Span().end());
    }
    // One past, the writer would stop with error 28, so the limit Stream is wrapped in one more
    // level by hand; the recursion goes one step only, since MaxWalkDepth takes the first branch.
    const Bytes limit = DeepStream(shape, MaxWalkDepth);
    if (shape == Shape::ObjectChain) {
        // For chains, a new Node whose Next holds the whole limit Stream.
        return ObjectStream("Node", [&](bag::BagWriter& b) {
            b.WriteLong("Value", 0);
            b.WriteBytes("Next", limit);
        });
    }
    // For arrays, the limit Stream's Items bytes become element 0 of a new one-element Variant
    // array under a new Trouble's Items.
    const Bytes items = EntryBytes(limit, "Items");
    return ObjectStream("Trouble", [&](bag::BagWriter& b) {
        b.WriteBytes("Items", ArrayStream(vt::Variant, 1,
                                          [&](bag::BagWriter& e) { e.WriteBytes("0", items); }));
    });
}

class DepthLimit : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DepthLimit, HoldsAtTheNamedLimitAndEndsOnePastItWithError28) {
    const DepthCase& dc = GetParam();
    RegisterTroubles();
    Replicor control;
    control.ObjectServerName(dc.shape == Shape::ObjectChain ? testserver::ServerName : Server);
    const bool fits = dc.levels <= MaxWalkDepth;
    std::optional<Bytes> stream;
    ObjectRef source;
    // Read needs a Stream; Copy and Write need the source object.
    if (dc.engine == Engine::Read) {
        stream = DeepStream(dc.shape, dc.levels);
    } else {
        source = dc.shape == Shape::ObjectChain ? ObjectRef(testserver::MakeChain(dc.levels))
                                                : ObjectRef(NestedArrays(dc.levels));
    }
    try {
        switch (dc.engine) {
            case Engine::Copy:
                EXPECT_TRUE(control.Copy(source));
                break;
            case Engine::Write:
                EXPECT_GT(control.StreamFromObject(source).size(), 0u);
                break;
            case Engine::Read:
                EXPECT_TRUE(control.ObjectFromStream(AsStream(*stream)));
                break;
        }
        // Reached with no error, which passes only at the limit.
        EXPECT_TRUE(fits) << "no error one level past the limit";
    } catch (const Error& e) {
        EXPECT_FALSE(fits) << e.what();
        EXPECT_EQ(e.Number(), 28);
        // The detail names the step where depth ran out: Node.Next for chains, Trouble.Items(0)
        // for arrays.
        EXPECT_NE(
            e.Detail().find(dc.shape == Shape::ObjectChain ? "Node.Next" : "Trouble.Items(0)"),
            std::string::npos)
            << e.Detail();
    }
}

std::vector<DepthCase> DepthCases() {
    std::vector<DepthCase> cases;
    // Every engine, shape and level count: 3 × 2 × 2 = 12 cases.
    for (Engine e : {Engine::Copy, Engine::Write, Engine::Read})
        for (Shape s : {Shape::ObjectChain, Shape::NestedArrays})
            for (int levels : {MaxWalkDepth, MaxWalkDepth + 1})
                cases.push_back({e, s, levels});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Engines, DepthLimit, ::testing::ValuesIn(DepthCases()),
                         [](const auto& info) { return DepthCaseName(info.param); });

// ============================================================================================
// A constructed control is ready to use.

TEST(Construction, KeepsSubobjectsWithoutInitPropertiesAndLoadedSettingsStillWin) {
    RegisterTroubles();
    Replicor control;
    control.ObjectServerName(Server);
    auto source = MakeTrouble();
    source->child = MakeTrouble();
    // A control used straight after construction, with no InitProperties call, must still copy the
    // subobject.
    auto copy = std::dynamic_pointer_cast<Trouble>(control.Copy(source));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->child) << "a constructed control lost a subobject";

    Replicor saved;
    // A setting written to a PropertyBag and read into another control is the value that control
    // then reports.
    saved.RecursionAllowed(false);
    PropertyBag bag;
    saved.WriteProperties(bag);
    Replicor loaded;
    loaded.ReadProperties(bag);
    EXPECT_FALSE(loaded.RecursionAllowed());
}

}  // namespace
}  // namespace replicor
