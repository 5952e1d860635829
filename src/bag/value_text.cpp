/*
 * Turns Variant values into JSON text, and supplies text forms, each with a Read counterpart, for
 * the values JSON cannot hold directly. AppendJsonValue dispatches on the type: Null, Long,
 * Boolean, finite Double and valid UTF-8 String map onto plain JSON, and every other type it
 * handles becomes a one-member object {"$Tag":payload}. The payloads come from the helpers here:
 * lowercase hex for bytes, fixed-point text for Currency and Decimal, calendar text for dates, and
 * names or bit patterns for non-finite floats. Each Read function returns nullopt for any text
 * outside the form it accepts. Dates are Automation serial days from 1899-12-30, turned into
 * calendar dates through the day-count algorithms below.
 */
#include "bag/value_text.hpp"

#include <charconv>  // shortest round-trip numbers
#include <cmath>     // std::isfinite, std::round
#include <cstdio>    // std::snprintf of date text
#include <cstring>   // std::memcpy for float bits
#include <limits>    // quiet NaNs

#include "bag/cbor_format.hpp"
#include "replicor/date.hpp"
#include "replicor/error_value.hpp"
#include "replicor/safe_array.hpp"

namespace replicor::bag {
namespace {

constexpr char HexDigits[] = "0123456789abcdef";
// Automation dates of 0100-01-01 and 9999-12-31: the range the platform's dates cover.
constexpr double FirstDate = -657434.0;
constexpr double LastDate = 2958466.0;
// Days from 1970-01-01 to 1899-12-30.
constexpr long long EpochShift = -25569;

// Howard Hinnant's algorithms between civil dates and days since 1970-01-01.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Counting years from March puts February's leap day last, so January and February belong to
    // the previous year; an era is 400 years, 146097 days.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months are renumbered with March as 0, and (153 * index + 2) / 5 is the day of that year on
    // which the month starts: January, index 10, starts on day 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01: for 1970-01-01, y is 1969, era 4, yoe
    // 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Removes the era's leap days before dividing by 365, so yoe falls in 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Reads count digits from at; the caller keeps them in range, which ReadDateText does with its
// length check. A sign or space fails like any other non-digit.
bool ReadDigits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

// Infinities and the default quiet NaN get names; any other NaN, with another payload or sign bit,
// is written as "0x" and its bits in hex so the exact pattern reads back. The 24-byte buffer holds
// "0x" and up to 16 hex digits.
template <class Float, class Bits>
std::string NonFinite(Float value) {
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    Float quiet = std::numeric_limits<Float>::quiet_NaN();
    Bits quietBits;
    std::memcpy(&quietBits, &quiet, sizeof quietBits);
    if (bits == quietBits) return "NaN";
    char buffer[24] = "0x";
    auto r = std::to_chars(buffer + 2, buffer + sizeof buffer, bits, 16);
    return std::string(buffer, r.ptr);
}

// Undoes NonFinite: "NaN" gives the default quiet NaN, and hex digits after "0x" must fit in Bits
// and run to the end of the text.
template <class Float, class Bits>
std::optional<Float> ReadNonFinite(std::string_view text) {
    if (text == "Infinity") return std::numeric_limits<Float>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<Float>::infinity();
    if (text == "NaN") return std::numeric_limits<Float>::quiet_NaN();
    if (text.size() < 3 || text.substr(0, 2) != "0x") return std::nullopt;
    Bits bits = 0;
    auto r = std::from_chars(text.data() + 2, text.data() + text.size(), bits, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    Float value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) return std::nullopt;  // finite values are written as numbers
    return value;
}

// to_chars with no format gives the shortest text that reads back to the same value; a non-finite
// value appends nothing and returns false.
template <class Float>
bool AppendShortest(std::string& out, Float value) {
    if (!std::isfinite(value)) return false;
    char buffer[40];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
    out.append(text);
    // A point is added when there is neither point nor exponent, so 3.0 is written "3.0", not "3",
    // which would read as a Long; "1e+20" stays as it is.
    if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
    return true;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', HexDigits[c >> 4], HexDigits[c & 15]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.append(text.substr(run));
    out.push_back('"');
}

// Grows out once and writes two lowercase digits per byte: {0x0a, 0xff} gives "0aff".
void AppendHex(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    char* p = out.data() + at;
    for (std::uint8_t b : bytes) {
        *p++ = HexDigits[b >> 4];
        *p++ = HexDigits[b & 15];
    }
}

// Odd lengths and non-hex characters give nullopt; either case is accepted, and empty text gives
// an empty string.
std::optional<std::string> ReadHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes(text.size() / 2, '\0');
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<char>(hi << 4 | lo);
    }
    return bytes;
}

