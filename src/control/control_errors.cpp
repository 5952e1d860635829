/*
 * Builds and throws the control's errors. The numbers the control owns get their own description,
 * the control's help file and a help context of 1000 plus the number. Any other number gets the
 * platform's standard text and the control's source, with no help. RaiseForStatus maps a finished
 * run's status onto these and throws only for a class problem or a non-Stream.
 */
#include "control/control_errors.hpp"

#include "replicor/control.hpp"
#include "replicor/type_library.hpp"

namespace replicor {

Error ControlError(std::int32_t number) {
    std::string_view description;
    switch (number) {
        case errnum::ObjectServerNameNotSpecified:
            description = "ObjectServerName is not specified";
            break;
        case errnum::ProblemsInProcessing:
            description = "Problem(s) in processing occurred";
            break;
        case errnum::NotAStream:
            description = "Byte array is not a Stream";
            break;
        default:
            // No help file or context is attached here, unlike the control's own numbers.
            return Error(number, std::string(StandardErrorText(number)),
                         std::string(ControlErrorSource));
    }
    // The help contexts follow the numbers: 600 -> 1600, 601 -> 1601, 602 -> 1602.
    return Error(number, std::string(description), std::string(ControlErrorSource),
                 std::string(ReplicorHelpFile), 1000 + number);
}

void RaiseControlError(std::int32_t number) {
    throw ControlError(number);
}

void RaiseInvalidPropertyValue() {
    throw Error(errnum::InvalidPropertyValue,
                std::string(StandardErrorText(errnum::InvalidPropertyValue)),
                std::string(ControlErrorSource));
}

void RaiseForStatus(ProcessingStatus status, const std::string& detail) {
    // Ok and every other status return without raising.
    if (status != status::ClassProblem && status != status::NotAStream) return;
    Error error = ControlError(status == status::ClassProblem ? errnum::ProblemsInProcessing
                                                              : errnum::NotAStream);
    error.SetDetail(detail);
    throw error;
}

}  // namespace replicor
