// Text-to-number conversions with the application's standard error text
// "'%s' is not a valid integer value".
#pragma once

#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

namespace Convert {
// The one reading of every integer that a user types or a file holds, as the
// classic integer conversion reads it: leading spaces, then an optional "+" or
// "-", then either decimal digits or "$", "0x" or "0X" followed by hexadecimal
// digits (letters in either case). Nothing may follow the digits. Decimal
// values must fit 32 bits signed; hexadecimal values fill all 32 bits
// ("$FFFFFFFF" is -1). nullopt when the text is no such integer.
std::optional<int> tryInteger(QStringView text);
// tryInteger(text): a field meant for a decimal number that also takes the
// hexadecimal forms, as the classic conversion does.
std::optional<int> tryDecimal(const QString &text);
// A hexadecimal field: the text is read as "$" + text, so it must be
// hexadecimal digits alone (no blank, sign or second prefix).
std::optional<int> tryHex(const QString &text);
// As above, but throw AppError("'<text>' is not a valid integer value").
// For hexadecimal texts the message names the text with its "$" prefix, as the
// conversion saw it.
int decimalOrThrow(const QString &text);
int hexOrThrow(const QString &text);
// Decimal with a fallback value.
int decimalOr(const QString &text, int fallback);

// A duration as a setting or option is written: decimal digits, then a unit
// "ms", "s", "m", "h" or "d" (none: seconds), blanks around it ignored:
// "1500ms", "30s", "10m", "2h", "7d", "5". Always decimal, never signed. nullopt when the
// text is no such duration or is too long to count in milliseconds.
std::optional<std::chrono::milliseconds> tryDuration(QStringView text);
} // namespace Convert
