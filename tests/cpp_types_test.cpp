// C++'s own types in ClassBuilder: the wider integers, enumerations and std::optional, each
// declared as the type of the closed set that holds every value exactly, round-tripping through
// Copy and a Stream at their limits, with Overflow on assignment; and base classes registered
// once through Inherits<B>(); and the standard library's containers, maps, std::variant,
// std::unique_ptr and std::chrono, with their edges, errors and the steps of objects in them.
#include <gtest/gtest.h>

#include <algorithm>  // std::equal
#include <array>
#include <chrono>
#include <cstddef>  // size_t
#include <cstdint>
#include <deque>
#include <functional>  // the cases' setters and checks
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>  // case names in test output
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "replicor/class_builder.hpp"
#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/server.hpp"

namespace {

using replicor::Variant;
namespace vt = replicor::vt;

// Colour's uint8_t underlying type sets what a let accepts. The assigning cases expect 255 to pass
// and 256 to fail with error 6, even though 255 names no enumerator. So the range of the
// underlying type counts, not the list of enumerators.
enum class Colour : std::uint8_t { Red = 1, Blue = 200 };
// Top is the largest uint64_t, so this enumeration needs the full unsigned 64-bit range. The first
// test expects it declared as Decimal, and a let of -1 fails with error 6.
enum class Huge : std::uint64_t { Small = 1, Top = std::numeric_limits<std::uint64_t>::max() };
// Plain has no fixed underlying type, and its enumerators run from -5 to 70000. The first test
// expects it declared as Long.
enum Plain { PlainA = -5, PlainB = 70000 };

// One public field for each wider integer, enumeration and optional type, so the cases can set and
// read them directly through pointers to members.
class Wide : public replicor::Object {
  public:
    std::int8_t i8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    // The width of std::size_t depends on the platform. The tests still expect Decimal, and they
    // expect its maximum to survive Copy and a Stream.
    std::size_t size = 0;
    long long ll = 0;
    Colour colour = Colour::Red;
    Huge huge = Huge::Small;
    Plain plain = PlainA;
    // Empty on a get reads as Null, and a Null let empties it again (see
    // RoundingAndNullReachTheField).
    std::optional<std::int32_t> maybeNumber;
    std::optional<std::string> maybeText;
};

// Server name shared by RegisterWide, by the controls that Copy and Stream a Wide, and by
// CreateObject.
constexpr const char* kServer = "CppTypes";

// A function-local static initialised by a lambda makes the registration run once per process,
// however many tests call it. Every Wide test calls it first, so any test can run alone or in any
// order.
void RegisterWide() {
    static const bool done = [] {
        // Each Property pairs a name with a member pointer. The declared VarType is derived from
        // the member's C++ type, which is what the next test checks.
        replicor::Servers().Add(kServer).AddClass<Wide>(
            "Wide", [](replicor::ClassBuilder<Wide>& c) {
                c.Property("I8", &Wide::i8)
                    .Property("U16", &Wide::u16)
                    .Property("U32", &Wide::u32)
                    .Property("I64", &Wide::i64)
                    .Property("U64", &Wide::u64)
                    .Property("Size", &Wide::size)
                    .Property("LL", &Wide::ll)
                    .Property("Colour", &Wide::colour)
                    .Property("Huge", &Wide::huge)
                    .Property("Plain", &Wide::plain)
                    .Property("MaybeNumber", &Wide::maybeNumber)
                    .Property("MaybeText", &Wide::maybeText);
            });
        // The value only drives the static's initializer; the cast below only marks it as used.
        return true;
    }();
    (void)done;
}

// The expected type widens with the field's range. int8_t gets Integer, uint16_t gets Long, and
// uint32_t gets Double, because Long stops at the int32_t limits (see kMaxLong below). Every
// 64-bit or wider field gets Decimal, and each optional gets Variant so that it can also hold
// Null.
TEST(CppTypes, EachIsDeclaredAsTheTypeThatHoldsEveryValue) {
    RegisterWide();
    const replicor::TypeInfo& info =
        replicor::Servers().Find(kServer)->FindClass("Wide")->Interface();
    // One row per property: its name and the VarType that both its get and its let must report.
    const struct {
        const char* name;
        replicor::VarType type;
    } expected[] = {
        {"I8", vt::Integer},          {"U16", vt::Long},
        {"U32", vt::Double},          {"I64", vt::Decimal},
        {"U64", vt::Decimal},         {"Size", vt::Decimal},
        {"LL", vt::Decimal},          {"Colour", vt::Long},
        {"Huge", vt::Decimal},        {"Plain", vt::Long},
        {"MaybeNumber", vt::Variant}, {"MaybeText", vt::Variant},
    };
    for (const auto& e : expected) {
        // A get and a let are separate members under one name, so each is looked up by name and
        // InvokeKind.
        const replicor::MemberInfo* get = info.Find(e.name, replicor::InvokeKind::PropertyGet);
        const replicor::MemberInfo* let = info.Find(e.name, replicor::InvokeKind::PropertyLet);
        ASSERT_NE(get, nullptr) << e.name;
        ASSERT_NE(let, nullptr) << e.name;
        // ASSERT_NE above stops the test before a null get or let is dereferenced here.
        EXPECT_EQ(get->type, e.type) << e.name;
        EXPECT_EQ(let->type, e.type) << e.name;
        // None of them holds an object, so none has a set.
        EXPECT_EQ(info.Find(e.name, replicor::InvokeKind::PropertySet), nullptr) << e.name;
    }
}

/// One value at a limit: set on a source object, then checked on its copy and on the object a
/// Stream rebuilds.
struct LimitCase {
    const char* name;
    // Writes the case's value onto a fresh source Wide; same then compares the same field on a
    // copy or a rebuilt object. Both are built by Limit.
    std::function<void(Wide&)> set;
    std::function<bool(const Wide&)> same;
};

// googletest finds this overload by argument-dependent lookup and prints the case name in failure
// messages, instead of the raw bytes of the struct with its std::function members.
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

// Fixture for the value-parameterised LimitCase tests.
class AtTheLimits : public ::testing::TestWithParam<LimitCase> {};

// Each case goes through two paths: Copy, and StreamFromObject followed by ObjectFromStream. Both
// results must hold exactly the value set on the source.
TEST_P(AtTheLimits, SurviveCopyAndStream) {
    RegisterWide();
    auto source = std::make_shared<Wide>();
    GetParam().set(*source);
    // The control finds the class Wide through the server name set just below.
    replicor::Replicor control;
    control.InitProperties();
    control.ObjectServerName(kServer);
    // dynamic_pointer_cast yields null if the result is not a Wide, and the ASSERT_NE then stops
    // the test before it is dereferenced.
    auto copy = std::dynamic_pointer_cast<Wide>(control.Copy(source));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(GetParam().same(*copy));
    auto back =
        std::dynamic_pointer_cast<Wide>(control.ObjectFromStream(control.StreamFromObject(source)));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(GetParam().same(*back));
}

// Both lambdas capture the member pointer and the value by copy, so the case owns them after Limit
// returns. Callers name T explicitly: a literal such as -128 is an int, and deducing T from both
// the field and the value would conflict for an int8_t field.
template <class T>
LimitCase Limit(const char* name, T Wide::*field, T value) {
    return {name, [field, value](Wide& w) { w.*field = value; },
            [field, value](const Wide& w) { return w.*field == value; }};
}

// Values at the edges of each type. UInt64PastDouble is 2^53 + 1 = 9007199254740993, the first
// integer an IEEE double cannot hold exactly, so it only survives if it is carried as Decimal. The
// optional cases cover empty, a number and text.
INSTANTIATE_TEST_SUITE_P(
    EveryNewType, AtTheLimits,
    ::testing::Values(
        Limit<std::int8_t>("Int8Min", &Wide::i8, -128),
        Limit<std::int8_t>("Int8Max", &Wide::i8, 127),
        Limit<std::uint16_t>("UInt16Max", &Wide::u16, 65535),
        Limit<std::uint32_t>("UInt32Max", &Wide::u32, 4294967295u),
        Limit<std::uint32_t>("UInt32Odd", &Wide::u32, 4294967293u),
        Limit<std::int64_t>("Int64Min", &Wide::i64, std::numeric_limits<std::int64_t>::min()),
        Limit<std::int64_t>("Int64Max", &Wide::i64, std::numeric_limits<std::int64_t>::max()),
        Limit<std::uint64_t>("UInt64Max", &Wide::u64, std::numeric_limits<std::uint64_t>::max()),
        Limit<std::uint64_t>("UInt64PastDouble", &Wide::u64, (std::uint64_t{1} << 53) + 1),
        Limit<std::size_t>("SizeMax", &Wide::size, std::numeric_limits<std::size_t>::max()),
        Limit<long long>("LongLongMin", &Wide::ll, std::numeric_limits<long long>::min()),
        Limit<Colour>("EnumOfBytes", &Wide::colour, Colour::Blue),
        Limit<Huge>("EnumOf64Bits", &Wide::huge, Huge::Top),
        Limit<Plain>("PlainEnum", &Wide::plain, PlainB),
        Limit<std::optional<std::int32_t>>("OptionalEmpty", &Wide::maybeNumber, std::nullopt),
        Limit<std::optional<std::int32_t>>("OptionalNumber", &Wide::maybeNumber,
                                           std::numeric_limits<std::int32_t>::min()),
        Limit<std::optional<std::string>>("OptionalText", &Wide::maybeText, std::string("text"))),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

/// A value assigned through late binding, and what comes of it.
struct AssignCase {
    const char* property;
    Variant value;
    // The expected Error::Number, where 0 means the let must not throw.
    std::int32_t error;  // 0: accepted
};

// Prints the property and the expected error in failure messages.
void PrintTo(const AssignCase& c, std::ostream* os) {
    *os << c.property << " error " << c.error;
}

class Assigning : public ::testing::TestWithParam<AssignCase> {};

// Creates a Wide by server and class name, then makes one PropertyLet with a single argument. A
// replicor::Error must carry the expected number. If nothing is thrown, ADD_FAILURE reports it;
// any other exception type escapes and googletest reports it.
TEST_P(Assigning, FollowsChangeTypesOverflowRules) {
    RegisterWide();
    // The result is not checked for null before the Invoke below.
    auto w = std::dynamic_pointer_cast<Wide>(replicor::CreateObject(kServer, "Wide"));
    std::vector<Variant> args{GetParam().value};
    // With 0, any exception at all fails the case.
    if (GetParam().error == 0) {
        EXPECT_NO_THROW(w->Invoke(GetParam().property, replicor::InvokeKind::PropertyLet, args));
    } else {
        try {
            w->Invoke(GetParam().property, replicor::InvokeKind::PropertyLet, args);
            ADD_FAILURE() << "no error";
        } catch (const replicor::Error& e) {
            EXPECT_EQ(e.Number(), GetParam().error);
        }
    }
}

// Lets the case list build a Decimal Variant from an int64_t.
replicor::Decimal DecimalOf(std::int64_t v) {
    return replicor::MakeDecimal(v);
}

// Edges of each let. 4294967295.5 rounds half to even up to 4294967296 (4294967295 is odd), which
// is past uint32_t, so it gives error 6. -0.5 rounds to 0 and is accepted, while -1.0 is not. Text
// is read as a number: "abc" gives 13, and text one past a limit gives 6. 3.0e10 is past int32_t
// for MaybeNumber. The number 12 goes to MaybeText as text.
INSTANTIATE_TEST_SUITE_P(
    Limits, Assigning,
    ::testing::Values(AssignCase{"I8", Variant(std::int32_t{127}), 0},
                      AssignCase{"I8", Variant(std::int32_t{128}), 6},
                      AssignCase{"I8", Variant(std::int32_t{-129}), 6},
                      AssignCase{"U16", Variant(std::int32_t{65535}), 0},
                      AssignCase{"U16", Variant(std::int32_t{65536}), 6},
                      AssignCase{"U16", Variant(std::int32_t{-1}), 6},
                      AssignCase{"U32", Variant(4294967295.0), 0},
                      AssignCase{"U32", Variant(4294967295.5), 6},
                      AssignCase{"U32", Variant(-0.5), 0},  // rounds half to even: 0
                      AssignCase{"U32", Variant(-1.0), 6},
                      AssignCase{"U32", Variant(std::string("4294967296")), 6},
                      AssignCase{"U32", Variant(std::string("abc")), 13},
                      AssignCase{"U64", Variant(std::int32_t{-1}), 6},
                      AssignCase{"U64", Variant(std::string("18446744073709551615")), 0},
                      AssignCase{"U64", Variant(std::string("18446744073709551616")), 6},
                      AssignCase{"I64", Variant(std::string("-9223372036854775808")), 0},
                      AssignCase{"I64", Variant(std::string("9223372036854775808")), 6},
                      AssignCase{"I64", Variant(DecimalOf(5)), 0},
                      AssignCase{"I64", Variant(1e30), 6},
                      AssignCase{"Colour", Variant(std::int32_t{255}), 0},
                      AssignCase{"Colour", Variant(std::int32_t{256}), 6},
                      AssignCase{"Huge", Variant(std::int32_t{-1}), 6},
                      AssignCase{"MaybeNumber", Variant(replicor::NullValue{}), 0},
                      AssignCase{"MaybeNumber", Variant(3.0e10), 6},
                      AssignCase{"MaybeText", Variant(std::int32_t{12}), 0}),
    [](const ::testing::TestParamInfo<AssignCase>& info) {
        // The same property repeats, so the index keeps names unique. The case at index 1, for
        // example, is named I8_1_Error6.
        return std::string(info.param.property) + "_" + std::to_string(info.index) +
               (info.param.error == 0 ? "_Accepted" : "_Error" + std::to_string(info.param.error));
    });

// Checks the stored results rather than only the absence of errors.
TEST(CppTypes, RoundingAndNullReachTheField) {
    RegisterWide();
    auto w = std::dynamic_pointer_cast<Wide>(replicor::CreateObject(kServer, "Wide"));
    // 2.5 lies halfway between 2 and 3; half to even picks 2.
    std::vector<Variant> args{Variant(2.5)};
    w->Invoke("U32", replicor::InvokeKind::PropertyLet, args);
    EXPECT_EQ(w->u32, 2u) << "half to even";
    // The text "7.5" is read as a number and rounds to the even 8.
    args = {Variant(std::string("7.5"))};
    w->Invoke("I64", replicor::InvokeKind::PropertyLet, args);
    EXPECT_EQ(w->i64, 8) << "half to even";
    // Gives the optional a value, so that the Null let below has something to empty.
    w->maybeNumber = 4;
    args = {Variant(replicor::NullValue{})};
    w->Invoke("MaybeNumber", replicor::InvokeKind::PropertyLet, args);
    EXPECT_FALSE(w->maybeNumber.has_value());
    // An empty optional reads back as Null, not as Empty or 0.
    EXPECT_EQ(w->Invoke("MaybeNumber", replicor::InvokeKind::PropertyGet).Type(), vt::Null);
    // A number given to an optional string is stored as its text, "12".
    args = {Variant(std::int32_t{12})};
    w->Invoke("MaybeText", replicor::InvokeKind::PropertyLet, args);
    EXPECT_EQ(w->maybeText, std::optional<std::string>("12"));
}

// --- Base classes registered once -----------------------------------------------------------

class Shape : public replicor::Object {
  public:
    // Inherited by Polygon and Square. The Repeats test shows that a derived class cannot register
    // another "Name".
    std::string name;
    std::int32_t colour = 0;
};
class Polygon : public Shape {
  public:
    // The middle level of the three, with its member listed after Shape's.
    std::int16_t corners = 0;
};
// The most derived level. It is registered with its own members first in the builder call, but
// they still list after the inherited ones.
class Square : public Polygon {
  public:
    double side = 0;
    // Truncates toward zero: a side of 2.5 gives 6.25, which becomes 6. It is registered with
    // ReadOnly, so it has only a get.
    std::int32_t Area() const { return static_cast<std::int32_t>(side * side); }
};

// A base must already be registered when Inherits names it (the error test gets error 5 for an
// unregistered base). So Shape comes before Polygon, and Polygon before Square, inside one
// run-once initializer.
void RegisterShapes() {
    static const bool done = [] {
        auto& server = replicor::Servers().Add("Shapes");
        server.AddClass<Shape>("Shape", [](replicor::ClassBuilder<Shape>& c) {
            c.Property("Name", &Shape::name).Property("Colour", &Shape::colour);
        });
        server.AddClass<Polygon>("Polygon", [](replicor::ClassBuilder<Polygon>& c) {
            // Polygon gets Shape's members followed by its own Corners.
            c.Inherits<Shape>().Property("Corners", &Polygon::corners);
        });
        // Own members first in the call: the inherited ones still come before them.
        server.AddClass<Square>("Square", [](replicor::ClassBuilder<Square>& c) {
            c.Property("Side", &Square::side).ReadOnly("Area", &Square::Area).Inherits<Polygon>();
        });
        return true;
    }();
    (void)done;
}

// Members() lists the class's get and let entries in their final order. Every member here is a get
// or a let, since none holds an object, so the label below calls every non-get a let.
TEST(Inherits, AThreeLevelHierarchyListsBaseMembersFirstInTheBasesOrder) {
    RegisterShapes();
    const replicor::TypeInfo& info =
        replicor::Servers().Find("Shapes")->FindClass("Square")->Interface();
    std::vector<std::string> names;
    std::vector<std::int32_t> ids;
    // The expected order shows Shape's members first, then Polygon's, then Square's own, even
    // though Square's builder called Inherits last.
    for (const replicor::MemberInfo& m : info.Members()) {
        names.push_back(m.name + (m.kind == replicor::InvokeKind::PropertyGet ? " get" : " let"));
        ids.push_back(m.dispId);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Name get", "Name let", "Colour get", "Colour let",
                                               "Corners get", "Corners let", "Side get", "Side let",
                                               "Area get"}));
    // The get and let of one property share a dispId. Ids run from 1 in listed order, so Area,
    // with only a get, takes 5.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 1, 2, 2, 3, 3, 4, 4, 5}));
}

