#pragma once
// ProblemRecord: one step that an engine abandoned or skipped, as the control's problem report
// hands it to the host (Replicor::OnProblem).
//
// The engines go on after such a step, and the public call keeps its outcome; the record only
// lets the host see what was left out and why.

#include <cstdint>     // error numbers
#include <functional>  // the handler
#include <string>      // path, names, texts

#include "replicor/export.hpp"

namespace replicor {

/// The public call whose walk met the problem.
enum class ProblemOperation : std::int32_t {
    /// Replicor::Copy.
    Copy = 1,
    /// Replicor::StreamFromObject.
    Write = 2,
    /// Replicor::ObjectFromStream.
    Read = 3,
    /// Replicor::Compare.
    Compare = 4,
};

/// One abandoned or skipped step.
struct ProblemRecord {
    /// The call under way.
    ProblemOperation operation = ProblemOperation::Copy;
    /// From the root: the root's class name, then one property name per level, and an array
    /// element's indices in parentheses, e.g. "Library.FrontDesk.FirstBook.Price" or
    /// "Library.Shelves(2).Codes(0,3)". A root whose class cannot be made is its class name.
    std::string path;
    /// The class of the object whose property it is (empty where no object was made); for a
    /// root whose class cannot be made, that class.
    std::string className;
    /// The property (empty for a step of the object as a whole).
    std::string property;
    /// The error that ended the step, with the platform's description; 0 and empty for a step
    /// skipped by rule rather than by an error (see `reason`).
    std::int32_t number = 0;
    std::string description;
    /// What was abandoned, in words: "get failed", "let failed", "set failed", "class cannot
    /// be made" (with the server loader's reason where it gave one), "RecursionCheck handler
    /// failed", "element not stored", "Null not assigned", and for a skipped
    /// Stream why ("FormatVersion 2", "array refused: element type 3 where 8 is declared",
    /// "kind 32 where an object stream is expected", "not a property bag: truncated at
    /// offset 59").
    std::string reason;
};

/// The problem report's handler: called synchronously, once per record, on the walk's thread.
using ProblemHandler = std::function<void(const ProblemRecord&)>;

/// The name of an operation: "Copy", "StreamFromObject", "ObjectFromStream" or "Compare".
REPLICOR_API const char* OperationName(ProblemOperation operation) noexcept;

}  // namespace replicor
