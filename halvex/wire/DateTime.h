// The calendar date-time of the wire (7 bytes) and its conversion from and to
// the OLE date that the library's callers use (days since 1899-12-30, the time
// of day as the fraction).
#pragma once

#include <cstdint>
#include <optional>

namespace hxwire {

struct DateTime {
    std::uint16_t year = 1900;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;

    friend bool operator==(const DateTime &, const DateTime &) = default;
};

// Year 1900..9999, a real day of its month, hour 0..23, minute and second 0..59.
bool isValid(const DateTime &t);

// Rounded to the nearest second; nothing for NaN or a date outside the years
// 1900..9999.
std::optional<DateTime> dateTimeFromOle(double oleDate);
double oleFromDateTime(const DateTime &t);

// Days since 1970-01-01 of a proleptic Gregorian date (negative before).
std::int64_t daysFromCivil(int year, unsigned month, unsigned day);

} // namespace hxwire
