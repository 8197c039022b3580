/*
 * Keeps a terminal's clock as an offset in seconds from the PC clock, so nothing has to tick:
 * reading adds the offset to the current time, setting stores the difference. Both pass through
 * time_t in the PC's time zone. Record time text is parsed separately and uses neither clock nor
 * zone.
 */
#include "sim/DeviceClock.h"

#include <chrono>

namespace sim {

hxwire::DateTime localDateTime(std::time_t when)
{
    std::tm tm{};
    localtime_r(&when, &tm);
    hxwire::DateTime t;
    // tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
    t.year = static_cast<uint16_t>(tm.tm_year + 1900);
    t.month = static_cast<uint8_t>(tm.tm_mon + 1);
    t.day = static_cast<uint8_t>(tm.tm_mday);
    t.hour = static_cast<uint8_t>(tm.tm_hour);
    t.minute = static_cast<uint8_t>(tm.tm_min);
    t.second = static_cast<uint8_t>(tm.tm_sec);
    return t;
}

std::optional<std::time_t> timeFromLocal(const hxwire::DateTime &t)
{
    if (!hxwire::isValid(t))
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // Lets mktime work out whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    const std::time_t v = std::mktime(&tm);
    // -1 is mktime's error value but also the second before the epoch, which local calendars show
    // in 1969 or 1970.
    if (v == static_cast<std::time_t>(-1) && !(t.year == 1969 || t.year == 1970))
        return std::nullopt;
    return v;
}

static std::time_t pcNow()
{
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

hxwire::DateTime deviceNow(const TerminalState &t)
{
    return localDateTime(pcNow() + static_cast<std::time_t>(t.clockOffsetSeconds));
}

void setDeviceTime(TerminalState &t, const hxwire::DateTime &now)
{
    // An impossible date leaves the offset unchanged. PC at 12:00:00, `now` 12:05:00 the same day:
    // offset 300.
    if (auto v = timeFromLocal(now))
        t.clockOffsetSeconds = static_cast<int64_t>(*v - pcNow());
}

std::optional<hxwire::DateTime> parseSwipeTime(const std::string &text)
{
    if (text.size() != 12 && text.size() != 14)
        return std::nullopt;
    // Must precede num(), which subtracts '0' unchecked.
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    // Runs once per record sent, so plain digit arithmetic, no conversions
    // through temporary strings.
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i)
            v = v * 10 + (text[i] - '0');
        return v;
    };
    hxwire::DateTime t;
    t.year = static_cast<uint16_t>(num(0, 4));
    t.month = static_cast<uint8_t>(num(4, 2));
    t.day = static_cast<uint8_t>(num(6, 2));
    t.hour = static_cast<uint8_t>(num(8, 2));
    t.minute = static_cast<uint8_t>(num(10, 2));
    t.second = text.size() == 14 ? static_cast<uint8_t>(num(12, 2)) : 0;
    if (!hxwire::isValid(t))
        return std::nullopt;
    return t;
}

}  // namespace sim
