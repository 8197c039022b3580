/*
 * Converts between calendar dates, day counts and OLE dates. Both directions go through days since
 * 1970-01-01, shifted by kOleEpochFromUnixDays, with the time of day carried as whole seconds. The
 * calendar arithmetic works in 400-year eras and in years that begin on 1 March, which puts the
 * leap day last, so month lengths follow one formula.
 */
#include "halvex/wire/DateTime.h"

#include <cmath>

namespace hxwire {
namespace {

constexpr std::int64_t kOleEpochFromUnixDays = -25569; // 1899-12-30 in days since 1970-01-01
constexpr std::int64_t kSecondsPerDay = 86400;

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int y, unsigned m)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12, or the index leaves the table; isValid tests the month before it calls
    // this.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

void civilFromDays(std::int64_t z, int &y, unsigned &m, unsigned &d)
{
    // Day 0 becomes 0000-03-01. For 1970-01-01, z is 719468: era 4, doe 135080, yoe 369, doy 306,
    // mp 10, which gives day 1, month 1 and year 1600 + 369 + 1.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
}

} // namespace

std::int64_t daysFromCivil(int year, unsigned month, unsigned day)
{
    // January and February count as months 10 and 11 of the year before.
    const int y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isValid(const DateTime &t)
{
    return t.year >= 1900 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= daysInMonth(t.year, t.month) && t.hour < 24 && t.minute < 60 && t.second < 60;
}

std::optional<DateTime> dateTimeFromOle(double oleDate)
{
    // 1900-01-01 is OLE day 2, 10000-01-01 is day 2958466.
    if (!(oleDate >= 2.0) || !(oleDate < 2958466.0))
        return std::nullopt;
    // Rounding the whole value first lets a time just before midnight carry into the next day.
    // 2.75 gives 237600 seconds: day 2 and 64800 left, 1900-01-01 18:00:00.
    const auto seconds = static_cast<std::int64_t>(std::llround(oleDate * kSecondsPerDay));
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t rest = seconds % kSecondsPerDay;
    int y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days + kOleEpochFromUnixDays, y, m, d);
    // A value just under the upper limit can round up to 10000-01-01.
    if (y > 9999)
        return std::nullopt;
    DateTime t;
    t.year = static_cast<std::uint16_t>(y);
    t.month = static_cast<std::uint8_t>(m);
    t.day = static_cast<std::uint8_t>(d);
    t.hour = static_cast<std::uint8_t>(rest / 3600);
    t.minute = static_cast<std::uint8_t>(rest / 60 % 60);
    t.second = static_cast<std::uint8_t>(rest % 60);
    return t;
}

double oleFromDateTime(const DateTime &t)
{
    const std::int64_t days = daysFromCivil(t.year, t.month, t.day) - kOleEpochFromUnixDays;
    const std::int64_t secs = t.hour * 3600 + t.minute * 60 + t.second;
    return static_cast<double>(days) + static_cast<double>(secs) / kSecondsPerDay;
}

} // namespace hxwire
