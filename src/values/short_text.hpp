#pragma once
// Equality of short texts: member, class and server names, property-bag keys.

#include <cstddef>      // std::size_t
#include <string_view>  // the texts

namespace replicor {

/// Whether `a` and `b` hold the same bytes. Names and keys are a few bytes long: a plain loop
/// beats the call to memcmp behind std::string_view's ==.
inline bool IsSameShortText(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace replicor
