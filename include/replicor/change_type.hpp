#pragma once
// ChangeType: the one conversion between value types, as OLE Automation's VariantChangeTypeEx
// does it under US English (LCID 1033) with VARIANT_ALPHABOOL.

#include "replicor/export.hpp"
#include "replicor/variant.hpp"

namespace replicor {

/// `value` converted to `type`. Scalar targets follow the platform's rules exactly (banker's
/// rounding, range checked after rounding, US number and date text, "True"/"False" and
/// "#TRUE#"/"#FALSE#"). `vt::Null` accepts every value and `vt::Empty` every value but Null:
/// Null converts to nothing but Null (Error 94). `vt::Variant`
/// returns the value unchanged; `vt::Object` accepts only object references. An array target
/// (`vt::Array | element`) accepts an array of that element type, and a String for a Byte
/// array (its bytes); anything else is Error 13. Errors: 6 Overflow, 13 Type mismatch,
/// 94 Invalid use of Null.
REPLICOR_API Variant ChangeType(const Variant& value, VarType type);
REPLICOR_API Variant ChangeType(Variant&& value, VarType type);

/// The value converted to the C++ type T (std::int16_t, std::int32_t, float, double, Currency,
/// Date, std::string, bool, Decimal, std::uint8_t, ErrorValue, ObjectRef).
template <class T>
REPLICOR_API T To(const Variant& value);

}  // namespace replicor
