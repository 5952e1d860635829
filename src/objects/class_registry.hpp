#pragma once
// The registry's private side: how an Object finds and caches its registered class.

#include <atomic>       // the cache's memory order
#include <cstdint>      // the registry's generation
#include <string_view>  // server names
#include <typeindex>    // dynamic types
#include <utility>      // registered pairs
#include <vector>       // what a journal recorded

#include "replicor/object.hpp"
#include "replicor/server.hpp"

namespace replicor {

/// The class registered for a dynamic type, or nullptr.
const ClassInfo* FindClassByType(std::type_index type) noexcept;

/// Reads and fills an Object's class cache.
struct ObjectAccess {
    /// The object's registered class, looked up once from its dynamic type; nullptr when its
    /// class was never registered.
    static const ClassInfo* ClassOf(const Object& object) noexcept {
        const ClassInfo* cls = object.m_class.load(std::memory_order_acquire);
        if (cls == nullptr) {
            cls = FindClassByType(typeid(object));
            if (cls != nullptr) object.m_class.store(cls, std::memory_order_release);
        }
        return cls;
    }
    static void SetClass(const Object& object, const ClassInfo* cls) noexcept {
        object.m_class.store(cls, std::memory_order_release);
    }
};

/// Counts the rollbacks of the registry: a cache of a class found by name is good only while
/// the generation it was filled in is current.
std::uint64_t RegistryGeneration() noexcept;

/// Records the servers and classes this thread registers while it lives, so that a server
/// library whose registration fails leaves the registry as it found it. Journals nest; each
/// records only what is registered while it is the innermost.
class RegistrationJournal {
  public:
    explicit RegistrationJournal(ServerRegistry& registry) noexcept;
    /// Rolls back unless Commit was called.
    ~RegistrationJournal();
    RegistrationJournal(const RegistrationJournal&) = delete;
    RegistrationJournal& operator=(const RegistrationJournal&) = delete;

    /// Keeps everything recorded and shows the servers it added to every thread.
    void Commit() noexcept;

    /// Called by the registry under its lock.
    static void RecordServer(Server& server);
    static void RecordClass(Server& server, const ClassInfo& cls);

  private:
    void Rollback() noexcept;

    ServerRegistry& m_registry;
    RegistrationJournal* m_outer;
    bool m_committed = false;
    std::vector<Server*> m_servers;
    std::vector<std::pair<Server*, const ClassInfo*>> m_classes;
};

/// The server of this name, loading its library from the search path when no one registered
/// it. Error 429 naming the server and the reason when there is no such library or it fails.
Server& FindOrLoadServer(ServerRegistry& registry, std::string_view serverName,
                         std::string_view className);

}  // namespace replicor
