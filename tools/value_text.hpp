#pragma once
// The values of a Stream as text: the JSON form (each type's text is the library's, both ways)
// and the plain text that `inspect` shows.

#include <cstdint>  // nested Stream bytes
#include <span>     // nested Stream bytes
#include <string>   // the output buffer

#include "bag/bag_reader.hpp"
#include "bag/value_text.hpp"

namespace replicor::tool {

// The text of each value type is the library's (bag/value_text.hpp), which Replicor::Compare
// reports too.
using bag::AppendDouble;
using bag::AppendHex;
using bag::AppendJsonString;
using bag::AppendSingle;
using bag::CurrencyText;
using bag::DateText;
using bag::DecimalText;
using bag::NonFiniteText;
using bag::ReadCurrency;
using bag::ReadDateText;
using bag::ReadDecimal;
using bag::ReadHex;
using bag::ReadNonFiniteDouble;
using bag::ReadNonFiniteSingle;
using bag::SingleFromParsedDouble;

/// Appends a plain value of `reader`'s document in the JSON form (docs/json-form.md). Byte
/// arrays are written as {"$ByteArray": ...}; the caller handles nested Streams.
void AppendJsonValue(std::string& out, const bag::BagReader& reader, const bag::ValueView& value);
/// The same for the JSON form, whose text must come back the same through jq, which prints
/// every number as a double: a Double that would come back as a whole number (a Long) carries
/// its type, its text in a string ({"$Double":"27.0"}); in a Double array (`inDoubleArray`)
/// the element type says it, and only a negative zero needs the tag. A Single's negative zero
/// is a string too.
void AppendJsonFormValue(std::string& out, const bag::BagReader& reader,
                         const bag::ValueView& value, bool inDoubleArray);
/// Appends a plain value as `inspect` shows it ("7", "\"text\"", "2023-03-15T12:00:00",
/// "Error 5", "True", "Null", "Empty", "0102ff (3 bytes)").
void AppendTextValue(std::string& out, const bag::BagReader& reader, const bag::ValueView& value);

/// Whether the value is a nested Stream written in place: a byte string with a 4-byte length
/// whose bytes open as a Stream document does. Sets `nested` to those bytes.
bool IsNestedStream(const bag::BagReader& reader, const bag::ValueView& value,
                    std::span<const std::uint8_t>& nested);

}  // namespace replicor::tool
