// Text-to-number conversions with the application's standard error text
// "'%s' is not a valid integer value".
#pragma once

#include <QString>
#include <optional>

namespace Convert {
// Decimal integer ("12", "-3", surrounding blanks not allowed); nullopt when the
// text is no integer or out of 32-bit range.
std::optional<int> tryDecimal(const QString &text);
// Hexadecimal integer written as "$" + text: digits 0-9, A-F in either
// case, no sign. nullopt when no number or out of 32-bit range.
std::optional<int> tryHex(const QString &text);
// As above, but throw AppError("'<text>' is not a valid integer value").
// For hexadecimal texts the message names the text with its "$" prefix, as the
// conversion saw it.
int decimalOrThrow(const QString &text);
int hexOrThrow(const QString &text);
// Decimal with a fallback value.
int decimalOr(const QString &text, int fallback);
} // namespace Convert
