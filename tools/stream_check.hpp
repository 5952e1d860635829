#pragma once
// Finding every Stream of a file, checking each one as it is found.

#include <optional>  // no problem found
#include <span>      // the file's bytes
#include <string>
#include <vector>

#include "stream_view.hpp"

namespace replicor::tool {

/// The first problem of a file: where (property path and byte offset) and what.
struct StreamProblem {
    std::string path;
    std::size_t offset = 0;
    std::string reason;
};

/// Loads every Stream of `file` (an object Stream) breadth-first into `nodes` (the root
/// first). A document that does not load is a problem; with `strict`, so is one that is not an
/// object, Nothing, array or reference Stream of FormatVersion 1 exactly as this library writes
/// them, an Object array's element that is not an object Stream, an object number carried
/// twice, and a reference to a number that no object written before it carries.
std::optional<StreamProblem> CollectStreams(std::span<const std::uint8_t> file, bool strict,
                                            std::vector<StreamNode>& nodes);

}  // namespace replicor::tool
