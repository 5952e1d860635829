#pragma once
// Runs a piece of a test in a forked child, for limits (address space, memory) that must not
// touch the test process, and hands back the plain-data outcome the child made.

#include <sys/types.h>  // pid_t
#include <sys/wait.h>   // waitpid
#include <unistd.h>     // fork, pipe

#include <cstdio>       // the died summary
#include <type_traits>  // the outcome must cross a pipe as bytes

namespace testsupport {

/// Runs `child` in a forked process and returns the Outcome it gave. When the child dies before
/// it has written one, a default Outcome whose `summary` says how it died.
template <class Outcome, class F>
Outcome RunInForkedChild(F&& child) {
    static_assert(std::is_trivially_copyable_v<Outcome>, "the outcome crosses a pipe as bytes");
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Outcome o = child();
        [[maybe_unused]] auto written = write(fds[1], &o, sizeof o);
        _exit(0);
    }
    close(fds[1]);
    Outcome o;
    const auto got = ::read(fds[0], &o, sizeof o);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof o)) {
        o = Outcome{};
        std::snprintf(o.summary, sizeof o.summary, "child died, status %d", status);
    }
    return o;
}

}  // namespace testsupport