// Each field sits on a different level of the hierarchy, so a value can come back only if every
// inherited member was copied and streamed.
TEST(Inherits, InheritedMembersWorkOnTheDerivedObjectThroughCopyAndStream) {
    RegisterShapes();
    auto square = std::make_shared<Square>();
    square->name = "tile";
    square->colour = 7;
    square->corners = 4;
    square->side = 3;
    replicor::Replicor control;
    control.InitProperties();
    control.ObjectServerName("Shapes");
    // The braced list builds both the Copy and the rebuilt object before the loop starts, and then
    // runs the same checks on each.
    for (const replicor::ObjectRef& made :
         {control.Copy(square), control.ObjectFromStream(control.StreamFromObject(square))}) {
        auto back = std::dynamic_pointer_cast<Square>(made);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->name, "tile");
        EXPECT_EQ(back->colour, 7);
        EXPECT_EQ(back->corners, 4);
        EXPECT_EQ(back->side, 3);
    }
}

class Orphan : public Shape {};
// Never registered anywhere, so FromUnregistered's Inherits cannot find it.
class Unregistered : public replicor::Object {};
class FromUnregistered : public Unregistered {};
// Its own field is bound under "Name", which Shape already supplies through Inherits.
class Repeats : public Shape {
  public:
    std::string other;
};

