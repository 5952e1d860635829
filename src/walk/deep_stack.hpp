#pragma once
// Deep walks: a private stack for the engines, the depth limit, and the continue-on-error step.
//
// Object graphs and array nesting are walked recursively. So that a walk at least
// MaxWalkDepth levels deep works whatever the host thread's stack, every public call runs its
// engine on a large private stack (on the same thread: the host's handlers still run on it);
// a deeper walk, or a cycle nobody cancels, ends with error 28 rather than a crash.

#include <cstddef>      // std::size_t
#include <exception>    // std::exception_ptr
#include <functional>   // std::function
#include <new>          // std::bad_alloc
#include <optional>     // results carried out of the private stack
#include <string>       // error details
#include <type_traits>  // result types
#include <utility>      // std::forward

#include "replicor/error.hpp"
#include "walk/step_failure.hpp"

namespace replicor {

/// The deepest walk the engines follow; one level more ends the public call with error 28.
/// Graphs this deep still come back to the host whole: releasing one recurses once per level
/// (std::shared_ptr), and at this depth that fits an ordinary 8 MiB thread stack.
inline constexpr int MaxWalkDepth = 25000;

/// Error 28 "Out of stack space". The continue-on-error rule never swallows it.
class StackExhausted : public Error {
  public:
    StackExhausted() : Error(errnum::OutOfStackSpace) {}
};

/// Error 7 "Out of memory". Like error 28 it ends the public call: a walk that could not
/// allocate has lost data, and no partial result may look like a success.
class MemoryExhausted : public Error {
  public:
    MemoryExhausted() : Error(errnum::OutOfMemory) {}
};

/// Counts one level of a walk for as long as it lives.
class DepthGuard {
  public:
    /// Error 28 (as StackExhausted) past MaxWalkDepth or when little stack is left.
    explicit DepthGuard(int& depth);
    ~DepthGuard() { --*m_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

  private:
    int* m_depth;
};

/// Throws StackExhausted with `detail`, ready for a throw from deep in the private stack.
[[noreturn]] void ThrowStackExhausted(std::string detail);

/// True when fewer than `reserve` bytes of the current stack are left.
bool StackIsLow(std::size_t reserve = 256 * 1024) noexcept;

/// Runs `work` on the engines' private stack (at once when already on it) and returns when it
/// is done; an exception it throws reaches the caller.
void RunOnDeepStack(const std::function<void()>& work);

template <class F>
auto RunDeep(F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        RunOnDeepStack([&] { work(); });
    } else {
        std::optional<R> result;
        RunOnDeepStack([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

/// Before an error that ends a walk is thrown on from a catch block: under AddressSanitizer,
/// clears the stack's redzones just below the current frame, where the frames already unwound
/// left their scopes poisoned and the sanitizer's own throw hook will run (it cleans nothing
/// itself on a stack as large as the private one). Does nothing in other builds.
void ClearRedzonesBelowHere() noexcept;

/// Inside a catch block that swallows errors: lets the errors that end a walk leave (error 28,
/// and an allocation failure as MemoryExhausted), and returns for any other.
inline void PassWalkEndingErrors() {
    try {
        throw;
    } catch (const StackExhausted&) {
        ClearRedzonesBelowHere();
        throw;
    } catch (const MemoryExhausted&) {
        ClearRedzonesBelowHere();
        throw;
    } catch (const std::bad_alloc&) {
        throw MemoryExhausted();
    } catch (const Error& e) {
        if (e.Number() == errnum::OutOfMemory) throw MemoryExhausted();
    } catch (...) {
    }
}

/// Runs one level of a walk that is not a continue-on-error step: the errors that end a walk
/// pass, after the sanitizer's redzones below are cleared as a catch block in RunStep does.
template <class F>
void PassingWalkEnd(F&& level) {
    try {
        level();
    } catch (const StackExhausted&) {
        ClearRedzonesBelowHere();
        throw;
    } catch (const MemoryExhausted&) {
        ClearRedzonesBelowHere();
        throw;
    }
}

/// The continue-on-error rule for one step: runs it and reports whether it failed. Errors and
/// standard exceptions are swallowed; error 28 is not, so a runaway walk always ends, and
/// neither is an allocation failure (std::bad_alloc or an Error numbered 7), which leaves as
/// MemoryExhausted. While a problem report listens, the swallowed error is kept for it.
template <class F>
bool RunStep(F&& step) {
    try {
        step();
        return true;
    } catch (const StackExhausted&) {
        ClearRedzonesBelowHere();
        throw;
    } catch (const MemoryExhausted&) {
        ClearRedzonesBelowHere();
        throw;
    } catch (const std::bad_alloc&) {
        throw MemoryExhausted();
    } catch (const Error& e) {
        if (e.Number() == errnum::OutOfMemory) throw MemoryExhausted();
        if (StepFailure* failure = t_stepFailure) KeepCurrentFailure(*failure);
        return false;
    } catch (...) {
        if (StepFailure* failure = t_stepFailure) KeepCurrentFailure(*failure);
        return false;
    }
}

}  // namespace replicor
