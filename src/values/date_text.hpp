#pragma once
// Automation dates: calendar arithmetic and US English date text, both ways.

#include <optional>     // a parse that can fail
#include <string>       // date text
#include <string_view>  // input text

namespace replicor::values {

/// The first and last representable days (1/1/100 and 12/31/9999) as serials.
inline constexpr double kFirstDateSerial = -657434.0;
inline constexpr double kLastDateSerial = 2958465.0;

/// True when a number converts to a Date: strictly between the day before 1/1/100 and the day
/// after 12/31/9999 (any time of day on the last day is valid).
constexpr bool IsDateInRange(double serial) noexcept {
    return serial > kFirstDateSerial - 1.0 && serial < kLastDateSerial + 1.0;
}

/// The serial of a valid calendar day and time (fields already checked).
double SerialFromParts(int year, int month, int day, int hour, int minute, int second) noexcept;

/// True when year/month/day names a day between 1/1/100 and 12/31/9999.
bool IsValidDay(int year, int month, int day) noexcept;

/// The platform's US text: "M/D/YYYY h:mm:ss AM", the date alone at midnight, the time alone on
/// day zero, "12:00:00 AM" for zero. The time is rounded to the nearest second. Nothing for a
/// serial out of the Date range.
std::optional<std::string> FormatDate(double serial);

/// Reads US date and time text; nothing when the text is no valid date.
std::optional<double> ParseDate(std::string_view text);

}  // namespace replicor::values