// Both failures throw error 5, and the first one's description names the class being added.
// FindClass at the end shows that a class whose builder throws is not added.
TEST(Inherits, AnUnregisteredBaseOrARepeatedNameIsError5) {
    RegisterShapes();
    // A separate server, so the failed registrations never touch "Shapes".
    auto& server = replicor::Servers().Add("ShapesErrors");
    try {
        server.AddClass<FromUnregistered>("FromUnregistered",
                                          [](auto& c) { c.template Inherits<Unregistered>(); });
        ADD_FAILURE() << "no error";
    } catch (const replicor::Error& e) {
        EXPECT_EQ(e.Number(), 5);
        EXPECT_NE(e.Description().find("FromUnregistered"), std::string::npos);
    }
    try {
        server.AddClass<Repeats>("Repeats", [](replicor::ClassBuilder<Repeats>& c) {
            // Inherits first brings in Shape's "Name"; registering "Name" again is what fails.
            c.Inherits<Shape>().Property("Name", &Repeats::other);
        });
        ADD_FAILURE() << "no error";
    } catch (const replicor::Error& e) {
        EXPECT_EQ(e.Number(), 5);
    }
    // The failed AddClass leaves no class named "Repeats" on the server.
    EXPECT_EQ(server.FindClass("Repeats"), nullptr);
}

// --- The standard library's types -----------------------------------------------------------
//
// Containers, maps, std::variant, std::unique_ptr and std::chrono, each declared as the type of
// the closed set that holds every value (field_types.hpp), through Copy, a Stream and late
// binding.

namespace std_types {

using namespace std::chrono_literals;
namespace chrono = std::chrono;

// Server name used by RegisterStd, StdControl and the CreateObject calls below.
constexpr const char* kStdServer = "StdTypes";

// The class held by shared_ptr, unique_ptr and variant fields. It is copyable, which the
// owned-object tests rely on when a set has to copy an object that another owner still holds.
class Part : public replicor::Object {
  public:
    Part() = default;
    Part(std::string n, std::int32_t s) : name(std::move(n)), size(s) {}
    std::string name;
    std::int32_t size = 0;
};
// A registered derived class of Part. Assigning one to the unique_ptr<Part> property Owned fails
// with error 13.
class SubPart : public Part {
  public:
    double extra = 0;
};
// An unrelated class, used to show that objects of the wrong class are refused with error 13.
class Other : public replicor::Object {
  public:
    std::int32_t value = 0;
};

/// A tree that owns its branches: not copyable, as such trees are.
class Node : public replicor::Object {
  public:
    // The two unique_ptr members make Node move-only. So a set must take over a Node outright, or
    // fail with error 13.
    std::string name;
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
};

using Choice = std::variant<std::monostate, std::int32_t, std::string, std::shared_ptr<Part>>;

// One field of each standard-library type, all public so the cases can reach them through member
// pointers.
class Modern : public replicor::Object {
  public:
    // A fixed length of 3. A let needs exactly three Long elements and accepts any lower bound.
    std::array<std::int32_t, 3> triple{};
    std::list<std::string> names;
    std::deque<double> readings;
    // Ordered, so a let's elements come out sorted. An element given twice is refused with error
    // 457.
    std::set<std::int32_t> ids;
    // Written in key order, whatever the hash table's iteration order (see
    // UnorderedContainersAreWrittenInKeyOrder).
    std::unordered_set<std::string> tags;
    std::vector<std::vector<std::int32_t>> rows;
    std::vector<std::vector<std::vector<std::string>>> cube;
    std::vector<std::int64_t> big;
    // An element may be Null, and a Null element becomes an empty optional.
    std::vector<std::optional<std::int32_t>> gaps;
    std::vector<Colour> colours;
    // Goes through late binding as a two-column grid: key, then value, one row per entry.
    std::map<std::string, std::int32_t> counts;
    // Keys are converted to int32_t. Two keys that convert alike, such as "1" and 1.0, are refused
    // with error 457.
    std::unordered_map<std::int32_t, std::string> labels;
    // A key may map to no Part at all. Each value is asked about through OnRecursionCheck under a
    // label like Parts(row,1).
    std::map<std::string, std::shared_ptr<Part>> parts;
    std::map<std::string, std::vector<std::int32_t>> series;
    // A get lends the owned Part without giving up ownership. A set takes over an object nothing
    // else holds, and copies one that is held elsewhere.
    std::unique_ptr<Part> owned;
    // A let picks the first alternative that holds the value exactly; a Part object goes through a
    // set.
    Choice choice;
    // Kept to the millisecond. The assigning cases expect Dates in 2263 or 1677 to be refused with
    // error 6.
    chrono::system_clock::time_point when{};
    // Read as a Date. The tests accept years 100 to 9999, and a get of year 99 fails with error 6.
    chrono::sys_days day{};
    // Let values are in seconds: 0.0015 is 1.5 ms, which rounds half to even to 2 ms. 1e17 seconds
    // is 1e20 ms, past int64_t, so it gives error 6.
    chrono::milliseconds elapsed{};
    chrono::nanoseconds fine{};
    // A floating-point representation, so it is declared Double rather than Decimal.
    chrono::duration<double> seconds{};
    // Empty and an empty vector are distinct states that must stay distinct through Copy and a
    // Stream.
    std::optional<std::vector<std::int32_t>> maybeList;
};

// Runs once, like RegisterWide. Part is registered before SubPart because Inherits<Part> needs it.
void RegisterStd() {
    static const bool done = [] {
        auto& server = replicor::Servers().Add(kStdServer);
        server.AddClass<Part>("Part", [](replicor::ClassBuilder<Part>& c) {
            c.Property("Name", &Part::name).Property("Size", &Part::size);
        });
        server.AddClass<SubPart>("SubPart", [](replicor::ClassBuilder<SubPart>& c) {
            c.Inherits<Part>().Property("Extra", &SubPart::extra);
        });
        server.AddClass<Other>(
            "Other", [](replicor::ClassBuilder<Other>& c) { c.Property("Value", &Other::value); });
        // unique_ptr properties, declared as Object with a set and no let. A whole tree is walked
        // through them.
        server.AddClass<Node>("Node", [](replicor::ClassBuilder<Node>& c) {
            c.Property("Name", &Node::name)
                .Property("Left", &Node::left)
                .Property("Right", &Node::right);
        });
        server.AddClass<Modern>("Modern", [](replicor::ClassBuilder<Modern>& c) {
            c.Property("Triple", &Modern::triple)
                .Property("Names", &Modern::names)
                .Property("Readings", &Modern::readings)
                .Property("Ids", &Modern::ids)
                .Property("Tags", &Modern::tags)
                .Property("Rows", &Modern::rows)
                .Property("Cube", &Modern::cube)
                .Property("Big", &Modern::big)
                .Property("Gaps", &Modern::gaps)
                .Property("Colours", &Modern::colours)
                .Property("Counts", &Modern::counts)
                .Property("Labels", &Modern::labels)
                .Property("Parts", &Modern::parts)
                .Property("Series", &Modern::series)
                .Property("Owned", &Modern::owned)
                .Property("Choice", &Modern::choice)
                .Property("When", &Modern::when)
                .Property("Day", &Modern::day)
                .Property("Elapsed", &Modern::elapsed)
                .Property("Fine", &Modern::fine)
                .Property("Seconds", &Modern::seconds)
                .Property("MaybeList", &Modern::maybeList);
        });
        return true;
    }();
    (void)done;
}

/// A control on the server, with every problem of a walk collected.
struct StdControl {
    // Registers the classes, names the server, and records each problem of a walk as "path: reason
    // number", for example "Node.Left: set failed 13". The callback captures this, so a StdControl
    // must stay where it was made; a copy or move would leave the callback writing to the old
    // vector.
    StdControl() {
        RegisterStd();
        control.ObjectServerName(kStdServer);
        control.OnProblem([this](const replicor::ProblemRecord& r) {
            problems.push_back(r.path + ": " + r.reason + " " + std::to_string(r.number));
        });
    }
    // Copies through the control and casts back to the source's type; the result is null if the
    // type differs.
    template <class T>
    std::shared_ptr<T> Copy(const std::shared_ptr<T>& source) {
        return std::dynamic_pointer_cast<T>(control.Copy(source));
    }
    // Writes the source to a Stream and rebuilds it, cast back like Copy.
    template <class T>
    std::shared_ptr<T> RoundTrip(const std::shared_ptr<T>& source) {
        return std::dynamic_pointer_cast<T>(
            control.ObjectFromStream(control.StreamFromObject(source)));
    }
    // Built before the constructor body runs, so the body can configure it.
    replicor::Replicor control;
    std::vector<std::string> problems;
};

// Compares by contents, because copies and streams make new objects. Two nulls are equal; a single
// null is not.
bool SamePart(const std::shared_ptr<Part>& a, const std::shared_ptr<Part>& b) {
    if (!a || !b) return !a && !b;
    return a->name == b->name && a->size == b->size;
}

// The four-iterator std::equal also requires equal lengths. std::map's ordering makes the pairwise
// walk line up key with key.
bool SameParts(const std::map<std::string, std::shared_ptr<Part>>& a,
               const std::map<std::string, std::shared_ptr<Part>>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && SamePart(x.second, y.second);
    });
}

