#pragma once
// 96-bit Decimal arithmetic on unsigned 128-bit integers, shared by the coercion routines.

#include <cstdint>  // fixed-width integers
#include <string>   // Decimal text

#include "replicor/decimal.hpp"

namespace replicor::values {

using U128 = unsigned __int128;

/// Every Decimal magnitude is below this.
inline constexpr U128 kDecimalLimit = static_cast<U128>(1) << 96;

/// 10^n for n in 0..38.
U128 Pow10(int n) noexcept;

/// value / 10^n rounded half to even; n may exceed 38 (the result is then 0).
U128 DivRoundHalfEven(U128 value, int n) noexcept;

inline U128 Magnitude(const Decimal& d) noexcept {
    return (static_cast<U128>(d.hi) << 64) | d.lo;
}

/// A Decimal from a magnitude below kDecimalLimit; a zero magnitude is never negative.
inline Decimal MakeDecimal(U128 magnitude, int scale, bool negative) noexcept {
    Decimal d;
    d.lo = static_cast<std::uint64_t>(magnitude);
    d.hi = static_cast<std::uint32_t>(magnitude >> 64);
    d.scale = static_cast<std::uint8_t>(scale);
    d.negative = negative && magnitude != 0;
    return d;
}

/// The magnitude's decimal digits with the point placed `scale` digits from the right, trailing
/// fractional zeros dropped ("0.5", "12", "-3.25" with the sign when `negative`).
std::string FormatScaled(U128 magnitude, int scale, bool negative);

}  // namespace replicor::values
