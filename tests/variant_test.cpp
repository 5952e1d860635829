// Variant, ByteArray and Error: type codes, equality, value semantics, the Stream byte view.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "replicor/byte_array.hpp"
#include "replicor/change_type.hpp"
#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"

namespace replicor {
namespace {

// One row of the type table: a Variant built from a C++ value, the type code it must report, and
// the name VarTypeName must give for that code.
struct TypeCase {
    Variant value;
    VarType type;
    const char* name;
};

// Lets gtest print a case by its name rather than as the raw bytes of the struct.
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.name;
}

class VariantTypeTest : public ::testing::TestWithParam<TypeCase> {};

// Each case checks both directions: the code the value reports, and the text for that code.
TEST_P(VariantTypeTest, ReportsItsCodeAndName) {
    EXPECT_EQ(GetParam().value.Type(), GetParam().type);
    EXPECT_EQ(VarTypeName(GetParam().type), GetParam().name);
}

// The constructor overload picked by each literal decides the type: std::int16_t gives Integer
// (2), std::int32_t gives Long (3), float gives Single, a string literal gives String and nullptr
// gives Object.
INSTANTIATE_TEST_SUITE_P(
    EveryType, VariantTypeTest,
    ::testing::Values(TypeCase{Variant(), 0, "Empty"}, TypeCase{Null, 1, "Null"},
                      TypeCase{std::int16_t{1}, 2, "Integer"}, TypeCase{std::int32_t{1}, 3, "Long"},
                      TypeCase{1.0f, 4, "Single"}, TypeCase{1.0, 5, "Double"},
                      TypeCase{Currency{}, 6, "Currency"}, TypeCase{Date{}, 7, "Date"},
                      TypeCase{"x", 8, "String"}, TypeCase{nullptr, 9, "Object"},
                      TypeCase{ErrorValue{}, 10, "Error"}, TypeCase{true, 11, "Boolean"},
                      TypeCase{Decimal{}, 14, "Decimal"}, TypeCase{std::uint8_t{1}, 17, "Byte"},
                      TypeCase{SafeArray(vt::Byte), 8209, "Byte()"},
                      TypeCase{SafeArray(vt::Variant, {{0, 1}}), 8204, "Variant()"}),
    [](const auto& info) {
        // A case name cannot hold "()": "Byte()" becomes "ByteArray".
        std::string name = info.param.name;
        // Case names may hold only letters, digits and underscores, so only a trailing "()" is
        // swapped; plain names pass unchanged.
        if (name.ends_with("()")) name.replace(name.size() - 2, 2, "Array");
        return name;
    });

TEST(VariantTest, EqualityIsSameTypeAndSameValue) {
    // Numbers compare by value, so positive and negative zero are equal, while NaN is unequal even
    // to itself.
    EXPECT_EQ(Variant(0.0), Variant(-0.0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(Variant(nan) == Variant(nan));
    // The type is part of the value: 1 as Integer differs from 1 as Long, and Empty differs from
    // Null.
    EXPECT_FALSE(Variant(std::int16_t{1}) == Variant(std::int32_t{1}));
    EXPECT_FALSE(Variant() == Variant(Null));
    // Strings compare over their full length, embedded NUL included, so the three bytes "a\0b" are
    // not "a".
    EXPECT_EQ(Variant(std::string("a\0b", 3)), Variant(std::string("a\0b", 3)));
    EXPECT_FALSE(Variant(std::string("a\0b", 3)) == Variant("a"));
}

TEST(VariantTest, MovedFromIsEmptyAndGetChecksTheType) {
    Variant array(SafeArray(vt::Long, {{0, 2}}));
    Variant moved = std::move(array);
    EXPECT_TRUE(array.IsEmpty());  // NOLINT(bugprone-use-after-move): the documented state
    EXPECT_EQ(moved.Type(), vt::Array | vt::Long);
    // Get<T> and Array() throw Error on a type mismatch instead of converting.
    EXPECT_THROW((void)moved.Get<double>(), Error);
    EXPECT_THROW((void)Variant(1.0).Array(), Error);
}

TEST(VariantTest, ArraysNestedFarDeeperThanTheStackAllowsAreReleased) {
    // 300,000 levels would need tens of MiB of stack if releasing them recursed.
    Variant nested = Variant(SafeArray(vt::Long, {{0, 2}}));
    // Each pass stores the chain built so far as element 1 of a new two-element Variant array,
    // leaving 300,001 arrays with a Long array innermost.
    for (int level = 0; level < 300000; ++level) {
        SafeArray outer(vt::Variant, {{0, 2}});
        outer.SetAt(1, std::move(nested));
        nested = Variant(std::move(outer));
    }
    EXPECT_TRUE(nested.Array().Elements<Variant>()[1].IsArray());
    // Assigning Empty releases the whole chain at once; a release that recursed once per level
    // would overflow the stack here.
    nested = Variant();
    EXPECT_TRUE(nested.IsEmpty());
}

TEST(DecimalTest, CompareIsByValue) {
    // A Decimal is {low 64 bits, high part, scale, negative}, worth the integer over 10 to the
    // scale: oneDotZero is 10 / 10^1 = 1, tiny is 1 / 10^28.
    const Decimal one{1, 0, 0, false};
    const Decimal oneDotZero{10, 0, 1, false};
    const Decimal negativeZero{0, 0, 3, true};
    const Decimal tiny{1, 0, 28, false};
    const Decimal large{0, 1, 0, false};  // 2^64
    EXPECT_EQ(Compare(one, oneDotZero), 0);
    EXPECT_EQ(Compare(negativeZero, Decimal{}), 0);
    EXPECT_EQ(Compare(tiny, Decimal{}), 1);
    EXPECT_EQ(Compare(Decimal{1, 0, 28, true}, Decimal{}), -1);
    EXPECT_EQ(Compare(large, Decimal{UINT64_MAX, 0, 0, false}), 1);
    // Among negatives the larger magnitude is smaller: -1.5 against -1.4 gives -1.
    EXPECT_EQ(Compare(Decimal{15, 0, 1, true}, Decimal{14, 0, 1, true}), -1);
    EXPECT_FALSE(one == oneDotZero);
}

TEST(DateTest, MakeDateChecksEveryField) {
    // Day 0 is 1899-12-30, since the 29th is -1: 1999-12-31 is 36525, so 2000-02-29 is 36525 + 31
    // + 29 = 36585, and 18 hours adds 0.75.
    EXPECT_EQ(MakeDate(1999, 12, 31).serial, 36525.0);
    // Before day 0 the hour fraction extends the magnitude: day -1 plus 6 hours (0.25) gives
    // -1.25, not -0.75.
    EXPECT_EQ(MakeDate(1899, 12, 29, 6).serial, -1.25);
    EXPECT_EQ(MakeDate(2000, 2, 29, 18).serial, 36585.75);
    EXPECT_THROW(MakeDate(1999, 2, 29), Error);
    EXPECT_THROW(MakeDate(99, 1, 1), Error);
    EXPECT_THROW(MakeDate(1999, 1, 1, 24), Error);
}

TEST(ByteArrayTest, RoundTripsThroughVariantWithItsLowerBound) {
    // Three bytes with lower bound 5 span 5 To 7; the bound must survive the trip through the
    // SafeArray.
    ByteArray bytes(std::vector<std::uint8_t>{1, 2, 3}, 5);
    const Variant held = bytes.ToVariant();
    EXPECT_EQ(held.Type(), vt::Array | vt::Byte);
    EXPECT_EQ(held.Array().LBound(), 5);
    EXPECT_EQ(held.Array().UBound(), 7);
    EXPECT_EQ(ByteArray::FromVariant(held), bytes);

    Variant owned = held;
    const ByteArray taken = ByteArray::FromVariant(std::move(owned));
    EXPECT_EQ(taken, bytes);
    EXPECT_EQ(taken.UBound(), 7);

    // A default ByteArray is unallocated: it converts to an unallocated array, reads back equal,
    // and has no bounds to report.
    const ByteArray unallocated;
    const Variant none = unallocated.ToVariant();
    EXPECT_FALSE(none.Array().IsAllocated());
    EXPECT_EQ(ByteArray::FromVariant(none), unallocated);
    EXPECT_THROW((void)unallocated.LBound(), Error);

    // An empty vector is an allocated array of no elements, 0 To -1, and differs from an
    // unallocated one.
    const ByteArray empty(std::vector<std::uint8_t>{});
    EXPECT_TRUE(empty.IsAllocated());
    EXPECT_EQ(empty.UBound(), -1);
    EXPECT_FALSE(empty == unallocated);

    // Only one-dimensional Byte arrays convert: a String or a two-dimensional Byte array throws.
    EXPECT_THROW((void)ByteArray::FromVariant(Variant("abc")), Error);
    EXPECT_THROW((void)ByteArray::FromVariant(Variant(SafeArray(vt::Byte, {{0, 1}, {0, 1}}))),
                 Error);
}

TEST(ErrorTest, CarriesThePlatformText) {
    // what() is "Description (Error N)": "Overflow (Error 6)".
    const Error overflow(errnum::Overflow);
    EXPECT_EQ(overflow.Description(), "Overflow");
    EXPECT_STREQ(overflow.what(), "Overflow (Error 6)");
    EXPECT_EQ(StandardErrorText(94), "Invalid use of Null");
    EXPECT_EQ(StandardErrorText(75), "Path/File access error");
    EXPECT_EQ(StandardErrorText(601), "Application-defined or object-defined error");

    Error own(600, "ObjectServerName is not specified", "", "replicor.hlp", 1600);
    own.SetSourceIfEmpty("Replicor");
    EXPECT_EQ(own.Source(), "Replicor");
    // The source is set only while empty, so the second call keeps "Replicor".
    own.SetSourceIfEmpty("Other");
    EXPECT_EQ(own.Source(), "Replicor");
    EXPECT_EQ(own.HelpContext(), 1600);
}

TEST(ErrorTest, DetailAddsToWhatButLeavesNumberAndDescription) {
    Error problem(601, "Problem(s) in processing occurred", "", "replicor.hlp", 1601);
    EXPECT_EQ(problem.Detail(), "");
    // The detail enters what() after a colon, between description and number, while Number and
    // Description stay as constructed.
    problem.SetDetail("class Library.Book at Library.Shelf");
    EXPECT_EQ(problem.Number(), 601);
    EXPECT_EQ(problem.Description(), "Problem(s) in processing occurred");
    EXPECT_EQ(problem.Detail(), "class Library.Book at Library.Shelf");
    EXPECT_STREQ(problem.what(),
                 "Problem(s) in processing occurred: class Library.Book at Library.Shelf "
                 "(Error 601)");
}

}  // namespace
}  // namespace replicor
