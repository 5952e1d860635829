#pragma once
// The reflection services: everything the engines do to a host object goes through here.
//
// Contract of the family: the query routines GetInterfaceInfo, GetMembers, GetMemberName,
// GetInvokeKind, GetReturnVarType, InvokeByName and GetPropertyValue raise Error on failure;
// CreateObjectByClassName, CheckClassByName, IsObjectProperty, SetPropertyValue,
// GetDimensionBounds and GetArrayBounds never raise, turning every failure into their status,
// flag or partial result. The one exception is error 28 (out of stack space), which no routine
// swallows so that a runaway walk always ends.

#include <cstdint>      // bounds
#include <span>         // members, arguments
#include <string>       // names
#include <string_view>  // names

#include "replicor/object.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/type_info.hpp"
#include "replicor/variant.hpp"
#include "walk/processing_status.hpp"

namespace replicor::reflect {

/// The description of the object's default interface; Error 91 for Nothing.
const TypeInfo& GetInterfaceInfo(const ObjectRef& object);
// The member queries run once per property of every object a walk meets, so they are inline.

/// The interface's entries, front to back in declaration order.
inline std::span<const MemberInfo> GetMembers(const TypeInfo& info) noexcept {
    return info.Members();
}
inline const std::string& GetMemberName(const MemberInfo& member) noexcept {
    return member.name;
}
inline InvokeKind GetInvokeKind(const MemberInfo& member) noexcept {
    return member.kind;
}
/// The declared VarType of the member's value, with `vt::Array` for arrays.
inline VarType GetReturnVarType(const MemberInfo& member) noexcept {
    return member.type;
}

/// Late-bound call by name; for a let or set, `args` holds the one value. Raises on failure.
Variant InvokeByName(const ObjectRef& object, std::string_view name, InvokeKind kind,
                     std::span<Variant> args = {});
/// The same for an entry already taken from the object's own interface (no name lookup).
Variant InvokeByMember(const ObjectRef& object, const MemberInfo& member,
                       std::span<Variant> args = {});

/// A new, empty instance of `serverName`.`className`. "Nothing" gives Nothing with status 0
/// without creating anything; a class the server lacks, a failed creation or an instance whose
/// TypeName differs from `className` (case-sensitive) gives Nothing with status 601.
/// `why`, when given, receives the detail of the error the creation raised, if it has one (the
/// server loader's reason: no library in the search path, not a loadable library, ...).
void CreateObjectByClassName(std::string_view serverName, std::string_view className,
                             ProcessingStatus& status, ObjectRef& instance,
                             std::string* why = nullptr);
/// A new, empty instance of the class that TypeName gives for `object`, made through
/// `serverName`. Never raises (but error 28): an object whose class name cannot be read counts as
/// one whose class cannot be made (status 601, instance Nothing). `why` as above.
void CreateObjectLike(std::string_view serverName, const ObjectRef& object,
                      ProcessingStatus& status, ObjectRef& instance, std::string* why = nullptr);
/// The status CreateObjectByClassName gives for the name; the instance is released at once.
ProcessingStatus CheckClassByName(std::string_view serverName, std::string_view className,
                                  std::string* why = nullptr);

/// The property's value: a get with no arguments. Raises on failure.
Variant GetPropertyValue(const ObjectRef& object, std::string_view name);
Variant GetPropertyValue(const ObjectRef& object, const MemberInfo& getter);

/// Whether a get of the property succeeds and yields an object reference (Nothing included).
bool IsObjectProperty(const ObjectRef& object, std::string_view name);
bool IsObjectProperty(const ObjectRef& object, const MemberInfo& getter);

/// Assigns the property with kind 4 (let) or 8 (set); any other kind does nothing and reports
/// ok. `ok` is False when the assignment failed.
void SetPropertyValue(const ObjectRef& object, std::string_view name, Variant value,
                      InvokeKind kind, bool& ok);
/// The same through a let or set entry of the object's own interface (its kind is the invoke
/// kind; a get or function entry does nothing and reports ok).
void SetPropertyValue(const ObjectRef& object, const MemberInfo& assigner, Variant value, bool& ok);

/// The bounds of dimension `dimension` (from 1); `ok` False, bounds untouched, when the value
/// is not an array or has no such dimension.
void GetDimensionBounds(const Variant& value, int dimension, std::int32_t& lower,
                        std::int32_t& upper, bool& ok);
/// The bounds matrix: a Long array (1 To 2, 0 To d); column 0 zeros, column k the lower (row 1)
/// and upper (row 2) bound of dimension k; at most 10 dimensions are reported.
SafeArray GetArrayBounds(const Variant& value);

}  // namespace replicor::reflect
