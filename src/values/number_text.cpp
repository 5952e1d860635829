#include "values/number_text.hpp"

#include <algorithm>  // std::min
#include <cfloat>     // FLT_MAX
#include <cmath>      // std::isnan, std::isinf, std::signbit
#include <cstdio>     // std::snprintf
#include <cstdlib>    // std::strtod, std::atoi
#include <cstring>    // std::strchr

namespace replicor::values {

namespace {

constexpr bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// On entry, i points just past the '&'. A marker of H selects base 16 and O selects base 8;
// anything else is a Mismatch. Scanning continues after an overflow, so trailing junk still
// reports Mismatch rather than Overflow. For example, "&HFF" gives bits 255, while "&H1G" stops at
// 'G' and fails.
ParseStatus ParseRadix(std::string_view text, std::size_t i, ParsedNumber& out) {
    if (i >= text.size()) return ParseStatus::Mismatch;
    const char marker = text[i++];
    const int base = (marker == 'h' || marker == 'H')   ? 16
                     : (marker == 'o' || marker == 'O') ? 8
                                                        : 0;
    if (base == 0) return ParseStatus::Mismatch;
    std::uint64_t value = 0;
    bool any = false;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int d = HexValue(text[i]);
        if (d < 0 || d >= base) break;
        any = true;
        // value * base + d exceeds UINT64_MAX exactly when value is above (UINT64_MAX - d) / base.
        if (value > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
            overflow = true;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    // Only blanks may follow the digits; no sign or other text is accepted after radix digits.
    if (!any || i != text.size()) return ParseStatus::Mismatch;
    if (overflow) return ParseStatus::Overflow;
    out.radix = true;
    out.bits = value;
    return ParseStatus::Ok;
}

}  // namespace

// Leading zeros are not stored, and trailing zeros are folded into the exponent. For example,
// "0.05" keeps "5" with two fraction digits, giving exponent -2; "1.50" becomes "15" with exponent
// -1; "1200" becomes "12" with exponent 2.
ParseStatus ParseNumber(std::string_view text, ParsedNumber& out) {
    out = ParsedNumber{};
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && IsBlank(text[i]))
        ++i;
    if (i < n && text[i] == '&') return ParseRadix(text, i + 1, out);

    // Blanks, one sign, one opening parenthesis and one currency symbol, in any order.
    bool sign = false, negative = false, paren = false, closed = false, currency = false;
    for (; i < n; ++i) {
        const char c = text[i];
        if (IsBlank(c)) continue;
        if ((c == '+' || c == '-') && !sign) {
            sign = true;
            negative = c == '-';
        } else if (c == '(' && !paren) {
            paren = true;
        } else if (c == '$' && !currency) {
            currency = true;
        } else {
            break;
        }
    }

    std::string& digits = out.digits;
    std::int64_t fractionDigits = 0;
    bool anyDigit = false;
    for (; i < n; ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            anyDigit = true;
            if (!(digits.empty() && c == '0')) digits.push_back(c);
        } else if (c != ',' || !anyDigit) {
            break;
        }
    }
    if (i < n && text[i] == '.') {
        for (++i; i < n && IsDigit(text[i]); ++i) {
            anyDigit = true;
            if (!(digits.empty() && text[i] == '0')) {
                digits.push_back(text[i]);
                ++fractionDigits;
            } else if (digits.empty()) {
                ++fractionDigits;  // leading zeros of a pure fraction still move the point
            }
        }
    }
    if (!anyDigit) return ParseStatus::Mismatch;

    std::int64_t exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        if (i >= n || !IsDigit(text[i])) return ParseStatus::Mismatch;
        for (; i < n && IsDigit(text[i]); ++i)
            if (exponent < 1000000000) exponent = exponent * 10 + (text[i] - '0');
        if (expNegative) exponent = -exponent;
    }

    // Blanks, a trailing sign (when none led), the closing parenthesis.
    for (; i < n; ++i) {
        const char c = text[i];
        if (IsBlank(c)) continue;
        if ((c == '+' || c == '-') && !sign) {
            sign = true;
            negative = c == '-';
        } else if (c == ')' && paren && !closed) {
            closed = true;
        } else {
            break;
        }
    }
    // The whole text must be consumed and a '(' must be closed. A parenthesis and a sign together
    // are rejected, so "(5)" reads as -5 but "(-5)" fails.
    if (i != n || paren != closed || (paren && sign)) return ParseStatus::Mismatch;

    std::int64_t trailingZeros = 0;
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++trailingZeros;
    }
    out.negative = negative || paren;
    // Zero gets exponent 0, whatever exponent was written.
    out.exponent = digits.empty() ? 0 : exponent - fractionDigits + trailingZeros;
    return ParseStatus::Ok;
}

