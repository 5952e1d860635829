/*
 * Provides the shared Decimal helpers over an unsigned 128-bit magnitude with a decimal scale and
 * a sign flag: powers of ten, half-to-even division by a power of ten, and digit text. Compare and
 * the integer conversions are built on these helpers. The conversions first round the magnitude to
 * a whole number, then raise Overflow when it falls outside the target range.
 */
#include "replicor/decimal.hpp"

#include <cstdint>
#include <limits>  // the integer ranges

#include "replicor/error.hpp"
#include "values/decimal_math.hpp"

namespace replicor {

namespace values {

// Multiplies up n times with no range check. 10^38 is the largest power of ten below 2^128, so
// callers must keep n within 0..38.
U128 Pow10(int n) noexcept {
    U128 p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// Ties go to the even quotient: 25 with n = 1 gives 2, 35 gives 4 and 26 gives 3. A non-positive n
// returns the value unchanged.
U128 DivRoundHalfEven(U128 value, int n) noexcept {
    if (n <= 0) return value;
    if (n > 38) return 0;  // every U128 is below half of 10^39
    const U128 divisor = Pow10(n);
    U128 quotient = value / divisor;
    const U128 remainder = value % divisor;
    const U128 half = divisor / 2;
    if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
    return quotient;
}

// Trailing fractional zeros are stripped first. Digits are then collected lowest first and written
// out in reverse. For example, magnitude 5 at scale 2 collects "5", is padded to "500" and prints
// as "0.05".
std::string FormatScaled(U128 magnitude, int scale, bool negative) {
    while (scale > 0 && magnitude % 10 == 0) {
        magnitude /= 10;
        --scale;
    }
    char digits[300];  // a scale read from outside may run to 255
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    while (count <= scale)
        digits[count++] = '0';  // a leading "0." for pure fractions

    std::string text;
    text.reserve(static_cast<std::size_t>(count) + 2);
    if (negative) text.push_back('-');
    for (int i = count - 1; i >= 0; --i) {
        text.push_back(digits[i]);
        if (i == scale && scale > 0) text.push_back('.');
    }
    return text;
}

}  // namespace values

int Compare(const Decimal& a, const Decimal& b) noexcept {
    using values::U128;
    const U128 ma = values::Magnitude(a);
    const U128 mb = values::Magnitude(b);
    const bool negA = a.negative && ma != 0;
    const bool negB = b.negative && mb != 0;
    if (negA != negB) return negA ? -1 : 1;
    // Aligning both scales could need 190 bits, so compare whole parts, then fractions at 28.
    const U128 pa = values::Pow10(a.scale);
    const U128 pb = values::Pow10(b.scale);
    const U128 wholeA = ma / pa;
    const U128 wholeB = mb / pb;
    int magnitudeOrder = 0;
    if (wholeA != wholeB) {
        magnitudeOrder = wholeA < wholeB ? -1 : 1;
    } else {
        const U128 fracA = (ma % pa) * values::Pow10(Decimal::MaxScale - a.scale);
        const U128 fracB = (mb % pb) * values::Pow10(Decimal::MaxScale - b.scale);
        if (fracA != fracB) magnitudeOrder = fracA < fracB ? -1 : 1;
    }
    // For two negatives, the larger magnitude is the smaller value.
    return negA ? -magnitudeOrder : magnitudeOrder;
}

Decimal MakeDecimal(std::int64_t value) noexcept {
    // The magnitude of INT64_MIN is taken in unsigned arithmetic, where it exists.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return values::MakeDecimal(magnitude, 0, value < 0);
}

Decimal MakeDecimal(std::uint64_t value) noexcept {
    return values::MakeDecimal(value, 0, false);
}

namespace {

/// The magnitude rounded half to even to a whole number.
values::U128 RoundedMagnitude(const Decimal& value) noexcept {
    return values::DivRoundHalfEven(values::Magnitude(value), value.scale);
}

}  // namespace

// Rounds half to even before checking the range, so 2.5 gives 2 and -0.5 gives 0.
std::int64_t DecimalToInt64(const Decimal& value) {
    const values::U128 magnitude = RoundedMagnitude(value);
    const values::U128 limit = static_cast<values::U128>(std::numeric_limits<std::int64_t>::max());
    if (value.negative && magnitude != 0) {
        // A negative magnitude may reach 2^63, one past the positive limit; the unsigned negation
        // below turns that into INT64_MIN without signed overflow.
        if (magnitude > limit + 1) RaiseError(errnum::Overflow);
        return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(magnitude));
    }
    if (magnitude > limit) RaiseError(errnum::Overflow);
    return static_cast<std::int64_t>(magnitude);
}

std::uint64_t DecimalToUInt64(const Decimal& value) {
    const values::U128 magnitude = RoundedMagnitude(value);
    // Only a negative value that rounds to a nonzero magnitude fails, so -0.4 gives 0.
    if (value.negative && magnitude != 0) RaiseError(errnum::Overflow);
    if (magnitude > std::numeric_limits<std::uint64_t>::max()) RaiseError(errnum::Overflow);
    return static_cast<std::uint64_t>(magnitude);
}

}  // namespace replicor
