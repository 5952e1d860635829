#pragma once
// The status that the engines hand back to the control's public methods.

#include <cstdint>  // std::int32_t

namespace replicor {

/// 0 no problem; 601 an object whose class cannot be instantiated through the server (or whose
/// instance reports another class name); 602 bytes that are not a stream.
using ProcessingStatus = std::int32_t;

namespace status {
inline constexpr ProcessingStatus Ok = 0;
inline constexpr ProcessingStatus ClassProblem = 601;
inline constexpr ProcessingStatus NotAStream = 602;
}  // namespace status

}  // namespace replicor
