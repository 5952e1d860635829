#pragma once
// Servers: the registry of named servers, each a set of named classes the control can create.
//
//   auto& geometry = replicor::Servers().Add("Geometry");
//   geometry.AddClass<Point>("Point", [](replicor::ClassBuilder<Point>& c) {
//       c.Property("X", &Point::x).ReadOnly("Area", &Point::Area);
//   });
//   replicor::ObjectRef p = replicor::CreateObject("Geometry.Point");
//
// Server and class names are matched with letter case ignored, as programmatic identifiers
// are; neither may be empty or contain a full stop. Registration may run on several threads at
// once; lookups take a shared lock only, and an object finds its class once and caches it.

#include <functional>   // the describe callback
#include <memory>       // classes and servers are never moved once registered
#include <string>       // names
#include <string_view>  // names
#include <typeindex>    // the class's dynamic type
#include <unordered_map>
#include <utility>  // std::forward
#include <vector>   // classes in registration order

#include "replicor/class_builder.hpp"
#include "replicor/export.hpp"
#include "replicor/object.hpp"
#include "replicor/type_info.hpp"
#include "replicor/variant.hpp"

namespace replicor {

class Server;

/// A registered class: its names, its interface and how to make an instance. Lives as long as
/// the program.
class REPLICOR_API ClassInfo {
  public:
    /// The name it was registered under (the one CreateObject takes).
    const std::string& Name() const noexcept { return m_name; }
    /// The name its instances report through TypeName.
    const std::string& ReportedName() const noexcept { return m_reportedName; }
    /// The server it belongs to.
    const Server& Owner() const noexcept { return *m_owner; }
    /// Its default interface, shared by all its instances.
    const TypeInfo& Interface() const noexcept { return m_interface; }
    /// The C++ type registered.
    std::type_index Type() const noexcept { return m_type; }
    /// False for a class that is not default-constructible: it is described but never created.
    bool CanCreate() const noexcept { return m_factory != nullptr; }
    /// A new instance that already knows its class; Error 429 when the class cannot be created.
    ObjectRef Create() const;

  private:
    friend class Server;
    ClassInfo(detail::ClassDefinition definition, const Server& owner);

    std::string m_name;
    std::string m_reportedName;
    const Server* m_owner;
    std::type_index m_type;
    TypeInfo m_interface;
    ObjectRef (*m_factory)();
};

/// A named set of classes.
class REPLICOR_API Server {
  public:
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// The name that CreateObject and ObjectServerName use.
    const std::string& Name() const noexcept { return m_name; }

    /// Registers class T under `className`, its members described by `describe(ClassBuilder<T>&)`.
    /// Error 5 when the server already has a class of that name, T is already registered, or a
    /// name is invalid.
    template <class T, class Describe>
    Server& AddClass(std::string_view className, Describe&& describe) {
        ClassBuilder<T> builder{std::string(className)};
        std::invoke(std::forward<Describe>(describe), builder);
        Register(std::move(builder).Finish());
        return *this;
    }
    /// Registers class T with no members.
    template <class T>
    Server& AddClass(std::string_view className) {
        return AddClass<T>(className, [](ClassBuilder<T>&) {});
    }

    /// The class registered under this name, or nullptr.
    const ClassInfo* FindClass(std::string_view className) const;
    /// A new instance of the class; Error 429 when there is no such class or it cannot be made.
    ObjectRef Create(std::string_view className) const;
    /// The registered classes, in registration order.
    std::vector<const ClassInfo*> Classes() const;

  private:
    friend class ServerRegistry;
    friend class RegistrationJournal;
    explicit Server(std::string name) : m_name(std::move(name)) {}
    void Register(detail::ClassDefinition definition);

    std::string m_name;
    std::unordered_map<std::string, std::unique_ptr<ClassInfo>, detail::CaseInsensitiveHash,
                       detail::CaseInsensitiveEqual>
        m_classes;
    std::vector<const ClassInfo*> m_order;
    // Added by a server library that is still registering: other threads do not see it yet.
    bool m_pending = false;
};

/// The registry of servers.
class REPLICOR_API ServerRegistry {
  public:
    ServerRegistry() = default;
    ServerRegistry(const ServerRegistry&) = delete;
    ServerRegistry& operator=(const ServerRegistry&) = delete;

    /// The server of this name, added when it is new. Error 5 for an invalid name.
    Server& Add(std::string_view name);
    /// The server of this name, or nullptr. Never loads a library.
    Server* Find(std::string_view name) const;

    /// Loads the server library at `path` (see replicor/server_library.hpp) and runs its
    /// registration. A library already loaded (the same file by any path) is not loaded again.
    /// Error 429 with the file and the reason when the file is missing, is not a server
    /// library, was built for another registration interface, or its registration raised;
    /// the registry is then as it was before the call.
    void Load(std::string_view path);

    /// The directories searched, in order, for the library of a server no one registered,
    /// before those of the environment variable REPLICOR_SERVER_PATH. Empty by default.
    void SetSearchPath(std::vector<std::string> directories);
    std::vector<std::string> SearchPath() const;

    /// The file a server's library is looked for under: "libreplicor-server-" followed by the
    /// server name in lower case, then ".so". Empty for a name that is not 1 to 64 ASCII
    /// letters, digits, '_' or '-' (such a name is never used to build a path).
    static std::string LibraryFileName(std::string_view serverName);

  private:
    friend class RegistrationJournal;

    std::unordered_map<std::string, std::unique_ptr<Server>, detail::CaseInsensitiveHash,
                       detail::CaseInsensitiveEqual>
        m_servers;
    std::vector<std::string> m_searchPath;
};

/// The process's registry.
REPLICOR_API ServerRegistry& Servers();

/// A new instance from a programmatic identifier "Server.Class" (split at the first full
/// stop). A server no one registered is looked for as a server library on the search path and
/// loaded once (ServerRegistry::LibraryFileName). Error 429 "ActiveX component can't create
/// object" when the server or the class is unknown or cannot be made.
REPLICOR_API ObjectRef CreateObject(std::string_view progId);
/// A new instance of `className`, looked up in `serverName` and nowhere else; Error 429 as above.
REPLICOR_API ObjectRef CreateObject(std::string_view serverName, std::string_view className);

/// The host language's TypeName: an object's class name (Error 429 for an instance of an
/// unregistered class), "Nothing" for an empty reference, the type's name for other values
/// ("Long", "String()", "Empty", ...).
REPLICOR_API std::string TypeName(const Variant& value);

}  // namespace replicor
