/*
 * Keeps the process-wide registry of servers and their classes, and creates objects by server and
 * class name. One shared mutex guards every map: lookups take it shared, registration, commit and
 * rollback take it exclusive. A RegistrationJournal, reached through a thread-local pointer,
 * records each server and class added while a library registers; destroyed without Commit, it
 * takes them out, keeps them in a list that is never freed, and raises the generation so each
 * thread's cache of a class found by name misses. A server added under a journal stays hidden from
 * other threads until Commit clears its pending flag.
 */
#include "replicor/server.hpp"

#include <algorithm>     // std::find
#include <atomic>        // the registry's generation
#include <cmath>         // rounding to integers
#include <exception>     // std::exception
#include <mutex>         // std::unique_lock
#include <new>           // std::bad_alloc
#include <shared_mutex>  // the registry's lock
#include <unordered_set>

#include "objects/class_registry.hpp"
#include "replicor/change_type.hpp"
#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"
#include "values/short_text.hpp"

namespace replicor {

namespace {

/// One lock for every server and class: registration is rare, lookups share it.
std::shared_mutex& RegistryMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

std::unordered_map<std::type_index, const ClassInfo*>& ClassesByType() {
    static std::unordered_map<std::type_index, const ClassInfo*> classes;
    return classes;
}

std::atomic<std::uint64_t> g_generation{0};

// The innermost live journal of this thread; each journal saves the previous value and restores it
// when destroyed, so journals form a stack.
thread_local RegistrationJournal* t_journal = nullptr;

// What a rollback takes out of the registry is kept, never destroyed: objects made in the
// meantime point at their class, and a thread may still hold a server it found.
struct Removed {
    std::vector<std::unique_ptr<ClassInfo>> classes;
    std::vector<std::unique_ptr<Server>> servers;
};
Removed& RemovedEntries() {
    static Removed* removed = new Removed();  // outlives every object that may point into it
    return *removed;
}

void CheckName(std::string_view what, std::string_view name) {
    // CreateObject splits a programmatic id at its first full stop, so a name holding one could
    // never be reached that way.
    if (name.empty() || name.find('.') != std::string_view::npos)
        throw Error(errnum::InvalidProcedureCall,
                    std::string(what) + " name '" + std::string(name) +
                        "' is invalid: it must be non-empty and contain no full stop");
}

[[noreturn]] void RaiseCannotCreate(std::string_view serverName, std::string_view className) {
    throw Error(errnum::CannotCreateObject,
                std::string(StandardErrorText(errnum::CannotCreateObject)) + " (" +
                    std::string(serverName) + "." + std::string(className) + ")");
}

}  // namespace

namespace detail {

// Must be called inside a catch block, since the bare throw rethrows the exception being handled:
// Error passes unchanged, bad_alloc becomes OutOfMemory, any other std::exception becomes
// AutomationError with its text, and anything else propagates as it is.
void RethrowAsError() {
    try {
        throw;
    } catch (const Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw Error(errnum::OutOfMemory);
    } catch (const std::exception& e) {
        throw Error(AutomationError, e.what());
    }
}

Variant ConformArray(Variant value, VarType declared) {
    // An unallocated array becomes an empty SafeArray of the declared element type instead of
    // going through ChangeType.
    if (!value.Array().IsAllocated()) return Variant(SafeArray(declared & vt::TypeMask));
    return ChangeType(std::move(value), declared);
}

std::uint32_t DoubleToUInt32(double value) {
    // nearbyint rounds half to even in the default rounding mode, as ChangeType does; NaN and
    // everything outside the range fail the test.
    const double rounded = std::nearbyint(value);
    if (!(rounded >= 0.0 && rounded <= 4294967295.0)) RaiseError(errnum::Overflow);
    return static_cast<std::uint32_t>(rounded);
}

std::vector<MemberInfo> InheritedMembers(std::type_index base, std::string_view derivedName) {
    // The base is looked up by its C++ type, so it must be registered before the derived class;
    // its members are copied for the derived class to extend.
    const ClassInfo* info = FindClassByType(base);
    if (info == nullptr)
        throw Error(errnum::InvalidProcedureCall,
                    "Class '" + std::string(derivedName) +
                        "' inherits from a class that is not registered: register the base "
                        "class first");
    const std::span<const MemberInfo> members = info->Interface().Members();
    return std::vector<MemberInfo>(members.begin(), members.end());
}

void CheckArrayDeclaration(std::string_view member, VarType declared) {
    if (!IsArrayElementType(declared & vt::TypeMask))
        throw Error(errnum::InvalidProcedureCall,
                    "Property '" + std::string(member) +
                        "' holds a SafeArray: give its element type (e.g. vt::Long)");
}

// Two passes: the first rejects an empty name or one repeated without regard to case, and collects
// explicit ids; the second gives each other nonempty group the next free id from 1, shared by all
// its entries. With explicit ids 1 and 3, three unnumbered groups get 2, 4 and 5.
void FinishMembers(std::string_view className, std::vector<MemberInfo>& members,
                   std::span<const MemberGroup> groups) {
    std::unordered_set<std::string_view, CaseInsensitiveHash, CaseInsensitiveEqual> names;
    std::unordered_set<std::int32_t> taken;
    for (const MemberGroup& group : groups) {
        if (group.count == 0) continue;
        const std::string& name = members[group.first].name;
        if (name.empty() || !names.insert(name).second)
            throw Error(errnum::InvalidProcedureCall, "Class '" + std::string(className) +
                                                          "' declares member '" + name +
                                                          "' twice (or with an empty name)");
        if (group.explicitId) taken.insert(members[group.first].dispId);
    }
    std::int32_t next = 1;
    for (const MemberGroup& group : groups) {
        if (group.explicitId || group.count == 0) continue;
        while (taken.count(next) != 0)
            ++next;
        for (std::size_t i = group.first; i < group.first + group.count; ++i)
            members[i].dispId = next;
        ++next;
    }
}

}  // namespace detail

const ClassInfo* FindClassByType(std::type_index type) noexcept {
    std::shared_lock lock(RegistryMutex());
    const auto& classes = ClassesByType();
    const auto it = classes.find(type);
    return it == classes.end() ? nullptr : it->second;
}

std::uint64_t RegistryGeneration() noexcept {
    return g_generation.load(std::memory_order_acquire);
}

RegistrationJournal::RegistrationJournal(ServerRegistry& registry) noexcept
    : m_registry(registry), m_outer(t_journal) {
    t_journal = this;
}

RegistrationJournal::~RegistrationJournal() {
    t_journal = m_outer;
    if (!m_committed) Rollback();
}

void RegistrationJournal::Commit() noexcept {
    std::unique_lock lock(RegistryMutex());
    // Clearing m_pending under the exclusive lock lets Find show these servers to every thread
    // from here on.
    for (Server* server : m_servers)
        server->m_pending = false;
    m_committed = true;
}

void RegistrationJournal::RecordServer(Server& server) {
    // Called only when t_journal is set: Register and Add check it first.
    t_journal->m_servers.push_back(&server);
    server.m_pending = true;
}

void RegistrationJournal::RecordClass(Server& server, const ClassInfo& cls) {
    t_journal->m_classes.emplace_back(&server, &cls);
}

void RegistrationJournal::Rollback() noexcept {
    // With nothing recorded there is nothing to undo, and the generation stays, so no cache is
    // dropped.
    if (m_classes.empty() && m_servers.empty()) return;
    std::unique_lock lock(RegistryMutex());
    Removed& removed = RemovedEntries();
    auto& byType = ClassesByType();
    // Classes are undone in reverse order of registration, each only while its server's entry
    // still holds the recorded ClassInfo; the by-type entry is removed only if it maps to that
    // same class.
    for (auto it = m_classes.rbegin(); it != m_classes.rend(); ++it) {
        auto [server, cls] = *it;
        const auto found = server->m_classes.find(cls->Name());
        if (found == server->m_classes.end() || found->second.get() != cls) continue;
        const auto typed = byType.find(cls->Type());
        if (typed != byType.end() && typed->second == cls) byType.erase(typed);
        std::erase(server->m_order, cls);
        removed.classes.push_back(std::move(found->second));
        server->m_classes.erase(found);
    }
    for (auto it = m_servers.rbegin(); it != m_servers.rend(); ++it) {
        Server* server = *it;
        const auto found = m_registry.m_servers.find(server->Name());
        // A server another thread has filled in the meantime is no longer this load's alone.
        if (found == m_registry.m_servers.end() || found->second.get() != server ||
            !server->m_classes.empty())
            continue;
        removed.servers.push_back(std::move(found->second));
        m_registry.m_servers.erase(found);
    }
    // The raised generation makes each thread's LastCreated entry miss on its next CreateObject.
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

ClassInfo::ClassInfo(detail::ClassDefinition definition, const Server& owner)
    : m_name(std::move(definition.name)),
      m_reportedName(std::move(definition.reportedName)),
      m_owner(&owner),
      m_type(definition.type),
      m_interface(std::move(definition.interfaceName), std::move(definition.members),
                  std::move(definition.helpFile)),
      m_factory(definition.factory) {}

ObjectRef ClassInfo::Create() const {
    // A class registered with no factory cannot be created by name.
    if (m_factory == nullptr) RaiseCannotCreate(m_owner->Name(), m_name);
    ObjectRef instance;
    try {
        instance = m_factory();
    } catch (...) {
        detail::RethrowAsError();
    }
    // Storing the class in the new instance means ClassOf never has to find it by type.
    ObjectAccess::SetClass(*instance, this);
    return instance;
}

void Server::Register(detail::ClassDefinition definition) {
    // The ClassInfo is built before the lock is taken, and both duplicate checks run before
    // anything changes, so a rejected class leaves the registry as it was: the name must be new
    // within this server and the C++ type new across all servers.
    CheckName("Class", definition.name);
    const std::type_index type = definition.type;
    std::unique_ptr<ClassInfo> cls(new ClassInfo(std::move(definition), *this));

    std::unique_lock lock(RegistryMutex());
    if (m_classes.find(cls->Name()) != m_classes.end())
        throw Error(errnum::InvalidProcedureCall,
                    "Server '" + m_name + "' already has a class '" + cls->Name() + "'");
    auto& byType = ClassesByType();
    if (byType.find(type) != byType.end())
        throw Error(errnum::InvalidProcedureCall, "The C++ type of class '" + cls->Name() +
                                                      "' is already registered as '" +
                                                      byType.at(type)->Name() + "'");
    const ClassInfo* raw = cls.get();
    // The journal records the class before it is inserted; a rollback skips any entry it cannot
    // find, so a failure between the two leaves nothing stray.
    if (t_journal != nullptr) RegistrationJournal::RecordClass(*this, *raw);
    byType.emplace(type, raw);
    m_order.push_back(raw);
    m_classes.emplace(raw->Name(), std::move(cls));
}

const ClassInfo* Server::FindClass(std::string_view className) const {
    std::shared_lock lock(RegistryMutex());
    const auto it = m_classes.find(className);
    return it == m_classes.end() ? nullptr : it->second.get();
}

ObjectRef Server::Create(std::string_view className) const {
    const ClassInfo* cls = FindClass(className);
    if (cls == nullptr) RaiseCannotCreate(m_name, className);
    return cls->Create();
}

std::vector<const ClassInfo*> Server::Classes() const {
    std::shared_lock lock(RegistryMutex());
    // Returns a copy of the registration-ordered list, taken under the shared lock.
    return m_order;
}

Server& ServerRegistry::Add(std::string_view name) {
    // Returns the existing server of this name or adds one; only a new server is recorded and
    // marked pending.
    CheckName("Server", name);
    std::unique_lock lock(RegistryMutex());
    auto it = m_servers.find(name);
    if (it == m_servers.end()) {
        std::unique_ptr<Server> server(new Server(std::string(name)));
        if (t_journal != nullptr) RegistrationJournal::RecordServer(*server);
        it = m_servers.emplace(std::string(name), std::move(server)).first;
    }
    return *it->second;
}

Server* ServerRegistry::Find(std::string_view name) const {
    std::shared_lock lock(RegistryMutex());
    const auto it = m_servers.find(name);
    if (it == m_servers.end()) return nullptr;
    // A server whose library is still registering is seen by the loading thread only; others
    // wait for the load to end (FindOrLoadServer) and then find it whole.
    if (it->second->m_pending && t_journal == nullptr) return nullptr;
    return it->second.get();
}

ServerRegistry& Servers() {
    static ServerRegistry registry;
    return registry;
}

ObjectRef CreateObject(std::string_view progId) {
    const std::size_t dot = progId.find('.');
    // Split at the first full stop, so 'Lib.Thing' asks server Lib for class Thing; with no full
    // stop, the error names the whole id as the server.
    if (dot == std::string_view::npos) RaiseCannotCreate(progId, {});
    return CreateObject(progId.substr(0, dot), progId.substr(dot + 1));
}

namespace {

// The class this thread created last, by the exact names it was asked for. A walk creates the
// same few classes over and over; servers and classes are never removed, so a hit stays right
// and skips both locked lookups. Only what was found is remembered.
struct LastCreated {
    std::string serverName;
    std::string className;
    const ClassInfo* cls = nullptr;
    std::uint64_t generation = 0;
};
thread_local LastCreated t_lastCreated;

}  // namespace

ObjectRef CreateObject(std::string_view serverName, std::string_view className) {
    LastCreated& last = t_lastCreated;
    // The generation is read before the lookups, so a rollback during them leaves the cache
    // stamped with the older generation and it misses next time.
    const std::uint64_t generation = RegistryGeneration();
    if (last.cls != nullptr && last.generation == generation &&
        IsSameShortText(last.className, className) && IsSameShortText(last.serverName, serverName))
        return last.cls->Create();
    ServerRegistry& registry = Servers();
    const Server* server = registry.Find(serverName);
    // Not found, or still pending for another thread: the server's library is searched for, and
    // this waits for any load in progress.
    if (server == nullptr) server = &FindOrLoadServer(registry, serverName, className);
    const ClassInfo* cls = server->FindClass(className);
    if (cls == nullptr) RaiseCannotCreate(server->Name(), className);
    // cls is cleared first, so if an assign throws, no entry is left pairing this class with the
    // wrong names.
    last.cls = nullptr;
    last.serverName.assign(serverName);
    last.className.assign(className);
    last.cls = cls;
    last.generation = generation;
    return cls->Create();
}

std::string TypeName(const Variant& value) {
    if (const ObjectRef* ref = value.GetIf<ObjectRef>())
        return *ref ? (*ref)->ClassName() : std::string("Nothing");
    return std::string(VarTypeName(value.Type()));
}

}  // namespace replicor
