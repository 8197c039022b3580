// The bytes of a card or time-segment text as the device library takes them:
// code page 936, within the library's limit for these texts. A text that
// cannot travel is refused with the message the page shows.
#pragma once

#include <QString>

#include <optional>
#include <string>

namespace ListText {

// Converts text for the device into out. Returns the refusal message, or
// nullopt when out holds the bytes: a character without a GB2312 form, or
// more bytes than the library carries (HX_LIST_TEXT_MAX).
std::optional<QString> toDevice(const QString &text, std::string &out);
// The same for a command: the bytes, or AppError with the refusal (shown in
// the standard error box; the command ends before any device is contacted).
std::string bytesOrThrow(const QString &text);

} // namespace ListText
