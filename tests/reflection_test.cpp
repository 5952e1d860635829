// The reflection services the engines use: which raise, which never do, and what they give.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reflect/reflection.hpp"
#include "replicor/error.hpp"
#include "replicor/server.hpp"
#include "support/test_server.hpp"
#include "walk/deep_stack.hpp"

namespace {

using replicor::InvokeKind;
using replicor::ObjectRef;
using replicor::ProcessingStatus;
using replicor::SafeArray;
using replicor::Variant;
namespace reflect = replicor::reflect;
namespace vt = replicor::vt;

/// A class literally named "Nothing", to show that the name is never looked up.
struct NothingClass : replicor::Object, testserver::Counted<NothingClass> {};

/// Accessors that run out of stack: the never-raise routines must let that through.
struct Exhausted : replicor::Object {
    // Never read or written: both registered Value accessors throw StackExhausted before any field
    // could be touched.
    std::int32_t value = 0;
};

// A class that dispatches its own calls: every get must reach its InvokeMember.
struct Dispatching : replicor::Object {
    ObjectRef next;
    // Counts calls that reach the override below; the dispatch test expects 2 after two
    // IsObjectProperty calls, one by name and one by entry.
    int dispatched = 0;
    // Counts the call, then hands it to the base Object::InvokeMember, so the Next property still
    // resolves as a registered one would.
    Variant InvokeMember(const replicor::MemberInfo& member, std::span<Variant> args) override {
        ++dispatched;
        return Object::InvokeMember(member, args);
    }
};

struct Counted : replicor::Object {
    // Raised by each of the two getters registered below, so a test can count how many times
    // reflection ran them.
    int runs = 0;
};

class Reflection : public ::testing::Test {
  protected:
    // Each suite derived from this fixture (CreateByClassName, IsObjectProperty) gets its own
    // SetUpTestSuite call; RegisterTestServers runs on every call, while the guard keeps
    // ReflectionServer from being added a second time.
    static void SetUpTestSuite() {
        testserver::RegisterTestServers();
        static bool registered = false;  // every suite derived from this one runs it again
        if (std::exchange(registered, true)) return;
        auto& server = replicor::Servers().Add("ReflectionServer");
        // Registered with no builder and no members, under the literal name that
        // CreateObjectByClassName treats as the request for no object.
        server.AddClass<NothingClass>("Nothing");
        server.AddClass<Exhausted>("Exhausted", [](replicor::ClassBuilder<Exhausted>& c) {
            // Both the getter and the setter throw StackExhausted, so any routine that touches
            // Value must either let it through or swallow it.
            c.Property(
                "Value", [](Exhausted&) -> std::int32_t { throw replicor::StackExhausted(); },
                [](Exhausted&, std::int32_t) { throw replicor::StackExhausted(); });
        });
        server.AddClass<Dispatching>("Dispatching", [](replicor::ClassBuilder<Dispatching>& c) {
            c.Property("Next", &Dispatching::next);
        });
        server.AddClass<Counted>("Counted", [](replicor::ClassBuilder<Counted>& c) {
            // Each getter increments runs before returning; Text gives a non-object string, Self
            // gives an empty object reference.
            c.ReadOnly("Text", [](Counted& self) -> std::string {
                ++self.runs;
                return "a text longer than any short-string buffer";
            });
            // An object-typed getter that holds nothing; IsObjectProperty still reports true for
            // it.
            c.ReadOnly("Self", [](Counted& self) -> ObjectRef {
                ++self.runs;
                return nullptr;
            });
        });
    }
};

// One creation request: a server name, a class name, and the status both CreateObjectByClassName
// and CheckClassByName must report (0 or 601 in the cases below).
struct CreateCase {
    const char* server;
    const char* className;
    ProcessingStatus status;
};

// Lets gtest print a case as "server.className" in failure messages instead of raw bytes.
void PrintTo(const CreateCase& c, std::ostream* os) {
    *os << c.server << "." << c.className;
}

class CreateByClassName : public Reflection, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateByClassName, GivesTheInstanceOrNothingWithTheStatus) {
    // -1 is none of the expected statuses, so the check below fails unless the call writes one.
    ProcessingStatus status = -1;
    ObjectRef instance = replicor::CreateObject("TestServer.Node");  // replaced in every case
    reflect::CreateObjectByClassName(GetParam().server, GetParam().className, status, instance);
    EXPECT_EQ(status, GetParam().status);
    // On success the instance must exist and its TypeName must equal the requested name exactly;
    // "Nothing" is the one successful case that must leave no instance.
    if (status == 0 && std::string(GetParam().className) != "Nothing") {
        ASSERT_TRUE(instance);
        EXPECT_EQ(replicor::TypeName(Variant(instance)), GetParam().className);
    } else {
        EXPECT_FALSE(instance);
    }
    // The check-only routine must agree with creation on every case, so a name that builds an
    // object under another TypeName fails both.
    EXPECT_EQ(reflect::CheckClassByName(GetParam().server, GetParam().className),
              GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CreateByClassName,
    ::testing::Values(CreateCase{"TestServer", "Node", 0}, CreateCase{"OtherServer", "Foreign", 0},
                      CreateCase{"TestServer", "Nothing", 0},
                      CreateCase{"TestServer", "NoSuchClass", 601},
                      CreateCase{"TestServer", "CaseClass", 601},  // reports "caseclass"
                      CreateCase{"TestServer", "node", 601},       // created, reports "Node"
                      CreateCase{"TestServer", "Foreign", 601},    // another server's class
                      CreateCase{"TestServer", "OtherServer.Foreign", 601},
                      CreateCase{"TestServer", "Uncreatable", 601},  // no default constructor
                      CreateCase{"TestServer", "", 601}, CreateCase{"NoSuchServer", "Node", 601},
                      CreateCase{"", "Node", 601}),
    [](const auto& info) {
        // "TestServer_OtherServer_Foreign"; an empty part is "Empty".
        const auto part = [](std::string text) {
            // gtest rejects empty or non-alphanumeric parameter names, so an empty part becomes
            // "Empty".
            if (text.empty()) return std::string("Empty");
            // Dots are not allowed in test names either: "OtherServer.Foreign" becomes
            // "OtherServer_Foreign".
            for (char& c : text)
                if (c == '.') c = '_';
            return text;
        };
        // Server and class parts are joined by "_", e.g. "NoSuchServer_Node" or "Empty_Node".
        return part(info.param.server) + "_" + part(info.param.className);
    });

TEST_F(Reflection, NothingIsNeverCreatedEvenWhenAClassHasThatName) {
    // The count is static across the whole program, so it is reset here and counts only the two
    // calls below.
    testserver::Counted<NothingClass>::constructed = 0;
    ProcessingStatus status = -1;
    ObjectRef instance;
    reflect::CreateObjectByClassName("ReflectionServer", "Nothing", status, instance);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(instance);
    // Zero constructions shows "Nothing" is answered before any class lookup, even though
    // ReflectionServer has a class by that name.
    EXPECT_EQ(testserver::Counted<NothingClass>::constructed, 0);
    // The check is exact: "nothing" is looked up, made, and then reports another name.
    reflect::CreateObjectByClassName("ReflectionServer", "nothing", status, instance);
    EXPECT_EQ(status, 601);
    EXPECT_EQ(testserver::Counted<NothingClass>::constructed, 1);
}

// A testserver::Node whose Next holds the given reference, which may be null, to build
// object-property cases.
ObjectRef WithNext(ObjectRef next) {
    auto node = std::make_shared<testserver::Node>();
    node->next = std::move(next);
    return node;
}

// A VariantHolder whose Value holds the given Variant, so a Variant-typed property can be tested
// by what it holds.
ObjectRef HolderOf(Variant value) {
    auto holder = std::make_shared<testserver::VariantHolder>();
    holder->value = std::move(value);
    return holder;
}

// One IsObjectProperty case: a printable label, the object to query (which may be null), the
// property name and the expected answer.
struct IsObjectCase {
    const char* label;
    ObjectRef object;
    const char* property;
    bool expected;
};

void PrintTo(const IsObjectCase& c, std::ostream* os) {
    *os << c.label;
}

class IsObjectProperty : public Reflection, public ::testing::WithParamInterface<IsObjectCase> {};

TEST_P(IsObjectProperty, TellsWhetherAGetYieldsAnObject) {
    EXPECT_EQ(reflect::IsObjectProperty(GetParam().object, GetParam().property),
              GetParam().expected);
    // The entry overload is checked too, but only where a getter entry exists; the null, missing
    // and write-only cases have none and test only the name form.
    if (GetParam().object) {
        if (const auto* getter = GetParam().object->GetTypeInfo().Find(GetParam().property,
                                                                       InvokeKind::PropertyGet)) {
            EXPECT_EQ(reflect::IsObjectProperty(GetParam().object, *getter), GetParam().expected);
        }
    }
}

// A Variant property counts as an object only when it holds one; an object array does not count;
// getters that raise, throw or need arguments give false instead of raising.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsObjectProperty,
    ::testing::Values(
        IsObjectCase{"NothingHeld", WithNext(nullptr), "Next", true},
        IsObjectCase{"ObjectHeld", WithNext(std::make_shared<testserver::Node>()), "Next", true},
        IsObjectCase{"VariantWithObject", HolderOf(Variant(WithNext(nullptr))), "Value", true},
        IsObjectCase{"VariantWithEmpty", HolderOf(Variant()), "Value", false},
        IsObjectCase{"String", std::make_shared<testserver::Scalars>(), "StringValue", false},
        IsObjectCase{"ObjectArray", std::make_shared<testserver::Arrays>(), "Objects", false},
        IsObjectCase{"GetterRaises", std::make_shared<testserver::Specials>(), "Raises", false},
        IsObjectCase{"GetterThrows", std::make_shared<testserver::Specials>(), "Throws", false},
        IsObjectCase{"NeedsArguments", std::make_shared<testserver::Specials>(), "Item", false},
        IsObjectCase{"WriteOnly", std::make_shared<testserver::Specials>(), "WriteOnlyValue",
                     false},
        IsObjectCase{"NoSuchProperty", std::make_shared<testserver::Node>(), "Missing", false},
        IsObjectCase{"OnNothing", nullptr, "Next", false},
        IsObjectCase{"Unregistered", std::make_shared<testserver::Unregistered>(), "Value", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Reflection, IsObjectPropertyRunsTheGetterOnceThroughTheObjectsOwnDispatch) {
    auto counted = std::make_shared<Counted>();
    EXPECT_FALSE(reflect::IsObjectProperty(counted, "Text"));
    EXPECT_TRUE(reflect::IsObjectProperty(counted, "Self"));
    const auto* text = counted->GetTypeInfo().Find("Text", InvokeKind::PropertyGet);
    EXPECT_FALSE(reflect::IsObjectProperty(counted, *text));
    // Three calls ran getters three times: each IsObjectProperty call runs its getter exactly
    // once, whether given a name or an entry.
    EXPECT_EQ(counted->runs, 3);

    auto dispatching = std::make_shared<Dispatching>();
    EXPECT_TRUE(reflect::IsObjectProperty(dispatching, "Next"));
    const auto* next = dispatching->GetTypeInfo().Find("Next", InvokeKind::PropertyGet);
    EXPECT_TRUE(reflect::IsObjectProperty(dispatching, *next));
    // Both the name and the entry forms went through Dispatching's own InvokeMember, once each.
    EXPECT_EQ(dispatching->dispatched, 2);

    // An entry of another class is refused, not run on the wrong object.
    EXPECT_FALSE(reflect::IsObjectProperty(counted, *next));
}

TEST_F(Reflection, SetPropertyValueAssignsByKindAndReportsFailure) {
    auto node = std::make_shared<testserver::Node>();
    const ObjectRef object = node;
    bool ok = false;
    // The PropertyGet kind assigns nothing, so Value keeps its initial 0.
    reflect::SetPropertyValue(object, "Value", Variant("5"), InvokeKind::PropertyGet, ok);
    EXPECT_TRUE(ok);  // kind 2 does nothing and reports success
    EXPECT_EQ(node->value, 0);
    ok = false;
    // The Function kind is likewise a no-op that reports success, even for a name the object does
    // not have.
    reflect::SetPropertyValue(object, "NoSuchMember", Variant(), InvokeKind::Function, ok);
    EXPECT_TRUE(ok);

    // Let converts the string "5" to Value's type before assigning.
    reflect::SetPropertyValue(object, "Value", Variant("5"), InvokeKind::PropertyLet, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(node->value, 5);
    // "five" cannot be converted, so ok turns false and the earlier 5 is kept.
    reflect::SetPropertyValue(object, "Value", Variant("five"), InvokeKind::PropertyLet, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(node->value, 5);

    // Set stores an object reference; here the node is made to point at itself.
    reflect::SetPropertyValue(object, "Next", Variant(object), InvokeKind::PropertySet, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(node->next, object);
    reflect::SetPropertyValue(object, "Next", Variant(ObjectRef()), InvokeKind::PropertyLet, ok);
    EXPECT_FALSE(ok);  // an object property has no let
    // A null target reports failure through ok instead of raising.
    reflect::SetPropertyValue(nullptr, "Next", Variant(ObjectRef()), InvokeKind::PropertySet, ok);
    EXPECT_FALSE(ok);

    const replicor::MemberInfo* set = node->GetTypeInfo().Find("Next", InvokeKind::PropertySet);
    // The entry overload takes its kind from the Set entry, so no kind argument is passed;
    // assigning an empty reference clears next.
    reflect::SetPropertyValue(object, *set, Variant(ObjectRef()), ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(node->next, nullptr);
}

TEST_F(Reflection, QueriesRaise) {
    // Records a failure if the call returns normally; otherwise the raised Error must carry the
    // given number.
    auto expectError = [](std::int32_t number, auto call) {
        try {
            call();
            ADD_FAILURE() << "no error, expected " << number;
        } catch (const replicor::Error& e) {
            EXPECT_EQ(e.Number(), number);
        }
    };
    expectError(91, [] { reflect::GetInterfaceInfo(nullptr); });
    expectError(91, [] { reflect::GetPropertyValue(nullptr, "Value"); });
    const ObjectRef specials = std::make_shared<testserver::Specials>();
    // The getter's own error number, 1001, reaches the caller unchanged.
    expectError(1001, [&] { reflect::GetPropertyValue(specials, "Raises"); });
    expectError(438, [&] { reflect::InvokeByName(specials, "Missing", InvokeKind::PropertyGet); });

    const ObjectRef arrays = std::make_shared<testserver::Arrays>();
    const auto members = reflect::GetMembers(reflect::GetInterfaceInfo(arrays));
    // Checked first so members[2] and members[3] exist before they are indexed.
    ASSERT_GE(members.size(), 4u);
    EXPECT_EQ(reflect::GetMemberName(members[2]), "Longs");
    EXPECT_EQ(reflect::GetInvokeKind(members[3]), InvokeKind::PropertyLet);
    EXPECT_EQ(reflect::GetReturnVarType(members[3]), vt::Array | vt::Long);
    // Reading through the entry gives the array Variant, with the same type the entry's return
    // type reports.
    EXPECT_EQ(reflect::GetPropertyValue(arrays, members[2]).Type(), vt::Array | vt::Long);
}

TEST_F(Reflection, NeverRaisingRoutinesLetStackExhaustionThrough) {
    const ObjectRef exhausted = std::make_shared<Exhausted>();
    // IsObjectProperty and SetPropertyValue report other failures as false or through ok, but
    // StackExhausted still reaches the caller.
    EXPECT_THROW(reflect::IsObjectProperty(exhausted, "Value"), replicor::StackExhausted);
    bool ok = true;
    EXPECT_THROW(reflect::SetPropertyValue(exhausted, "Value", Variant(std::int32_t{1}),
                                           InvokeKind::PropertyLet, ok),
                 replicor::StackExhausted);
}

/// The bounds matrix as (lower, upper) per column, after checking its own shape.
std::vector<std::pair<std::int32_t, std::int32_t>> Columns(const SafeArray& matrix) {
    // The matrix is a 2-row Long array: row 1 holds lower bounds, row 2 upper bounds, one column
    // per entry from index 0.
    EXPECT_EQ(matrix.ElementType(), vt::Long);
    EXPECT_EQ(matrix.Dimensions(), 2);
    EXPECT_EQ(matrix.LBound(1), 1);
    EXPECT_EQ(matrix.UBound(1), 2);
    EXPECT_EQ(matrix.LBound(2), 0);
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    // UBound(2) is inclusive, so the loop reads one (lower, upper) pair for every column.
    for (std::int32_t k = 0; k <= matrix.UBound(2); ++k)
        out.emplace_back(matrix.Get({1, k}).Get<std::int32_t>(),
                         matrix.Get({2, k}).Get<std::int32_t>());
    return out;
}

using ColumnList = std::vector<std::pair<std::int32_t, std::int32_t>>;

TEST_F(Reflection, ArrayBoundsOfNonArraysAndOfDeclaredArrays) {
    // A scalar and an unallocated array both give only column 0.
    EXPECT_EQ(Columns(reflect::GetArrayBounds(Variant(std::int32_t{3}))), (ColumnList{{0, 0}}));
    EXPECT_EQ(Columns(reflect::GetArrayBounds(Variant(SafeArray(vt::Long)))),
              (ColumnList{{0, 0}}));  // unallocated
    // Each ArrayBound is (lower, count): {1,3} gives 1..3 and {0,5} gives 0..4, in columns 1 and 2
    // after column 0.
    EXPECT_EQ(Columns(reflect::GetArrayBounds(Variant(SafeArray(vt::Variant, {{1, 3}, {0, 5}})))),
              (ColumnList{{0, 0}, {1, 3}, {0, 4}}));
    // A dimension of count 0 gives upper = lower - 1, here (0, -1).
    EXPECT_EQ(Columns(reflect::GetArrayBounds(Variant(SafeArray(vt::String, {{0, 0}})))),
              (ColumnList{{0, 0}, {0, -1}}));  // one dimension, no elements
}

TEST_F(Reflection, ArrayBoundsReportTenDimensionsAtMost) {
    std::vector<replicor::ArrayBound> bounds;
    for (std::int32_t k = 1; k <= 12; ++k)
        bounds.push_back({-k, k == 1 ? 2u : 1u});
    const Variant twelve{SafeArray(vt::Byte, bounds)};
    ColumnList expected{{0, 0}, {-1, 0}};
    for (std::int32_t k = 2; k <= 10; ++k)
        expected.emplace_back(-k, -k);
    // Only dimensions 1 to 10 appear: 11 columns including column 0, though the array has 12
    // dimensions.
    EXPECT_EQ(Columns(reflect::GetArrayBounds(twelve)), expected);

    std::int32_t lower = 77, upper = 88;
    bool ok = false;
    // The single-dimension query is not limited to ten: dimension 12 gives -12..-12.
    reflect::GetDimensionBounds(twelve, 12, lower, upper, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(lower, -12);
    EXPECT_EQ(upper, -12);
}

TEST_F(Reflection, DimensionBoundsLeaveTheBoundsAloneOnFailure) {
    const Variant grid{SafeArray(vt::Long, {{1, 3}, {0, 5}})};
    // Dimensions 0, 3 and -1 are all outside 1..2 of this grid; each must report failure and leave
    // the 77/88 sentinels unchanged.
    for (int dimension : {0, 3, -1}) {
        std::int32_t lower = 77, upper = 88;
        bool ok = true;
        reflect::GetDimensionBounds(grid, dimension, lower, upper, ok);
        EXPECT_FALSE(ok) << dimension;
        EXPECT_EQ(lower, 77);
        EXPECT_EQ(upper, 88);
    }
    std::int32_t lower = 77, upper = 88;
    bool ok = true;
    reflect::GetDimensionBounds(Variant("not an array"), 1, lower, upper, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(lower, 77);
    // ok is reused after the failure above; dimension 2 is {0,5}, so 0..4.
    reflect::GetDimensionBounds(grid, 2, lower, upper, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 4);
}

}  // namespace
