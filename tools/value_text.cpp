/*
 * Turns values stored in a bag document into text: the JSON form, with tags where a value's type
 * would otherwise be lost, and the plain text that inspect prints. Doubles, Booleans, integers,
 * Strings and byte arrays are read from their stored bytes at value.offset, where the first byte
 * picks between representations. Other types are decoded to a Variant and passed to the library's
 * text functions. IsNestedStream lets callers descend into byte arrays that hold a whole Stream
 * rather than print them as bytes.
 */
#include "value_text.hpp"

#include <algorithm>  // std::min of the bytes shown
#include <cmath>      // std::signbit, std::trunc
#include <cstring>    // std::memcpy for double bits, the nested Stream's magic

#include "replicor/date.hpp"
#include "replicor/error_value.hpp"
#include "replicor/variant.hpp"

namespace replicor::tool {
namespace {

// Assembles the eight bytes after the leading one, most significant first, and reinterprets the 64
// bits as a double.
double DoubleAt(const std::uint8_t* p) {
    std::uint64_t bits = 0;
    for (int i = 1; i <= 8; ++i)
        bits = bits << 8 | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

bool IsNestedStream(const bag::BagReader& reader, const bag::ValueView& value,
                    std::span<const std::uint8_t>& nested) {
    static constexpr std::uint8_t Magic[] = {0xd9, 0xd9, 0xf7, 0xd9, 0x52, 0xb1, 0xbf};
    if (value.type != (vt::Byte | vt::Array)) return false;
    const std::uint8_t* p = reader.Document().data() + value.offset;
    // The writer gives a nested document a 4-byte length; a Byte array gets the shortest one.
    if (*p != 0x5a || value.length < 5 + sizeof Magic) return false;
    // Offset 5 skips the leading byte and the 4 length bytes; the span keeps the magic, so
    // `nested` is the last value.length - 5 bytes, opening as a Stream document does.
    if (std::memcmp(p + 5, Magic, sizeof Magic) != 0) return false;
    nested = std::span<const std::uint8_t>(p + 5, value.length - 5);
    return true;
}

namespace {

// Strings and byte arrays are shown from their stored bytes: the encoding tells a String that
// is not UTF-8 (a tagged byte string), and a byte array is not copied to be shown.
void AppendStoredString(std::string& out, const bag::BagReader& reader, const bag::ValueView& value,
                        bool json) {
    const std::uint8_t* p = reader.Document().data() + value.offset;
    const std::string_view text = *reader.TextView(value);
    // With any leading byte other than 0xd9, the text is written as a JSON string in both modes;
    // otherwise its raw bytes are shown in hex, tagged as $StringBytes in JSON.
    if (*p != 0xd9) {
        AppendJsonString(out, text);
        return;
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    if (json) {
        out.append("{\"$StringBytes\":\"");
        AppendHex(out, bytes);
        out.append("\"}");
    } else {
        out.append("bytes ");
        AppendHex(out, bytes);
    }
}

void AppendStoredByteArray(std::string& out, const bag::BagReader& reader,
                           const bag::ValueView& value, bool json) {
    const std::uint8_t* p = reader.Document().data() + value.offset;
    std::int32_t lower = 0;
    // An empty result means the array is unallocated, written as null in JSON. `lower` is its
    // lower bound, written in JSON only after a 0xd9 leading byte and in text only when it is
    // nonzero.
    auto bytes = reader.BytesView(value, &lower);
    if (json) {
        out.append("{\"$ByteArray\":");
        if (bytes) {
            out.push_back('"');
            AppendHex(out, *bytes);
            out.push_back('"');
            if (*p == 0xd9) out.append(",\"lower\":").append(std::to_string(lower));
        } else {
            out.append("null");
        }
        out.push_back('}');
    } else if (!bytes) {
        out.append("unallocated");
    } else {
        // Text shows at most 32 bytes: a 40-byte array gives 64 hex digits, then "...", then " (40
        // bytes)".
        AppendHex(out, bytes->first(std::min<std::size_t>(bytes->size(), 32)));
        if (bytes->size() > 32) out.append("...");
        out.append(" (").append(std::to_string(bytes->size())).append(" bytes");
        if (lower != 0) out.append(", from index ").append(std::to_string(lower));
        out.push_back(')');
    }
}

}  // namespace

void AppendJsonValue(std::string& out, const bag::BagReader& reader, const bag::ValueView& value) {
    if (value.type == vt::String) {
        AppendStoredString(out, reader, value, true);
    } else if (value.type == (vt::Byte | vt::Array)) {
        AppendStoredByteArray(out, reader, value, true);
    } else {
        // Every other type is decoded to a Variant and written by the library's JSON writer.
        bag::AppendJsonValue(out, reader.Decode(value));
    }
}

void AppendJsonFormValue(std::string& out, const bag::BagReader& reader,
                         const bag::ValueView& value, bool inDoubleArray) {
    if (value.type == vt::Double) {
        const double d = DoubleAt(reader.Document().data() + value.offset);
        const bool negativeZero = d == 0 && std::signbit(d);
        // A value is tagged when it is finite and either negative zero or a whole number outside a
        // Double array. So 27.0 alone is tagged, 27.5 is not, 27.0 in a Double array is not, and
        // -0.0 is tagged everywhere; NaN and infinities fall through to AppendJsonValue.
        if (std::isfinite(d) && (negativeZero || (!inDoubleArray && d == std::trunc(d)))) {
            out.append("{\"$Double\":\"");
            AppendDouble(out, d);
            out.append("\"}");
            return;
        }
    } else if (value.type == vt::Single) {
        const float f = reader.Decode(value).Get<float>();
        if (f == 0 && std::signbit(f)) {
            out.append("{\"$Single\":\"-0.0\"}");
            return;
        }
    }
    AppendJsonValue(out, reader, value);
}

void AppendTextValue(std::string& out, const bag::BagReader& reader, const bag::ValueView& value) {
    const std::uint8_t* p = reader.Document().data() + value.offset;
    // Types readable straight from the stored bytes are handled here; the rest fall through to one
    // Decode below.
    switch (value.type) {
        case vt::Empty:
            out.append("Empty");
            return;
        case vt::Null:
            out.append("Null");
            return;
        case vt::Long:
        case vt::Integer:
        case vt::Byte:
            out.append(std::to_string(*reader.LongValue(value)));
            return;
        case vt::Boolean:
            // A leading byte of 0xf5 prints True, and any other byte prints False.
            out.append(*p == 0xf5 ? "True" : "False");
            return;
        case vt::String:
            AppendStoredString(out, reader, value, false);
            return;
        case vt::Double: {
            const double d = DoubleAt(p);
            if (!AppendDouble(out, d)) out.append(NonFiniteText(d));
            return;
        }
        case vt::Byte | vt::Array:
            AppendStoredByteArray(out, reader, value, false);
            return;
        default:
            break;
    }
    const Variant v = reader.Decode(value);
    switch (value.type) {
        case vt::Single: {
            const float f = v.Get<float>();
            if (!AppendSingle(out, f)) out.append(NonFiniteText(f));
            return;
        }
        case vt::Currency:
            out.append(CurrencyText(v.Get<Currency>()));
            return;
        case vt::Decimal:
            out.append(DecimalText(v.Get<Decimal>()));
            return;
        case vt::Error:
            out.append("Error ").append(std::to_string(v.Get<ErrorValue>().code));
            return;
        case vt::Date: {
            const double serial = v.Get<Date>().serial;
            auto text = DateText(serial);
            // The text alone when it reads back to the same bits; else the days beside it.
            const auto back = text ? ReadDateText(*text) : std::nullopt;
            const bool exact = back && std::memcmp(&*back, &serial, sizeof serial) == 0;
            if (text) out.append(*text);
            // Bits are compared, so a serial that reads back as an equal number with other bits,
            // such as -0.0 against 0.0, still shows its days. With no text at all, only the
            // parenthesised days are written.
            if (!exact) {
                out.append(text ? " (" : "(").append("days ");
                if (!AppendDouble(out, serial)) out.append(NonFiniteText(serial));
                out.push_back(')');
            }
            return;
        }
        default:
            out.append("?");  // the loader admits no other type
    }
}

}  // namespace replicor::tool
