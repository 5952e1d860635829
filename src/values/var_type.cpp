/*
 * Produces display names for VarType codes. Scalar types get their plain name. Codes carrying the
 * Array flag get the element name followed by "()". Codes that are not recognized give "Unknown"
 * or "Unknown()".
 */
#include "replicor/var_type.hpp"

namespace replicor {

namespace {
// Returns an empty view for any type not listed, which the caller replaces with "Unknown".
std::string_view ScalarName(VarType type) noexcept {
    switch (type) {
        case vt::Empty:
            return "Empty";
        case vt::Null:
            return "Null";
        case vt::Integer:
            return "Integer";
        case vt::Long:
            return "Long";
        case vt::Single:
            return "Single";
        case vt::Double:
            return "Double";
        case vt::Currency:
            return "Currency";
        case vt::Date:
            return "Date";
        case vt::String:
            return "String";
        case vt::Object:
            return "Object";
        case vt::Error:
            return "Error";
        case vt::Boolean:
            return "Boolean";
        case vt::Variant:
            return "Variant";
        case vt::Decimal:
            return "Decimal";
        case vt::Byte:
            return "Byte";
        default:
            return {};
    }
}
}  // namespace

std::string_view VarTypeName(VarType type) noexcept {
    // Without the Array flag, the code names a scalar type.
    if ((type & vt::Array) == 0) {
        std::string_view name = ScalarName(type);
        return name.empty() ? std::string_view("Unknown") : name;
    }
    // The array names are literals so that the result can stay a view.
    switch (type & vt::TypeMask) {
        case vt::Integer:
            return "Integer()";
        case vt::Long:
            return "Long()";
        case vt::Single:
            return "Single()";
        case vt::Double:
            return "Double()";
        case vt::Currency:
            return "Currency()";
        case vt::Date:
            return "Date()";
        case vt::String:
            return "String()";
        case vt::Object:
            return "Object()";
        case vt::Error:
            return "Error()";
        case vt::Boolean:
            return "Boolean()";
        case vt::Variant:
            return "Variant()";
        case vt::Decimal:
            return "Decimal()";
        case vt::Byte:
            return "Byte()";
        default:
            return "Unknown()";
    }
}

}  // namespace replicor
