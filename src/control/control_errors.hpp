#pragma once
// The control's own errors and the rule that every error leaving a public method carries a
// source.

#include <cstdint>      // error numbers
#include <new>          // std::bad_alloc
#include <string>       // details
#include <string_view>  // source and help file
#include <utility>      // std::forward

#include "replicor/error.hpp"
#include "walk/processing_status.hpp"

namespace replicor {

/// The source the platform gives an error raised by the control without one.
inline constexpr std::string_view ControlErrorSource = "Replicor.Replicor";

/// Error 600, 601 or 602 with its description, help file and help context, number unchanged.
Error ControlError(std::int32_t number);
[[noreturn]] void RaiseControlError(std::int32_t number);
/// Error 380 with the platform's standard text and no help of the control's own.
[[noreturn]] void RaiseInvalidPropertyValue();
/// Turns a run's final status into its error: 601 and 602 raise (with `detail`, what the walk
/// knows of the first problem), anything else returns.
void RaiseForStatus(ProcessingStatus status, const std::string& detail = {});

/// Runs a public method's body; an Error leaving it gets the control's default source when it
/// has none, and an allocation failure leaves as error 7. Error 28 leaves as a plain Error, so that
/// a walk inside a RecursionCheck handler that ran out of stack does not end the walk that raised
/// the event.
template <class F>
decltype(auto) WithControlSource(F&& body) {
    try {
        return std::forward<F>(body)();
    } catch (Error& e) {
        e.SetSourceIfEmpty(ControlErrorSource);
        if (e.Number() == errnum::OutOfStackSpace) {
            Error plain(e.Number(), e.Description(), e.Source(), e.HelpFile(), e.HelpContext());
            plain.SetDetail(e.Detail());
            throw plain;
        }
        throw;
    } catch (const std::bad_alloc&) {
        // Whatever failed to allocate, the call has no sound result to give.
        throw Error(errnum::OutOfMemory, std::string(StandardErrorText(errnum::OutOfMemory)),
                    std::string(ControlErrorSource));
    }
}

}  // namespace replicor