// For digit text, shift moves the point by exponent + decimals. For example, digits "12345" with
// exponent -3 (12.345) and 2 decimals give shift -1 and whole 4. Those keep 1234; the next digit
// is 5 with nothing after it, and 1234 is even, so the result stays 1234.
ParseStatus RoundScaled(const ParsedNumber& number, int decimals, U128& magnitude) {
    magnitude = 0;
    if (number.radix) {
        magnitude = static_cast<U128>(number.bits) * Pow10(decimals);
        return ParseStatus::Ok;
    }
    const std::string& digits = number.digits;
    if (digits.empty()) return ParseStatus::Ok;
    const std::int64_t count = static_cast<std::int64_t>(digits.size());
    const std::int64_t shift = number.exponent + decimals;
    const std::int64_t whole = count + shift;  // digits before the point after scaling
    // Keeping at most 38 whole digits holds the magnitude below 10^38, so accumulating it cannot
    // wrap 128 bits.
    if (whole > 38) return ParseStatus::Overflow;
    if (shift >= 0) {
        for (char c : digits)
            magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        magnitude *= Pow10(static_cast<int>(shift));
        return ParseStatus::Ok;
    }
    if (whole < 0) return ParseStatus::Ok;  // below 0.1 after scaling: rounds to zero
    for (std::int64_t k = 0; k < whole; ++k)
        magnitude =
            magnitude * 10 + static_cast<unsigned>(digits[static_cast<std::size_t>(k)] - '0');
    // When whole is 0, the value is in [0.1, 1) and this first digit alone decides between 0 and
    // 1.
    const int next = digits[static_cast<std::size_t>(whole)] - '0';
    const bool sticky = whole + 1 < count;  // trailing zeros are stripped, so any rest is nonzero
    if (next > 5 || (next == 5 && (sticky || (magnitude & 1) != 0))) ++magnitude;
    return ParseStatus::Ok;
}

// Rebuilds "±digitsEexponent" and lets strtod round it once. Only an infinite result is reported
// as Overflow.
ParseStatus ToDouble(const ParsedNumber& number, double& out) {
    if (number.radix) {
        out = static_cast<double>(number.bits);
        return ParseStatus::Ok;
    }
    if (number.digits.empty()) {
        out = number.negative ? -0.0 : 0.0;
        return ParseStatus::Ok;
    }
    std::string text;
    text.reserve(number.digits.size() + 24);
    if (number.negative) text.push_back('-');
    text += number.digits;
    text.push_back('e');
    text += std::to_string(number.exponent);
    const double value = std::strtod(text.c_str(), nullptr);
    if (std::isinf(value)) return ParseStatus::Overflow;
    out = value;
    return ParseStatus::Ok;
}

// A fractional value starts at scale -exponent, capped at MaxScale; radix and whole numbers start
// at scale 0. The loop retries at smaller scales until the rounded magnitude fits 96 bits.
ParseStatus ToDecimal(const ParsedNumber& number, Decimal& out) {
    U128 magnitude = 0;
    int scale = 0;
    if (!number.radix && number.exponent < 0)
        scale = number.exponent < -Decimal::MaxScale ? Decimal::MaxScale
                                                     : static_cast<int>(-number.exponent);
    // Each try rounds from the exact digits, so dropping a scale never rounds twice.
    for (;; --scale) {
        if (RoundScaled(number, scale, magnitude) == ParseStatus::Ok && magnitude < kDecimalLimit)
            break;
        if (scale == 0) return ParseStatus::Overflow;
    }
    // Rounding can create zeros. For example, thirty 9s after the point, at scale 28, round to
    // 10^28 and then reduce to 1 at scale 0.
    while (scale > 0 && magnitude % 10 == 0) {
        magnitude /= 10;
        --scale;
    }
    out = MakeDecimal(magnitude, scale, number.negative);
    return ParseStatus::Ok;
}

