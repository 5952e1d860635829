#pragma once
// The exact text of a value, both ways: the JSON form of docs/json-form.md (numbers, dates,
// currency and decimal amounts, strings and their bytes), which the replicor tool's `dump` and
// `diff` print and Replicor::Compare reports. Every function that writes text has a reader that
// gives back the same bits.
//
// It sits beside the bag because the form follows the bag's own mapping of each VarType (a
// String that is not UTF-8 keeps its bytes, as the bag stores it).

#include <cstdint>      // integers of the value types
#include <optional>     // text that does not read
#include <span>         // bytes shown as hex
#include <string>       // the output buffer
#include <string_view>  // text read back

#include "replicor/currency.hpp"
#include "replicor/decimal.hpp"
#include "replicor/variant.hpp"

namespace replicor::bag {

/// Appends `text` as a JSON string (quoted and escaped); `text` must be valid UTF-8.
void AppendJsonString(std::string& out, std::string_view text);
/// Appends the bytes as lower-case hex.
void AppendHex(std::string& out, std::span<const std::uint8_t> bytes);
/// The bytes of lower-case or upper-case hex text; nullopt for anything else.
std::optional<std::string> ReadHex(std::string_view text);

/// Appends the shortest text that reads back to the same double, always with a "." or an
/// exponent so that it never reads as an integer; false (nothing appended) when not finite.
bool AppendDouble(std::string& out, double value);
/// The same for a Single.
bool AppendSingle(std::string& out, float value);
/// "Infinity", "-Infinity", "NaN" (the default quiet NaN) or "0x" and the bits in hex.
std::string NonFiniteText(double value);
std::string NonFiniteText(float value);
/// Reads the text NonFiniteText writes.
std::optional<double> ReadNonFiniteDouble(std::string_view text);
std::optional<float> ReadNonFiniteSingle(std::string_view text);
/// The Single whose shortest text reads as `value` (a JSON number holding a Single's shortest
/// text, read as a double); otherwise the Single nearest to `value`.
float SingleFromParsedDouble(double value);

/// "1.5", "-0.0001", "0": the amount, exact, without trailing zeros.
std::string CurrencyText(Currency value);
std::optional<Currency> ReadCurrency(std::string_view text);

/// The exact decimal text with exactly `scale` digits after the point ("-0.00" keeps both).
std::string DecimalText(const Decimal& value);
std::optional<Decimal> ReadDecimal(std::string_view text);

/// "YYYY-MM-DDTHH:MM:SS" for an automation date from year 100 to 9999, to the nearest
/// second; nullopt outside that range or when not finite.
std::optional<std::string> DateText(double serial);
/// The automation date of DateText's form; nullopt for any other text.
std::optional<double> ReadDateText(std::string_view text);

/// Appends a plain value in the JSON form: `7`, `2.5`, `"text"`, `{"$Integer":7}`,
/// `{"$Date":"2023-03-15T12:00:00"}`, `{"$StringBytes":"fffe"}` for a String that is not UTF-8,
/// `{"$ByteArray":"0102","lower":1}` for a one-dimensional Byte array. An object or any other
/// array is no plain value: `null`.
void AppendJsonValue(std::string& out, const Variant& value);

}  // namespace replicor::bag
