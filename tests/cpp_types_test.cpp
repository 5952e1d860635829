// C++'s own types in ClassBuilder: the wider integers, enumerations and std::optional, each
// declared as the type of the closed set that holds every value exactly, round-tripping through
// Copy and a Stream at their limits, with Overflow on assignment; and base classes registered
// once through Inherits<B>().
#include <gtest/gtest.h>

#include <cstddef>  // size_t
#include <cstdint>
#include <functional>  // the cases' setters and checks
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "replicor/class_builder.hpp"
#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/server.hpp"

namespace {

using replicor::Variant;
namespace vt = replicor::vt;

enum class Colour : std::uint8_t { Red = 1, Blue = 200 };
enum class Huge : std::uint64_t { Small = 1, Top = std::numeric_limits<std::uint64_t>::max() };
enum Plain { PlainA = -5, PlainB = 70000 };

class Wide : public replicor::Object {
  public:
    std::int8_t i8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    std::size_t size = 0;
    long long ll = 0;
    Colour colour = Colour::Red;
    Huge huge = Huge::Small;
    Plain plain = PlainA;
    std::optional<std::int32_t> maybeNumber;
    std::optional<std::string> maybeText;
};

constexpr const char* kServer = "CppTypes";

void RegisterWide() {
    static const bool done = [] {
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
        return true;
    }();
    (void)done;
}

TEST(CppTypes, EachIsDeclaredAsTheTypeThatHoldsEveryValue) {
    RegisterWide();
    const replicor::TypeInfo& info =
        replicor::Servers().Find(kServer)->FindClass("Wide")->Interface();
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
        const replicor::MemberInfo* get = info.Find(e.name, replicor::InvokeKind::PropertyGet);
        const replicor::MemberInfo* let = info.Find(e.name, replicor::InvokeKind::PropertyLet);
        ASSERT_NE(get, nullptr) << e.name;
        ASSERT_NE(let, nullptr) << e.name;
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
    std::function<void(Wide&)> set;
    std::function<bool(const Wide&)> same;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class AtTheLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(AtTheLimits, SurviveCopyAndStream) {
    RegisterWide();
    auto source = std::make_shared<Wide>();
    GetParam().set(*source);
    replicor::Replicor control;
    control.InitProperties();
    control.ObjectServerName(kServer);
    auto copy = std::dynamic_pointer_cast<Wide>(control.Copy(source));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(GetParam().same(*copy));
    auto back =
        std::dynamic_pointer_cast<Wide>(control.ObjectFromStream(control.StreamFromObject(source)));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(GetParam().same(*back));
}

template <class T>
LimitCase Limit(const char* name, T Wide::*field, T value) {
    return {name, [field, value](Wide& w) { w.*field = value; },
            [field, value](const Wide& w) { return w.*field == value; }};
}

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
    std::int32_t error;  // 0: accepted
};

void PrintTo(const AssignCase& c, std::ostream* os) {
    *os << c.property << " error " << c.error;
}

class Assigning : public ::testing::TestWithParam<AssignCase> {};

TEST_P(Assigning, FollowsChangeTypesOverflowRules) {
    RegisterWide();
    auto w = std::dynamic_pointer_cast<Wide>(replicor::CreateObject(kServer, "Wide"));
    std::vector<Variant> args{GetParam().value};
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

replicor::Decimal DecimalOf(std::int64_t v) {
    return replicor::MakeDecimal(v);
}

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
        return std::string(info.param.property) + "_" + std::to_string(info.index) +
               (info.param.error == 0 ? "_Accepted" : "_Error" + std::to_string(info.param.error));
    });

TEST(CppTypes, RoundingAndNullReachTheField) {
    RegisterWide();
    auto w = std::dynamic_pointer_cast<Wide>(replicor::CreateObject(kServer, "Wide"));
    std::vector<Variant> args{Variant(2.5)};
    w->Invoke("U32", replicor::InvokeKind::PropertyLet, args);
    EXPECT_EQ(w->u32, 2u) << "half to even";
    args = {Variant(std::string("7.5"))};
    w->Invoke("I64", replicor::InvokeKind::PropertyLet, args);
    EXPECT_EQ(w->i64, 8) << "half to even";
    w->maybeNumber = 4;
    args = {Variant(replicor::NullValue{})};
    w->Invoke("MaybeNumber", replicor::InvokeKind::PropertyLet, args);
    EXPECT_FALSE(w->maybeNumber.has_value());
    EXPECT_EQ(w->Invoke("MaybeNumber", replicor::InvokeKind::PropertyGet).Type(), vt::Null);
    args = {Variant(std::int32_t{12})};
    w->Invoke("MaybeText", replicor::InvokeKind::PropertyLet, args);
    EXPECT_EQ(w->maybeText, std::optional<std::string>("12"));
}

// --- Base classes registered once -----------------------------------------------------------

class Shape : public replicor::Object {
  public:
    std::string name;
    std::int32_t colour = 0;
};
class Polygon : public Shape {
  public:
    std::int16_t corners = 0;
};
class Square : public Polygon {
  public:
    double side = 0;
    std::int32_t Area() const { return static_cast<std::int32_t>(side * side); }
};

void RegisterShapes() {
    static const bool done = [] {
        auto& server = replicor::Servers().Add("Shapes");
        server.AddClass<Shape>("Shape", [](replicor::ClassBuilder<Shape>& c) {
            c.Property("Name", &Shape::name).Property("Colour", &Shape::colour);
        });
        server.AddClass<Polygon>("Polygon", [](replicor::ClassBuilder<Polygon>& c) {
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

TEST(Inherits, AThreeLevelHierarchyListsBaseMembersFirstInTheBasesOrder) {
    RegisterShapes();
    const replicor::TypeInfo& info =
        replicor::Servers().Find("Shapes")->FindClass("Square")->Interface();
    std::vector<std::string> names;
    std::vector<std::int32_t> ids;
    for (const replicor::MemberInfo& m : info.Members()) {
        names.push_back(m.name + (m.kind == replicor::InvokeKind::PropertyGet ? " get" : " let"));
        ids.push_back(m.dispId);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Name get", "Name let", "Colour get", "Colour let",
                                               "Corners get", "Corners let", "Side get", "Side let",
                                               "Area get"}));
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 1, 2, 2, 3, 3, 4, 4, 5}));
}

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
class Unregistered : public replicor::Object {};
class FromUnregistered : public Unregistered {};
class Repeats : public Shape {
  public:
    std::string other;
};

TEST(Inherits, AnUnregisteredBaseOrARepeatedNameIsError5) {
    RegisterShapes();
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
            c.Inherits<Shape>().Property("Name", &Repeats::other);
        });
        ADD_FAILURE() << "no error";
    } catch (const replicor::Error& e) {
        EXPECT_EQ(e.Number(), 5);
    }
    EXPECT_EQ(server.FindClass("Repeats"), nullptr);
}

}  // namespace
