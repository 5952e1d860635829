// The object model: registration, creation, type names, member lists and late-bound calls.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "replicor/change_type.hpp"
#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/server.hpp"
#include "support/test_server.hpp"

namespace {

using replicor::ClassBuilder;
using replicor::Error;
using replicor::InvokeKind;
using replicor::ObjectRef;
using replicor::SafeArray;
using replicor::Variant;
using replicor::VarType;
namespace vt = replicor::vt;

// design.md's example, as written there.
class Point : public replicor::Object {
  public:
    // The registration below declares this field as X, a Long property with a getter and a Let.
    std::int32_t x = 0;
    replicor::ObjectRef next;
    // Late-bound Area returns 2.5 × X, so X = 4 gives 10.0 as checked below.
    double Area() const { return 2.5 * x; }
    void Reset() { x = 0; }
};

// The static is initialised once, even when several threads get here, so the AddClass inside runs
// a single time. This matters because registering the same C++ type twice raises 5.
void RegisterGeometry() {
    static const bool once = [] {
        auto& geometry = replicor::Servers().Add("Geometry");
        geometry.AddClass<Point>("Point", [](replicor::ClassBuilder<Point>& c) {
            c.Property("X", &Point::x)            // int32_t field: get + let, declared Long
                .Property("Next", &Point::next)   // ObjectRef field: get + set, declared Object
                .ReadOnly("Area", &Point::Area)   // getter only
                .Method("Reset", &Point::Reset);  // function: never touched by the engines
        });
        return true;
    }();
    (void)once;
}

// Each test starts with the test servers and Geometry registered. Both registration calls tolerate
// being repeated.
class ObjectModel : public ::testing::Test {
  protected:
    void SetUp() override {
        testserver::RegisterTestServers();
        RegisterGeometry();
    }
};

/// Runs `call` and returns the number of the Error it raises, 0 when it raises none.
template <class F>
std::int32_t ErrorOf(F&& call) {
    // Only Error is caught. Any other exception escapes and fails the test instead of being
    // counted as an error number.
    try {
        call();
    } catch (const Error& e) {
        return e.Number();
    }
    return 0;
}

// For parameterized properties, args carries the index arguments (for example the Item index).
Variant Get(const ObjectRef& o, std::string_view name, std::vector<Variant> args = {}) {
    return o->Invoke(name, InvokeKind::PropertyGet, args);
}

// A Let passes the new value as its only argument, as a one-element span over the local copy.
void Let(const ObjectRef& o, std::string_view name, Variant value) {
    o->Invoke(name, InvokeKind::PropertyLet, std::span<Variant>(&value, 1));
}

// Set is the object-reference counterpart of Let. It is used for Object and Variant properties
// that receive objects.
void Set(const ObjectRef& o, std::string_view name, Variant value) {
    o->Invoke(name, InvokeKind::PropertySet, std::span<Variant>(&value, 1));
}

// A flattened member entry. The defaulted == compares all four fields, so order, kind, type and
// argument count must all match.
struct Entry {
    std::string name;
    InvokeKind kind;
    VarType type;
    int argCount = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Lets gtest print mismatching entries readably. The kind is shown as its integer value.
void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.name << "/" << static_cast<int>(e.kind) << "/" << e.type << "/" << e.argCount;
}

// Keeps the order of Members(), which the tests below expect to be declaration order, one entry
// per accessor.
std::vector<Entry> EntriesOf(const replicor::TypeInfo& info) {
    std::vector<Entry> out;
    for (const auto& m : info.Members())
        out.push_back({m.name, m.kind, m.type, m.argCount});
    return out;
}

// Short names for the accessor kinds, used in the expected member tables and error cases.
constexpr auto G = InvokeKind::PropertyGet;
constexpr auto L = InvokeKind::PropertyLet;
constexpr auto S = InvokeKind::PropertySet;
constexpr auto F = InvokeKind::Function;

TEST_F(ObjectModel, DesignExampleRegistersCreatesAndCalls) {
    ObjectRef p = replicor::CreateObject("Geometry.Point");
    ASSERT_TRUE(p);
    EXPECT_EQ(replicor::TypeName(Variant(p)), "Point");
    EXPECT_EQ(replicor::TypeName(Variant(ObjectRef())), "Nothing");
    // Each accessor is its own entry. The int32 field gives a Get and a Let, the ObjectRef field a
    // Get and a Set, ReadOnly only a Get, and the method a Function whose type is Empty.
    EXPECT_EQ(EntriesOf(p->GetTypeInfo()), (std::vector<Entry>{{"X", G, vt::Long},
                                                               {"X", L, vt::Long},
                                                               {"Next", G, vt::Object},
                                                               {"Next", S, vt::Object},
                                                               {"Area", G, vt::Double},
                                                               {"Reset", F, vt::Empty}}));
    // The interface name is the class name prefixed with an underscore.
    EXPECT_EQ(p->GetTypeInfo().Name(), "_Point");

    Let(p, "x", Variant("4"));  // letter case ignored, the String converted to Long
    EXPECT_EQ(Get(p, "X"), Variant(std::int32_t{4}));
    EXPECT_EQ(Get(p, "AREA"), Variant(10.0));
    // An object may be assigned as its own Next. The following Set puts Nothing back.
    Set(p, "Next", Variant(p));
    EXPECT_EQ(Get(p, "Next").Object(), p);
    Set(p, "Next", Variant(ObjectRef()));
    // A Function called with no arguments runs Reset, so X returns to 0.
    p->Invoke("Reset", F);
    EXPECT_EQ(static_cast<Point&>(*p).x, 0);
}

TEST_F(ObjectModel, DispatchIdsAreSequentialPerMemberAndHelpIsKept) {
    struct Helped : replicor::Object {
        std::int32_t a = 0, b = 0, c = 0;
    };
    // ClassBuilder can produce a TypeInfo directly, without a server.
    const replicor::TypeInfo info = ClassBuilder<Helped>("Helped")
                                        .Property("A", &Helped::a)
                                        .Property("B", &Helped::b)
                                        .DispId(1)
                                        .HelpString("The B")
                                        .HelpContext(1010)
                                        .ReadOnly("C", &Helped::c)
                                        .MakeTypeInfo();
    std::vector<std::int32_t> ids;
    for (const auto& m : info.Members())
        ids.push_back(m.dispId);
    // DispId(1) applies to B, the property declared just before it, and both of B's accessors
    // share it. The automatic ids skip the reserved 1, so A gets 2 and C gets 3.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{2, 2, 1, 1, 3}));
    // Entry 3 is B's Let, which carries the help string and context. A's entries keep help context
    // 0.
    EXPECT_EQ(info.Members()[3].helpString, "The B");
    EXPECT_EQ(info.Members()[3].helpContext, 1010);
    EXPECT_EQ(info.Members()[0].helpContext, 0);
}

class Unknown429 : public ObjectModel, public ::testing::WithParamInterface<const char*> {};

// Every ProgID in the list must raise 429 rather than return a null object.
TEST_P(Unknown429, CreateObjectRaises429) {
    EXPECT_EQ(ErrorOf([] { replicor::CreateObject(GetParam()); }), 429);
}

// The list covers an unknown server or class, a missing or empty part, an extra part, and a class
// asked for from the wrong server. It also includes Uncreatable, which is registered but cannot be
// created this way.
INSTANTIATE_TEST_SUITE_P(ProgIds, Unknown429,
                         ::testing::Values("NoServer.Node", "TestServer.NoClass", "TestServer", "",
                                           ".Node", "TestServer.", "TestServer.Foreign",
                                           "OtherServer.Node", "TestServer.Node.Extra",
                                           "TestServer.Uncreatable"),
                         [](const auto& info) {
                             // A C string whose first character is NUL becomes "Empty", and dots
                             // become underscores. For example, "TestServer.Node.Extra" becomes
                             // "TestServer_Node_Extra".
                             std::string name = *info.param == 0 ? "Empty" : info.param;
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

TEST_F(ObjectModel, ProgIdsIgnoreLetterCaseAndCreatedObjectsKnowTheirServer) {
    // Letter case is ignored in both the server and class parts of a ProgID.
    ObjectRef node = replicor::CreateObject("testserver.NODE");
    EXPECT_EQ(replicor::TypeName(Variant(node)), "Node");
    const replicor::ClassInfo* cls = replicor::Servers().Find("TestServer")->FindClass("node");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->Owner().Name(), "TestServer");
    // Created objects use the class's own Interface object itself, not a copy.
    EXPECT_EQ(&node->GetTypeInfo(), &cls->Interface());
    // Find returns null for an unknown server, whereas CreateObject raises 429.
    EXPECT_EQ(replicor::Servers().Find("NoSuchServer"), nullptr);
}

// Objects built by the host — shared, on the stack, as a member, or copied — find the same
// registered TypeInfo as one made by CreateObject.
TEST_F(ObjectModel, HostMadeObjectsReportLikeCreatedOnes) {
    ObjectRef created = replicor::CreateObject("TestServer.Composite");
    auto shared = std::make_shared<testserver::Composite>();
    testserver::Composite local;
    struct Holder {
        testserver::Node member;
    } holder;
    EXPECT_EQ(replicor::TypeName(Variant(ObjectRef(shared))), "Composite");
    EXPECT_EQ(local.ClassName(), "Composite");
    EXPECT_EQ(holder.member.ClassName(), "Node");
    EXPECT_EQ(&shared->GetTypeInfo(), &created->GetTypeInfo());
    EXPECT_EQ(&local.GetTypeInfo(), &created->GetTypeInfo());

    testserver::Composite copy = local;  // a copy finds its class like any other instance
    EXPECT_EQ(copy.ClassName(), "Composite");
    std::vector<Variant> nine{Variant(std::int32_t{9})};
    // Late-bound calls work on a stack object. The Long is stored directly in the field.
    local.Invoke("Id", L, nine);
    EXPECT_EQ(local.id, 9);
    // Uncreatable reports its class name when the host constructs it, even though CreateObject
    // refuses it.
    EXPECT_EQ(replicor::TypeName(Variant(ObjectRef(std::make_shared<testserver::Uncreatable>(3)))),
              "Uncreatable");
}

// An unregistered class has an empty member list rather than a failure from GetTypeInfo. TypeName
// raises 429, and any Invoke raises 438.
TEST_F(ObjectModel, UnregisteredClassesRaise429AndHaveNoMembers) {
    auto stray = std::make_shared<testserver::Unregistered>();
    EXPECT_EQ(ErrorOf([&] { replicor::TypeName(Variant(ObjectRef(stray))); }), 429);
    EXPECT_TRUE(stray->GetTypeInfo().Members().empty());
    EXPECT_EQ(ErrorOf([&] { stray->Invoke("Value", G); }), 438);
}

TEST_F(ObjectModel, TypeNameOfValues) {
    EXPECT_EQ(replicor::TypeName(Variant()), "Empty");
    EXPECT_EQ(replicor::TypeName(Variant(replicor::Null)), "Null");
    EXPECT_EQ(replicor::TypeName(Variant(std::int32_t{1})), "Long");
    // An array's type name is its element type followed by "()".
    EXPECT_EQ(replicor::TypeName(Variant(SafeArray(vt::String))), "String()");
    // The class name keeps the letter case it was registered with.
    EXPECT_EQ(replicor::TypeName(Variant(replicor::CreateObject("TestServer.CaseClass"))),
              "caseclass");
}

// Members are listed per accessor, in declaration order. WriteOnlyValue has only a Let, Item and
// Sum carry their argument counts, and Tag, as a Variant, has all three accessors.
TEST_F(ObjectModel, MembersAreListedPerAccessorInDeclarationOrder) {
    EXPECT_EQ(EntriesOf(replicor::CreateObject("TestServer.Specials")->GetTypeInfo()),
              (std::vector<Entry>{{"Normal", G, vt::Long},
                                  {"Normal", L, vt::Long},
                                  {"ReadOnlyValue", G, vt::Long},
                                  {"WriteOnlyValue", L, vt::Long},
                                  {"Raises", G, vt::Long},
                                  {"Raises", L, vt::Long},
                                  {"Throws", G, vt::Long},
                                  {"Item", G, vt::String, 1},
                                  {"Item", L, vt::String, 1},
                                  {"_Default", G, vt::String},
                                  {"_Default", L, vt::String},
                                  {"ReadOnlyObject", G, vt::Object},
                                  {"Reset", F, vt::Empty},
                                  {"Sum", F, vt::Long, 2}}));
    EXPECT_EQ(EntriesOf(replicor::CreateObject("TestServer.Composite")->GetTypeInfo()),
              (std::vector<Entry>{{"Id", G, vt::Long},
                                  {"Id", L, vt::Long},
                                  {"Name", G, vt::String},
                                  {"Name", L, vt::String},
                                  {"Values", G, vt::Array | vt::Long},
                                  {"Values", L, vt::Array | vt::Long},
                                  {"Child", G, vt::Object},
                                  {"Child", S, vt::Object},
                                  {"Other", G, vt::Object},
                                  {"Other", S, vt::Object},
                                  {"Tag", G, vt::Variant},
                                  {"Tag", L, vt::Variant},
                                  {"Tag", S, vt::Variant}}));
}

// Each scalar C++ field type maps to one declared Variant type, which is the same for its Get and
// its Let.
TEST_F(ObjectModel, DeclaredTypesFollowTheCppTypes) {
    const char* scalars[] = {"IntegerValue",  "LongValue", "SingleValue", "DoubleValue",
                             "CurrencyValue", "DateValue", "StringValue", "BooleanValue",
                             "DecimalValue",  "ByteValue", "ErrorValue"};
    const VarType scalarTypes[] = {vt::Integer,  vt::Long, vt::Single, vt::Double,
                                   vt::Currency, vt::Date, vt::String, vt::Boolean,
                                   vt::Decimal,  vt::Byte, vt::Error};
    const auto& info = replicor::CreateObject("TestServer.Scalars")->GetTypeInfo();
    for (std::size_t i = 0; i < std::size(scalars); ++i) {
        ASSERT_NE(info.Find(scalars[i], G), nullptr) << scalars[i];
        EXPECT_EQ(info.Find(scalars[i], G)->type, scalarTypes[i]) << scalars[i];
        EXPECT_EQ(info.Find(scalars[i], L)->type, scalarTypes[i]) << scalars[i];
    }
    // These two tables are parallel: the entry at index i in one matches the entry at index i in
    // the other. LongList is a std::vector, while the other entries are typed array fields.
    const char* arrays[] = {"Integers", "Longs",    "Singles", "Doubles", "Currencies",
                            "Dates",    "Strings",  "Objects", "Errors",  "Booleans",
                            "Variants", "Decimals", "Bytes",   "LongList"};
    const VarType elementTypes[] = {vt::Integer, vt::Long,    vt::Single, vt::Double, vt::Currency,
                                    vt::Date,    vt::String,  vt::Object, vt::Error,  vt::Boolean,
                                    vt::Variant, vt::Decimal, vt::Byte,   vt::Long};
    const ObjectRef holder = replicor::CreateObject("TestServer.Arrays");
    for (std::size_t i = 0; i < std::size(arrays); ++i) {
        // An array property is declared as vt::Array combined with its element type.
        const VarType declared = static_cast<VarType>(vt::Array | elementTypes[i]);
        EXPECT_EQ(holder->GetTypeInfo().Find(arrays[i], L)->type, declared) << arrays[i];
        const Variant value = Get(holder, arrays[i]);  // empty, of the declared type
        EXPECT_EQ(value.Type(), declared) << arrays[i];
        EXPECT_EQ(value.Array().size(), 0u) << arrays[i];
        // A vector is always one dimension (0 To -1 when empty); a SafeArray field unallocated.
        EXPECT_EQ(value.Array().Dimensions(), arrays[i] == std::string_view("LongList") ? 1 : 0);
    }
}

struct LetCase {
    const char* property;
    Variant value;
    Variant stored;
};

// The property and the type of the value let: "LongValueFromString".
std::string LetName(const LetCase& c) {
    return std::string(c.property) + "From" + replicor::TypeName(c.value);
}

void PrintTo(const LetCase& c, std::ostream* os) {
    *os << LetName(c);
}

class LetConverts : public ObjectModel, public ::testing::WithParamInterface<LetCase> {};

// The stored value is read back through Get, so the check sees what the setter received after
// conversion to the declared type.
TEST_P(LetConverts, SetterReceivesTheDeclaredType) {
    ObjectRef o = replicor::CreateObject("TestServer.Scalars");
    Let(o, GetParam().property, GetParam().value);
    EXPECT_EQ(Get(o, GetParam().property), GetParam().stored);
}

// The cases 2.5 → 2 and 3.5 → 4 show that half values round to the even integer. 1.5 becomes
// Currency 15000, a value scaled by 10,000. Booleans and Strings convert both ways using "True".
INSTANTIATE_TEST_SUITE_P(
    Scalars, LetConverts,
    ::testing::Values(LetCase{"LongValue", Variant("42"), Variant(std::int32_t{42})},
                      LetCase{"LongValue", Variant(2.5), Variant(std::int32_t{2})},
                      LetCase{"IntegerValue", Variant(3.5), Variant(std::int16_t{4})},
                      LetCase{"BooleanValue", Variant("True"), Variant(true)},
                      LetCase{"StringValue", Variant(std::int32_t{12}), Variant("12")},
                      LetCase{"StringValue", Variant(true), Variant("True")},
                      LetCase{"DoubleValue", Variant(std::int16_t{3}), Variant(3.0)},
                      LetCase{"ByteValue", Variant(std::int32_t{255}), Variant(std::uint8_t{255})},
                      LetCase{"CurrencyValue", Variant(1.5), Variant(replicor::Currency{15000})},
                      LetCase{"SingleValue", Variant(0.5), Variant(0.5f)}),
    [](const auto& info) { return LetName(info.param); });

struct ErrorCase {
    const char* label;
    const char* progId;
    const char* member;
    InvokeKind kind;
    std::vector<Variant> args;
    std::int32_t number;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.label;
}

class InvokeFails : public ObjectModel, public ::testing::WithParamInterface<ErrorCase> {};

// GetParam() is const, so the arguments are copied into a local vector before being passed to
// Invoke.
TEST_P(InvokeFails, WithTheErrorNumber) {
    ObjectRef o = replicor::CreateObject(GetParam().progId);
    std::vector<Variant> args = GetParam().args;
    EXPECT_EQ(ErrorOf([&] { o->Invoke(GetParam().member, GetParam().kind, args); }),
              GetParam().number);
}

const Variant kLong7{std::int32_t{7}};
const Variant kNothing{ObjectRef()};

// 438 covers an unknown member, an accessor kind the member lacks, and a kind value outside the
// enum. 450 covers wrong argument counts. 13 covers values that cannot be converted or objects of
// the wrong class.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvokeFails,
    ::testing::Values(
        ErrorCase{"NotANumber", "TestServer.Scalars", "LongValue", L, {Variant("abc")}, 13},
        ErrorCase{"IntegerOverflow",
                  "TestServer.Scalars",
                  "IntegerValue",
                  L,
                  {Variant(std::int32_t{40000})},
                  6},
        ErrorCase{
            "NegativeByte", "TestServer.Scalars", "ByteValue", L, {Variant(std::int32_t{-1})}, 6},
        ErrorCase{
            "NullToLong", "TestServer.Scalars", "LongValue", L, {Variant(replicor::Null)}, 94},
        ErrorCase{"UnknownMember", "TestServer.Scalars", "NoSuchMember", G, {}, 438},
        ErrorCase{"LetReadOnly", "TestServer.Specials", "ReadOnlyValue", L, {kLong7}, 438},
        ErrorCase{"GetWriteOnly", "TestServer.Specials", "WriteOnlyValue", G, {}, 438},
        ErrorCase{"SetOnValue", "TestServer.Scalars", "LongValue", S, {kLong7}, 438},
        ErrorCase{"LetOnObject", "TestServer.Node", "Next", L, {kNothing}, 438},
        ErrorCase{"GetWithArgument", "TestServer.Specials", "Normal", G, {kLong7}, 450},
        ErrorCase{"LetWithoutValue", "TestServer.Specials", "Normal", L, {}, 450},
        ErrorCase{"IndexMissing", "TestServer.Specials", "Item", G, {}, 450},
        ErrorCase{"IndexOutOfRange", "TestServer.Specials", "Item", G, {kLong7}, 9},
        ErrorCase{"MethodArgument", "TestServer.Specials", "Sum", F, {kLong7, Variant("x")}, 13},
        ErrorCase{"GetterRaises", "TestServer.Specials", "Raises", G, {}, 1001},
        ErrorCase{"GetterThrows", "TestServer.Specials", "Throws", G, {}, 440},
        ErrorCase{"ChildOfWrongClass",
                  "TestServer.Composite",
                  "Child",
                  S,
                  {Variant(ObjectRef(std::make_shared<testserver::Foreign>()))},
                  13},
        ErrorCase{"ChildNotAnObject", "TestServer.Composite", "Child", S, {kLong7}, 13},
        ErrorCase{"VariantSetNeedsObject", "TestServer.VariantHolder", "Value", S, {kLong7}, 13},
        ErrorCase{"ArrayFromScalar", "TestServer.Arrays", "Longs", L, {kLong7}, 13},
        ErrorCase{
            "BadKind", "TestServer.Scalars", "LongValue", static_cast<InvokeKind>(3), {}, 438}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ObjectModel, ObjectVariantAndParameterizedPropertiesRoundTrip) {
    ObjectRef c = replicor::CreateObject("TestServer.Composite");
    auto node = std::make_shared<testserver::Node>();
    Set(c, "Child", Variant(ObjectRef(node)));
    EXPECT_EQ(static_cast<testserver::Composite&>(*c).child, node);
    // A Set of an object reference with no object clears the field.
    Set(c, "Child", kNothing);  // Nothing is a valid object reference
    EXPECT_EQ(static_cast<testserver::Composite&>(*c).child, nullptr);
    // Other accepts an object from another server, whereas Child refuses a Foreign object with 13.
    Set(c, "Other", Variant(replicor::CreateObject("OtherServer.Foreign")));
    EXPECT_EQ(replicor::TypeName(Get(c, "Other")), "Foreign");

    // A Variant property accepts a Let of a plain value and a Set of an object.
    Let(c, "Tag", Variant("text"));
    EXPECT_EQ(Get(c, "Tag"), Variant("text"));
    Set(c, "Tag", Variant(ObjectRef(node)));
    EXPECT_EQ(Get(c, "Tag").Object(), node);

    ObjectRef s = replicor::CreateObject("TestServer.Specials");
    std::vector<Variant> let{Variant(std::int16_t{2}), Variant(std::int32_t{5})};
    // The index argument comes first and the value last. Getting with the String index "2" finds
    // the same slot.
    s->Invoke("Item", L, let);  // the index converts to Long, the value to String
    EXPECT_EQ(Get(s, "Item", {Variant("2")}), Variant("5"));
    std::vector<Variant> sum{Variant(std::int32_t{2}), Variant("40")};
    // Sum converts "40" to Long, so 2 + 40 gives 42.
    EXPECT_EQ(s->Invoke("Sum", F, sum), Variant(std::int32_t{42}));
}

TEST_F(ObjectModel, ArrayAndVectorPropertiesConvertWholeArrays) {
    ObjectRef a = replicor::CreateObject("TestServer.Arrays");
    SafeArray grid(vt::Long, {{1, 3}, {0, 2}});
    grid.Set({2, 1}, Variant(std::int32_t{21}));
    Let(a, "Longs", Variant(grid));
    EXPECT_EQ(Get(a, "Longs"), Variant(grid));
    Let(a, "Bytes", Variant("AB"));  // a String converts to its bytes
    EXPECT_EQ(Get(a, "Bytes").Array().size(), 2u);

    // Whatever lower bound the array arrives with, the vector stores just the elements. It reads
    // back zero-based, so three elements give 0 To 2.
    Let(a, "LongList", Variant(SafeArray::FromVector(std::vector<std::int32_t>{4, 5, 6}, 1)));
    EXPECT_EQ(static_cast<testserver::Arrays&>(*a).longList, (std::vector<std::int32_t>{4, 5, 6}));
    const Variant list = Get(a, "LongList");
    EXPECT_EQ(list.Array().LBound(), 0);
    EXPECT_EQ(list.Array().UBound(), 2);
    EXPECT_EQ(ErrorOf([&] { Let(a, "LongList", Variant(grid)); }), 13);  // two dimensions
}

// InvokeMember checks that the MemberInfo belongs to the object's own class. An entry taken from
// another class's TypeInfo raises 438.
TEST_F(ObjectModel, InvokeMemberRefusesAnotherClassesEntry) {
    ObjectRef node = replicor::CreateObject("TestServer.Node");
    ObjectRef scalars = replicor::CreateObject("TestServer.Scalars");
    const replicor::MemberInfo* foreign = scalars->GetTypeInfo().Find("LongValue", G);
    EXPECT_EQ(ErrorOf([&] { node->InvokeMember(*foreign, {}); }), 438);
    // Find ignores letter case, so "value" finds the Get entry of Node's Value.
    const replicor::MemberInfo* own = node->GetTypeInfo().Find("value", G);
    EXPECT_EQ(node->InvokeMember(*own, {}), Variant(std::int32_t{0}));
}

// Accessor forms a host may use: overloaded getter/setter names, lambdas, enums, string views,
// vectors of objects and Nothing passed to a method's object parameter.
enum class Shade : std::int32_t { Light = 1, Dark = 2 };

class Gadget : public replicor::Object {
  public:
    // The getter and setter share a name. The registration below passes both member pointers.
    std::int32_t Level() const noexcept { return m_level; }
    void Level(std::int32_t v) { m_level = v; }
    // A string_view getter is returned to callers as a String.
    std::string_view Label() const { return "gadget"; }
    // The enum is exchanged as its underlying Long: a Let of Integer 2 stores Dark, and a Get
    // returns Long 2.
    Shade shade = Shade::Light;
    // A Let converts each element to a Node. Nothing is accepted, but an object of another class
    // refuses the whole array with 13.
    std::vector<std::shared_ptr<testserver::Node>> nodes;
    // std::vector<bool> is exposed as a Boolean array.
    std::vector<bool> flags;
    SafeArray untyped;  // unallocated Variant elements, declared Double()
    ObjectRef attached;

  private:
    std::int32_t m_level = 0;
};

// Registration is guarded like RegisterGeometry, but it is called from the test rather than from
// SetUp.
void RegisterGadget() {
    static const bool once = [] {
        replicor::Servers().Add("Gadgets").AddClass<Gadget>("Gadget", [](ClassBuilder<Gadget>& c) {
            // Registration covers getter and setter member functions, a lambda method taking an
            // ObjectRef, a method that throws a standard exception, and an untyped SafeArray given
            // Double as its declared element type.
            c.Property("Level", &Gadget::Level, &Gadget::Level)
                .ReadOnly("Label", &Gadget::Label)
                .Property("Shade", &Gadget::shade)
                .Property("Nodes", &Gadget::nodes)
                .Property("Flags", &Gadget::flags)
                .Property("Untyped", &Gadget::untyped, vt::Double)
                .Method("Attach", [](Gadget& g, ObjectRef o) { g.attached = std::move(o); })
                .Method("Fail", [](Gadget&) { throw std::bad_alloc(); });
        });
        return true;
    }();
    (void)once;
}

TEST_F(ObjectModel, AccessorFormsAndTheirConversions) {
    RegisterGadget();
    ObjectRef g = replicor::CreateObject("Gadgets.Gadget");
    Let(g, "Level", Variant("12"));
    EXPECT_EQ(Get(g, "Level"), Variant(std::int32_t{12}));
    EXPECT_EQ(Get(g, "Label"), Variant("gadget"));
    // The Integer 2 is converted to the enum's underlying type and stored as Shade::Dark.
    Let(g, "Shade", Variant(std::int16_t{2}));
    EXPECT_EQ(static_cast<Gadget&>(*g).shade, Shade::Dark);
    EXPECT_EQ(Get(g, "Shade"), Variant(std::int32_t{2}));

    std::vector<ObjectRef> refs{replicor::CreateObject("TestServer.Node"), nullptr};
    Let(g, "Nodes", Variant(SafeArray::FromVector(refs)));
    EXPECT_EQ(static_cast<Gadget&>(*g).nodes.size(), 2u);
    // Bare is not a Node, so the whole Let raises 13.
    refs.push_back(replicor::CreateObject("TestServer.Bare"));
    EXPECT_EQ(ErrorOf([&] { Let(g, "Nodes", Variant(SafeArray::FromVector(refs))); }), 13);

    static_cast<Gadget&>(*g).flags = {true, false};
    const Variant flags = Get(g, "Flags");
    EXPECT_EQ(flags.Type(), vt::Array | vt::Boolean);
    EXPECT_EQ(flags.Array().Get({0}), Variant(true));
    // The declared vt::Double gives an unallocated SafeArray a typed Get result.
    EXPECT_EQ(Get(g, "Untyped").Type(), vt::Array | vt::Double);

    std::vector<Variant> nothing{kNothing};
    // Passing Nothing to Attach's object parameter raises 91.
    EXPECT_EQ(ErrorOf([&] { g->Invoke("Attach", F, nothing); }), 91);
    // The std::bad_alloc thrown by the method becomes Error 7.
    EXPECT_EQ(ErrorOf([&] { g->Invoke("Fail", F); }), 7);
}

// Each N is a distinct C++ type whose value defaults to N, so the tests below can tell which
// registration an object came from.
template <int N>
struct Tagged : replicor::Object {
    std::int32_t value = N;
};

TEST_F(ObjectModel, RegistrationMistakesRaise5) {
    struct Twice : replicor::Object {
        std::int32_t a = 0;
        SafeArray list;
    };
    auto& server = replicor::Servers().Add("Mistakes");
    EXPECT_EQ(ErrorOf([&] {
                  server.AddClass<Twice>("Twice", [](ClassBuilder<Twice>& c) {
                      // "A" and "a" collide, because member names ignore letter case.
                      c.Property("A", &Twice::a).ReadOnly("a", &Twice::a);
                  });
              }),
              5);
    EXPECT_EQ(ErrorOf([&] {
                  server.AddClass<Twice>("Twice", [](ClassBuilder<Twice>& c) {
                      // Lambda accessors that take and return a SafeArray with no element type
                      // given also make registration raise 5.
                      c.Property(
                          "List", [](Twice& t) { return t.list; },
                          [](Twice& t, SafeArray v) { t.list = std::move(v); });
                  });
              }),
              5);
    // A dot is refused in class names and in server names.
    EXPECT_EQ(ErrorOf([&] { server.AddClass<Twice>("Bad.Name"); }), 5);
    EXPECT_EQ(ErrorOf([] { replicor::Servers().Add("Bad.Server"); }), 5);
    // The failed registrations above left nothing behind, so "Twice" can now be registered.
    server.AddClass<Twice>("Twice");
    // Registering the same C++ type under a second name raises 5. Reusing a name in any letter
    // case for another type also raises 5.
    EXPECT_EQ(ErrorOf([&] { server.AddClass<Twice>("Again"); }), 5);        // same C++ type
    EXPECT_EQ(ErrorOf([&] { server.AddClass<Tagged<100>>("TWICE"); }), 5);  // same name
    // Adding an existing server, in any letter case, returns that same server rather than raising.
    EXPECT_EQ(&replicor::Servers().Add("mistakes"), &server);
}

template <int N>
void RegisterAndUse() {
    // Every thread adds "Concurrent". Add returns the existing server for a known name, so all
    // threads register into one server.
    replicor::Servers()
        .Add("Concurrent")
        .AddClass<Tagged<N>>("Tagged" + std::to_string(N), [](ClassBuilder<Tagged<N>>& c) {
            c.Property("Value", &Tagged<N>::value);
        });
    Tagged<N> local;
    EXPECT_EQ(local.ClassName(), "Tagged" + std::to_string(N));
}

template <int... N>
void RegisterConcurrently(std::integer_sequence<int, N...>) {
    // The pack expands to one thread per N, each registering and using its own Tagged<N>.
    std::thread threads[] = {std::thread(&RegisterAndUse<N>)...};
    // All threads are joined before returning, so the checks that follow see every registration.
    for (auto& t : threads)
        t.join();
}

TEST_F(ObjectModel, RegistrationIsSafeFromSeveralThreads) {
    RegisterConcurrently(std::make_integer_sequence<int, 8>{});
    // Eight threads must leave exactly eight classes. Each class then creates objects whose Value
    // equals its N.
    ASSERT_EQ(replicor::Servers().Find("Concurrent")->Classes().size(), 8u);
    for (int i = 0; i < 8; ++i) {
        ObjectRef o = replicor::CreateObject("Concurrent.Tagged" + std::to_string(i));
        EXPECT_EQ(Get(o, "Value"), Variant(std::int32_t{i}));
    }
}

}  // namespace
