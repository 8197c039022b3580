// TextFields.h - the word splitting, whole-token number parsing, device
// number lists and durations shared by the program's arguments, the control
// socket and the state file.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace sim {

// True only when the whole token is a number that fits T; a partly numeric
// token ("12x") is refused rather than read as its prefix.
template <typename T>
bool parseNumber(const std::string &token, T &out, int base = 10)
{
    const char *end = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), end, out, base);
    return ec == std::errc() && ptr == end;
}

inline std::vector<std::string> splitWords(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// Device numbers as two hex digits, comma-separated, a run of three or more
// as a range ("00-13,20"): a form --ids takes.
inline std::string hexIds(const std::vector<int> &ids)
{
    std::string s;
    for (size_t i = 0; i < ids.size();) {
        size_t end = i + 1; // one past the run of consecutive numbers from i
        while (end < ids.size() && ids[end] == ids[end - 1] + 1)
            ++end;
        if (end - i < 3)
            end = i + 1;
        char b[16];
        if (end - i >= 3)
            std::snprintf(b, sizeof b, "%s%02X-%02X", s.empty() ? "" : ",", ids[i], ids[end - 1]);
        else
            std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : ",", ids[i]);
        s += b;
        i = end;
    }
    return s;
}

// The longest duration parseDuration takes.
inline constexpr std::chrono::milliseconds kMostDuration = std::chrono::hours(1000);

// A whole number with a unit ms, s, m or h (none: seconds), "500ms", "10s",
// from 1 ms to kMostDuration.
inline bool parseDuration(const std::string &token, std::chrono::milliseconds &out)
{
    const size_t digits = token.find_first_not_of("0123456789");
    const std::string unit = digits == std::string::npos ? "" : token.substr(digits);
    long long n = 0;
    if (!parseNumber(token.substr(0, digits == std::string::npos ? token.size() : digits), n))
        return false;
    long long perUnit = 0;
    if (unit == "ms")
        perUnit = 1;
    else if (unit.empty() || unit == "s")
        perUnit = 1000;
    else if (unit == "m")
        perUnit = 60'000;
    else if (unit == "h")
        perUnit = 3'600'000;
    if (perUnit == 0 || n < 1 || n > kMostDuration.count() / perUnit)
        return false;
    out = std::chrono::milliseconds(n * perUnit);
    return true;
}

// A duration as parseDuration reads it: whole seconds as "10s", else "500ms".
inline std::string durationText(std::chrono::milliseconds d)
{
    return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + "s" : std::to_string(d.count()) + "ms";
}

}  // namespace sim
