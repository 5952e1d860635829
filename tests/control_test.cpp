// The control itself: properties and their lets, site notifications, the event's handler list,
// the control's errors, its type library and late-bound calls on it.
#include <gtest/gtest.h>

#include <climits>     // extreme ProblemsNotification values
#include <functional>  // property accessors in tables
#include <map>         // members by name
#include <memory>      // controls and objects
#include <ostream>     // case names in test output
#include <set>         // ids already taken
#include <string>      // names
#include <utility>     // id pairs
#include <vector>      // recorded notifications

#include "control/control_errors.hpp"
#include "reflect/reflection.hpp"
#include "replicor/byte_array.hpp"
#include "replicor/control.hpp"
#include "replicor/server.hpp"
#include "replicor/type_library.hpp"
#include "support/test_server.hpp"

namespace {

using namespace replicor;
using testserver::Composite;
using testserver::Node;

// Records each PropertyChanged name in call order. Tests compare the whole vector, which checks
// both which lets notify and how many times.
class RecordingSite : public ControlSite {
  public:
    void PropertyChanged(std::string_view name) override { changed.emplace_back(name); }
    std::vector<std::string> changed;
};

// Runs the call and returns the Error it threw. If nothing is thrown, it adds a failure and
// returns Error(0, "none"), so any later number check fails too.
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

// Holds all five fields, so one EXPECT_EQ checks number, text, source, help file and help context
// together. PrintTo makes a mismatch readable.
struct ErrorFields {
    std::int32_t number;
    std::string description;
    std::string source;
    std::string helpFile;
    std::int32_t helpContext;
    friend bool operator==(const ErrorFields&, const ErrorFields&) = default;
    friend void PrintTo(const ErrorFields& e, std::ostream* os) {
        *os << "{" << e.number << ", \"" << e.description << "\", \"" << e.source << "\", \""
            << e.helpFile << "\", " << e.helpContext << "}";
    }
};

ErrorFields FieldsOf(const Error& e) {
    return {e.Number(), e.Description(), e.Source(), e.HelpFile(), e.HelpContext()};
}

class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testserver::RegisterTestServers();
        control.SetSite(&site);
    }
    Replicor control;
    RecordingSite site;
};

// fresh has no site, while the fixture's control returns the site attached in SetUp.
TEST_F(ControlTest, ConstructionStartsWithTheInitPropertiesDefaultsAndTheInitialisedFace) {
    Replicor fresh;
    EXPECT_TRUE(fresh.RecursionAllowed());
    EXPECT_TRUE(fresh.RaiseRecursionCheckEvent());
    EXPECT_EQ(fresh.ObjectServerName(), "");
    EXPECT_EQ(fresh.ProblemsNotification(), OnSubobjectProblem);
    EXPECT_FALSE(fresh.SetExternalReferences());
    EXPECT_FALSE(fresh.TrackObjects());
    EXPECT_EQ(fresh.BackColor(), 0x00E1FFFFu);
    EXPECT_EQ(fresh.Site(), nullptr);
    EXPECT_EQ(control.Site(), &site);
}

// --- The Boolean properties: stored unchanged, each let notifying the site by name.

struct BooleanProperty {
    // The getter and setter are std::functions, so one test body covers all four Boolean
    // properties.
    const char* name;
    std::function<bool(const Replicor&)> get;
    std::function<void(Replicor&, bool)> let;
};

void PrintTo(const BooleanProperty& p, std::ostream* os) {
    *os << p.name;
}

class BooleanPropertyTest : public ControlTest,
                            public ::testing::WithParamInterface<BooleanProperty> {};

// Sets true, true again, then false. The second let stores the value already held.
TEST_P(BooleanPropertyTest, LetStoresAndNotifiesTheSite) {
    const BooleanProperty& p = GetParam();
    p.let(control, true);
    EXPECT_TRUE(p.get(control));
    p.let(control, true);
    EXPECT_TRUE(p.get(control));
    p.let(control, false);
    EXPECT_FALSE(p.get(control));
    // Every let notifies, even one that stores the value already held.
    EXPECT_EQ(site.changed, (std::vector<std::string>{p.name, p.name, p.name}));
}

