#pragma once
// Date: the automation date, days since 1899-12-30 with the time of day as the fraction.

#include <compare>  // operator<=>

#include "replicor/export.hpp"

namespace replicor {

/// An automation date. Negative values count back from 1899-12-30; the fraction's magnitude is
/// the time of day (so -1.25 is 1899-12-29 06:00).
struct Date {
    double serial = 0.0;

    friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

/// The date for a calendar day and time; Error 5 when a field is out of its range.
REPLICOR_API Date MakeDate(int year, int month, int day, int hour = 0, int minute = 0,
                           int second = 0);

}  // namespace replicor
