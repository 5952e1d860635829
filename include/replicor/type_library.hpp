#pragma once
// The control's type library: the default interface _Replicor, the event interface __Replicor
// and the enumeration ProblemsNotificationConstants, as a host or a tool reads them.

#include <cstdint>      // dispatch ids, values
#include <span>         // parameter and constant lists
#include <string_view>  // names

#include "replicor/export.hpp"
#include "replicor/type_info.hpp"
#include "replicor/var_type.hpp"

namespace replicor {

/// The help file every help context of the library refers to.
inline constexpr std::string_view ReplicorHelpFile = "replicor.hlp";

/// One argument of a member: its name, declared type (`vt::Array | vt::Byte` for Byte()) and
/// whether it is passed by reference.
struct ParameterInfo {
    std::string_view name;
    VarType type = vt::Empty;
    bool byRef = false;
};

/// One constant of an enumeration.
struct EnumConstant {
    std::string_view name;
    std::int32_t value = 0;
};

/// An enumeration of the library, with the help file its constants are documented in.
struct EnumInfo {
    std::string_view name;
    std::span<const EnumConstant> constants;
    std::string_view helpFile;
};

/// _Replicor: the control's members in the interface's order, a property's get and let being
/// separate entries. The same TypeInfo that Replicor::GetTypeInfo() reports.
REPLICOR_API const TypeInfo& ReplicorInterface();

/// __Replicor: the one event RecursionCheck (dispatch id 1, help context 1130). A host receives
/// it through Replicor::OnRecursionCheck, so its entry has no invoker.
REPLICOR_API const TypeInfo& ReplicorEventInterface();

/// The arguments of an entry of _Replicor or __Replicor, in order (a let's assigned value is
/// not listed); empty for an entry without arguments.
REPLICOR_API std::span<const ParameterInfo> MemberParameters(const MemberInfo& member) noexcept;

/// ProblemsNotificationConstants: SourceObjectOnly 0, OnSubobjectProblem 1.
REPLICOR_API const EnumInfo& ProblemsNotificationConstantsInfo() noexcept;

}  // namespace replicor
