// xdg-open started directly: the address travels as one argument, so no character in it can be
// read by a shell.
#include "ui/shell.hpp"

#include <spawn.h>     // posix_spawnp
#include <sys/wait.h>  // waitpid
#include <cerrno>      // EINTR
#include <csignal>     // signal sets for the child
#include <new>         // a copy that fails
#include <string>
#include <system_error>  // a waiter thread that cannot start
#include <thread>        // the waiter

extern char** environ;

namespace replicor::ui {
namespace {

void Reap(pid_t pid) noexcept {
    while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
    }
}

/// Owns the spawn attributes and file actions for one call.
class SpawnSetup {
  public:
    SpawnSetup() noexcept {
        m_ok = posix_spawn_file_actions_init(&m_actions) == 0;
        if (!m_ok) return;
        m_ok = posix_spawnattr_init(&m_attr) == 0;
        if (!m_ok) {
            posix_spawn_file_actions_destroy(&m_actions);
            return;
        }
        // The host's blocked signals and ignored SIGPIPE/SIGCHLD are its own business, not the
        // opener's.
        sigset_t none;
        sigemptyset(&none);
        sigset_t reset;
        sigemptyset(&reset);
        for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGHUP, SIGTERM})
            sigaddset(&reset, sig);
        m_ok = posix_spawnattr_setsigmask(&m_attr, &none) == 0 &&
               posix_spawnattr_setsigdefault(&m_attr, &reset) == 0 &&
               posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) ==
                   0 &&
               posix_spawn_file_actions_addchdir_np(&m_actions, "/") == 0;
    }
    ~SpawnSetup() {
        if (m_ok) {
            posix_spawnattr_destroy(&m_attr);
            posix_spawn_file_actions_destroy(&m_actions);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool Ok() const noexcept { return m_ok; }
    const posix_spawn_file_actions_t* Actions() const noexcept { return &m_actions; }
    const posix_spawnattr_t* Attributes() const noexcept { return &m_attr; }

  private:
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attr{};
    bool m_ok = false;
};

}  // namespace

bool OpenWithDesktop(const std::string& address) noexcept {
    SpawnSetup setup;
    if (!setup.Ok()) return false;
    // posix_spawnp takes non-const argument strings.
    char program[] = "xdg-open";
    std::string argument;
    try {
        argument = address;
    } catch (const std::bad_alloc&) {
        return false;
    }
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, setup.Actions(), setup.Attributes(), argv, environ) != 0) {
        return false;
    }
    // The opener may run as long as the browser it starts, so it is reaped off this thread.
    try {
        std::thread(Reap, pid).detach();
    } catch (const std::system_error&) {
        Reap(pid);
    }
    return true;
}

}  // namespace replicor::ui
