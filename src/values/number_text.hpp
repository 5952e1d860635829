#pragma once
// Number text as the platform reads and writes it under US English: parsing with blanks, signs,
// parentheses, "$", thousands separators, exponents and &H/&O prefixes; Double, Single, Currency
// and Decimal written the way the platform writes them.

#include <cstdint>      // fixed-width integers
#include <string>       // digits, results
#include <string_view>  // input text

#include "replicor/decimal.hpp"
#include "values/decimal_math.hpp"

namespace replicor::values {

/// How reading a number went: a value, text that is no number, or a number beyond every range.
enum class ParseStatus { Ok, Mismatch, Overflow };

/// A number read from text, kept exact: value = ±digits × 10^exponent, or ±bits for &H/&O.
struct ParsedNumber {
    bool negative = false;
    bool radix = false;  // written as &H or &O: the value is `bits`
    std::uint64_t bits = 0;
    std::string digits;  // no leading or trailing zeros; empty for zero
    std::int64_t exponent = 0;

    bool IsZero() const noexcept { return radix ? bits == 0 : digits.empty(); }
};

/// Reads the whole of `text` as one number.
ParseStatus ParseNumber(std::string_view text, ParsedNumber& out);

/// The magnitude of the value times 10^decimals, rounded half to even; Overflow at 10^38.
ParseStatus RoundScaled(const ParsedNumber& number, int decimals, U128& magnitude);

/// The nearest double; Overflow beyond the double range.
ParseStatus ToDouble(const ParsedNumber& number, double& out);

/// The exact Decimal, rounded half to even to the largest scale (at most 28) that fits in 96
/// bits, without trailing fractional zeros; Overflow when even the whole part does not fit.
ParseStatus ToDecimal(const ParsedNumber& number, Decimal& out);

/// Double text: up to 15 significant digits (halfway cases away from zero), in plain decimals
/// while they fit 15 whole digits or 15 decimal places ("0.000000000056789"), else in exponent
/// form ("1E+15", "5.6789E-12").
std::string FormatDouble(double value);
/// Single text: the same with 7 digits ("654322.3" for 654322.25, "1E+08").
std::string FormatSingle(float value);
/// Currency text from the scaled value: up to four decimals, no trailing zeros.
std::string FormatCurrency(std::int64_t scaled);
/// Decimal text: every digit of the value, no trailing fractional zeros.
std::string FormatDecimal(const Decimal& value);

/// True when `c` is a blank the number and date readers skip.
constexpr bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace replicor::values
