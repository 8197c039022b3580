// clockd's log: one line an event on standard error, led by the priority
// prefix that journald reads ("<3>" error .. "<7>" debug), so the journal
// keeps each line's level. Never given a secret.
#pragma once

#include <QString>

#include <functional>

namespace Clockd {

enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// Writes "<N>text\n" in one write, so lines of several threads never mix;
// line breaks inside text become blanks.
void log(Priority priority, const QString &text);

// The line as written, for tests and for the sink below.
QByteArray logLine(Priority priority, const QString &text);

// Replaces standard error (tests); an empty function restores it.
void setLogSink(std::function<void(const QByteArray &line)> sink);

} // namespace Clockd