bool AppendDouble(std::string& out, double value) {
    return AppendShortest(out, value);
}
bool AppendSingle(std::string& out, float value) {
    return AppendShortest(out, value);
}

std::string NonFiniteText(double value) {
    return NonFinite<double, std::uint64_t>(value);
}
std::string NonFiniteText(float value) {
    return NonFinite<float, std::uint32_t>(value);
}
std::optional<double> ReadNonFiniteDouble(std::string_view text) {
    return ReadNonFinite<double, std::uint64_t>(text);
}
std::optional<float> ReadNonFiniteSingle(std::string_view text) {
    return ReadNonFinite<float, std::uint32_t>(text);
}

float SingleFromParsedDouble(double value) {
    // Rounding the decimal to a double and then to a float can land one float away from the
    // one whose shortest text it was; that float is the one whose text reads as this double.
    const float nearest = static_cast<float>(value);
    for (float candidate :
         {nearest, std::nextafter(nearest, -INFINITY), std::nextafter(nearest, INFINITY)}) {
        char buffer[40];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, candidate);
        double back = 0;
        std::from_chars(buffer, r.ptr, back);
        // A candidate wins only when its own shortest text parses back to exactly value; if none
        // does, the plain conversion is returned.
        if (back == value) return candidate;
    }
    return nearest;
}

// scaled is the amount times 10000; the magnitude is negated in unsigned arithmetic so the most
// negative scaled value has one too.
std::string CurrencyText(Currency value) {
    const bool negative = value.scaled < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value.scaled)
                                             : static_cast<std::uint64_t>(value.scaled);
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 10000);
    std::uint64_t fraction = magnitude % 10000;
    if (fraction != 0) {
        // Adding 10000 and dropping the leading 1 pads the fraction to four digits, and trailing
        // zeros are then trimmed: scaled 15000 gives "1.5", 3 gives "0.0003", -12345 gives
        // "-1.2345", and whole amounts get no point.
        std::string digits = std::to_string(fraction + 10000).substr(1);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.' + digits;
    }
    return text;
}

// Accepts an optional '-', at least one whole digit and, after a point, one to four fraction
// digits; "-", "1.", ".5" and "+1" are refused.
std::optional<Currency> ReadCurrency(std::string_view text) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || fraction.size() > 4 ||
        (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    unsigned __int128 magnitude = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        // Stopping once the whole part exceeds 2^64 keeps four more digits from overflowing 128
        // bits; such values are over the limit anyway.
        if (magnitude > (static_cast<unsigned __int128>(1) << 64)) return std::nullopt;
    }
    // Pads the fraction with zeros to four digits, scaling by 10000: "-1.5" accumulates 1, 5, 0,
    // 0, 0 to 15000 and gives scaled -15000.
    for (std::size_t i = 0; i < 4; ++i) {
        char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    }
    // A negative amount may reach 2^63, the magnitude of the most negative int64; a positive one
    // stops at 2^63 - 1.
    const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 63) - (negative ? 0 : 1);
    if (magnitude > limit) return std::nullopt;
    const std::uint64_t bits = static_cast<std::uint64_t>(magnitude);
    return Currency::FromScaled(negative ? static_cast<std::int64_t>(0 - bits)
                                         : static_cast<std::int64_t>(bits));
}

// Joins hi and lo into the 96-bit magnitude, writes it in decimal with the point scale digits from
// the right, and keeps trailing zeros so the scale reads back.
std::string DecimalText(const Decimal& value) {
    unsigned __int128 magnitude = static_cast<unsigned __int128>(value.hi) << 64 | value.lo;
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    // Padding to more than scale digits leaves a digit before the point: magnitude 5 with scale 2
    // becomes "500" reversed and is written "0.05"; 150 with scale 2 gives "1.50"; scale 0 adds no
    // point.
    while (digits.size() <= value.scale)
        digits.push_back('0');
    std::string text = value.negative ? "-" : "";
    for (std::size_t i = digits.size(); i-- > 0;) {
        text.push_back(digits[i]);
        if (i == value.scale && i != 0) text.push_back('.');
    }
    return text;
}

