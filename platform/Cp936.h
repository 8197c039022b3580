// Code page 936 (GBK) texts of the device library <-> Unicode, by glibc iconv.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace Cp936 {
// Converts text to CP936 bytes. Returns false, and leaves out unchanged, when
// any character cannot be represented; nothing is silently dropped.
bool encode(const QString &text, std::string &out);
// Converts CP936 bytes to Unicode. Bytes that are no valid CP936 become U+FFFD
// and *ok (when given) is set to false.
QString decode(std::string_view bytes, bool *ok = nullptr);
// Decodes a zero-terminated text in a fixed buffer: up to its first zero byte,
// or all size bytes when it has none.
QString decodeField(const char *buffer, std::size_t size, bool *ok = nullptr);
} // namespace Cp936
