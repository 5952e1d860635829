/*
 * Records the exception being handled as a number and a description: an Error keeps its own, and
 * any other exception gets AutomationErrorNumber, plus what() when it is a standard one.
 */
#include "walk/step_failure.hpp"

#include <exception>  // std::exception

#include "replicor/error.hpp"

namespace replicor {
namespace {
constexpr std::int32_t AutomationErrorNumber = 440;
}  // namespace

void KeepCurrentFailure(StepFailure& failure) noexcept {
    try {
        throw;
    } catch (const Error& e) {
        failure.number = e.Number();
        // Copying the text may throw, and nothing may leave a noexcept function, so a failed copy
        // leaves the description empty instead.
        try {
            failure.description = e.Description();
        } catch (...) {
            failure.description.clear();
        }
    } catch (const std::exception& e) {
        failure.number = AutomationErrorNumber;
        try {
            failure.description = e.what();
        } catch (...) {
            failure.description.clear();
        }
    } catch (...) {
        failure.number = AutomationErrorNumber;
        failure.description = "Automation error";
    }
}

}  // namespace replicor
