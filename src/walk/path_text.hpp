#pragma once
// The text of a walk's path, as the problem report, Compare and the tool's `diff` print it:
// the root's class name, ".Name" per property, "(1,2)" per array element.

#include <cstddef>      // buffer positions
#include <cstdint>      // indices
#include <span>         // an array's bounds
#include <string>       // the path being built
#include <string_view>  // names and element keys

#include "replicor/safe_array.hpp"

namespace replicor {

/// Appends one level of a path: ".Name" for a property; for an element, its key (indices joined
/// by ".", "1.2") as "(1,2)".
inline void AppendPathPart(std::string& out, std::string_view name, bool element) {
    if (!element) {
        out += '.';
        out += name;
        return;
    }
    out += '(';
    for (char c : name)
        out += c == '.' ? ',' : c;
    out += ')';
}

/// The key of the element at buffer position `flat` of an array with these bounds: its indices
/// joined by ".", the last one varying fastest ("1.2").
inline std::string ElementKeyAt(std::span<const ArrayBound> bounds, std::size_t flat) {
    std::string key;
    for (std::size_t d = bounds.size(); d-- > 0;) {
        const std::size_t count = bounds[d].count;
        const std::string index =
            std::to_string(bounds[d].lower + static_cast<std::int64_t>(flat % count));
        flat /= count;
        key = d + 1 == bounds.size() ? index : index + "." + key;
    }
    return key;
}

}  // namespace replicor