namespace {

// The magnitude of `value` rounded to `precision` significant digits, halfway cases away from
// zero (the C library rounds them to even): digits without trailing zeros, and the power of
// ten of the first digit.
void RoundToSignificant(double magnitude, int precision, std::string& digits, int& exponent) {
    char buffer[64];
    // One digit more than kept: an exact half shows as a final 5 that reads back as the value.
    std::snprintf(buffer, sizeof buffer, "%.*e", precision, magnitude);
    const char* const last = buffer + 1 + precision;  // the digit past the kept ones
    // A tie is an extra digit of 5 that reads back as exactly the value, meaning nothing nonzero
    // follows it. For example, 0.125 at precision 2 prints "1.25e-01" and is a tie, giving "13",
    // so 0.13. Other values reprint with snprintf's own rounding to precision significant digits.
    const bool tie = *last == '5' && std::strtod(buffer, nullptr) == magnitude;
    if (!tie) std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, magnitude);
    digits.clear();
    // Takes the first `precision` digits and skips the point. In a tie this drops the final 5.
    for (const char* p = buffer; digits.size() < static_cast<std::size_t>(precision); ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    exponent = std::atoi(std::strchr(buffer, 'e') + 1);
    if (tie) {
        // Away from zero: add one in the last kept digit.
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        // The carry ran through every digit. For example, 9.5 at precision 1 turns "9" into "0",
        // then into "1" with exponent 1, which is 10.
        if (i == 0) {
            digits.insert(digits.begin(), '1');
            digits.pop_back();
            ++exponent;
        } else {
            ++digits[i - 1];
        }
    }
    // Drops trailing zeros but always keeps at least one digit.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
}

// Plain decimals while the kept digits fit `precision` places (whole digits for big values,
// decimal places for small ones), exponent form ("1.5E+20", "5.6789E-12") beyond them.
std::string FormatFloating(double value, int precision) {
    if (std::isnan(value)) return std::signbit(value) ? "-1.#IND" : "1.#QNAN";
    if (std::isinf(value)) return value < 0 ? "-1.#INF" : "1.#INF";
    // Both zero and negative zero print as "0".
    if (value == 0) return "0";
    std::string digits;
    int exponent = 0;
    RoundToSignificant(std::fabs(value), precision, digits, exponent);
    const int count = static_cast<int>(digits.size());
    std::string text = value < 0 ? "-" : "";
    // Plain form when the first digit's power lies in 0..precision-1. For example, 1234.5 has
    // digits "12345" and exponent 3, so it prints as "1234" + ".5"; 1200 has digits "12" and is
    // padded to "1200".
    if (exponent >= 0 && exponent < precision) {
        text.append(digits, 0, static_cast<std::size_t>(std::min(count, exponent + 1)));
        if (count <= exponent) text.append(static_cast<std::size_t>(exponent + 1 - count), '0');
        if (count > exponent + 1) {
            text += '.';
            text.append(digits, static_cast<std::size_t>(exponent + 1));
        }
    } else if (exponent < 0 && -exponent + count - 1 <= precision) {
        text += "0.";
        text.append(static_cast<std::size_t>(-exponent - 1), '0');
        text += digits;
    } else {
        text += digits[0];
        if (count > 1) {
            text += '.';
            text.append(digits, 1);
        }
        char power[16];
        // The exponent always has a sign and at least two digits, as in "E+15" and "E-05".
        std::snprintf(power, sizeof power, "E%c%02d", exponent < 0 ? '-' : '+',
                      exponent < 0 ? -exponent : exponent);
        text += power;
    }
    return text;
}

}  // namespace

std::string FormatDouble(double value) {
    return FormatFloating(value, 15);
}

std::string FormatSingle(float value) {
    // The float widens exactly to a double. For example, 654322.25 prints at precision 7 as
    // "6.5432225e+05", a tie, which rounds to "654322.3".
    return FormatFloating(static_cast<double>(value), 7);
}

std::string FormatCurrency(std::int64_t scaled) {
    const bool negative = scaled < 0;
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(scaled) + 1 : static_cast<std::uint64_t>(scaled);
    return FormatScaled(magnitude, 4, negative);
}

std::string FormatDecimal(const Decimal& value) {
    const U128 magnitude = Magnitude(value);
    // A zero magnitude prints without a minus sign even when the flag is set.
    return FormatScaled(magnitude, value.scale, value.negative && magnitude != 0);
}

}  // namespace replicor::values
