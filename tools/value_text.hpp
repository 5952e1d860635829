#pragma once
// Exact text for the values of a Stream, both ways: the JSON form's numbers, dates, currency and
// decimal amounts, and the plain text that `inspect` shows. Every function that writes text has
// a reader that gives back the same bits.

#include <cstdint>      // integers of the value types
#include <optional>     // text that does not read
#include <span>         // bytes shown as hex
#include <string>       // the output buffer
#include <string_view>  // text read back

#include "bag/bag_reader.hpp"
#include "replicor/currency.hpp"
#include "replicor/decimal.hpp"

namespace replicor::tool {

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

/// Appends a plain value of `reader`'s document in the JSON form (docs/json-form.md). Byte
/// arrays are written as {"$ByteArray": ...}; the caller handles nested Streams.
void AppendJsonValue(std::string& out, const bag::BagReader& reader, const bag::ValueView& value);
/// Appends a plain value as `inspect` shows it ("7", "\"text\"", "2023-03-15T12:00:00",
/// "Error 5", "True", "Null", "Empty", "0102ff (3 bytes)").
void AppendTextValue(std::string& out, const bag::BagReader& reader, const bag::ValueView& value);

/// Whether the value is a nested Stream written in place: a byte string with a 4-byte length
/// whose bytes open as a Stream document does. Sets `nested` to those bytes.
bool IsNestedStream(const bag::BagReader& reader, const bag::ValueView& value,
                    std::span<const std::uint8_t>& nested);

}  // namespace replicor::tool
