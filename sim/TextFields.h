// TextFields.h - the word splitting, whole-token number parsing and device
// number lists shared by the program's arguments, the control socket and the
// state file.
#pragma once

#include <charconv>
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

// Device numbers as two hex digits, comma-separated: the form --ids takes.
inline std::string hexIds(const std::vector<int> &ids)
{
    std::string s;
    for (int id : ids) {
        char b[8];
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : ",", id);
        s += b;
    }
    return s;
}

}  // namespace sim
