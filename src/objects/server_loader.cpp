// Server libraries: loading by path, and finding a server's library by its name on demand.

#include <cstdlib>        // std::getenv
#include <mutex>          // the loader's lock
#include <set>            // libraries loaded
#include <string>         // paths
#include <string_view>    // names
#include <unordered_set>  // libraries being loaded
#include <utility>        // std::move
#include <vector>         // directories

#include "objects/class_registry.hpp"
#include "os/dynamic_library.hpp"
#include "replicor/error.hpp"
#include "replicor/server.hpp"
#include "replicor/server_library.hpp"

namespace replicor {
namespace {

constexpr std::size_t MaxLibraryServerName = 64;
constexpr const char* SearchPathVariable = "REPLICOR_SERVER_PATH";

// One lock for every load and every search, held across a library's registration: two threads
// asking for the same server at once load its library once. Recursive, because a registration
// may itself create an object of a server that is still to be loaded.
std::recursive_mutex& LoaderMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Canonical paths of the libraries whose registration succeeded, and of those being loaded.
std::set<std::string>& LoadedLibraries() {
    static std::set<std::string> loaded;
    return loaded;
}
std::unordered_set<std::string>& LibrariesBeingLoaded() {
    static std::unordered_set<std::string> loading;
    return loading;
}

// Error 429 keeps the platform's text; the detail says which file or server, and why.
[[noreturn]] void RaiseCannotCreate(std::string detail) {
    Error error(errnum::CannotCreateObject);
    error.SetDetail(std::move(detail));
    throw error;
}

[[noreturn]] void RaiseLoadError(const std::string& path, std::string_view reason) {
    RaiseCannotCreate("server library " + path + ": " + std::string(reason));
}

[[noreturn]] void RaiseNoServer(std::string_view serverName, std::string_view className,
                                std::string_view reason) {
    RaiseCannotCreate(std::string(serverName) + "." + std::string(className) + ": " +
                      std::string(reason));
}

bool IsSafeNameCharacter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// The directories to search, in order: the registry's own, then the environment's. An empty
// entry of the variable names no directory (a shell's PATH would read it as the current one).
std::vector<std::string> SearchDirectories(const std::vector<std::string>& own) {
    std::vector<std::string> directories;
    for (const std::string& d : own)
        if (!d.empty()) directories.push_back(d);
    if (const char* variable = std::getenv(SearchPathVariable)) {
        std::string_view rest(variable);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) directories.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return directories;
}

void LoadLocked(ServerRegistry& registry, const std::string& path) {
    if (path.empty()) RaiseLoadError(path, "the path is empty");
    // A bare file name is a file in the current directory, as everywhere else in the library;
    // the loader never searches the system's library directories for it.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    if (std::string problem = os::CheckLoadableFile(openPath); !problem.empty())
        RaiseLoadError(path, problem);
    const std::string canonical = os::CanonicalPath(openPath);
    if (canonical.empty()) RaiseLoadError(path, "not found");
    if (LoadedLibraries().count(canonical) != 0) return;
    if (LibrariesBeingLoaded().count(canonical) != 0)
        RaiseLoadError(path, "its registration loads the library again");

    // The journal also covers the library's static initialisers, which may register too.
    RegistrationJournal journal(registry);
    LibrariesBeingLoaded().insert(canonical);
    struct Unmark {
        const std::string& path;
        ~Unmark() { LibrariesBeingLoaded().erase(path); }
    } unmark{canonical};

    std::string reason;
    const os::LoadedLibrary library = os::LoadedLibrary::Open(canonical, reason);
    if (!library.IsOpen()) RaiseLoadError(path, "not a loadable library: " + reason);
    using EntryFunction = const ServerLibraryEntry* (*)() noexcept;
    const auto entryFunction =
        reinterpret_cast<EntryFunction>(library.Find(ServerLibraryEntryName));
    if (entryFunction == nullptr)
        RaiseLoadError(path, std::string("not a server library (no ") + ServerLibraryEntryName +
                                 " entry point)");
    const ServerLibraryEntry* entry = entryFunction();
    if (entry == nullptr)
        RaiseLoadError(path, "not a server library (its entry point gave nothing)");
    if (entry->abiVersion != ServerLibraryAbiVersion)
        RaiseLoadError(path, "version mismatch: built for registration interface " +
                                 std::to_string(entry->abiVersion) + ", this library speaks " +
                                 std::to_string(ServerLibraryAbiVersion));
    if (entry->registerServers == nullptr)
        RaiseLoadError(path, "not a server library (no registration function)");

    char message[512] = {};
    if (!entry->registerServers(registry, message, sizeof message))
        RaiseLoadError(path, std::string("its registration raised: ") + message);
    LoadedLibraries().insert(canonical);
    journal.Commit();
}

}  // namespace

std::string ServerRegistry::LibraryFileName(std::string_view serverName) {
    if (serverName.empty() || serverName.size() > MaxLibraryServerName) return {};
    std::string file = "libreplicor-server-";
    for (const char c : serverName) {
        if (!IsSafeNameCharacter(c)) return {};
        file.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    file += ".so";
    return file;
}

void ServerRegistry::Load(std::string_view path) {
    std::lock_guard lock(LoaderMutex());
    LoadLocked(*this, std::string(path));
}

void ServerRegistry::SetSearchPath(std::vector<std::string> directories) {
    std::lock_guard lock(LoaderMutex());
    m_searchPath = std::move(directories);
}

std::vector<std::string> ServerRegistry::SearchPath() const {
    std::lock_guard lock(LoaderMutex());
    return m_searchPath;
}

Server& FindOrLoadServer(ServerRegistry& registry, std::string_view serverName,
                         std::string_view className) {
    const std::string file = ServerRegistry::LibraryFileName(serverName);
    if (file.empty())
        RaiseNoServer(serverName, className,
                      "no such server, and its name is not one a server library is looked for by");

    std::lock_guard lock(LoaderMutex());
    // Another thread may have loaded it while this one waited.
    if (Server* server = registry.Find(serverName)) return *server;
    for (const std::string& directory : SearchDirectories(registry.SearchPath())) {
        const std::string path = directory + "/" + file;
        if (!os::CheckLoadableFile(path).empty()) continue;
        LoadLocked(registry, path);
        if (Server* server = registry.Find(serverName)) return *server;
        RaiseLoadError(path, "it does not register the server " + std::string(serverName));
    }
    RaiseNoServer(serverName, className,
                  "no such server, and no " + file + " in the server search path");
}

}  // namespace replicor