// Alternative 3 holds shared_ptr<Part>, which variant's == would compare by address, so its Parts
// are compared by contents. The other alternatives use ==. An empty pointer in alternative 3 stays
// distinct from monostate at index 0.
bool SameChoice(const Choice& a, const Choice& b) {
    if (a.index() != b.index()) return false;
    if (a.index() == 3) return SamePart(std::get<3>(a), std::get<3>(b));
    return a == b;
}

/// Every field of two Moderns, objects by their contents.
bool SameModern(const Modern& a, const Modern& b) {
    // Owned is compared by contents, because a copy owns an object of its own.
    const bool owned =
        (!a.owned && !b.owned) ||
        (a.owned && b.owned && a.owned->name == b.owned->name && a.owned->size == b.owned->size);
    // unordered containers compare by contents regardless of order; the object-holding fields use
    // the content helpers above.
    return a.triple == b.triple && a.names == b.names && a.readings == b.readings &&
           a.ids == b.ids && a.tags == b.tags && a.rows == b.rows && a.cube == b.cube &&
           a.big == b.big && a.gaps == b.gaps && a.colours == b.colours && a.counts == b.counts &&
           a.labels == b.labels && SameParts(a.parts, b.parts) && a.series == b.series && owned &&
           SameChoice(a.choice, b.choice) && a.when == b.when && a.day == b.day &&
           a.elapsed == b.elapsed && a.fine == b.fine && a.seconds == b.seconds &&
           a.maybeList == b.maybeList;
}

// Each container is declared as Array combined with its element type when the elements are one
// plain type. Nested containers, optionals, maps and objects in arrays become arrays of Variant.
// Owned has only a set. Choice has both a let and a set, since it may hold a Part or a scalar.
TEST(StdTypes, EachIsDeclaredAsTheTypeThatHoldsEveryValue) {
    RegisterStd();
    const replicor::TypeInfo& info =
        replicor::Servers().Find(kStdServer)->FindClass("Modern")->Interface();
    // A short name for the Array flag that the rows combine with element types.
    constexpr auto A = vt::Array;
    const struct {
        const char* name;
        replicor::VarType type;
        bool let;
        bool set;
    } expected[] = {
        {"Triple", A | vt::Long, true, false},     {"Names", A | vt::String, true, false},
        {"Readings", A | vt::Double, true, false}, {"Ids", A | vt::Long, true, false},
        {"Tags", A | vt::String, true, false},     {"Rows", A | vt::Variant, true, false},
        {"Cube", A | vt::Variant, true, false},    {"Big", A | vt::Decimal, true, false},
        {"Gaps", A | vt::Variant, true, false},    {"Colours", A | vt::Long, true, false},
        {"Counts", A | vt::Variant, true, false},  {"Labels", A | vt::Variant, true, false},
        {"Parts", A | vt::Variant, true, false},   {"Series", A | vt::Variant, true, false},
        {"Owned", vt::Object, false, true},        {"Choice", vt::Variant, true, true},
        {"When", vt::Date, true, false},           {"Day", vt::Date, true, false},
        {"Elapsed", vt::Decimal, true, false},     {"Fine", vt::Decimal, true, false},
        {"Seconds", vt::Double, true, false},      {"MaybeList", vt::Variant, true, false},
    };
    for (const auto& e : expected) {
        // Labels failures with the property's name; an ASSERT_NE inside the loop ends the whole
        // test at the first missing get.
        SCOPED_TRACE(e.name);
        const replicor::MemberInfo* get = info.Find(e.name, replicor::InvokeKind::PropertyGet);
        const replicor::MemberInfo* let = info.Find(e.name, replicor::InvokeKind::PropertyLet);
        const replicor::MemberInfo* set = info.Find(e.name, replicor::InvokeKind::PropertySet);
        ASSERT_NE(get, nullptr);
        EXPECT_EQ(get->type, e.type);
        // Whether a let and a set exist is checked against the table before their types are.
        EXPECT_EQ(let != nullptr, e.let);
        EXPECT_EQ(set != nullptr, e.set);
        // A type is compared only for members that exist; the check above already covers presence.
        if (let) {
            EXPECT_EQ(let->type, e.type);
        }
        if (set) {
            EXPECT_EQ(set->type, e.type);
        }
    }
}

// What stays refused, and which message says so (CheckSupported).
using replicor::detail::Refusal;
using replicor::detail::RefusalOf;
// RefusalOf is evaluated at compile time, so a change in which types are refused breaks the build
// here rather than a test run.
static_assert(RefusalOf<Part*>() == Refusal::RawPointer);
// A raw pointer is refused even as a container's const element.
static_assert(RefusalOf<std::vector<const Part*>>() == Refusal::RawPointer);
static_assert(RefusalOf<std::weak_ptr<Part>>() == Refusal::WeakPointer);
// A unique_ptr inside a container or map is refused, while a lone unique_ptr (the last assertion)
// is accepted.
static_assert(RefusalOf<std::vector<std::unique_ptr<Part>>>() == Refusal::OwnedInContainer);
static_assert(RefusalOf<std::map<int, std::unique_ptr<Part>>>() == Refusal::OwnedInContainer);
// A vector of char is refused as characters.
static_assert(RefusalOf<std::vector<char>>() == Refusal::Character);
// Only system_clock time points are accepted.
static_assert(RefusalOf<chrono::steady_clock::time_point>() == Refusal::OtherClock);
// A float representation or a period of 1/3 is refused. milliseconds, nanoseconds and
// duration<double> are accepted by Modern.
static_assert(RefusalOf<chrono::duration<float, std::milli>>() == Refusal::Duration);
static_assert(RefusalOf<chrono::duration<std::int64_t, std::ratio<1, 3>>>() == Refusal::Duration);
// A set of shared_ptr is refused.
static_assert(RefusalOf<std::set<std::shared_ptr<Part>>>() == Refusal::UnorderedObjects);
static_assert(RefusalOf<std::optional<std::shared_ptr<Part>>>() == Refusal::Other);
// A variant counts as a container here, so a unique_ptr alternative in it is refused too.
static_assert(RefusalOf<std::variant<int, std::unique_ptr<Part>>>() == Refusal::OwnedInContainer);
// RefusalOf yields None for a type that is accepted.
static_assert(RefusalOf<std::unique_ptr<Part>>() == Refusal::None);

/// One value at an edge: set on a source, then checked on its copy and on the object its Stream
/// rebuilds.
struct StdCase {
    // Becomes the generated test name, so it may hold only letters, digits and underscores.
    const char* name;
    // Writes the value onto a fresh source Modern; same then checks a copy, a rebuilt object and
    // the source itself.
    std::function<void(Modern&)> set;
    std::function<bool(const Modern&)> same;
};

void PrintTo(const StdCase& c, std::ostream* os) {
    *os << c.name;
}

template <class T>
StdCase Edge(const char* name, T Modern::*field, T value) {
    return {name, [field, value](Modern& m) { m.*field = value; },
            [field, value](const Modern& m) { return m.*field == value; }};
}

