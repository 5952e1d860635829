#pragma once
// The error of the last step the continue-on-error rule swallowed, kept only while a problem
// report listens (so that a walk with no listener pays nothing for it).

#include <cstdint>  // error numbers
#include <string>   // descriptions

namespace replicor {

/// Number and description of a swallowed error.
struct StepFailure {
    std::int32_t number = 0;
    std::string description;
};

/// Where RunStep keeps the error it swallows; null while no problem report listens.
inline thread_local StepFailure* t_stepFailure = nullptr;

/// Stores the exception being handled into `failure`: an Error as it is, a standard exception
/// as 440 "Automation error" with its what(), anything else as 440. Call only from inside a
/// catch block.
void KeepCurrentFailure(StepFailure& failure) noexcept;

}  // namespace replicor
