#pragma once
// Currency: a 64-bit integer scaled by 10,000 (four decimal places, exact).

#include <compare>  // operator<=>
#include <cstdint>  // std::int64_t

namespace replicor {

/// A fixed-point amount with four decimals, stored as the amount times 10,000.
struct Currency {
    std::int64_t scaled = 0;

    static constexpr std::int64_t Scale = 10000;
    /// The amount whose scaled value is `value` (FromScaled(15000) is 1.5).
    static constexpr Currency FromScaled(std::int64_t value) noexcept { return Currency{value}; }
    /// A whole-number amount; the caller keeps it within range.
    static constexpr Currency FromUnits(std::int64_t units) noexcept {
        return Currency{units * Scale};
    }

    friend constexpr auto operator<=>(const Currency&, const Currency&) = default;
};

}  // namespace replicor
