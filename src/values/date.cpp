#include "replicor/date.hpp"

#include <array>    // token lists
#include <cmath>    // std::trunc, std::fabs, std::floor
#include <cstdint>  // std::int64_t
#include <cstdio>   // std::snprintf
#include <ctime>    // the current year for dates written without one

#include "replicor/error.hpp"
#include "values/date_text.hpp"
#include "values/number_text.hpp"

namespace replicor {

namespace values {

namespace {

constexpr std::int64_t kEpochFromUnixDays = 25569;  // 1899-12-30 is 25,569 days before 1970-01-01

// Days from 1970-01-01 in the proleptic Gregorian calendar.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDay {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr CivilDay CivilFromDays(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr int DaysInMonth(int year, int month) noexcept {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool IsValidDay(int year, int month, int day) noexcept {
    return year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

double SerialFromParts(int year, int month, int day, int hour, int minute, int second) noexcept {
    const double days = static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        kEpochFromUnixDays);
    // Before the epoch the time still counts away from zero: the fraction is its magnitude.
    const double sign = days < 0 ? -1.0 : 1.0;
    double serial = days;
    serial += hour / 24.0 * sign;
    serial += minute / 1440.0 * sign;
    serial += second / 86400.0 * sign;
    return serial;
}

std::optional<std::string> FormatDate(double serial) {
    if (!IsDateInRange(serial)) return std::nullopt;
    // The day is the whole part toward zero and the time its fraction's magnitude, before the
    // epoch too: -1.25 is 12/29/1899 6:00 AM.
    const std::int64_t whole = static_cast<std::int64_t>(std::trunc(serial));
    std::int64_t day = whole;
    const double fraction = std::fabs(serial - std::trunc(serial));
    std::int64_t seconds = static_cast<std::int64_t>(std::floor(fraction * 86400.0 + 0.5));
    if (seconds >= 86400) {
        // A time that rounds up to midnight starts the next calendar day, which is one day
        // later on either side of the epoch (-0.9999999999 is 12/31/1899, not 12/29/1899).
        // Rounding past the last representable day would name a day that does not exist.
        if (day + 1 > static_cast<std::int64_t>(kLastDateSerial)) {
            seconds = 86399;
        } else {
            seconds = 0;
            day += 1;
        }
    }
    // Only a value with neither a whole day nor a rounded-up day is a time alone.
    const bool hasDay = whole != 0 || day != 0;

    char buffer[48];
    int length = 0;
    if (hasDay) {
        const CivilDay civil = CivilFromDays(day - kEpochFromUnixDays);
        length = std::snprintf(buffer, sizeof buffer, "%u/%u/%lld", civil.month, civil.day,
                               static_cast<long long>(civil.year));
    }
    if (seconds != 0 || !hasDay) {
        const int hour = static_cast<int>(seconds / 3600);
        const int minute = static_cast<int>(seconds / 60 % 60);
        const int second = static_cast<int>(seconds % 60);
        const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
        length += std::snprintf(buffer + length, sizeof buffer - static_cast<std::size_t>(length),
                                "%s%d:%02d:%02d %s", hasDay ? " " : "", hour12, minute, second,
                                hour < 12 ? "AM" : "PM");
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

namespace {

struct Token {
    enum class Kind { Number, Word, Separator } kind;
    std::string_view text;
    int value = 0;  // a number's value
    char separator = 0;
};

constexpr std::size_t kMaxTokens = 24;

bool IsLetter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> kWeekdays = {"sunday",   "monday", "tuesday", "wednesday",
                                                       "thursday", "friday", "saturday"};

// A full name or its first three letters ("Sept" too): the month 1..12, else 0.
int MonthFromWord(std::string_view word) {
    for (std::size_t m = 0; m < kMonths.size(); ++m) {
        if (EqualsIgnoringCase(word, kMonths[m]) ||
            EqualsIgnoringCase(word, kMonths[m].substr(0, 3)))
            return static_cast<int>(m) + 1;
    }
    return EqualsIgnoringCase(word, "sept") ? 9 : 0;
}

bool IsWeekday(std::string_view word) {
    for (std::string_view name : kWeekdays)
        if (EqualsIgnoringCase(word, name) || EqualsIgnoringCase(word, name.substr(0, 3)))
            return true;
    return false;
}

// 1 for AM, 2 for PM, else 0.
int MeridiemFromWord(std::string_view word) {
    if (EqualsIgnoringCase(word, "am") || EqualsIgnoringCase(word, "a")) return 1;
    if (EqualsIgnoringCase(word, "pm") || EqualsIgnoringCase(word, "p")) return 2;
    return 0;
}

// U+3000 in UTF-8: the platform separates date and time with it as with a space.
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

bool Tokenize(std::string_view text, std::array<Token, kMaxTokens>& tokens, std::size_t& count) {
    count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsBlank(c)) {
            ++i;
            continue;
        }
        if (text.substr(i, kIdeographicSpace.size()) == kIdeographicSpace) {
            i += kIdeographicSpace.size();
            continue;
        }
        if (count == kMaxTokens) return false;
        Token& t = tokens[count++];
        const std::size_t start = i;
        if (c >= '0' && c <= '9') {
            while (i < text.size() && text[i] >= '0' && text[i] <= '9')
                ++i;
            if (i - start > 9) return false;
            t = Token{Token::Kind::Number, text.substr(start, i - start), 0, 0};
            for (std::size_t k = start; k < i; ++k)
                t.value = t.value * 10 + (text[k] - '0');
        } else if (IsLetter(c)) {
            while (i < text.size() && IsLetter(text[i]))
                ++i;
            t = Token{Token::Kind::Word, text.substr(start, i - start), 0, 0};
        } else if (c == '/' || c == '-' || c == '.' || c == ',' || c == ':') {
            ++i;
            t = Token{Token::Kind::Separator, text.substr(start, 1), 0, c};
        } else {
            return false;
        }
    }
    return true;
}

// A year as written: one or two digits fall in the 1950-2049 window.
int YearFromToken(const Token& t) {
    if (t.text.size() <= 2) return t.value < 50 ? 2000 + t.value : 1900 + t.value;
    return t.value;
}

bool LooksLikeYear(const Token& t) {
    return t.text.size() >= 3 || t.value > 31;
}

int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

struct DayFields {
    int year = 0, month = 0, day = 0;
};

// Tries each reading of the fields in turn and keeps the first that names a real day.
bool FirstValid(std::initializer_list<DayFields> readings, DayFields& out) {
    for (const DayFields& r : readings) {
        if (IsValidDay(r.year, r.month, r.day)) {
            out = r;
            return true;
        }
    }
    return false;
}

bool ResolveDay(const Token* const* numbers, std::size_t count, int namedMonth, DayFields& out) {
    if (namedMonth != 0) {
        if (count == 1) {
            const Token& a = *numbers[0];
            if (LooksLikeYear(a)) return FirstValid({{YearFromToken(a), namedMonth, 1}}, out);
            return FirstValid({{CurrentYear(), namedMonth, a.value}}, out);
        }
        if (count == 2) {
            const Token& a = *numbers[0];
            const Token& b = *numbers[1];
            if (LooksLikeYear(a)) return FirstValid({{YearFromToken(a), namedMonth, b.value}}, out);
            return FirstValid({{YearFromToken(b), namedMonth, a.value}}, out);
        }
        return false;
    }
    if (count == 2) {
        const Token& a = *numbers[0];
        const Token& b = *numbers[1];
        if (LooksLikeYear(b)) return FirstValid({{YearFromToken(b), a.value, 1}}, out);
        if (LooksLikeYear(a)) return FirstValid({{YearFromToken(a), b.value, 1}}, out);
        // A first number that is neither a month nor a day of the month the second names is
        // a two-digit year: "30 2" is 2030-02-01.
        const int year = CurrentYear();
        return FirstValid(
            {{year, a.value, b.value}, {year, b.value, a.value}, {YearFromToken(a), b.value, 1}},
            out);
    }
    if (count == 3) {
        const Token& a = *numbers[0];
        const Token& b = *numbers[1];
        const Token& c = *numbers[2];
        if (LooksLikeYear(a)) return FirstValid({{YearFromToken(a), b.value, c.value}}, out);
        // A first number that cannot be a month is read as the year before it is read as the
        // day ("14 2 3" is 2014-02-03, "13/12/1999" 1999-12-13).
        if (a.value > 12)
            return FirstValid(
                {{YearFromToken(a), b.value, c.value}, {YearFromToken(c), b.value, a.value}}, out);
        // US order first; the platform falls back to day-first and then year-first.
        return FirstValid({{YearFromToken(c), a.value, b.value},
                           {YearFromToken(c), b.value, a.value},
                           {YearFromToken(a), b.value, c.value}},
                          out);
    }
    return false;
}

}  // namespace

std::optional<double> ParseDate(std::string_view text) {
    std::array<Token, kMaxTokens> tokens;
    std::size_t count = 0;
    if (!Tokenize(text, tokens, count) || count == 0) return std::nullopt;

    const Token* dateNumbers[3] = {};
    std::size_t dateCount = 0;
    int namedMonth = 0;
    int timeFields[3] = {0, 0, 0};
    int timeCount = 0;
    int meridiem = 0;

    for (std::size_t i = 0; i < count; ++i) {
        const Token& t = tokens[i];
        if (t.kind == Token::Kind::Number) {
            // Numbers joined by ':' are a time; so are numbers joined by '.' ("2.5" is 2:05),
            // which no separator may precede ("-1.1" is no date).
            const bool colonFollows = i + 1 < count &&
                                      tokens[i + 1].kind == Token::Kind::Separator &&
                                      tokens[i + 1].separator == ':';
            const bool pointFollows =
                i + 2 < count && tokens[i + 1].kind == Token::Kind::Separator &&
                tokens[i + 1].separator == '.' && tokens[i + 2].kind == Token::Kind::Number;
            if (pointFollows && i > 0 && tokens[i - 1].kind == Token::Kind::Separator)
                return std::nullopt;
            const char timeSeparator = colonFollows ? ':' : '.';
            const bool meridiemFollows = i + 1 < count && tokens[i + 1].kind == Token::Kind::Word &&
                                         MeridiemFromWord(tokens[i + 1].text) != 0;
            if (colonFollows || pointFollows) {
                if (timeCount != 0) return std::nullopt;
                timeFields[timeCount++] = t.value;
                while (timeCount < 3 && i + 2 < count &&
                       tokens[i + 1].kind == Token::Kind::Separator &&
                       tokens[i + 1].separator == timeSeparator &&
                       tokens[i + 2].kind == Token::Kind::Number) {
                    timeFields[timeCount++] = tokens[i + 2].value;
                    i += 2;
                }
                if (timeCount < 2) return std::nullopt;
                // The platform refuses a time written with points that names no time ("0.0",
                // "00.00", "0.0.0"), though "0.1" is 00:01 and "0:00" midnight.
                if (timeSeparator == '.' && timeFields[0] == 0 && timeFields[1] == 0 &&
                    timeFields[2] == 0)
                    return std::nullopt;
                if (i + 1 < count && tokens[i + 1].kind == Token::Kind::Separator &&
                    tokens[i + 1].separator == timeSeparator)
                    return std::nullopt;
            } else if (meridiemFollows) {
                if (timeCount != 0) return std::nullopt;
                timeFields[timeCount++] = t.value;
            } else {
                if (dateCount == 3) return std::nullopt;
                dateNumbers[dateCount++] = &t;
            }
        } else if (t.kind == Token::Kind::Word) {
            if (const int m = MeridiemFromWord(t.text); m != 0) {
                if (timeCount == 0 || meridiem != 0) return std::nullopt;
                meridiem = m;
            } else if (const int month = MonthFromWord(t.text); month != 0) {
                if (namedMonth != 0) return std::nullopt;
                namedMonth = month;
            } else if (!IsWeekday(t.text)) {
                return std::nullopt;
            }
        } else if (t.separator == ':') {
            return std::nullopt;
        }
    }

    int hour = timeFields[0];
    const int minute = timeFields[1];
    const int second = timeFields[2];
    // A 24-hour time keeps its hour whatever AM or PM follows ("13:00 AM" is 13:00).
    if (meridiem != 0 && hour <= 12) {
        if (hour == 12) hour = 0;
        if (meridiem == 2) hour += 12;
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

    if (dateCount == 0 && namedMonth == 0) {
        if (timeCount == 0) return std::nullopt;
        return (hour * 3600 + minute * 60 + second) == 0
                   ? 0.0
                   : SerialFromParts(1899, 12, 30, hour, minute, second);
    }
    DayFields day;
    if (!ResolveDay(dateNumbers, dateCount, namedMonth, day)) return std::nullopt;
    return SerialFromParts(day.year, day.month, day.day, hour, minute, second);
}

}  // namespace values

Date MakeDate(int year, int month, int day, int hour, int minute, int second) {
    if (!values::IsValidDay(year, month, day) || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        RaiseError(errnum::InvalidProcedureCall);
    return Date{values::SerialFromParts(year, month, day, hour, minute, second)};
}

}  // namespace replicor
