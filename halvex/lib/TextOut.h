// Writing texts into the caller's fixed-size buffers.
#pragma once

#include <cstddef>
#include <string_view>

namespace hxlib {

// Copies text into dest of size bytes, always zero-terminated, cut before the
// last whole GBK character that fits (a lead byte never stays without its
// trail byte). Text after an embedded zero byte is dropped. size 0 or a null
// dest writes nothing.
void copyText(char *dest, std::size_t size, std::string_view text);

// The length of the longest prefix of text, at most max bytes, that ends on a
// GBK character boundary.
std::size_t gbkPrefixLength(std::string_view text, std::size_t max);

} // namespace hxlib
