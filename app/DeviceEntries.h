// Plain routines of the device list: the text of an entry, its order and
// identity, the count captions, the device number stepper and the tick read
// from Config.ini. Qt Core only, so they are tested without a window.
#pragma once

#include <QString>

namespace DeviceEntries {

// "01,COM1,9600": the number text unchanged, the port in decimal, the baud rate
// text unchanged.
QString serialEntry(const QString &deviceNumber, int port, const QString &baudRate);

// Two entries that differ only in letter case name the same device.
bool sameEntry(const QString &a, const QString &b);

// Order of the device list: letters compared without regard to case, the rest
// by code point (so "," and "." come before digits, digits before letters).
// Entries equal without regard to case fall back to a case-sensitive order so
// that the order is total and a list always has one sorted form.
bool entryLess(const QString &a, const QString &b);

// The two captions of the count label: after loading, and after a change in
// the session.
QString loadedCountCaption(int count); // 选择设备(共3台)
QString changedCountCaption(int count); // 选择设备(3)台

// One step of the device number field, read as hexadecimal ("$" + text).
// Up past 255 gives "00", down below 0 gives "FF"; otherwise the new value in
// at least two upper-case digits (so "1A2B" steps down to "1A2A"). Throws AppError with the standard conversion message when
// the text is no hexadecimal number (an empty text included).
QString stepDeviceNumber(const QString &text, int step);

// The tick stored in Config.ini: any integer other than 0 ticks; a missing,
// empty or non-numeric value does not.
bool tickFromIniValue(const QString &value);
inline QString iniValueFromTick(bool ticked) { return ticked ? QStringLiteral("1") : QStringLiteral("0"); }

} // namespace DeviceEntries
