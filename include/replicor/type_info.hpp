#pragma once
// TypeInfo: the description of an object's default interface, member by member.

#include <array>       // per-kind index
#include <cstddef>     // std::size_t
#include <cstdint>     // dispatch ids, help contexts
#include <functional>  // the member's invoker
#include <span>        // members, arguments
#include <string>      // names and help strings
#include <string_view>
#include <unordered_map>  // name lookup
#include <vector>         // members in declaration order

#include "replicor/export.hpp"
#include "replicor/variant.hpp"

namespace replicor {

class Object;

namespace detail {
/// Hash of names with ASCII letter case ignored, usable with string_view keys.
struct REPLICOR_API CaseInsensitiveHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept;
};
/// Equality of names with ASCII letter case ignored.
struct REPLICOR_API CaseInsensitiveEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};
}  // namespace detail

/// How a member is invoked: call a method, read a property, assign a value, assign an object.
enum class InvokeKind : std::int16_t {
    Function = 1,
    PropertyGet = 2,
    PropertyLet = 4,
    PropertySet = 8,
};

/// The function that carries out one member on one object. For a let or set entry the value to
/// assign is the last argument. It may move from its arguments.
using MemberInvoker = std::function<Variant(Object& self, std::span<Variant> args)>;
/// Runs a get without arguments and tells whether its value is an object reference (Nothing
/// included) without boxing the value.
using MemberProbe = std::function<bool(Object& self)>;

/// One entry of an interface: a method, or one accessor (get, let or set) of a property.
struct MemberInfo {
    /// The name late binding uses (letter case ignored).
    std::string name;
    /// Which accessor this entry is.
    InvokeKind kind = InvokeKind::Function;
    /// The declared type: the result of a get or a function, the assigned value of a let or set.
    /// Array properties carry `vt::Array`; object properties `vt::Object`; Variant `vt::Variant`;
    /// a function without a result `vt::Empty`.
    VarType type = vt::Empty;
    /// Number of arguments, not counting the value that a let or set assigns.
    int argCount = 0;
    /// The dispatch id, shared by the accessors of one property.
    std::int32_t dispId = 0;
    /// Help string and context, as a type library would carry them.
    std::string helpString;
    std::int32_t helpContext = 0;
    /// Carries the call out; empty for an entry that cannot be invoked.
    MemberInvoker invoke;
    /// The cheap form of a get that only asks whether the value is an object; empty where
    /// there is none (the invoker is used then).
    MemberProbe probe;
};

/// The members of one interface in declaration order, a property being one entry per accessor.
class REPLICOR_API TypeInfo {
  public:
    /// An interface with no members.
    TypeInfo() = default;
    /// The interface `name` with its entries in order; the first entry of a name and kind is
    /// the one Find gives.
    TypeInfo(std::string name, std::vector<MemberInfo> members, std::string helpFile = {});

    /// The interface name ("_Point" for class Point).
    const std::string& Name() const noexcept { return m_name; }
    const std::string& HelpFile() const noexcept { return m_helpFile; }
    std::span<const MemberInfo> Members() const noexcept { return m_members; }

    /// The entry with this name (letter case ignored, as late binding does) and kind; nullptr
    /// when there is none.
    const MemberInfo* Find(std::string_view name, InvokeKind kind) const noexcept;
    /// True when some entry has this name, whatever its kind.
    bool HasMember(std::string_view name) const noexcept;

  private:
    std::string m_name;
    std::string m_helpFile;
    std::vector<MemberInfo> m_members;
    /// Name (letter case ignored) -> the entries' positions per kind (Function, Get, Let, Set),
    /// -1 where the name has no entry of that kind.
    std::unordered_map<std::string, std::array<std::int32_t, 4>, detail::CaseInsensitiveHash,
                       detail::CaseInsensitiveEqual>
        m_index;
};

}  // namespace replicor
