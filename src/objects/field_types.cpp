/*
 * Converts between Decimal counts of seconds, 64-bit tick counts and Date serials, and raises two
 * errors that property code uses: duplicate key and an object a unique_ptr property cannot own.
 * Tick arithmetic runs in 128-bit integers, so products cannot overflow before the final range
 * check, which raises Overflow when a result leaves 64 bits or the Date range. Dates always pass
 * through whole milliseconds since the Unix epoch: DateFromTicks rounds ticks to the nearest
 * millisecond, and TicksFromDate rounds the day fraction back to one. HoldsSameValue decides
 * whether a value read back equals the one stored, converting one scalar to the other's type
 * first.
 */
#include "replicor/field_types.hpp"

#include <cmath>    // trunc, nearbyint
#include <cstdint>  // tick arithmetic

#include "values/date_text.hpp"
#include "values/decimal_math.hpp"

namespace replicor::detail {

namespace {

using values::U128;
using I128 = __int128;

constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;
constexpr std::int64_t kMillisecondsPerDay = 86400000;
// 1970-01-01, the system clock's epoch, as a Date serial.
constexpr std::int64_t kUnixEpochSerial = 25569;

// Rounds toward negative infinity, where C++ division truncates toward zero: for -7 and 2 the
// quotient is -3, the remainder -1 is nonzero and the signs differ, so the result is -4.
I128 FloorDiv(I128 value, I128 divisor) noexcept {
    I128 quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
    return quotient;
}

}  // namespace

void RaiseDuplicateKey() {
    throw Error(DuplicateKey, "This key is already associated with an element of this collection");
}

// derived chooses which of two reasons the TypeMismatch detail gives; both are raised as the same
// error number.
void RaiseCannotOwn(bool derived) {
    Error error(errnum::TypeMismatch);
    error.SetDetail(derived ? "a std::unique_ptr<U> property owns exactly a U, and this object is "
                              "of a class derived from U: hold it in std::shared_ptr<U>"
                            : "the object is held elsewhere too, so a std::unique_ptr<U> property "
                              "must own a copy of it, and U has no copy constructor");
    throw error;
}

Decimal DecimalFromTicks(std::uint64_t magnitude, bool negative, std::uint64_t factor,
                         int scale) noexcept {
    // The product is formed in 128 bits, so a 64-bit magnitude times a 64-bit factor cannot
    // overflow before MakeDecimal gets it with the scale and sign.
    return values::MakeDecimal(static_cast<U128>(magnitude) * factor, scale, negative);
}

std::uint64_t TicksFromDecimal(const Decimal& seconds, std::uint64_t factor, int scale,
                               bool& negative) {
    // ticks = magnitude * 10^scale / (10^seconds.scale * factor), rounded half to even.
    const U128 magnitude = values::Magnitude(seconds);
    U128 numerator = magnitude;
    U128 denominator = factor;
    // The larger of the two scales is moved onto the other side of the fraction, so one integer
    // division remains: with seconds.scale 3 and scale 7, the numerator is multiplied by 10^4.
    if (seconds.scale >= scale) {
        // At most 10^28 * 2^32: below 2^126.
        denominator *= values::Pow10(seconds.scale - scale);
    } else {
        const U128 up = values::Pow10(scale - seconds.scale);
        // Past 128 bits the count is far past 64.
        if (magnitude > ~static_cast<U128>(0) / up) RaiseError(errnum::Overflow);
        numerator *= up;
    }
    // Half to even by comparing the remainder with what is left of the denominator: 25/10 gives
    // quotient 2 and remainder 5, equal to rest 5, and 2 is even, so 2 stays; 35/10 gives 3, odd,
    // so 4.
    U128 quotient = numerator / denominator;
    const U128 remainder = numerator % denominator;
    const U128 rest = denominator - remainder;
    if (remainder > rest || (remainder == rest && (quotient & 1) != 0)) ++quotient;
    if (quotient > UINT64_MAX) RaiseError(errnum::Overflow);
    // A value that rounds to zero ticks is reported without a sign, so -0 never comes back.
    negative = seconds.negative && quotient != 0;
    return static_cast<std::uint64_t>(quotient);
}

Date DateFromTicks(std::int64_t ticks, std::int64_t nanosecondsPerTick) {
    // Adding half a millisecond before the floor rounds to the nearest millisecond with halves
    // going up: 1500000 ns gives 2 ms, and -1500000 ns gives -1 ms.
    const I128 nanoseconds = static_cast<I128>(ticks) * nanosecondsPerTick;
    const I128 milliseconds =
        FloorDiv(nanoseconds + kNanosecondsPerMillisecond / 2, kNanosecondsPerMillisecond);
    // The floor keeps ofDay between 0 and a day less one millisecond before the epoch too: -1 ms
    // is day -1 with ofDay 86399999.
    const I128 day = FloorDiv(milliseconds, kMillisecondsPerDay);
    const auto ofDay = static_cast<std::int64_t>(milliseconds - day * kMillisecondsPerDay);
    const I128 serialDay = day + kUnixEpochSerial;
    if (serialDay < static_cast<I128>(values::kFirstDateSerial) ||
        serialDay > static_cast<I128>(values::kLastDateSerial))
        RaiseError(errnum::Overflow);
    // Before 1899-12-30 the time of day still counts away from zero: the fraction is its
    // magnitude (-1.25 is 1899-12-29 06:00).
    const auto whole = static_cast<double>(static_cast<std::int64_t>(serialDay));
    const double fraction = static_cast<double>(ofDay) / static_cast<double>(kMillisecondsPerDay);
    return Date{whole < 0 ? whole - fraction : whole + fraction};
}

std::int64_t TicksFromDate(Date date, std::int64_t nanosecondsPerTick) {
    // The range check comes first, so the truncated whole day fits an int64 on the next lines.
    if (!values::IsDateInRange(date.serial)) RaiseError(errnum::Overflow);
    const double whole = std::trunc(date.serial);
    // A Date made from a millisecond is within a fraction of one of it at any serial up to
    // 9999-12-31 (40 microseconds there), so rounding gives that millisecond back.
    const auto ofDay = static_cast<std::int64_t>(
        std::nearbyint(std::fabs(date.serial - whole) * static_cast<double>(kMillisecondsPerDay)));
    const I128 milliseconds =
        (static_cast<I128>(static_cast<std::int64_t>(whole)) - kUnixEpochSerial) *
            kMillisecondsPerDay +
        ofDay;
    // Ticks that do not fit a millisecond evenly round down; the 128-bit result must still fit
    // int64 or Overflow is raised.
    const I128 ticks = FloorDiv(milliseconds * kNanosecondsPerMillisecond, nanosecondsPerTick);
    if (ticks < INT64_MIN || ticks > INT64_MAX) RaiseError(errnum::Overflow);
    return static_cast<std::int64_t>(ticks);
}

// back is taken by value so it can be converted in place without touching the caller's value.
bool HoldsSameValue(Variant back, const Variant& original) {
    const VarType type = original.Type();
    if (back.Type() != type) {
        // Only a scalar given as another scalar is converted back; Empty, Null, objects and
        // arrays are held only as themselves.
        if (!IsScalarType(type) || type == vt::Empty || type == vt::Null ||
            !IsScalarType(back.Type()) || back.IsEmpty() || back.IsNull())
            return false;
        // A failed conversion means the values differ; only OutOfMemory is passed on, as it says
        // nothing about the values.
        try {
            back = ChangeType(std::move(back), type);
        } catch (const Error& e) {
            if (e.Number() == errnum::OutOfMemory) throw;
            return false;
        }
    }
    // After any conversion back has the original's type, so these Get calls match the GetIf that
    // succeeded.
    if (const Decimal* d = original.GetIf<Decimal>()) return Compare(*d, back.Get<Decimal>()) == 0;
    // A NaN never compares equal under ==, so a NaN read back counts as the same value when the
    // original was NaN too.
    if (const double* d = original.GetIf<double>())
        if (std::isnan(*d)) return std::isnan(back.Get<double>());
    if (const float* f = original.GetIf<float>())
        if (std::isnan(*f)) return std::isnan(back.Get<float>());
    return back == original;
}

}  // namespace replicor::detail