// Undoes DecimalText: an optional '-', digits, and at most one point with digits on both sides;
// the digits after it become the scale.
std::optional<Decimal> ReadDecimal(std::string_view text) {
    Decimal value;
    value.negative = !text.empty() && text[0] == '-';
    if (value.negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    if (point == 0 || text.empty() || point + 1 == text.size()) return std::nullopt;
    const std::size_t scale = point == std::string_view::npos ? 0 : text.size() - point - 1;
    if (scale > Decimal::MaxScale) return std::nullopt;
    unsigned __int128 magnitude = 0;
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 96;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == point) continue;
        // A second point is not skipped and fails here as a non-digit.
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
        // The magnitude must stay below 2^96 to fit hi and lo; checking after every digit also
        // keeps the 128-bit value from overflowing.
        if (magnitude >= limit) return std::nullopt;
    }
    value.scale = static_cast<std::uint8_t>(scale);
    value.lo = static_cast<std::uint64_t>(magnitude);
    value.hi = static_cast<std::uint32_t>(magnitude >> 64);
    return value;
}

std::optional<std::string> DateText(double serial) {
    // Serials from FirstDate up to but not including LastDate are written; NaN fails the
    // comparison too.
    if (!(serial >= FirstDate && serial < LastDate)) return std::nullopt;
    // The day counts from 1899-12-30 toward zero; the fraction's magnitude is the time of day.
    double day = std::trunc(serial);
    // For serial -1.25, day is -1 and the magnitude 0.25 rounds to 21600 seconds, giving
    // 1899-12-29T06:00:00.
    long long seconds = std::llround(std::fabs(serial - day) * 86400.0);
    long long days = static_cast<long long>(day);
    // Rounding to whole seconds can reach a full day, which carries into the next calendar day.
    if (seconds == 86400) {
        seconds = 0;
        days += 1;
    }
    long long y;
    unsigned m, d;
    CivilFromDays(days + EpochShift, y, m, d);
    char buffer[80];
    // %04lld pads years below 1000; a year of 10000 gives five digits and the length check below
    // refuses it.
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", y, m, d,
                  seconds / 3600, seconds / 60 % 60, seconds % 60);
    std::string text(buffer);
    if (text.size() != 19) return std::nullopt;  // past 9999-12-31T23:59:59 by rounding
    return text;
}

std::optional<double> ReadDateText(std::string_view text) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    unsigned y, m, d, hh, mm, ss;
    if (!ReadDigits(text, 0, 4, y) || !ReadDigits(text, 5, 2, m) || !ReadDigits(text, 8, 2, d) ||
        !ReadDigits(text, 11, 2, hh) || !ReadDigits(text, 14, 2, mm) ||
        !ReadDigits(text, 17, 2, ss))
        return std::nullopt;
    // Years below 100 are refused; a day past the month's end passes here and is caught below.
    if (y < 100 || m < 1 || m > 12 || d < 1 || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
    // DaysFromCivil counts on past a month's end, taking 2023-02-30 as 2023-03-02, so the day
    // count is turned back into a date and compared.
    long long days = DaysFromCivil(y, m, d);
    long long cy;
    unsigned cm, cd;
    CivilFromDays(days, cy, cm, cd);
    if (cm != m || cd != d) return std::nullopt;  // 2023-02-30 and the like
    days -= EpochShift;
    const double time = static_cast<double>(hh * 3600 + mm * 60 + ss) / 86400.0;
    const double whole = static_cast<double>(days);
    // Before 1899-12-30 the time is subtracted, undoing DateText: 1899-12-29T06:00:00 gives days
    // -1 and time 0.25, so -1.25.
    return days >= 0 ? whole + time : whole - time;
}

