#pragma once
// Object: the dispatch base class of every host class the control works on.

#include <atomic>       // the class cache
#include <span>         // arguments
#include <string>       // class names
#include <string_view>  // member names

#include "replicor/export.hpp"
#include "replicor/type_info.hpp"
#include "replicor/variant.hpp"

namespace replicor {

class ClassInfo;

/// The base of every class the control can reach. A host class derives from it and is described
/// once with a ClassBuilder (see server.hpp); from then on every instance, whether made by
/// CreateObject or by the host itself (std::make_shared, a member, a local), reports its class
/// name and members and takes late-bound calls.
class REPLICOR_API Object {
  public:
    Object() noexcept = default;
    /// A copy finds its own class: the source's cache may belong to a more derived type.
    Object(const Object&) noexcept {}
    Object& operator=(const Object&) noexcept { return *this; }
    virtual ~Object() = default;

    /// The class name that TypeName reports; by default the registered class's reported name
    /// (its registered name unless the builder said otherwise). Error 429 for an instance of a
    /// class that was never registered.
    virtual std::string ClassName() const;

    /// The description of the default interface; by default the registered class's, and no
    /// members at all for a class that was never registered.
    virtual const TypeInfo& GetTypeInfo() const;

    /// Late-bound call by name (letter case ignored). Errors: 438 unknown member, 450 wrong
    /// number of arguments, 13 a value that cannot be converted, 91 a Nothing where an object is
    /// needed, or whatever the accessor raises.
    Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args = {});

    /// Late-bound call of a member already looked up in GetTypeInfo(): the fast path.
    virtual Variant InvokeMember(const MemberInfo& member, std::span<Variant> args);
    /// Runs the get `getter` (an entry of GetTypeInfo()) without arguments and tells whether
    /// its value is an object reference, Nothing included. Raises as InvokeMember does; the
    /// value itself is not kept, so a getter that can answer without boxing it does.
    bool GetsObject(const MemberInfo& getter);

  private:
    /// The registered class, found on first use from the dynamic type (or set by CreateObject).
    mutable std::atomic<const ClassInfo*> m_class{nullptr};
    friend struct ObjectAccess;
};

}  // namespace replicor
