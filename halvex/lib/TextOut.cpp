/*
 * Cuts GBK text to fit a buffer by walking it from the front, because whether a byte is a lead or
 * a trail byte depends on the bytes before it.
 */
#include "halvex/lib/TextOut.h"

#include "halvex/wire/Payloads.h"

#include <cstdint>
#include <cstring>

namespace hxlib {

std::size_t gbkPrefixLength(std::string_view text, std::size_t max)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        const std::size_t width = (hxwire::isGbkLead(b) && i + 1 < text.size()) ? 2 : 1;
        if (i + width > max)
            break;
        i += width;
    }
    return i;
}

void copyText(char *dest, std::size_t size, std::string_view text)
{
    if (!dest || size == 0)
        return;
    if (const auto zero = text.find('\0'); zero != std::string_view::npos)
        text = text.substr(0, zero);
    // One byte is held back for the terminator: size 4 leaves 3, so of two-byte characters just
    // one is copied.
    const std::size_t n = gbkPrefixLength(text, size - 1);
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

} // namespace hxlib
