/*
 * Converts Variants between the platform's types. ChangeType dispatches on the target type, and
 * To<T> dispatches at compile time. Each target has a converter that switches on the source's
 * type. A source that cannot be read raises TypeMismatch, one past the target's range raises
 * Overflow, and Null raises InvalidUseOfNull. Text is parsed by values::ParseNumber and then
 * rounded or converted for the target. Fractions become whole numbers by rounding half to even.
 */
#include "replicor/change_type.hpp"

#include <cfloat>    // FLT_MAX
#include <cmath>     // std::nearbyint
#include <cstdio>    // std::snprintf
#include <cstdlib>   // std::strtod
#include <optional>  // date parsing results

#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"
#include "values/date_text.hpp"
#include "values/decimal_math.hpp"
#include "values/number_text.hpp"

namespace replicor {

namespace {

using values::ParsedNumber;
using values::ParseStatus;
using values::U128;

[[noreturn]] void Mismatch() {
    RaiseError(errnum::TypeMismatch);
}
[[noreturn]] void Overflow() {
    RaiseError(errnum::Overflow);
}

// Null refuses every target but Null and Variant, which never reach the converters.
[[noreturn]] void Refuse(const Variant& value) {
    RaiseError(value.IsNull() ? errnum::InvalidUseOfNull : errnum::TypeMismatch);
}

// Any status other than Mismatch or Overflow counts as success and returns.
void Check(ParseStatus status) {
    if (status == ParseStatus::Mismatch) Mismatch();
    if (status == ParseStatus::Overflow) Overflow();
}

ParsedNumber ParseOrRaise(const std::string& text) {
    ParsedNumber number;
    Check(values::ParseNumber(text, number));
    return number;
}

// True as a number is -1, with all bits set.
constexpr std::int64_t kBoolTrue = -1;

// A magnitude and sign as int64; false when outside the int64 range.
bool SignedFromMagnitude(U128 magnitude, bool negative, std::int64_t& out) {
    // The negative side holds one more value: a magnitude of 2^63 becomes INT64_MIN. ~m + 1 is
    // two's-complement negation, so 5 gives -5.
    if (negative) {
        if (magnitude > static_cast<U128>(INT64_MAX) + 1) return false;
        out = static_cast<std::int64_t>(~static_cast<std::uint64_t>(magnitude) + 1);
    } else {
        if (magnitude > static_cast<U128>(INT64_MAX)) return false;
        out = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

// Banker's rounding to a whole number; false past the int64 range (NaN included).
bool RoundDouble(double value, std::int64_t& out) {
    // In the default rounding mode, nearbyint rounds halves to even: 2.5 gives 2, 3.5 gives 4 and
    // -0.5 gives -0.
    const double rounded = std::nearbyint(value);
    // The negated test also rejects NaN. The upper bound is exclusive because 2^63 itself does not
    // fit in int64.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return false;
    out = static_cast<std::int64_t>(rounded);
    return true;
}

// Takes a Currency's scaled value to whole units with half-even rounding of the four decimal
// places: 25000 (2.5) gives 2, 35000 gives 4 and -15000 gives -2. The result always fits back in
// int64, so the status of SignedFromMagnitude is ignored.
std::int64_t RoundCurrency(std::int64_t scaled) {
    const bool negative = scaled < 0;
    const U128 magnitude =
        negative ? ~static_cast<std::uint64_t>(scaled) + 1 : static_cast<std::uint64_t>(scaled);
    std::int64_t out = 0;
    SignedFromMagnitude(values::DivRoundHalfEven(magnitude, 4), negative, out);
    return out;
}

// ---- whole numbers -------------------------------------------------------------------------

// The value rounded to a whole number within [low, high]; `bits` is the width that &H and &O
// text fills (so "&HFFFF" is -1 as an Integer and 65535 as a Long).
std::int64_t ToWhole(const Variant& value, std::int64_t low, std::int64_t high, int bits) {
    // Every case either leaves ok set, clears it, or raises. The range check at the end then
    // applies to all sources alike.
    std::int64_t result = 0;
    bool ok = true;
    switch (value.Type()) {
        case vt::Empty:
            break;
        case vt::Integer:
            result = *value.GetIf<std::int16_t>();
            break;
        case vt::Long:
            result = *value.GetIf<std::int32_t>();
            break;
        case vt::Byte:
            result = *value.GetIf<std::uint8_t>();
            break;
        // A Byte takes True as its 8 bits, 255.
        case vt::Boolean:
            // For Byte (low 0) this gives high, so True becomes 255; for Integer and Long it gives
            // -1.
            result = *value.GetIf<bool>() ? (low == 0 ? high : kBoolTrue) : 0;
            break;
        case vt::Single:
            ok = RoundDouble(static_cast<double>(*value.GetIf<float>()), result);
            break;
        case vt::Double:
            ok = RoundDouble(*value.GetIf<double>(), result);
            break;
        case vt::Date:
            ok = RoundDouble(value.GetIf<Date>()->serial, result);
            break;
        // A Currency's rounded whole value always fits in int64, so this case has no failure path.
        case vt::Currency:
            result = RoundCurrency(value.GetIf<Currency>()->scaled);
            break;
        case vt::Decimal: {
            const Decimal& d = *value.GetIf<Decimal>();
            // The Decimal magnitude is rounded at its own scale to a whole number, then given its
            // sign.
            ok = SignedFromMagnitude(values::DivRoundHalfEven(values::Magnitude(d), d.scale),
                                     d.negative, result);
            break;
        }
        case vt::String: {
            const ParsedNumber number = ParseOrRaise(*value.GetIf<std::string>());
            // A nonzero radix marks &H or &O text, and number.bits holds the raw bits. As an
            // Integer, "&HFFFF" fits the 16-bit mask and has bit 15 set, so it gives 65535 - 65536
            // = -1. As a Long, bit 31 is clear, so it stays 65535. "&H10000" as an Integer exceeds
            // the mask and raises Overflow. For Byte, low is 0 and no sign folding happens.
            if (number.radix) {
                const std::uint64_t mask = bits >= 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
                if (number.bits > mask) Overflow();
                if (low < 0 && bits < 64 && (number.bits >> (bits - 1)) != 0)
                    result = static_cast<std::int64_t>(number.bits) - (std::int64_t{1} << bits);
                else
                    result = static_cast<std::int64_t>(number.bits);
                break;
            }
            // Decimal text is rounded to zero places, and RoundScaled's status may raise.
            U128 magnitude = 0;
            Check(values::RoundScaled(number, 0, magnitude));
            ok = SignedFromMagnitude(magnitude, number.negative, result);
            break;
        }
        default:
            Refuse(value);
    }
    // For example, Double 40000.0 to Integer rounds fine but exceeds 32767, so it raises Overflow.
    if (!ok || result < low || result > high) Overflow();
    return result;
}

// ---- floating point ------------------------------------------------------------------------

double DecimalToDouble(const Decimal& d) {
    // The Decimal becomes its decimal text, which strtod then reads.
    const std::string text = values::FormatDecimal(d);
    return std::strtod(text.c_str(), nullptr);
}

double ToDoubleValue(const Variant& value) {
    switch (value.Type()) {
        case vt::Empty:
            return 0.0;
        case vt::Integer:
            return *value.GetIf<std::int16_t>();
        case vt::Long:
            return *value.GetIf<std::int32_t>();
        case vt::Byte:
            return *value.GetIf<std::uint8_t>();
        case vt::Boolean:
            return *value.GetIf<bool>() ? -1.0 : 0.0;
        case vt::Single:
            return *value.GetIf<float>();
        case vt::Double:
            return *value.GetIf<double>();
        case vt::Date:
            return value.GetIf<Date>()->serial;
        case vt::Currency:
            // A Currency is its scaled value divided by Currency::Scale.
            return static_cast<double>(value.GetIf<Currency>()->scaled) / Currency::Scale;
        case vt::Decimal:
            return DecimalToDouble(*value.GetIf<Decimal>());
        case vt::String: {
            double out = 0;
            Check(values::ToDouble(ParseOrRaise(*value.GetIf<std::string>()), out));
            return out;
        }
        default:
            Refuse(value);
    }
}

// Integer and Long skip the range check: no int32 magnitude can exceed FLT_MAX, though a large
// Long may round, as 16777217 becomes 16777216. Every other source goes through double and is
// checked against ±FLT_MAX, so a Double infinity raises Overflow.
float ToSingleValue(const Variant& value) {
    switch (value.Type()) {
        case vt::Integer:
            return *value.GetIf<std::int16_t>();
        case vt::Long:
            return static_cast<float>(*value.GetIf<std::int32_t>());
        default:
            break;
    }
    const double d = ToDoubleValue(value);
    if (d > FLT_MAX || d < -FLT_MAX) Overflow();
    return static_cast<float>(d);
}

// ---- Currency ------------------------------------------------------------------------------

std::int64_t CurrencyFromDouble(double d) {
    std::int64_t scaled = 0;
    // For example, 1.23456 scales to 12345.6 and rounds to 12346. Results beyond int64 raise
    // Overflow.
    if (!RoundDouble(d * static_cast<double>(Currency::Scale), scaled)) Overflow();
    return scaled;
}

Currency ToCurrencyValue(const Variant& value) {
    switch (value.Type()) {
        case vt::Empty:
            return Currency{};
        case vt::Integer:
            return Currency::FromUnits(*value.GetIf<std::int16_t>());
        case vt::Long:
            return Currency::FromUnits(*value.GetIf<std::int32_t>());
        case vt::Byte:
            return Currency::FromUnits(*value.GetIf<std::uint8_t>());
        case vt::Boolean:
            return Currency::FromUnits(*value.GetIf<bool>() ? kBoolTrue : 0);
        case vt::Single:
            return Currency{CurrencyFromDouble(*value.GetIf<float>())};
        case vt::Double:
            return Currency{CurrencyFromDouble(*value.GetIf<double>())};
        case vt::Date:
            return Currency{CurrencyFromDouble(value.GetIf<Date>()->serial)};
        case vt::Decimal: {
            const Decimal& d = *value.GetIf<Decimal>();
            // At scale 4 or more, the extra places are rounded off half to even: 1.23456 (123456
            // at scale 5) gives 12346. Below scale 4 the magnitude is multiplied up: 1.50 (150 at
            // scale 2) gives 15000.
            const U128 magnitude = d.scale >= 4
                                       ? values::DivRoundHalfEven(values::Magnitude(d), d.scale - 4)
                                       : values::Magnitude(d) * values::Pow10(4 - d.scale);
            std::int64_t scaled = 0;
            if (!SignedFromMagnitude(magnitude, d.negative, scaled)) Overflow();
            return Currency{scaled};
        }
        case vt::String: {
            const ParsedNumber number = ParseOrRaise(*value.GetIf<std::string>());
            U128 magnitude = 0;
            // Text is rounded straight to four decimal places, the scale Currency holds.
            Check(values::RoundScaled(number, 4, magnitude));
            std::int64_t scaled = 0;
            if (!SignedFromMagnitude(magnitude, number.negative, scaled)) Overflow();
            return Currency{scaled};
        }
        default:
            Refuse(value);
    }
}

// ---- Decimal -------------------------------------------------------------------------------

Decimal DecimalFromInteger(std::int64_t v) {
    const bool negative = v < 0;
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
    return values::MakeDecimal(magnitude, 0, negative);
}

// The platform takes a binary floating value to Decimal through its significant digits (15 for
// Double, 7 for Single), so 0.1 becomes exactly 0.1.
Decimal DecimalFromFloating(double d, int significantDigits) {
    // NaN and infinities fail this negated test too. Values that pass can still overflow in
    // ToDecimal, whose status Check raises.
    if (!(d > -1e30 && d < 1e30)) Overflow();
    char buffer[48];
    // A precision of significantDigits - 1 after the point gives that many significant digits: 0.1
    // with 15 prints as 1.00000000000000E-01, well inside the 48-byte buffer.
    std::snprintf(buffer, sizeof buffer, "%.*E", significantDigits - 1, d);
    ParsedNumber number;
    Decimal out;
    Check(values::ParseNumber(buffer, number));
    Check(values::ToDecimal(number, out));
    return out;
}

Decimal ToDecimalValue(const Variant& value) {
    switch (value.Type()) {
        case vt::Empty:
            return Decimal{};
        case vt::Integer:
            return DecimalFromInteger(*value.GetIf<std::int16_t>());
        case vt::Long:
            return DecimalFromInteger(*value.GetIf<std::int32_t>());
        case vt::Byte:
            return DecimalFromInteger(*value.GetIf<std::uint8_t>());
        case vt::Boolean:
            return DecimalFromInteger(*value.GetIf<bool>() ? kBoolTrue : 0);
        case vt::Single:
            return DecimalFromFloating(*value.GetIf<float>(), 7);
        case vt::Double:
            return DecimalFromFloating(*value.GetIf<double>(), 15);
        case vt::Date:
            return DecimalFromFloating(value.GetIf<Date>()->serial, 15);
        case vt::Currency: {
            const std::int64_t scaled = value.GetIf<Currency>()->scaled;
            const bool negative = scaled < 0;
            // The scaled value is already the Decimal's digits at scale 4. Unsigned negation also
            // covers INT64_MIN.
            const std::uint64_t magnitude = negative ? ~static_cast<std::uint64_t>(scaled) + 1
                                                     : static_cast<std::uint64_t>(scaled);
            return values::MakeDecimal(magnitude, 4, negative);
        }
        case vt::String: {
            Decimal out;
            Check(values::ToDecimal(ParseOrRaise(*value.GetIf<std::string>()), out));
            return out;
        }
        default:
            Refuse(value);
    }
}

// ---- Date ----------------------------------------------------------------------------------

Date DateFromNumber(double serial) {
    // IsDateInRange decides which serials are accepted; the rest raise Overflow.
    if (!values::IsDateInRange(serial)) Overflow();
    return Date{serial};
}

Date ToDateValue(const Variant& value) {
    switch (value.Type()) {
        case vt::Empty:
            return Date{};
        case vt::String: {
            // Text that ParseDate cannot read raises TypeMismatch.
            const std::optional<double> serial = values::ParseDate(*value.GetIf<std::string>());
            if (!serial) Mismatch();
            return Date{*serial};
        }
        case vt::Integer:
        case vt::Long:
        case vt::Byte:
        case vt::Boolean:
        case vt::Single:
        case vt::Double:
        case vt::Currency:
        case vt::Decimal:
            return DateFromNumber(ToDoubleValue(value));
        default:
            Refuse(value);
    }
}

// ---- Boolean -------------------------------------------------------------------------------

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
    // Only ASCII letters in text are folded, so `lower` must already be lowercase.
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool ToBoolValue(const Variant& value) {
    switch (value.Type()) {
        case vt::Empty:
            return false;
        case vt::Boolean:
            return *value.GetIf<bool>();
        case vt::Integer:
            return *value.GetIf<std::int16_t>() != 0;
        case vt::Long:
            return *value.GetIf<std::int32_t>() != 0;
        case vt::Byte:
            return *value.GetIf<std::uint8_t>() != 0;
        case vt::Single:
            return *value.GetIf<float>() != 0;
        case vt::Double:
            return *value.GetIf<double>() != 0;
        case vt::Date:
            return value.GetIf<Date>()->serial != 0;
        case vt::Currency:
            return value.GetIf<Currency>()->scaled != 0;
        case vt::Decimal:
            return values::Magnitude(*value.GetIf<Decimal>()) != 0;
        case vt::String: {
            const std::string& text = *value.GetIf<std::string>();
            // The words in any case, the date-literal forms only as the platform writes them.
            if (EqualsIgnoringCase(text, "true") || text == "#TRUE#") return true;
            if (EqualsIgnoringCase(text, "false") || text == "#FALSE#") return false;
            double number = 0;
            Check(values::ToDouble(ParseOrRaise(text), number));
            return number != 0;
        }
        default:
            Refuse(value);
    }
}

// ---- String --------------------------------------------------------------------------------

std::string ToStringValue(const Variant& value) {
    switch (value.Type()) {
        case vt::Empty:
            return {};
        case vt::String:
            return *value.GetIf<std::string>();
        case vt::Integer:
            return std::to_string(*value.GetIf<std::int16_t>());
        case vt::Long:
            return std::to_string(*value.GetIf<std::int32_t>());
        case vt::Byte:
            return std::to_string(*value.GetIf<std::uint8_t>());
        case vt::Boolean:
            return *value.GetIf<bool>() ? "True" : "False";
        case vt::Single:
            return values::FormatSingle(*value.GetIf<float>());
        case vt::Double:
            return values::FormatDouble(*value.GetIf<double>());
        case vt::Currency:
            return values::FormatCurrency(value.GetIf<Currency>()->scaled);
        case vt::Decimal:
            return values::FormatDecimal(*value.GetIf<Decimal>());
        case vt::Date: {
            std::optional<std::string> text = values::FormatDate(value.GetIf<Date>()->serial);
            // When FormatDate gives no text, Overflow is raised.
            if (!text) Overflow();
            return std::move(*text);
        }
        // Array and Byte are combined into one type code. Each byte is copied as one char, with no
        // decoding, and an unallocated array gives an empty string.
        case vt::Array | vt::Byte: {
            // A byte array becomes the string of its bytes, as the platform's String = Byte().
            const SafeArray& array = value.Array();
            if (array.Dimensions() > 1) Mismatch();
            if (!array.IsAllocated()) return {};
            const auto bytes = array.Elements<std::uint8_t>();
            return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        default:
            Refuse(value);
    }
}

// ---- arrays --------------------------------------------------------------------------------

Variant ToArray(const Variant& value, VarType type) {
    // String to Byte array is the only array conversion: each char becomes one byte. Every other
    // array target is refused.
    if (type == (vt::Array | vt::Byte) && value.Holds<std::string>()) {
        const std::string& text = *value.GetIf<std::string>();
        return Variant(SafeArray::FromVector(std::vector<std::uint8_t>(text.begin(), text.end())));
    }
    Refuse(value);
}

}  // namespace

Variant ChangeType(const Variant& value, VarType type) {
    const VarType from = value.Type();
    // A matching type or the Variant target returns a copy as is, so a String to String conversion
    // is never re-parsed.
    if (type == from || type == vt::Variant) return value;
    switch (type) {
        case vt::Empty:
            // Null converts to nothing but Null.
            if (from == vt::Null) RaiseError(errnum::InvalidUseOfNull);
            return Variant();
        // Any source, Null included, gives Null.
        case vt::Null:
            return Variant(Null);
        case vt::Integer:
            // ToWhole has already checked the target's range, so these narrowing casts are exact.
            return Variant(static_cast<std::int16_t>(ToWhole(value, INT16_MIN, INT16_MAX, 16)));
        case vt::Long:
            return Variant(static_cast<std::int32_t>(ToWhole(value, INT32_MIN, INT32_MAX, 32)));
        case vt::Byte:
            return Variant(static_cast<std::uint8_t>(ToWhole(value, 0, UINT8_MAX, 8)));
        case vt::Single:
            return Variant(ToSingleValue(value));
        case vt::Double:
            return Variant(ToDoubleValue(value));
        case vt::Currency:
            return Variant(ToCurrencyValue(value));
        case vt::Decimal:
            return Variant(ToDecimalValue(value));
        case vt::Date:
            return Variant(ToDateValue(value));
        case vt::Boolean:
            return Variant(ToBoolValue(value));
        case vt::String:
            return Variant(ToStringValue(value));
        default:
            // Any code with the array bit goes to ToArray; everything else left is refused.
            if ((type & vt::Array) != 0) return ToArray(value, type);
            Refuse(value);  // Object, Error and codes outside the set
    }
}

Variant ChangeType(Variant&& value, VarType type) {
    // When no conversion is needed the value is moved out; otherwise the const overload does the
    // work.
    if (type == vt::Variant || value.Type() == type) return std::move(value);
    return ChangeType(static_cast<const Variant&>(value), type);
}

template <class T>
T To(const Variant& value) {
    // An exact match returns the held value directly. Only then does the compile-time dispatch
    // pick a converter.
    if (const T* exact = value.GetIf<T>()) return *exact;
    if constexpr (std::is_same_v<T, std::int16_t>) {
        return static_cast<std::int16_t>(ToWhole(value, INT16_MIN, INT16_MAX, 16));
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return static_cast<std::int32_t>(ToWhole(value, INT32_MIN, INT32_MAX, 32));
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return static_cast<std::uint8_t>(ToWhole(value, 0, UINT8_MAX, 8));
    } else if constexpr (std::is_same_v<T, float>) {
        return ToSingleValue(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return ToDoubleValue(value);
    } else if constexpr (std::is_same_v<T, Currency>) {
        return ToCurrencyValue(value);
    } else if constexpr (std::is_same_v<T, Decimal>) {
        return ToDecimalValue(value);
    } else if constexpr (std::is_same_v<T, Date>) {
        return ToDateValue(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return ToBoolValue(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return ToStringValue(value);
    } else {
        // ErrorValue and ObjectRef convert from nothing but themselves.
        Refuse(value);
    }
}

// These twelve types are the only instantiations other translation units can link to. ErrorValue
// and ObjectRef succeed only on an exact match.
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