// One instance per Boolean property, named after it.
INSTANTIATE_TEST_SUITE_P(
    Properties, BooleanPropertyTest,
    ::testing::Values(
        BooleanProperty{"RecursionAllowed", [](const Replicor& c) { return c.RecursionAllowed(); },
                        [](Replicor& c, bool v) { c.RecursionAllowed(v); }},
        BooleanProperty{"RaiseRecursionCheckEvent",
                        [](const Replicor& c) { return c.RaiseRecursionCheckEvent(); },
                        [](Replicor& c, bool v) { c.RaiseRecursionCheckEvent(v); }},
        BooleanProperty{"SetExternalReferences",
                        [](const Replicor& c) { return c.SetExternalReferences(); },
                        [](Replicor& c, bool v) { c.SetExternalReferences(v); }},
        BooleanProperty{"TrackObjects", [](const Replicor& c) { return c.TrackObjects(); },
                        [](Replicor& c, bool v) { c.TrackObjects(v); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- ObjectServerName: stored without leading and trailing spaces (only spaces).

struct ServerNameCase {
    // given is what is assigned and stored is what the getter must return afterwards.
    const char* name;
    const char* given;
    const char* stored;
};

void PrintTo(const ServerNameCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerNameTest : public ControlTest, public ::testing::WithParamInterface<ServerNameCase> {};

// Only spaces are trimmed: a tab is kept, inner spaces are kept, and each let notifies once even
// when it stores an empty name.
TEST_P(ServerNameTest, StoredTrimmedOfSpaces) {
    control.ObjectServerName(GetParam().given);
    EXPECT_EQ(control.ObjectServerName(), GetParam().stored);
    EXPECT_EQ(site.changed, (std::vector<std::string>{"ObjectServerName"}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, ServerNameTest,
    ::testing::Values(ServerNameCase{"Plain", "TestServer", "TestServer"},
                      ServerNameCase{"SpacesAround", "  TestServer   ", "TestServer"},
                      ServerNameCase{"SpaceInside", " My Server ", "My Server"},
                      ServerNameCase{"TabKept", "\tTestServer ", "\tTestServer"},
                      ServerNameCase{"SpacesOnly", "    ", ""}, ServerNameCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The spaces are trimmed to an empty name, so Copy raises 600 with the full text, source and help
// fields.
TEST_F(ControlTest, SpacesOnlyServerNameMakesCopyRaise600) {
    control.ObjectServerName("   ");
    const auto source = std::make_shared<Node>();
    EXPECT_EQ(FieldsOf(RaisedBy([&] { control.Copy(source); })),
              (ErrorFields{600, "ObjectServerName is not specified", "Replicor.Replicor",
                           "replicor.hlp", 1600}));
}

// --- ProblemsNotification: 0 and 1 only; anything else raises 380 and keeps the old value.

TEST_F(ControlTest, ProblemsNotificationStoresZeroAndOne) {
    // 1 reads back as OnSubobjectProblem and 0 as SourceObjectOnly.
    control.ProblemsNotification(1);
    EXPECT_EQ(control.ProblemsNotification(), OnSubobjectProblem);
    control.ProblemsNotification(0);
    EXPECT_EQ(control.ProblemsNotification(), SourceObjectOnly);
    EXPECT_EQ(site.changed,
              (std::vector<std::string>{"ProblemsNotification", "ProblemsNotification"}));
}

class InvalidProblemsNotificationTest : public ControlTest,
                                        public ::testing::WithParamInterface<std::int32_t> {};

// Runs with 0 and then 1 already stored, so keeping the old value is checked for both. Clearing
// site.changed after the setup let leaves only what the invalid let might add, and nothing is
// expected.
TEST_P(InvalidProblemsNotificationTest, Raises380AndKeepsTheOldValue) {
    for (std::int32_t old : {0, 1}) {
        control.ProblemsNotification(old);
        site.changed.clear();
        EXPECT_EQ(FieldsOf(RaisedBy([&] { control.ProblemsNotification(GetParam()); })),
                  (ErrorFields{380, "Invalid property value", "Replicor.Replicor", "", 0}));
        EXPECT_EQ(control.ProblemsNotification(), old);
        EXPECT_TRUE(site.changed.empty());
    }
}

// 65537 and 65536 would pass as 1 and 0 if the value were narrowed to 16 bits before the check.
INSTANTIATE_TEST_SUITE_P(Values, InvalidProblemsNotificationTest,
                         ::testing::Values(2, -1, 256, 65536, 65537, INT_MIN, INT_MAX),
                         [](const auto& info) {
                             // Negative values are spelled with "Minus" because gtest names cannot
                             // contain "-". Widening to 64 bits before negating means INT_MIN
                             // gives "ValueMinus2147483648" without overflowing.
                             const std::int32_t v = info.param;
                             return "Value" +
                                    (v < 0 ? "Minus" + std::to_string(-static_cast<std::int64_t>(v))
                                           : std::to_string(v));
                         });

// --- The control's errors.

struct ControlErrorCase {
    // The number passed to RaiseControlError, and the full fields the raised error must carry.
    std::int32_t number;
    ErrorFields expected;
};

void PrintTo(const ControlErrorCase& c, std::ostream* os) {
    *os << c.number;
}

class ControlErrorTest : public ::testing::TestWithParam<ControlErrorCase> {};

// The error must keep its number and carry the text, source and help fields listed for it.
TEST_P(ControlErrorTest, CarriesNumberUnchangedTextHelpAndSource) {
    EXPECT_EQ(FieldsOf(RaisedBy([&] { RaiseControlError(GetParam().number); })),
              GetParam().expected);
}

// One instance for each of the control's three errors.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ControlErrorTest,
    ::testing::Values(ControlErrorCase{600,
                                       {600, "ObjectServerName is not specified",
                                        "Replicor.Replicor", "replicor.hlp", 1600}},
                      ControlErrorCase{601,
                                       {601, "Problem(s) in processing occurred",
                                        "Replicor.Replicor", "replicor.hlp", 1601}},
                      ControlErrorCase{602,
                                       {602, "Byte array is not a Stream", "Replicor.Replicor",
                                        "replicor.hlp", 1602}}),
    [](const auto& info) { return "Error" + std::to_string(info.param.number); });

// Status 0 raises nothing; 601 and 602 raise errors with those same numbers.
TEST(ControlErrors, StatusTurnsIntoItsError) {
    EXPECT_NO_THROW(RaiseForStatus(0));
    EXPECT_EQ(RaisedBy([] { RaiseForStatus(601); }).Number(), 601);
    EXPECT_EQ(RaisedBy([] { RaiseForStatus(602); }).Number(), 602);
}

// WithControlSource fills in the control's source only when the error has none. An error thrown
// with its own source keeps all five fields.
TEST(ControlErrors, DefaultSourceOnlyWhereAnErrorHasNone) {
    EXPECT_EQ(RaisedBy([] { WithControlSource([] { RaiseError(53); }); }).Source(),
              "Replicor.Replicor");
    const Error own = RaisedBy([] {
        WithControlSource([] { throw Error(53, "File not found", "FileLayer", "files.hlp", 9); });
    });
    EXPECT_EQ(FieldsOf(own), (ErrorFields{53, "File not found", "FileLayer", "files.hlp", 9}));
}

// Copy of Nothing still checks the server name first and raises 600. Once a name is set it returns
// Nothing without raising RecursionCheck, even with the event enabled.
TEST_F(ControlTest, CopyOfNothingChecksTheServerNameFirst) {
    int events = 0;
    control.OnRecursionCheck([&](auto&&...) { ++events; });
    EXPECT_EQ(RaisedBy([&] { control.Copy(nullptr); }).Number(), 600);
    control.ObjectServerName(testserver::ServerName);
    control.RaiseRecursionCheckEvent(true);
    EXPECT_EQ(control.Copy(nullptr), nullptr);
    EXPECT_EQ(events, 0);
}

// --- The event's handler list.

// A source whose copy raises RecursionCheck exactly twice: Child (a Node ending in Nothing
// would add more, so Child holds Nothing) and Other.
std::shared_ptr<Composite> TwoEventSource() {
    auto source = std::make_shared<Composite>();
    // Other holds a Foreign object, which gives the second of the two events.
    source->other = std::make_shared<testserver::Foreign>();
    return source;
}

// Handlers run in the order they were attached and share one Cancel. The first always sees False
// and sets True. The second keeps True for Child but sets False for Other.
TEST_F(ControlTest, HandlersRunInOrderEachSeeingTheCancelThePreviousLeft) {
    control.InitProperties();
    control.ObjectServerName(testserver::ServerName);
    control.SetExternalReferences(true);
    control.ProblemsNotification(SourceObjectOnly);
    std::vector<std::string> seen;
    control.OnRecursionCheck(
        [&](ObjectRef&, ObjectRef&, ObjectRef&, std::string property, bool& cancel, std::int16_t) {
            seen.push_back("first " + property + (cancel ? " T" : " F"));
            cancel = true;
        });
    control.OnRecursionCheck(
        [&](ObjectRef&, ObjectRef&, ObjectRef&, std::string property, bool& cancel, std::int16_t) {
            seen.push_back("second " + property + (cancel ? " T" : " F"));
            cancel = property != "Other";
        });
    const auto source = TwoEventSource();
    // SetExternalReferences is on, so Other's external reference may be copied unless the event
    // cancels it.
    const auto copy = std::dynamic_pointer_cast<Composite>(control.Copy(source));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"first Child F", "second Child T", "first Other F",
                                              "second Other T"}));
    // The second handler left Cancel False for Other: the external reference was copied.
    EXPECT_EQ(copy->other, source->other);
}

// During the Child raise, the first handler detaches itself and the second and attaches a third.
// The second still runs for Child, and only the late handler runs for Other.
TEST_F(ControlTest, HandlerDetachedOrAttachedDuringARaiseCountsFromTheNextRaise) {
    control.InitProperties();
    control.ObjectServerName(testserver::ServerName);
    control.ProblemsNotification(SourceObjectOnly);
    std::vector<std::string> seen;
    int second = 0;
    int first = 0;
    // first is captured by reference and assigned before Copy runs, so the handler detaches its
    // own id.
    first = control.OnRecursionCheck(
        [&](ObjectRef&, ObjectRef&, ObjectRef&, std::string property, bool&, std::int16_t) {
            seen.push_back("first " + property);
            control.DetachRecursionCheck(first);
            control.DetachRecursionCheck(second);
            control.OnRecursionCheck([&](ObjectRef&, ObjectRef&, ObjectRef&, std::string p, bool&,
                                         std::int16_t) { seen.push_back("late " + p); });
        });
    second = control.OnRecursionCheck([&](ObjectRef&, ObjectRef&, ObjectRef&, std::string property,
                                          bool&,
                                          std::int16_t) { seen.push_back("second " + property); });
    control.Copy(TwoEventSource());
    EXPECT_EQ(seen, (std::vector<std::string>{"first Child", "second Child", "late Other"}));
}

// The handler clears root and parent and replaces current. The copy still comes out whole: child
// value 1, id 5, and a default tag.
TEST_F(ControlTest, HandlersReceiveCopiesSoTheyCannotRedirectTheWalk) {
    control.InitProperties();
    control.ObjectServerName(testserver::ServerName);
    control.OnRecursionCheck([](ObjectRef& root, ObjectRef& parent, ObjectRef& current, std::string,
                                bool&, std::int16_t) {
        root.reset();
        parent.reset();
        current = std::make_shared<Composite>();
    });
    const auto source = std::make_shared<Composite>();
    source->id = 5;
    source->child = testserver::MakeChain(2);
    const auto copy = std::dynamic_pointer_cast<Composite>(control.Copy(source));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->child, nullptr);
    EXPECT_EQ(copy->child->value, 1);
    EXPECT_EQ(copy->tag, Variant());
    EXPECT_EQ(copy->id, 5);
}

// --- The type library.

struct MemberRow {
    // One row per type-library member, holding the fields the expected tables compare.
    std::string name;
    InvokeKind kind;
    VarType type;
    int argCount;
    std::int32_t dispId;
    std::int32_t helpContext;
    std::string helpString;
    friend bool operator==(const MemberRow&, const MemberRow&) = default;
    friend void PrintTo(const MemberRow& r, std::ostream* os) {
        *os << "{" << r.name << ", kind " << static_cast<int>(r.kind) << ", type " << r.type
            << ", args " << r.argCount << ", dispid " << r.dispId << ", context " << r.helpContext
            << ", \"" << r.helpString << "\"}";
    }
};

// Keeps the members in the order the type info lists them, so the tables check order too.
std::vector<MemberRow> RowsOf(const TypeInfo& info) {
    std::vector<MemberRow> rows;
    for (const MemberInfo& m : info.Members()) {
        rows.push_back({m.name, m.kind, m.type, m.argCount, m.dispId, m.helpContext, m.helpString});
    }
    return rows;
}

// Short names keep the member table readable.
constexpr auto Fn = InvokeKind::Function;
constexpr auto Get = InvokeKind::PropertyGet;
constexpr auto Let = InvokeKind::PropertyLet;
// The type number the tables use for Byte-array arguments and results, as in "ByRef Stream 8209".
constexpr VarType Bytes = 8209;

// Each help text is shared by the Get and Let rows of its property.
const char* const RecursionAllowedHelp =
    "Returns or sets a value that determines whether the control will recursively copy/persist "
    "subobjects of an object sent to CopyObject, ObjectToStream or StreamToObject methods.";
const char* const RaiseHelp =
    "Returns or sets a value that determines whether the RecursionCheck event will be raised.";
const char* const ServerHelp =
    "Returns or sets the name of the ActiveX DLL in which are defined the classes of the objects "
    "to which the Replicor control will be applied.";
const char* const ProblemsHelp =
    "Returns or sets a value that determines whether an error will be raised at the end of the "
    "processing, if during processing Replicor comes across an inadequate object or subobject.";
const char* const ExternalHelp =
    "Returns or sets a value that determines whether Replicor will copy references to unknown "
    "(external) subobjects of the source object.";
const char* const TrackHelp =
    "Returns or sets a value that determines whether Replicor keeps objects reached along several "
    "paths shared, and cycles closed, in copies and Streams.";

TEST(TypeLibrary, ReplicorInterfaceListsEveryMemberInOrder) {
    // Each property's Get and Let rows share one dispatch id and one help context.
    const std::vector<MemberRow> expected{
        {"ShowAboutBox", Fn, 0, 0, -552, 0, ""},
        {"Copy", Fn, 9, 1, 0x6003000E, 1010,
         "Creates a copy of the source object and returns the reference to it."},
        {"StreamFromObject", Fn, Bytes, 1, 0x60030014, 1020,
         "Returns a byte array called Stream into which the values of the object's properties "
         "are written."},
        {"ObjectFromStream", Fn, 9, 1, 0x60030018, 1030,
         "Reconstructs object from the stream and returns the reference to it."},
        {"ObjectTypeName", Fn, 8, 1, 0x60030025, 1060,
         "Returns a string which represents a type (i.e. class name) of the object written into "
         "the Stream."},
        {"StreamToFile", Fn, 0, 2, 0x6003002C, 1040, "Writes a stream to a file."},
        {"StreamFromFile", Fn, Bytes, 1, 0x6003002D, 1050,
         "Returns a Stream (i.e. a byte array) from a file."},
        {"IsStream", Fn, 11, 1, 0x60030030, 1070,
         "Returns a Boolean value indicating whether a certain Byte array represents a stream "
         "created by the Replicor."},
        {"RecursionAllowed", Get, 11, 0, 0x68030004, 1090, RecursionAllowedHelp},
        {"RecursionAllowed", Let, 11, 0, 0x68030004, 1090, RecursionAllowedHelp},
        {"RaiseRecursionCheckEvent", Get, 11, 0, 0x68030003, 1120, RaiseHelp},
        {"RaiseRecursionCheckEvent", Let, 11, 0, 0x68030003, 1120, RaiseHelp},
        {"ObjectServerName", Get, 8, 0, 0x68030002, 1080, ServerHelp},
        {"ObjectServerName", Let, 8, 0, 0x68030002, 1080, ServerHelp},
        {"ProblemsNotification", Get, 3, 0, 0x68030001, 1110, ProblemsHelp},
        {"ProblemsNotification", Let, 3, 0, 0x68030001, 1110, ProblemsHelp},
        {"SetExternalReferences", Get, 11, 0, 0x68030000, 1100, ExternalHelp},
        {"SetExternalReferences", Let, 11, 0, 0x68030000, 1100, ExternalHelp},
        {"TrackObjects", Get, 11, 0, 0x68030005, 1140, TrackHelp},
        {"TrackObjects", Let, 11, 0, 0x68030005, 1140, TrackHelp},
    };
    Replicor control;
    const TypeInfo& info = control.GetTypeInfo();
    // GetTypeInfo returns the same object as ReplicorInterface, not a copy of it.
    EXPECT_EQ(&info, &ReplicorInterface());
    EXPECT_EQ(info.Name(), "_Replicor");
    EXPECT_EQ(info.HelpFile(), "replicor.hlp");
    EXPECT_EQ(RowsOf(info), expected);
    EXPECT_EQ(control.ClassName(), "Replicor");
    EXPECT_EQ(TypeName(Variant(std::make_shared<Replicor>())), "Replicor");
}

// A setting added later must not take an id or a help context that a host, a help file or a
// saved call site already resolves to another member.
TEST(TypeLibrary, EachMemberHasADispatchIdAndHelpContextOfItsOwn) {
    // The first accessor of a name stores its id pair, and any later accessor with that name must
    // carry the same pair.
    std::map<std::string, std::pair<std::int32_t, std::int32_t>> byName;
    for (const MemberInfo& m : ReplicorInterface().Members()) {
        const auto [at, added] = byName.try_emplace(m.name, m.dispId, m.helpContext);
        EXPECT_EQ(at->second, std::make_pair(m.dispId, m.helpContext))
            << m.name << ": its accessors differ";
    }
    std::set<std::int32_t> dispIds;
    std::set<std::int32_t> contexts{1130, 1600, 1601, 1602};  // the event's and the errors'
    for (const auto& [name, ids] : byName) {
        EXPECT_TRUE(dispIds.insert(ids.first).second) << name << ": dispatch id taken";
        // Members with help context 0, such as ShowAboutBox, are not checked for a context of
        // their own.
        if (ids.second != 0) {
            EXPECT_TRUE(contexts.insert(ids.second).second) << name << ": help context taken";
        }
    }
}

TEST(TypeLibrary, EventInterfaceAndEnumeration) {
    const TypeInfo& events = ReplicorEventInterface();
    EXPECT_EQ(events.Name(), "__Replicor");
    EXPECT_EQ(events.HelpFile(), "replicor.hlp");
    EXPECT_EQ(
        RowsOf(events),
        (std::vector<MemberRow>{{"RecursionCheck", Fn, 0, 6, 1, 1130,
                                 "Occurs when Replicor comes across a possibility of processing "
                                 "a new subobject, or it comes across a subobject it cannot "
                                 "process."}}));

    // Two constants, 0 and 1, the only values ProblemsNotification accepts.
    const EnumInfo& problems = ProblemsNotificationConstantsInfo();
    EXPECT_EQ(problems.name, "ProblemsNotificationConstants");
    EXPECT_EQ(problems.helpFile, "replicor.hlp");
    ASSERT_EQ(problems.constants.size(), 2u);
    EXPECT_EQ(problems.constants[0].name, "SourceObjectOnly");
    EXPECT_EQ(problems.constants[0].value, 0);
    EXPECT_EQ(problems.constants[1].name, "OnSubobjectProblem");
    EXPECT_EQ(problems.constants[1].value, 1);
}

// Gives "ByRef Name type" entries joined by ", ", and an empty string when there are no
// parameters.
std::string Describe(std::span<const ParameterInfo> parameters) {
    std::string out;
    for (const ParameterInfo& p : parameters) {
        if (!out.empty()) out += ", ";
        out += (p.byRef ? "ByRef " : "ByVal ") + std::string(p.name) + " " + std::to_string(p.type);
    }
    return out;
}

// Property accessors list no parameters; each method lists its parameters with how they are
// passed.
TEST(TypeLibrary, ArgumentsWithTheirKinds) {
    std::vector<std::string> described;
    for (const MemberInfo& m : ReplicorInterface().Members()) {
        described.push_back(m.name + "(" + Describe(MemberParameters(m)) + ")");
    }
    EXPECT_EQ(described, (std::vector<std::string>{
                             "ShowAboutBox()",
                             "Copy(ByRef SourceObject 9)",
                             "StreamFromObject(ByRef SourceObject 9)",
                             "ObjectFromStream(ByRef Stream 8209)",
                             "ObjectTypeName(ByRef Stream 8209)",
                             "StreamToFile(ByRef Stream 8209, ByVal FilePath 8)",
                             "StreamFromFile(ByVal FilePath 8)",
                             "IsStream(ByRef ByteArray 8209)",
                             "RecursionAllowed()",
                             "RecursionAllowed()",
                             "RaiseRecursionCheckEvent()",
                             "RaiseRecursionCheckEvent()",
                             "ObjectServerName()",
                             "ObjectServerName()",
                             "ProblemsNotification()",
                             "ProblemsNotification()",
                             "SetExternalReferences()",
                             "SetExternalReferences()",
                             "TrackObjects()",
                             "TrackObjects()",
                         }));
    EXPECT_EQ(Describe(MemberParameters(ReplicorEventInterface().Members()[0])),
              "ByRef RootObject 9, ByRef ParentObject 9, ByRef CurrentObject 9, "
              "ByVal CurrentObjectProperty 8, ByRef Cancel 11, ByVal ErrorStatus 2");
    // An entry of another interface with a coinciding name has no parameters of ours.
    MemberInfo lookalike = ReplicorInterface().Members()[1];
    // MemberParameters matches by more than the name, so the copy keeps the name "Copy" and still
    // gets no parameters.
    EXPECT_TRUE(MemberParameters(lookalike).empty());
}

// --- Late binding on the control.

class LateBoundControlTest : public ControlTest {
  protected:
    // Calls by name on ref, which points to the same control as owned, so results can be checked
    // directly through owned.
    Variant Call(std::string_view name, InvokeKind kind, std::vector<Variant> args = {}) {
        return reflect::InvokeByName(ref, name, kind, args);
    }
    std::shared_ptr<Replicor> owned = std::make_shared<Replicor>();
    ObjectRef ref = owned;
};

// Names match regardless of case. Let values are converted: "True" and Int32 -1 become true, and
// Int16 1 is stored. ProblemsNotification then reads back as Int32 1.
TEST_F(LateBoundControlTest, PropertiesThroughInvokeByName) {
    owned->SetSite(&site);
    Call("recursionallowed", Let, {Variant(true)});
    Call("RaiseRecursionCheckEvent", Let, {Variant("True")});
    Call("ObjectServerName", Let, {Variant("  TestServer  ")});
    Call("ProblemsNotification", Let, {Variant(std::int16_t{1})});
    Call("SetExternalReferences", Let, {Variant(std::int32_t{-1})});
    Call("trackobjects", Let, {Variant("True")});
    EXPECT_EQ(Call("RecursionAllowed", Get), Variant(true));
    EXPECT_EQ(Call("RaiseRecursionCheckEvent", Get), Variant(true));
    EXPECT_EQ(Call("ObjectServerName", Get), Variant("TestServer"));
    EXPECT_EQ(Call("ProblemsNotification", Get), Variant(std::int32_t{1}));
    EXPECT_EQ(Call("SetExternalReferences", Get), Variant(true));
    EXPECT_EQ(Call("TrackObjects", Get), Variant(true));
    EXPECT_EQ(site.changed, (std::vector<std::string>{
                                "RecursionAllowed", "RaiseRecursionCheckEvent", "ObjectServerName",
                                "ProblemsNotification", "SetExternalReferences", "TrackObjects"}));

    // "2" converts to a number the property refuses, so 380 is raised and the 1 stored earlier is
    // kept.
    const Error invalid = RaisedBy([&] { Call("ProblemsNotification", Let, {Variant("2")}); });
    EXPECT_EQ(FieldsOf(invalid),
              (ErrorFields{380, "Invalid property value", "Replicor.Replicor", "", 0}));
    EXPECT_EQ(owned->ProblemsNotification(), OnSubobjectProblem);
}

// A host that bound to the dispatch id rather than the name reaches the same setting.
TEST_F(LateBoundControlTest, TrackObjectsThroughItsDispatchId) {
    owned->SetSite(&site);
    // Both accessors are found by dispatch id alone, and each must be named TrackObjects.
    const MemberInfo* get = nullptr;
    const MemberInfo* let = nullptr;
    for (const MemberInfo& m : owned->GetTypeInfo().Members()) {
        if (m.dispId != 0x68030005) continue;
        (m.kind == Get ? get : let) = &m;
        EXPECT_EQ(m.name, "TrackObjects");
    }
    ASSERT_NE(get, nullptr);
    ASSERT_NE(let, nullptr);
    ASSERT_EQ(let->kind, Let);

    struct Step {
        Variant assigned;
        bool stored;
    };
    // Each step converts a different type: true and "True" store true, while Int16 0 and 0.0 store
    // false.
    for (const Step& step : {Step{Variant(true), true}, Step{Variant(std::int16_t{0}), false},
                             Step{Variant("True"), true}, Step{Variant(0.0), false}}) {
        std::vector<Variant> args{step.assigned};
        // A let returns an Empty Variant.
        EXPECT_EQ(owned->InvokeMember(*let, args), Variant());
        EXPECT_EQ(owned->TrackObjects(), step.stored);
        std::vector<Variant> none;
        EXPECT_EQ(owned->InvokeMember(*get, none), Variant(step.stored));
    }
    // Four lets, four notifications.
    EXPECT_EQ(site.changed, std::vector<std::string>(4, "TrackObjects"));

    // A value that is no Boolean raises 13 and stores nothing.
    owned->TrackObjects(true);
    // "maybe" cannot become a Boolean, so 13 is raised and the true stored just before is kept.
    std::vector<Variant> bad{Variant("maybe")};
    EXPECT_EQ(RaisedBy([&] { owned->InvokeMember(*let, bad); }).Number(), 13);
    EXPECT_TRUE(owned->TrackObjects());
}

// Copy by name returns a new Node with the source's value. Bytes that are not a stream give false
// from IsStream and an empty type name, and Copy of Nothing returns Nothing.
TEST_F(LateBoundControlTest, MethodsThroughInvokeByName) {
    owned->InitProperties();
    owned->ObjectServerName(testserver::ServerName);
    const auto source = testserver::MakeChain(3);
    const Variant copied = Call("Copy", Fn, {Variant(source)});
    const auto copy = std::dynamic_pointer_cast<Node>(copied.Object());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    EXPECT_EQ(copy->value, 1);

    // Byte() arguments arrive as Variants holding Byte arrays.
    const Variant junk = ByteArray(std::vector<std::uint8_t>{1, 2, 3}).ToVariant();
    EXPECT_EQ(Call("IsStream", Fn, {junk}), Variant(false));
    EXPECT_EQ(Call("ObjectTypeName", Fn, {junk}), Variant(std::string()));
    EXPECT_EQ(Call("Copy", Fn, {Variant(nullptr)}), Variant(nullptr));
}

// Missing arguments raise 450 and values of the wrong type raise 13. An unknown member, or a
// member called as the wrong kind, raises 438.
TEST_F(LateBoundControlTest, BadCallsRaiseThePlatformsErrors) {
    owned->ObjectServerName(testserver::ServerName);
    EXPECT_EQ(RaisedBy([&] { Call("Copy", Fn); }).Number(), 450);
    EXPECT_EQ(RaisedBy([&] { Call("Copy", Fn, {Variant(5)}); }).Number(), 13);
    EXPECT_EQ(RaisedBy([&] { Call("IsStream", Fn, {Variant(5)}); }).Number(), 13);
    EXPECT_EQ(RaisedBy([&] { Call("Copy", Get); }).Number(), 438);
    EXPECT_EQ(RaisedBy([&] { Call("NoSuchMember", Fn); }).Number(), 438);
    EXPECT_EQ(RaisedBy([&] { Call("RecursionAllowed", Let, {Variant("maybe")}); }).Number(), 13);
    // An entry of another class's interface is refused rather than run on the control.
    const ObjectRef node = std::make_shared<Node>();
    // An entry of Node's interface, passed to the control, is refused with 438.
    const MemberInfo& foreign = node->GetTypeInfo().Members()[0];
    std::vector<Variant> none;
    EXPECT_EQ(RaisedBy([&] { owned->InvokeMember(foreign, none); }).Number(), 438);
    // An entry of the event interface is described, not callable.
    EXPECT_EQ(RaisedBy([&] {
                  owned->InvokeMember(ReplicorEventInterface().Members()[0], none);
              }).Number(),
              438);
}

}  // namespace