// Long is a bare JSON integer and a finite Double always shows a point or exponent, so the two
// stay apart; Integer, Byte, Single and Empty are tagged even when plain JSON could hold them.
void AppendJsonValue(std::string& out, const Variant& value) {
    // A tagged value: {"$Tag":payload}.
    auto tagged = [&out](const char* tag) { out.append("{\"$").append(tag).append("\":"); };
    switch (value.Type()) {
        case vt::Empty:
            out.append("{\"$Empty\":null}");
            return;
        case vt::Null:
            out.append("null");
            return;
        case vt::Long:
            out.append(std::to_string(value.Get<std::int32_t>()));
            return;
        case vt::Integer:
            tagged("Integer");
            out.append(std::to_string(value.Get<std::int16_t>())).push_back('}');
            return;
        case vt::Byte:
            tagged("Byte");
            out.append(std::to_string(value.Get<std::uint8_t>())).push_back('}');
            return;
        case vt::Boolean:
            out.append(value.Get<bool>() ? "true" : "false");
            return;
        case vt::String: {
            const std::string& text = value.Get<std::string>();
            // A String that is not valid UTF-8 is written as the hex of its bytes under
            // $StringBytes, since AppendJsonString would copy those bytes unchanged.
            if (cbor::IsValidUtf8(text.data(), text.size())) {
                AppendJsonString(out, text);
                return;
            }
            out.append("{\"$StringBytes\":\"");
            AppendHex(out, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
            out.append("\"}");
            return;
        }
        case vt::Double: {
            const double d = value.Get<double>();
            if (AppendDouble(out, d)) return;
            // Only a non-finite Double is tagged, with NonFiniteText's name or bit pattern as a
            // string.
            tagged("Double");
            AppendJsonString(out, NonFiniteText(d));
            out.push_back('}');
            return;
        }
        case vt::Single: {
            const float f = value.Get<float>();
            tagged("Single");
            // A Single is tagged either way: a finite one as its shortest float text, so 1.5f
            // gives {"$Single":1.5}, otherwise as NonFiniteText's string.
            if (!AppendSingle(out, f)) AppendJsonString(out, NonFiniteText(f));
            out.push_back('}');
            return;
        }
        case vt::Currency:
            tagged("Currency");
            AppendJsonString(out, CurrencyText(value.Get<Currency>()));
            out.push_back('}');
            return;
        case vt::Decimal:
            tagged("Decimal");
            AppendJsonString(out, DecimalText(value.Get<Decimal>()));
            out.push_back('}');
            return;
        case vt::Error:
            tagged("Error");
            out.append(std::to_string(value.Get<ErrorValue>().code)).push_back('}');
            return;
        case vt::Date: {
            const double serial = value.Get<Date>().serial;
            const std::optional<std::string> text = DateText(serial);
            // The text alone when it reads back to the same bits; else the days beside it.
            const std::optional<double> back = text ? ReadDateText(*text) : std::nullopt;
            // Compared by bytes, so -0.0 differs from 0.0; serial -0.25 writes
            // "1899-12-30T06:00:00", which reads back as 0.25, so it gets "days" too.
            const bool exact = back && std::memcmp(&*back, &serial, sizeof serial) == 0;
            tagged("Date");
            if (text) {
                AppendJsonString(out, *text);
            } else {
                // A serial outside the written range has no text, so the tag holds null and "days"
                // carries the value.
                out.append("null");
            }
            if (!exact) {
                out.append(",\"days\":");
                if (!AppendDouble(out, serial)) AppendJsonString(out, NonFiniteText(serial));
            }
            out.push_back('}');
            return;
        }
        case vt::Byte | vt::Array: {
            const SafeArray& bytes = value.Array();
            // A byte array of more than one dimension leaves the switch and ends as a bare null.
            if (bytes.Dimensions() > 1) break;
            out.append("{\"$ByteArray\":");
            // An unallocated array gives {"$ByteArray":null}.
            if (!bytes.IsAllocated()) {
                out.append("null}");
                return;
            }
            out.push_back('"');
            AppendHex(out, bytes.Elements<std::uint8_t>());
            out.push_back('"');
            // The lower bound is written only when it is not 0.
            if (bytes.LBound() != 0)
                out.append(",\"lower\":").append(std::to_string(bytes.LBound()));
            out.push_back('}');
            return;
        }
        default:
            break;
    }
    // Every type without a case above ends here as a bare null, the same text as vt::Null.
    out.append("null");
}

}  // namespace replicor::bag
