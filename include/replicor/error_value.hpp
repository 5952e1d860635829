#pragma once
// ErrorValue: the platform's Error variant type, a 32-bit status code held as a value.

#include <compare>  // operator<=>
#include <cstdint>  // std::int32_t

namespace replicor {

/// A status code carried as a value (what CVErr gives), not a raised error.
struct ErrorValue {
    std::int32_t code = 0;

    friend constexpr auto operator<=>(const ErrorValue&, const ErrorValue&) = default;
};

}  // namespace replicor