// std::function needs a copyable callable, and a lambda holding a unique_ptr is not. So the Part
// travels as an optional<Part> and a fresh unique_ptr is made on each set; nullopt stands for
// Nothing.
StdCase OwnedEdge(const char* name, std::optional<Part> value) {
    return {name,
            [value](Modern& m) {
                // A new Part is made each time, so the source never shares its owned object with
                // the case.
                m.owned = value ? std::make_unique<Part>(value->name, value->size) : nullptr;
            },
            [value](const Modern& m) {
                if (!value) return m.owned == nullptr;
                return m.owned && m.owned->name == value->name && m.owned->size == value->size;
            }};
}

// Edge would compare shared_ptr values by address; the check here compares the Parts by contents
// instead. The source's map shares its Part objects with the case's copy.
StdCase PartsEdge(const char* name, std::map<std::string, std::shared_ptr<Part>> value) {
    return {name, [value](Modern& m) { m.parts = value; },
            [value](const Modern& m) { return SameParts(m.parts, value); }};
}

// Uses SameChoice, for the same reason: the Part alternative is compared by contents.
StdCase ChoiceEdge(const char* name, Choice value) {
    return {name, [value](Modern& m) { m.choice = value; },
            [value](const Modern& m) { return SameChoice(m.choice, value); }};
}

class StdEdges : public ::testing::TestWithParam<StdCase> {};

