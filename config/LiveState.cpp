/*
 * Cuts a comma-separated state text into parts and turns single digits of those parts into option
 * indexes or chip states. split() comes first; the other functions take one part and a place in
 * it. Missing or non-digit characters give -1, Unknown or option 0 rather than an error, so a
 * short text can be read without checks.
 */
#include "config/LiveState.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace LiveState {

Parts split(const char *buffer, std::size_t size)
{
    Parts parts;
    if (!buffer)
        return parts;
    // A buffer the library filled to the end without a zero is read no further.
    const void *zero = std::memchr(buffer, 0, size);
    std::string_view rest(buffer, zero ? static_cast<std::size_t>(static_cast<const char *>(zero) - buffer)
                                       : size);
    for (std::string &part : parts) {
        const std::size_t comma = rest.find(',');
        // Only text ended by a comma is stored: in "01,2,3" the 3 is left out. Parts not reached
        // stay empty.
        if (comma == std::string_view::npos)
            break;
        part.assign(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
    return parts;
}

int optionOf(char c, int optionCount)
{
    if (c < '0' || c > '9' || optionCount < 1)
        return -1;
    // Digits past the last option fall back to it: '7' with 3 options gives 2.
    return std::min(c - '0', optionCount - 1);
}

int clampPosition(int value, int count)
{
    return std::clamp(value, 1, std::max(count, 1));
}

int itemOption(const std::string &part, int position, int optionCount)
{
    // Positions count from 1, unlike the index in memoryChip and systemOption.
    if (position < 1 || static_cast<std::size_t>(position) > part.size())
        return -1;
    return optionOf(part[static_cast<std::size_t>(position) - 1], optionCount);
}

Chip memoryChip(const std::string &part, std::size_t index)
{
    if (index >= part.size() || part[index] < '0' || part[index] > '9')
        return Chip::Unknown;
    return part[index] == '0' ? Chip::Answered : Chip::NotInstalled;
}

int systemOption(const std::string &part, std::size_t index, int optionCount)
{
    const int option = index < part.size() ? optionOf(part[index], optionCount) : -1;
    return option < 0 ? 0 : option;
}

} // namespace LiveState
