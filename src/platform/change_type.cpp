/*
 * Converts a Variant to a requested VarType and reads typed values out of it. ChangeType returns
 * the value as it is when the target is vt::Variant or already the value's type, and makes a fresh
 * Empty or Null for those two targets. Every other target raises TypeMismatch. To<T> reads a held
 * T directly and otherwise goes through ChangeType and Get<T>.
 */
#include "replicor/change_type.hpp"

#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"

namespace replicor {

Variant ChangeType(const Variant& value, VarType type) {
    if (type == vt::Variant || value.Type() == type) return value;
    if (type == vt::Empty) return Variant();
    if (type == vt::Null) return Variant(Null);
    RaiseError(errnum::TypeMismatch);
}

Variant ChangeType(Variant&& value, VarType type) {
    // Moves the value out on a match instead of copying it; every other case goes to the copying
    // overload.
    if (type == vt::Variant || value.Type() == type) return std::move(value);
    return ChangeType(static_cast<const Variant&>(value), type);
}

namespace {
template <class T>
constexpr VarType TargetOf() {
    // bool maps to vt::Boolean; every other T takes its VarType from ArrayElement<T>.
    if constexpr (std::is_same_v<T, bool>)
        return vt::Boolean;
    else
        return ArrayElement<T>::type;
}
}  // namespace

template <class T>
T To(const Variant& value) {
    // An exact hold skips ChangeType, so a T is returned even where ChangeType could not produce
    // it.
    if (const T* exact = value.GetIf<T>()) return *exact;
    return ChangeType(value, TargetOf<T>()).template Get<T>();
}

template std::int16_t To<std::int16_t>(const Variant&);
template std::int32_t To<std::int32_t>(const Variant&);
template float To<float>(const Variant&);
template double To<double>(const Variant&);
template Currency To<Currency>(const Variant&);
template Date To<Date>(const Variant&);
template std::string To<std::string>(const Variant&);
template bool To<bool>(const Variant&);
template Decimal To<Decimal>(const Variant&);
template std::uint8_t To<std::uint8_t>(const Variant&);
template ErrorValue To<ErrorValue>(const Variant&);
template ObjectRef To<ObjectRef>(const Variant&);

}  // namespace replicor
