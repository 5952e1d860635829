#pragma once
// The closed set of value types a Variant can hold, with the platform's numeric codes.

#include <cstdint>      // std::uint16_t
#include <string_view>  // VarTypeName

#include "replicor/export.hpp"

namespace replicor {

/// A Variant's type code; the array flag combines with an element type.
using VarType = std::uint16_t;

/// The standard codes. The set is closed: a Variant holds exactly these.
namespace vt {
inline constexpr VarType Empty = 0;
inline constexpr VarType Null = 1;
inline constexpr VarType Integer = 2;
inline constexpr VarType Long = 3;
inline constexpr VarType Single = 4;
inline constexpr VarType Double = 5;
inline constexpr VarType Currency = 6;
inline constexpr VarType Date = 7;
inline constexpr VarType String = 8;
inline constexpr VarType Object = 9;
inline constexpr VarType Error = 10;
inline constexpr VarType Boolean = 11;
inline constexpr VarType Variant = 12;
inline constexpr VarType Decimal = 14;
inline constexpr VarType Byte = 17;
inline constexpr VarType Array = 8192;
inline constexpr VarType TypeMask = 0x0FFF;
}  // namespace vt

/// True for the element types a SafeArray can store.
constexpr bool IsArrayElementType(VarType t) noexcept {
    switch (t) {
        case vt::Integer:
        case vt::Long:
        case vt::Single:
        case vt::Double:
        case vt::Currency:
        case vt::Date:
        case vt::String:
        case vt::Object:
        case vt::Error:
        case vt::Boolean:
        case vt::Variant:
        case vt::Decimal:
        case vt::Byte:
            return true;
        default:
            return false;
    }
}

/// True for the scalar types a Variant holds directly (Empty and Null included, Object excluded).
constexpr bool IsScalarType(VarType t) noexcept {
    return t <= vt::Boolean ? (t != vt::Object) : (t == vt::Decimal || t == vt::Byte);
}

/// The host language's name of a type code ("Long", "String()", ...), for messages and tools.
REPLICOR_API std::string_view VarTypeName(VarType type) noexcept;

}  // namespace replicor
