// SafeArray: bounds, row order, value semantics and assignment through ChangeType.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"

namespace replicor {
namespace {

// Runs `action` and returns the number of the Error it raises, or 0.
template <class F>
std::int32_t RaisedNumber(F&& action) {
    // Only replicor::Error is caught, so any other exception leaves the test, and a call that
    // raises nothing gives 0.
    try {
        action();
    } catch (const Error& e) {
        return e.Number();
    }
    return 0;
}

TEST(SafeArrayTest, NegativeLowerBounds) {
    // Bounds are (lower, count): {-5,3} spans -5..-3 and {-1,2} spans -1..0, so 3 × 2 = 6
    // elements.
    SafeArray a(vt::Long, {{-5, 3}, {-1, 2}});
    EXPECT_EQ(a.Dimensions(), 2);
    EXPECT_EQ(a.LBound(1), -5);
    EXPECT_EQ(a.UBound(1), -3);
    EXPECT_EQ(a.LBound(2), -1);
    EXPECT_EQ(a.UBound(2), 0);
    EXPECT_EQ(a.size(), 6u);
    a.Set({-5, -1}, std::int32_t{11});
    a.Set({-3, 0}, std::int32_t{22});
    // (-3, 0) is row offset 2 times row length 2 plus column offset 1 = 5, the last element.
    EXPECT_EQ(a.FlatIndex({-3, 0}), 5u);
    EXPECT_EQ(a.Elements<std::int32_t>()[0], 11);
    EXPECT_EQ(a.Get({-3, 0}), Variant(std::int32_t{22}));
    // Elements that were never set read back as zero.
    EXPECT_EQ(a.Get({-4, 0}), Variant(std::int32_t{0}));
}

TEST(SafeArrayTest, RowOrderHasLastIndexFastest) {
    // i spans 0..1 and j spans 1..3, so flat = i × 3 + (j − 1); e.g. (1, 2) gives 3 + 1 = 4.
    const SafeArray a(vt::Integer, {{0, 2}, {1, 3}});
    const struct {
        std::int32_t i, j;
        std::size_t flat;
    } kOrder[] = {{0, 1, 0}, {0, 2, 1}, {0, 3, 2}, {1, 1, 3}, {1, 2, 4}, {1, 3, 5}};
    for (const auto& row : kOrder)
        EXPECT_EQ(a.FlatIndex({row.i, row.j}), row.flat);
}

TEST(SafeArrayTest, TwelveDimensions) {
    std::vector<ArrayBound> bounds(12, ArrayBound{1, 2});
    bounds[0] = ArrayBound{-1, 3};
    SafeArray a(vt::Double, bounds);
    EXPECT_EQ(a.Dimensions(), 12);
    // The first dimension spans -1..1 (3 values) and the other eleven 1..2, so 3 × 2^11 = 6144
    // elements.
    EXPECT_EQ(a.size(), 3u * 2048u);

    // The highest index is 1 in the first dimension (lower -1, count 3) and 2 everywhere else.
    std::vector<std::int32_t> last(12, 2);
    last[0] = 1;
    EXPECT_EQ(a.FlatIndex(last), a.size() - 1);
    std::vector<std::int32_t> index(12, 1);
    index[0] = -1;
    index[11] = 2;
    // All lowest but the last, which is one past its lower bound: offset 1, since the last index
    // moves fastest.
    EXPECT_EQ(a.FlatIndex(index), 1u);
    index[11] = 1;
    index[0] = 0;
    // One step in the first index skips all 2^11 combinations of the other eleven, so offset 2048.
    EXPECT_EQ(a.FlatIndex(index), 2048u);

    // Each element written by its index list comes back at the same place and nowhere else.
    a.Set(index, 2.5);
    a.Set(last, -1.0);
    EXPECT_EQ(a.Get(index), Variant(2.5));
    EXPECT_EQ(a.Elements<double>()[2048], 2.5);
    EXPECT_EQ(a.Elements<double>()[a.size() - 1], -1.0);
    // 2.5 + (-1.0) = 1.5, which holds only if every other element is still zero.
    double sum = 0;
    for (double v : a.Elements<double>())
        sum += v;
    EXPECT_EQ(sum, 1.5);
}

TEST(SafeArrayTest, CopiesAreIndependentOfTheirSource) {
    SafeArray source(vt::String, {{0, 2}});
    source.Set({0}, "first");
    // Copying an array copies its elements, so writing to the copy leaves the source's "first".
    SafeArray copy = source;
    copy.Set({0}, "changed");
    EXPECT_EQ(source.Get({0}), Variant("first"));
    EXPECT_EQ(copy.Get({0}), Variant("changed"));

    // An array nested in a Variant array is copied too, at every level.
    SafeArray outer(vt::Variant, {{1, 1}});
    outer.Set({1}, Variant(source));
    Variant held(outer);
    // Copying the Variant copies the nested array as well: the inner write lands only in heldCopy,
    // and held's element 1 keeps its empty string.
    Variant heldCopy = held;
    heldCopy.Array().Elements<Variant>()[0].Array().Set({1}, "inner");
    EXPECT_EQ(held.Array().Get({1}).Array().Get({1}), Variant(""));
    EXPECT_EQ(heldCopy.Array().Get({1}).Array().Get({1}), Variant("inner"));
    EXPECT_FALSE(held == heldCopy);
}

TEST(SafeArrayTest, UnallocatedDiffersFromOneEmptyDimension) {
    const SafeArray unallocated(vt::Long);
    // An array with no bounds has no dimensions; asking for a bound or an element raises
    // SubscriptOutOfRange.
    EXPECT_FALSE(unallocated.IsAllocated());
    EXPECT_EQ(unallocated.Dimensions(), 0);
    EXPECT_EQ(RaisedNumber([&] { (void)unallocated.LBound(); }), errnum::SubscriptOutOfRange);
    EXPECT_EQ(RaisedNumber([&] { (void)unallocated.Get({0}); }), errnum::SubscriptOutOfRange);

    // {0,0} is one dimension with no elements, so its upper bound is lower − 1 = -1.
    const SafeArray empty(vt::Long, {{0, 0}});
    EXPECT_TRUE(empty.IsAllocated());
    EXPECT_EQ(empty.Dimensions(), 1);
    EXPECT_EQ(empty.LBound(), 0);
    EXPECT_EQ(empty.UBound(), -1);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_FALSE(unallocated == empty);
    // Even unallocated, the Variant is typed as an array of the element type.
    EXPECT_EQ(Variant(unallocated).Type(), vt::Array | vt::Long);
}

TEST(SafeArrayTest, SetConvertsToTheElementType) {
    SafeArray longs(vt::Long, {{0, 1}});
    longs.Set({0}, "42");
    EXPECT_EQ(longs.Get({0}), Variant(std::int32_t{42}));
    // 2.5 is stored as 2 when converted to Long.
    longs.Set({0}, 2.5);
    EXPECT_EQ(longs.Get({0}), Variant(std::int32_t{2}));
    EXPECT_EQ(RaisedNumber([&] { longs.Set({0}, "abc"); }), errnum::TypeMismatch);
    EXPECT_EQ(RaisedNumber([&] { longs.Set({0}, Null); }), errnum::InvalidUseOfNull);
    // 3e9 is larger than the int32 maximum of 2147483647, so conversion overflows.
    EXPECT_EQ(RaisedNumber([&] { longs.Set({0}, 3e9); }), errnum::Overflow);

    SafeArray flags(vt::Boolean, {{0, 1}});
    // The string "True" is stored as VariantBool::True and reads back as a Boolean Variant.
    flags.Set({0}, "True");
    EXPECT_EQ(flags.Elements<VariantBool>()[0], VariantBool::True);
    EXPECT_EQ(flags.Get({0}), Variant(true));

    SafeArray texts(vt::String, {{0, 1}});
    texts.Set({0}, 1.5);
    EXPECT_EQ(texts.Get({0}), Variant("1.5"));

    SafeArray variants(vt::Variant, {{0, 1}});
    // A Variant element stores Null as is, where the Long array above raised on it.
    variants.Set({0}, Null);
    EXPECT_EQ(variants.Get({0}), Variant(Null));

    SafeArray objects(vt::Object, {{0, 1}});
    // An object array refuses a number but accepts a null reference.
    EXPECT_EQ(RaisedNumber([&] { objects.Set({0}, std::int32_t{5}); }), errnum::TypeMismatch);
    objects.Set({0}, nullptr);
    EXPECT_EQ(objects.Get({0}), Variant(nullptr));
}

TEST(SafeArrayTest, BadIndicesRaiseSubscriptOutOfRange) {
    // Dimension 1 spans 1..3 and dimension 2 spans -2..-1; each bad list has the wrong count, or
    // an index just below or above a range, or both int32 extremes.
    const SafeArray a(vt::Byte, {{1, 3}, {-2, 2}});
    const std::vector<std::vector<std::int32_t>> kBad = {
        {}, {1}, {1, -2, 0}, {0, -2}, {4, -2}, {1, -3}, {1, 0}, {INT32_MIN, INT32_MAX}};
    for (const auto& indices : kBad)
        EXPECT_EQ(RaisedNumber([&] { (void)a.FlatIndex(indices); }), errnum::SubscriptOutOfRange)
            << indices.size() << " indices";
    // Six elements occupy flat 0..5, so 6 is one past the end.
    EXPECT_EQ(RaisedNumber([&] { (void)a.GetAt(6); }), errnum::SubscriptOutOfRange);
    EXPECT_EQ(RaisedNumber([&] { (void)a.UBound(3); }), errnum::SubscriptOutOfRange);
}

TEST(SafeArrayTest, ConstructionLimits) {
    // Sixty dimensions of count 1 are accepted; 61 raise.
    EXPECT_EQ(RaisedNumber([] { SafeArray(vt::Byte, std::vector<ArrayBound>(60, {0, 1})); }), 0);
    EXPECT_EQ(RaisedNumber([] {
                  SafeArray(vt::Byte, std::vector<ArrayBound>(61, {0, 1}));
              }),
              errnum::SubscriptOutOfRange);
    // Lower INT32_MAX with count 2 would put the upper bound past the int32 range.
    EXPECT_EQ(RaisedNumber([] {
                  SafeArray(vt::Byte, {{INT32_MAX, 2}});
              }),
              errnum::SubscriptOutOfRange);
    // Two dimensions of 0xFFFFFFFF elements each multiply to a size that cannot be allocated.
    EXPECT_EQ(RaisedNumber([] {
                  SafeArray(vt::Variant, {{INT32_MIN, 0xFFFFFFFFu}, {INT32_MIN, 0xFFFFFFFFu}});
              }),
              errnum::OutOfMemory);
    EXPECT_EQ(RaisedNumber([] { static_cast<void>(SafeArray(vt::Empty)); }), errnum::TypeMismatch);
    // A zero-length dimension leaves nothing to allocate, however large the others are.
    const SafeArray none(vt::Variant, {{INT32_MIN, 0xFFFFFFFFu}, {5, 0}, {INT32_MIN, 0xFFFFFFFFu}});
    // The middle count of 0 makes the product zero; its upper bound is 5 + 0 − 1 = 4.
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.UBound(2), 4);
}

TEST(SafeArrayTest, EqualityComparesTypeBoundsAndElements) {
    // Each inequality below changes one thing from a: the second FromVector argument, one element,
    // or the element type (int16 versus int32).
    const SafeArray a = SafeArray::FromVector(std::vector<std::int16_t>{1, 2, 3}, 1);
    EXPECT_EQ(a, SafeArray::FromVector(std::vector<std::int16_t>{1, 2, 3}, 1));
    EXPECT_FALSE(a == SafeArray::FromVector(std::vector<std::int16_t>{1, 2, 3}, 0));
    EXPECT_FALSE(a == SafeArray::FromVector(std::vector<std::int16_t>{1, 2, 4}, 1));
    EXPECT_FALSE(a == SafeArray::FromVector(std::vector<std::int32_t>{1, 2, 3}, 1));
}

}  // namespace
}  // namespace replicor