// The StdControl records problems, and the test expects none for any of these values.
TEST_P(StdEdges, SurviveCopyAndStream) {
    StdControl c;
    auto source = std::make_shared<Modern>();
    GetParam().set(*source);
    const auto copy = c.Copy(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(GetParam().same(*copy));
    const auto back = c.RoundTrip(source);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(GetParam().same(*back));
    // Neither Copy nor a Stream may change what they read.
    EXPECT_TRUE(GetParam().same(*source)) << "the source is left as it was";
    EXPECT_EQ(c.problems, std::vector<std::string>{});
}

constexpr std::int32_t kMinLong = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMaxLong = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// 1899-12-29 06:00: before the Date epoch, where the time of day counts away from zero.
const chrono::system_clock::time_point kBeforeEpoch =
    chrono::sys_days(chrono::year(1899) / 12 / 29) + 6h;
// The last millisecond a nanosecond time point reaches (2262-04-11 23:47:16.854).
const chrono::system_clock::time_point kLastMillisecond =
    chrono::floor<chrono::milliseconds>(chrono::system_clock::time_point::max());

// Edges for each standard type: empty and nested-empty containers, empty text, values at the Long
// and int64_t limits, and Nothing in a map of objects. Choice is covered both empty and holding a
// null Part. Time points are checked at the epoch, on a leap day to the millisecond, before the
// Date epoch and at the last millisecond. Days run from year 100 to year 9999, and durations go
// out to their min and max. An empty optional list and an optional holding an empty list are both
// covered.
INSTANTIATE_TEST_SUITE_P(
    EveryStdType, StdEdges,
    ::testing::Values(
        Edge<std::array<std::int32_t, 3>>("ArrayAtLongLimits", &Modern::triple,
                                          {kMinLong, 0, kMaxLong}),
        Edge<std::list<std::string>>("ListEmpty", &Modern::names, {}),
        Edge<std::list<std::string>>("ListWithEmptyText", &Modern::names, {"", "b", ""}),
        Edge<std::deque<double>>("DequeOfDoubles", &Modern::readings,
                                 {-0.0, 1e308, std::numeric_limits<double>::denorm_min()}),
        Edge<std::set<std::int32_t>>("SetAtLongLimits", &Modern::ids, {kMaxLong, kMinLong, 0}),
        Edge<std::unordered_set<std::string>>("UnorderedSet", &Modern::tags, {"z", "a", "", "m"}),
        Edge<std::vector<std::vector<std::int32_t>>>("NestedWithEmptyRows", &Modern::rows,
                                                     {{}, {1, 2}, {}}),
        Edge<std::vector<std::vector<std::int32_t>>>("NestedEmpty", &Modern::rows, {}),
        Edge<std::vector<std::vector<std::vector<std::string>>>>("ThreeLevels", &Modern::cube,
                                                                 {{{"a"}, {}}, {}, {{"b", "c"}}}),
        Edge<std::vector<std::int64_t>>("Int64Limits", &Modern::big, {kMin64, -1, kMax64}),
        Edge<std::vector<std::optional<std::int32_t>>>("OptionalsWithGaps", &Modern::gaps,
                                                       {std::nullopt, kMinLong, std::nullopt}),
        Edge<std::vector<Colour>>("Enumerations", &Modern::colours, {Colour::Blue, Colour::Red}),
        Edge<std::map<std::string, std::int32_t>>("MapEmpty", &Modern::counts, {}),
        Edge<std::map<std::string, std::int32_t>>("MapAtLimits", &Modern::counts,
                                                  {{"", kMinLong}, {"\xff", kMaxLong}}),
        Edge<std::unordered_map<std::int32_t, std::string>>("UnorderedMap", &Modern::labels,
                                                            {{3, "c"}, {kMinLong, "min"}, {0, ""}}),
        Edge<std::map<std::string, std::vector<std::int32_t>>>("MapOfVectors", &Modern::series,
                                                               {{"a", {}}, {"b", {1, kMaxLong}}}),
        PartsEdge("MapOfObjects", {{"bolt", std::make_shared<Part>("bolt", 3)},
                                   {"none", nullptr},
                                   {"nut", std::make_shared<Part>("nut", kMaxLong)}}),
        OwnedEdge("OwnedObject", Part("wheel", 4)), OwnedEdge("OwnedNothing", std::nullopt),
        ChoiceEdge("ChoiceEmpty", std::monostate{}), ChoiceEdge("ChoiceNumber", kMinLong),
        ChoiceEdge("ChoiceTextOfANumber", std::string("12")),
        ChoiceEdge("ChoiceObject", std::make_shared<Part>("gear", 2)),
        ChoiceEdge("ChoiceNothing", std::shared_ptr<Part>()),
        Edge<chrono::system_clock::time_point>("TimeAtEpoch", &Modern::when, {}),
        Edge<chrono::system_clock::time_point>("TimeToTheMillisecond", &Modern::when,
                                               chrono::sys_days(chrono::year(2024) / 2 / 29) + 23h +
                                                   59min + 59s + 999ms),
        Edge<chrono::system_clock::time_point>("TimeBeforeDateEpoch", &Modern::when, kBeforeEpoch),
        Edge<chrono::system_clock::time_point>("TimeLastMillisecond", &Modern::when,
                                               kLastMillisecond),
        Edge<chrono::sys_days>("DayFirst", &Modern::day, chrono::year(100) / 1 / 1),
        Edge<chrono::sys_days>("DayLast", &Modern::day, chrono::year(9999) / 12 / 31),
        Edge<chrono::milliseconds>("MillisecondsMin", &Modern::elapsed,
                                   chrono::milliseconds::min()),
        Edge<chrono::milliseconds>("MillisecondsMax", &Modern::elapsed,
                                   chrono::milliseconds::max()),
        Edge<chrono::nanoseconds>("NanosecondsMin", &Modern::fine, chrono::nanoseconds::min()),
        Edge<chrono::nanoseconds>("NanosecondsOne", &Modern::fine, 1ns),
        Edge<chrono::duration<double>>("DoubleSeconds", &Modern::seconds,
                                       chrono::duration<double>(0.1)),
        Edge<std::optional<std::vector<std::int32_t>>>("OptionalListEmpty", &Modern::maybeList,
                                                       std::nullopt),
        Edge<std::optional<std::vector<std::int32_t>>>("OptionalListOfNone", &Modern::maybeList,
                                                       std::vector<std::int32_t>{})),
    [](const ::testing::TestParamInfo<StdCase>& info) { return std::string(info.param.name); });

/// A value assigned through late binding to a property of Modern, and the error it gives.
struct StdAssign {
    // Unique name of the case, because the property repeats across cases.
    const char* label;
    const char* property;
    // A factory rather than a Variant, so each call builds a fresh value; objects made for a set
    // are then held by nothing but the argument.
    std::function<Variant()> value;
    std::int32_t error;  // 0: accepted
};

void PrintTo(const StdAssign& c, std::ostream* os) {
    *os << c.label;
}

class StdAssigning : public ::testing::TestWithParam<StdAssign> {};

// An object value goes through PropertySet and anything else through PropertyLet. A failure prints
// e.what() to show what was refused.
TEST_P(StdAssigning, ConvertsAsTheDeclaredTypeDoes) {
    RegisterStd();
    auto m = std::dynamic_pointer_cast<Modern>(replicor::CreateObject(kStdServer, "Modern"));
    // The factory runs once to pick the kind; that Variant is a temporary, gone before the
    // argument below is built by a second call.
    const bool isObject = GetParam().value().IsObject();
    std::vector<Variant> args{GetParam().value()};
    const auto kind =
        isObject ? replicor::InvokeKind::PropertySet : replicor::InvokeKind::PropertyLet;
    if (GetParam().error == 0) {
        EXPECT_NO_THROW(m->Invoke(GetParam().property, kind, args));
    } else {
        try {
            m->Invoke(GetParam().property, kind, args);
            ADD_FAILURE() << "no error";
        } catch (const replicor::Error& e) {
            EXPECT_EQ(e.Number(), GetParam().error) << e.what();
        }
    }
}

// The lower bound defaults to 0. ArrayOfItsLength passes 5 to show that a fixed-length array cares
// only about the number of elements.
template <class T>
std::function<Variant()> ArrayOf(std::vector<T> elements, std::int32_t lower = 0) {
    return [elements, lower] { return Variant(replicor::SafeArray::FromVector(elements, lower)); };
}

/// A Variant array of `rows` rows and `columns` columns, row after row.
std::function<Variant()> Grid(std::uint32_t rows, std::uint32_t columns,
                              std::vector<Variant> cells) {
    // SetAt takes a flat index. Cells are listed key, value, key, value, so Grid(2, 2, {a, 1, b,
    // 2.0}) gives the rows (a, 1) and (b, 2.0).
    return [=] {
        replicor::SafeArray a(vt::Variant,
                              {replicor::ArrayBound{0, rows}, replicor::ArrayBound{0, columns}});
        for (std::size_t i = 0; i < cells.size(); ++i)
            a.SetAt(i, cells[i]);
        return Variant(std::move(a));
    };
}

// Wraps any value a Variant can be built from into a factory.
template <class T>
std::function<Variant()> Value(T v) {
    return [v] { return Variant(v); };
}

// Takes a plain function pointer, which captureless lambdas convert to. A new object is made on
// every call.
std::function<Variant()> AnObject(replicor::ObjectRef (*make)()) {
    return [make] { return Variant(make()); };
}

// Shortens the many text cells in the Grid cases.
const auto kText = [](const char* s) { return Variant(std::string(s)); };

// Fixed arrays need exactly three Long elements: two, or an unallocated array, give 9, and another
// element type gives 13. Repeated set elements or map keys give 457, and "1" with 1.0 count as one
// key. Nothing is accepted as a Part value. A 2.5 in Choice becomes text. Wrong classes, including
// SubPart for Owned, give 13. Times outside the nanosecond range give 6.
INSTANTIATE_TEST_SUITE_P(
    Edges, StdAssigning,
    ::testing::Values(
        StdAssign{"ArrayOfItsLength", "Triple", ArrayOf<std::int32_t>({1, 2, 3}, 5), 0},
        StdAssign{"ArrayTooShort", "Triple", ArrayOf<std::int32_t>({1, 2}), 9},
        StdAssign{"ArrayUnallocated", "Triple",
                  [] { return Variant(replicor::SafeArray(vt::Long)); }, 9},
        StdAssign{"ArrayOfOtherType", "Triple", ArrayOf<double>({1, 2, 3}), 13},
        StdAssign{"ArrayOfTwoDimensions", "Triple",
                  [] {
                      // Two dimensions are refused with 13 even though the element type is right.
                      return Variant(replicor::SafeArray(
                          vt::Long, {replicor::ArrayBound{0, 1}, replicor::ArrayBound{0, 3}}));
                  },
                  13},
        StdAssign{"SetOfDistinct", "Ids", ArrayOf<std::int32_t>({3, 1}), 0},
        StdAssign{"SetGivenTwice", "Ids", ArrayOf<std::int32_t>({3, 1, 3}), 457},
        StdAssign{"UnorderedSetGivenTwice", "Tags", ArrayOf<std::string>({"a", "a"}), 457},
        StdAssign{"Int64Vector", "Big", ArrayOf<replicor::Decimal>({replicor::MakeDecimal(kMax64)}),
                  0},
        StdAssign{"Int64VectorOverflow", "Big",
                  ArrayOf<replicor::Decimal>({replicor::MakeDecimal(std::uint64_t{1} << 63)}), 6},
        StdAssign{"Int64VectorOfLongs", "Big", ArrayOf<std::int32_t>({1}), 13},
        StdAssign{"EnumVectorOverflow", "Colours", ArrayOf<std::int32_t>({1, 256}), 6},
        StdAssign{"OptionalsWithNull", "Gaps",
                  ArrayOf<Variant>({Variant(replicor::Null), Variant(7.0)}), 0},
        StdAssign{"OptionalsOverflow", "Gaps", ArrayOf<Variant>({Variant(3e10)}), 6},
        StdAssign{"NestedRowNotAnArray", "Rows", ArrayOf<Variant>({Variant(std::int32_t{1})}), 13},
        StdAssign{
            "NestedRowOfOtherType", "Rows",
            ArrayOf<Variant>({Variant(replicor::SafeArray::FromVector(std::vector<double>{1}))}),
            13},
        StdAssign{"MapOfTwoColumns", "Counts",
                  Grid(2, 2, {kText("a"), Variant(std::int16_t{1}), kText("b"), Variant(2.0)}), 0},
        StdAssign{"MapUnallocated", "Counts",
                  [] { return Variant(replicor::SafeArray(vt::Variant)); }, 0},
        StdAssign{"MapOfThreeColumns", "Counts",
                  Grid(1, 3, {kText("a"), Variant(std::int32_t{1}), Variant()}), 9},
        StdAssign{"MapOfOneDimension", "Counts", ArrayOf<Variant>({kText("a")}), 13},
        StdAssign{
            "MapKeyTwice", "Counts",
            Grid(2, 2,
                 {kText("a"), Variant(std::int32_t{1}), kText("a"), Variant(std::int32_t{2})}),
            457},
        StdAssign{"MapKeysThatConvertAlike", "Labels",
                  Grid(2, 2, {kText("1"), kText("x"), Variant(1.0), kText("y")}), 457},
        StdAssign{"MapKeyNotANumber", "Labels", Grid(1, 2, {kText("one"), kText("x")}), 13},
        StdAssign{"MapValueOverflow", "Counts", Grid(1, 2, {kText("a"), Variant(3e10)}), 6},
        StdAssign{"MapOfObjectsWithLeftOut", "Parts", Grid(1, 2, {kText("a"), Variant()}), 0},
        StdAssign{"MapOfObjectsOtherClass", "Parts",
                  Grid(1, 2, {kText("a"), Variant(replicor::ObjectRef(std::make_shared<Other>()))}),
                  13},
        StdAssign{"ChoiceInteger", "Choice", Value(std::int16_t{7}), 0},
        StdAssign{"ChoiceFractionAsText", "Choice", Value(2.5), 0},
        StdAssign{"ChoiceNull", "Choice", [] { return Variant(replicor::Null); }, 13},
        StdAssign{"ChoiceArray", "Choice", ArrayOf<std::int32_t>({1}), 13},
        StdAssign{"ChoiceObjectOfOtherClass", "Choice",
                  AnObject([] { return replicor::ObjectRef(std::make_shared<Other>()); }), 13},
        StdAssign{"OwnedOfItsClass", "Owned",
                  AnObject([] { return replicor::ObjectRef(std::make_shared<Part>()); }), 0},
        StdAssign{"OwnedOfADerivedClass", "Owned",
                  AnObject([] { return replicor::ObjectRef(std::make_shared<SubPart>()); }), 13},
        StdAssign{"OwnedOfOtherClass", "Owned",
                  AnObject([] { return replicor::ObjectRef(std::make_shared<Other>()); }), 13},
        StdAssign{"TimeText", "When", Value(std::string("2/29/2024 1:02:03 PM")), 0},
        StdAssign{"TimeNotADate", "When", Value(std::string("soon")), 13},
        StdAssign{"TimePastNanoseconds", "When", Value(replicor::MakeDate(2263, 1, 1)), 6},
        StdAssign{"TimeBeforeNanoseconds", "When", Value(replicor::MakeDate(1677, 1, 1)), 6},
        StdAssign{"DayOfYear100", "Day", Value(replicor::MakeDate(100, 1, 1)), 0},
        StdAssign{"DurationFraction", "Elapsed", Value(0.0015), 0},
        StdAssign{"DurationOverflow", "Elapsed", Value(1e17), 6},
        StdAssign{"DurationNotANumber", "Fine", Value(std::string("long")), 13},
        StdAssign{"OptionalListNull", "MaybeList", [] { return Variant(replicor::Null); }, 0},
        StdAssign{"OptionalListOfOtherType", "MaybeList", ArrayOf<std::string>({"a"}), 13}),
    [](const ::testing::TestParamInfo<StdAssign>& info) {
        return std::string(info.param.label) +
               (info.param.error == 0 ? "_Accepted" : "_Error" + std::to_string(info.param.error));
    });

// Each let is followed by a check of the field, to show how the value was converted.
TEST(StdTypes, AssignedValuesReachTheFieldsConverted) {
    RegisterStd();
    auto m = std::dynamic_pointer_cast<Modern>(replicor::CreateObject(kStdServer, "Modern"));
    // Each call builds a fresh one-element argument list from the moved Variant.
    auto let = [&](const char* name, Variant v) {
        std::vector<Variant> args{std::move(v)};
        m->Invoke(name, replicor::InvokeKind::PropertyLet, args);
    };
    // Int16 7 fits the int32_t alternative, which comes before string.
    let("Choice", Variant(std::int16_t{7}));
    EXPECT_EQ(m->choice, Choice(std::int32_t{7})) << "the first alternative that holds it";
    // int32_t cannot hold 2.5, so the next alternative, string, takes its text.
    let("Choice", Variant(2.5));
    EXPECT_EQ(m->choice, Choice(std::string("2.5"))) << "an int32_t cannot hold 2.5";
    // A String is not turned into a number even though "12" would fit int32_t.
    let("Choice", Variant(std::string("12")));
    EXPECT_EQ(m->choice, Choice(std::string("12"))) << "a String stays text";
    // An Empty Variant selects monostate, index 0.
    let("Choice", Variant());
    EXPECT_EQ(m->choice.index(), 0u);
    // 0.0015 s is 1.5 ms; half to even gives 2 ms.
    let("Elapsed", Variant(0.0015));
    EXPECT_EQ(m->elapsed, 2ms) << "half to even";
    // 0.0025 s is 2.5 ms; half to even also gives 2 ms, because 2 is even.
    let("Elapsed", Variant(0.0025));
    EXPECT_EQ(m->elapsed, 2ms) << "half to even";
    // The text is read as a date and time, with PM giving hour 13.
    let("When", Variant(std::string("2/29/2024 1:02:03 PM")));
    EXPECT_EQ(m->when, chrono::sys_days(chrono::year(2024) / 2 / 29) + 13h + 2min + 3s);
    // The time of day is dropped; the Date keeps only 2024-02-29.
    let("Day", Variant(replicor::MakeDate(2024, 2, 29, 23, 59, 59)));
    EXPECT_EQ(m->day, chrono::sys_days(chrono::year(2024) / 2 / 29)) << "the day of the Date";
    // The array's lower bound of 7 does not matter; the set stores its elements sorted as {1, 3}.
    let("Ids", Variant(replicor::SafeArray::FromVector(std::vector<std::int32_t>{3, 1}, 7)));
    EXPECT_EQ(m->ids, (std::set<std::int32_t>{1, 3}));
    // The rows come in as b then a, and the map sorts them. Int16 1 and Double 2.0 become int32_t.
    let("Counts", Grid(2, 2, {kText("b"), Variant(std::int16_t{1}), kText("a"), Variant(2.0)})());
    EXPECT_EQ(m->counts, (std::map<std::string, std::int32_t>{{"a", 2}, {"b", 1}}));
}

// Equal streams for two objects with different hash tables show that writing does not follow the
// tables' iteration order.
TEST(StdTypes, UnorderedContainersAreWrittenInKeyOrder) {
    StdControl c;
    // The same elements inserted in two orders, into tables of different sizes.
    auto a = std::make_shared<Modern>();
    auto b = std::make_shared<Modern>();
    // A larger table gives b a different bucket layout from a.
    b->tags.reserve(1000);
    b->labels.reserve(1000);
    for (int i = 0; i < 50; ++i) {
        a->tags.insert(std::to_string(i) + "t");
        b->tags.insert(std::to_string(49 - i) + "t");
        // Key i*7919%1000-500: i=0 gives -500, and i=1 gives 919-500 = 419. b inserts the same key
        // and value pairs, counting down from 49. The test expects 50 rows below, so the 50 keys
        // differ.
        a->labels.emplace(i * 7919 % 1000 - 500, std::to_string(i));
        b->labels.emplace((49 - i) * 7919 % 1000 - 500, std::to_string(49 - i));
    }
    // The same contents must give the same stream bytes.
    EXPECT_EQ(c.control.StreamFromObject(a), c.control.StreamFromObject(b));

    // A get of an unordered map also yields the two-column grid, in ascending key order.
    const Variant labels = a->Invoke("Labels", replicor::InvokeKind::PropertyGet);
    const replicor::SafeArray& grid = labels.Array();
    // UBound 49 and 1 mean 50 rows and 2 columns, with the key in column 0.
    ASSERT_EQ(grid.Dimensions(), 2);
    EXPECT_EQ(grid.UBound(1), 49);
    EXPECT_EQ(grid.UBound(2), 1);
    // Keys rise strictly from each row to the next.
    for (std::int32_t row = 1; row < 50; ++row)
        EXPECT_LT(grid.Get({row - 1, 0}).Get<std::int32_t>(),
                  grid.Get({row, 0}).Get<std::int32_t>());
}

// The OnRecursionCheck callback sees each map value that holds an object under a label like
// Parts(row,1), with column 1 being the value column of the grid form. Setting cancel skips that
// value.
TEST(StdTypes, ObjectsInMapsTakeTheStepsOfCollections) {
    StdControl c;
    std::vector<std::string> events;
    // Only the property label and cancel are used; the three objects and the int16_t are ignored.
    c.control.OnRecursionCheck([&](replicor::ObjectRef&, replicor::ObjectRef&, replicor::ObjectRef&,
                                   std::string property, bool& cancel, std::int16_t) {
        if (property.starts_with("Parts")) events.push_back(property);
        // Row 1 is key "b" in the map's sorted order a, b, c.
        cancel = property == "Parts(1,1)";
    });
    auto shared = std::make_shared<Part>("shared", 1);
    auto m = std::make_shared<Modern>();
    // The same Part sits under two keys; "b" holds the value that will be cancelled.
    m->parts = {{"a", shared}, {"b", std::make_shared<Part>("cancelled", 2)}, {"c", shared}};

    // The round trip asks about all three values while writing, but only about the two that were
    // written while reading.
    const auto back = c.RoundTrip(m);
    ASSERT_NE(back, nullptr);
    // Written, then read: the cancelled value was not written, so it has no event when read.
    EXPECT_EQ(events, (std::vector<std::string>{"Parts(0,1)", "Parts(1,1)", "Parts(2,1)",
                                                "Parts(0,1)", "Parts(2,1)"}));
    // The cancelled key is kept, with Nothing as its value.
    ASSERT_EQ(back->parts.size(), 3u);
    EXPECT_TRUE(SamePart(back->parts["a"], shared));
    EXPECT_EQ(back->parts["b"], nullptr) << "a cancelled value is left out: Nothing";
    // Without tracking, each path rebuilds its own object, so "a" and "c" differ after the Stream.
    EXPECT_NE(back->parts["a"], back->parts["c"]) << "without tracking, once per path";

    // Copy shares the values as a vector's elements are shared; TrackObjects copies them deep,
    // keeping what was one object one.
    events.clear();
    // Copy without tracking keeps the very same Part pointers and asks nothing through
    // OnRecursionCheck.
    auto copy = c.Copy(m);
    EXPECT_EQ(copy->parts["a"], shared);
    EXPECT_EQ(events, std::vector<std::string>{});
    // With tracking on, Copy makes new Parts, and one shared source object becomes one shared
    // copy.
    c.control.TrackObjects(true);
    copy = c.Copy(m);
    EXPECT_NE(copy->parts["a"], shared);
    // Both keys point to the one object made for the shared Part.
    EXPECT_EQ(copy->parts["a"], copy->parts["c"]);
    EXPECT_TRUE(SamePart(copy->parts["a"], shared));
    // With tracking too, every value that holds an object is asked about; the shared one is
    // copied once.
    EXPECT_EQ(events, (std::vector<std::string>{"Parts(0,1)", "Parts(1,1)", "Parts(2,1)"}));
    const auto tracked = c.RoundTrip(m);
    EXPECT_EQ(tracked->parts["a"], tracked->parts["c"]);
}

// Every field of Modern is set at once, and the result is checked in both tracking modes.
TEST(StdTypes, AModelHoldingEveryTypeRoundTripsAndComparesEqual) {
    StdControl c;
    auto m = std::make_shared<Modern>();
    m->triple = {1, 2, 3};
    m->names = {"x", "y"};
    m->readings = {0.5, -2};
    m->ids = {5, 1};
    m->tags = {"red", "green"};
    m->rows = {{1}, {}, {2, 3}};
    m->cube = {{{"a"}}, {}};
    m->big = {kMax64};
    m->gaps = {1, std::nullopt};
    m->colours = {Colour::Blue};
    m->counts = {{"one", 1}};
    m->labels = {{2, "two"}};
    m->parts = {{"p", std::make_shared<Part>("p", 1)}, {"q", nullptr}};
    m->series = {{"s", {1, 2}}};
    m->owned = std::make_unique<Part>("owned", 9);
    m->choice = std::make_shared<Part>("chosen", 8);
    m->when = chrono::sys_days(chrono::year(2023) / 3 / 15) + 12h + 345ms;
    m->day = chrono::year(1900) / 1 / 1;
    m->elapsed = -1500ms;
    m->fine = 123456789ns;
    m->seconds = chrono::duration<double>(1.25);
    m->maybeList = std::vector<std::int32_t>{4};
    // Tracking is set on the shared control on each pass, so the second pass runs with it on.
    for (bool track : {false, true}) {
        SCOPED_TRACE(track ? "TrackObjects" : "no tracking");
        c.control.TrackObjects(track);
        const auto copy = c.Copy(m);
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(SameModern(*copy, *m));
        // The unique_ptr field gets an object of its own, never the source's.
        EXPECT_NE(copy->owned.get(), m->owned.get()) << "the copy owns an object of its own";
        const auto back = c.RoundTrip(m);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(SameModern(*back, *m));
        // Streaming the rebuilt object gives the same stream as the source, so nothing was lost or
        // reordered.
        EXPECT_EQ(c.control.StreamFromObject(back), c.control.StreamFromObject(m));
    }
    EXPECT_EQ(c.problems, std::vector<std::string>{});
}

// Sub-millisecond parts are rounded: 1.499999 ms becomes 1 ms, and 1.5 ms becomes 2 ms.
TEST(StdTypes, TimePointsKeepTheMillisecond) {
    StdControl c;
    auto m = std::make_shared<Modern>();
    const auto noon = chrono::sys_days(chrono::year(2023) / 3 / 15) + 12h;
    // 1 ms + 499 us + 999 ns is just under 1.5 ms, so it rounds down to 1 ms.
    m->when = noon + 1ms + 499us + 999ns;
    m->day = chrono::year(2023) / 3 / 15;
    EXPECT_EQ(c.RoundTrip(m)->when, noon + 1ms);
    // Exactly 1.5 ms comes back from Copy as 2 ms.
    m->when = noon + 1ms + 500us;
    EXPECT_EQ(c.Copy(m)->when, noon + 2ms);
    // A sys_days reads back as the Date of that day.
    const Variant date = m->Invoke("Day", replicor::InvokeKind::PropertyGet);
    EXPECT_EQ(date, Variant(replicor::MakeDate(2023, 3, 15)));
}

// Year 99 lies before the year-100 start that the DayFirst case reaches, so a get cannot produce a
// Date and fails with error 6.
TEST(StdTypes, ADayOutsideTheDateRangeCannotBeRead) {
    RegisterStd();
    auto m = std::make_shared<Modern>();
    // The field is set directly, since a let would refuse this day.
    m->day = chrono::year(99) / 12 / 31;
    try {
        m->Invoke("Day", replicor::InvokeKind::PropertyGet);
        ADD_FAILURE() << "no error";
    } catch (const replicor::Error& e) {
        EXPECT_EQ(e.Number(), 6);
    }
}

// --- std::unique_ptr properties ---------------------------------------------------------------

TEST(OwnedObjects, AGetLendsTheOwnedObjectWithoutGivingItUp) {
    // The class must be registered for Invoke to find "Owned".
    RegisterStd();
    auto m = std::make_shared<Modern>();
    m->owned = std::make_unique<Part>("wheel", 4);
    // The Object() reference points at the owned Part.
    const replicor::ObjectRef lent = m->Invoke("Owned", replicor::InvokeKind::PropertyGet).Object();
    EXPECT_EQ(lent.get(), m->owned.get());
    // A use_count of 0 with a non-null pointer means the reference shares no ownership. The
    // unique_ptr stays sole owner, so the reference must not outlive m->owned.
    EXPECT_EQ(lent.use_count(), 0) << "the reference owns nothing";
    EXPECT_NE(m->owned, nullptr);
    m->owned.reset();
    // With nothing owned, the get lends a null reference.
    EXPECT_EQ(m->Invoke("Owned", replicor::InvokeKind::PropertyGet).Object(), nullptr);
}

// Each set goes through a one-argument PropertySet on Owned.
TEST(OwnedObjects, ASetTakesOverAnObjectNothingElseHoldsAndCopiesOneThatIsHeld) {
    RegisterStd();
    auto m = std::make_shared<Modern>();
    // Moving the reference into the argument lets the caller give up its hold before the Invoke.
    auto set = [&](replicor::ObjectRef object) {
        std::vector<Variant> args{Variant(std::move(object))};
        m->Invoke("Owned", replicor::InvokeKind::PropertySet, args);
    };

    // handed is moved into the set, so the argument is its only holder and the property can take
    // the object over.
    auto handed = std::make_shared<Part>("handed", 1);
    // Watches the handed object without keeping it alive.
    const std::weak_ptr<Part> watch = handed;
    set(std::move(handed));
    ASSERT_NE(m->owned, nullptr);
    EXPECT_EQ(m->owned->name, "handed");
    EXPECT_TRUE(watch.expired()) << "its state was taken over and the object released";

    // kept stays held here, so the set must copy it rather than take it.
    const auto kept = std::make_shared<Part>("kept", 2);
    set(kept);
    ASSERT_NE(m->owned, nullptr);
    // The owned object is a copy, distinct from kept's.
    EXPECT_NE(m->owned.get(), kept.get()) << "never shared with another owner";
    EXPECT_EQ(m->owned->name, "kept");
    EXPECT_EQ(kept->name, "kept") << "the other owner's object is left as it was";

    // Setting the object that a get lent must not replace it with a copy of itself.
    Part* const before = m->owned.get();
    set(m->Invoke("Owned", replicor::InvokeKind::PropertyGet).Object());
    EXPECT_EQ(m->owned.get(), before) << "assigned its own object, it keeps it";

    set(nullptr);
    EXPECT_EQ(m->owned, nullptr);
}

// Node cannot be copied. While branch is still held here, the set fails with error 13, whose
// detail mentions copying, and Left stays empty. Once branch is moved in, the object is taken over
// whole, with its own branch.
TEST(OwnedObjects, AnObjectThatCannotBeCopiedIsOwnedOnlyWhenHandedOver) {
    RegisterStd();
    auto root = std::make_shared<Node>();
    auto set = [&](replicor::ObjectRef object) {
        std::vector<Variant> args{Variant(std::move(object))};
        root->Invoke("Left", replicor::InvokeKind::PropertySet, args);
    };
    // A Node with a child of its own, to show that the take-over keeps the whole subtree.
    auto branch = std::make_shared<Node>();
    branch->name = "branch";
    branch->left = std::make_unique<Node>();
    branch->left->name = "leaf";
    // The test still holds branch here, so the set would need a copy.
    try {
        set(branch);
        ADD_FAILURE() << "no error";
    } catch (const replicor::Error& e) {
        EXPECT_EQ(e.Number(), 13);
        EXPECT_NE(e.Detail().find("copy"), std::string::npos);
    }
    // The failed set leaves the property untouched.
    EXPECT_EQ(root->left, nullptr);
    set(std::move(branch));
    // Handed over by std::move, the Node is taken as it is.
    ASSERT_NE(root->left, nullptr);
    ASSERT_NE(root->left->left, nullptr);
    EXPECT_EQ(root->left->left->name, "leaf");
}

// Builds a complete binary tree: depth 1 gives n, nL and nR, and depth d gives 2^(d+1)-1 nodes, so
// 31 nodes for depth 4.
std::unique_ptr<Node> Tree(int depth, const std::string& name) {
    auto node = std::make_unique<Node>();
    node->name = name;
    // At depth 0 the node is a leaf and both branches stay null.
    if (depth > 0) {
        node->left = Tree(depth - 1, name + "L");
        node->right = Tree(depth - 1, name + "R");
    }
    return node;
}

// Writes the tree in pre-order with "-" for a missing branch. Tree(1, "n") gives
// n(nL(-,-),nR(-,-)).
std::string Names(const Node* node) {
    if (node == nullptr) return "-";
    return node->name + "(" + Names(node->left.get()) + "," + Names(node->right.get()) + ")";
}

// A Node cannot be copied, yet without tracking every level is rebuilt new, so the whole tree is
// copied and streamed.
TEST(OwnedObjects, ATreeOfOwnedBranchesIsCopiedAndStreamedWhole) {
    StdControl c;
    // The unique_ptr from Tree converts to a shared_ptr for the control's calls.
    std::shared_ptr<Node> root = Tree(4, "n");
    const std::string expected = Names(root.get());
    const auto copy = c.Copy(root);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Names(copy.get()), expected);
    // The copy's branches are new objects, not the source's.
    EXPECT_NE(copy->left.get(), root->left.get());
    const auto back = c.RoundTrip(root);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Names(back.get()), expected);
    // Walking the source for Copy and a Stream must not move its branches out.
    EXPECT_EQ(Names(root.get()), expected) << "the source is left whole";
    EXPECT_EQ(c.problems, std::vector<std::string>{});
}

TEST(OwnedObjects, WithTrackingABranchThatCannotBeCopiedIsReported) {
    // A walk with TrackObjects remembers each object it makes, so the object a property is to
    // own is held elsewhere too: its class must be copyable (Part is, Node is not).
    StdControl c;
    c.control.TrackObjects(true);
    std::shared_ptr<Node> root = Tree(1, "n");
    // With tracking on, the copy of the root is still made.
    const auto copy = c.Copy(root);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name, "n");
    // The Left set failed, so the copy has no branches.
    EXPECT_EQ(copy->left, nullptr);
    // Both branches are reported with the path, the reason and error 13, and the walk goes on
    // after the first.
    EXPECT_EQ(c.problems,
              (std::vector<std::string>{"Node.Left: set failed 13", "Node.Right: set failed 13"}));
}

}  // namespace std_types

}  // namespace
