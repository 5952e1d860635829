#pragma once
// Server libraries: a shared library that registers servers when the host loads it.
//
// A server author writes the registration function they would write for a linked server and
// names it once, at namespace scope in one source file of the library:
//
//   void RegisterGeometry(replicor::ServerRegistry& servers) {
//       servers.Add("Geometry").AddClass<Point>("Point", [](auto& c) { c.Property("X", &Point::x);
//       });
//   }
//   REPLICOR_SERVER_LIBRARY(RegisterGeometry)
//
// (a function taking no arguments and registering through replicor::Servers() works too). The
// host loads the library with Servers().Load(path), or lets the control find it by the server's
// name: ServerRegistry::LibraryFileName gives the file name, looked for in the directories of
// the registry's search path and of the environment variable REPLICOR_SERVER_PATH. The library
// and its host must share one replicor library (the shared build), so that there is one
// registry; it stays loaded for the life of the process.

#include <cstddef>      // message buffer size
#include <cstdint>      // the interface version
#include <exception>    // a registration that raised
#include <type_traits>  // the two forms of registration function

#include "replicor/server.hpp"

namespace replicor {

/// The version of the registration interface (this header, ClassBuilder, Server, Object).
/// A library built against another version is refused when it is loaded.
inline constexpr std::uint32_t ServerLibraryAbiVersion = 1;

/// The name of the one symbol a server library exports: a function taking no arguments that
/// returns a pointer to its ServerLibraryEntry.
inline constexpr const char* ServerLibraryEntryName = "ReplicorServerLibraryEntry";

/// What a server library hands its host. Only `abiVersion` is read before the version check,
/// so later versions may change everything after it.
struct ServerLibraryEntry {
    std::uint32_t abiVersion;
    /// Registers the library's servers into `servers`. Returns false when the registration
    /// raised, with its message (cut to `size` - 1 bytes, NUL-terminated) in `message`.
    bool (*registerServers)(ServerRegistry& servers, char* message, std::size_t size) noexcept;
};

namespace detail {

inline void CopyMessage(const char* text, char* message, std::size_t size) noexcept {
    if (size == 0) return;
    std::size_t n = 0;
    for (; text[n] != '\0' && n + 1 < size; ++n)
        message[n] = text[n];
    message[n] = '\0';
}

/// Runs a registration function, keeping every exception inside the library that threw it.
template <auto Register>
bool RunServerRegistration(ServerRegistry& servers, char* message, std::size_t size) noexcept {
    try {
        if constexpr (std::is_invocable_v<decltype(Register), ServerRegistry&>) {
            Register(servers);
        } else {
            static_assert(
                std::is_invocable_v<decltype(Register)>,
                "REPLICOR_SERVER_LIBRARY takes a function void(replicor::ServerRegistry&) "
                "or void()");
            Register();
        }
        return true;
    } catch (const std::exception& e) {
        CopyMessage(e.what(), message, size);
    } catch (...) {
        CopyMessage("an exception that is not a std::exception", message, size);
    }
    return false;
}

}  // namespace detail
}  // namespace replicor

/// Makes the current shared library a server library whose servers `registerFunction`
/// registers. Use it once per library, at namespace scope.
#define REPLICOR_SERVER_LIBRARY(registerFunction)                                           \
    extern "C" __attribute__((visibility("default"))) const ::replicor::ServerLibraryEntry* \
    ReplicorServerLibraryEntry() noexcept {                                                 \
        static const ::replicor::ServerLibraryEntry entry{                                  \
            ::replicor::ServerLibraryAbiVersion,                                            \
            &::replicor::detail::RunServerRegistration<&registerFunction>};                 \
        return &entry;                                                                      \
    }
