// Date-times as the device library exchanges them: days since 1899-12-30 as a
// double, the fraction being the time of day. Before that day the whole part
// counts backwards while the fraction still runs forwards (-1.25 is
// 1899-12-29 06:00), as the OLE Automation date defines it.
#pragma once

#include <QDateTime>
#include <QString>

namespace OleDate {

// The local wall-clock reading of dateTime, to the millisecond.
double fromDateTime(const QDateTime &dateTime);
// The local date-time for an OLE date, rounded to the millisecond; invalid for
// values out of QDate's range or not finite.
QDateTime toDateTime(double oleDate);
// "yyyy-MM-dd hh:nn:ss" with the hour 00 to 23, e.g. 2024-03-05 14:07:09; the
// empty text for a value that is no date-time.
QString format(double oleDate);

// 1900-01-01 00:00:00, what a clock that cannot be read shows.
inline constexpr double kUnreadClock = 2.0;

} // namespace OleDate
