#pragma once
// Decimal: a 96-bit unsigned magnitude, a power-of-ten scale 0..28 and a sign.

#include <cstdint>  // std::uint32_t, std::uint64_t, std::uint8_t, the integer conversions

#include "replicor/export.hpp"

namespace replicor {

/// value = (-1)^negative * (hi * 2^64 + lo) / 10^scale, with hi < 2^32 and scale <= 28.
struct Decimal {
    std::uint64_t lo = 0;
    std::uint32_t hi = 0;
    std::uint8_t scale = 0;
    bool negative = false;

    static constexpr std::uint8_t MaxScale = 28;

    /// Field-wise equality: 1.0 (scale 1) and 1 (scale 0) differ here; use Compare for values.
    friend constexpr bool operator==(const Decimal&, const Decimal&) = default;
};

/// -1, 0 or 1 as a compares with b by value (1.0 equals 1; -0 equals 0).
REPLICOR_API int Compare(const Decimal& a, const Decimal& b) noexcept;

/// The integer exactly (every 64-bit value fits a Decimal's 96 bits).
REPLICOR_API Decimal MakeDecimal(std::int64_t value) noexcept;
REPLICOR_API Decimal MakeDecimal(std::uint64_t value) noexcept;

/// The value rounded half to even to an integer, as ChangeType rounds; Error 6 (Overflow)
/// outside the integer type's range.
REPLICOR_API std::int64_t DecimalToInt64(const Decimal& value);
REPLICOR_API std::uint64_t DecimalToUInt64(const Decimal& value);

}  // namespace replicor
