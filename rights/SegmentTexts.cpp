#include "rights/SegmentTexts.h"

namespace SegmentTexts {

namespace {

// C's "%.2d" / "%.1d": at least that many digits, a sign before them.
QString digits(int value, int least)
{
    return QString::asprintf(least == 1 ? "%.1d" : "%.2d", value);
}

// FormatDateTime("yyyymmdd") and ("hhnnss") spelled out, so that the desktop's
// locale (other digits, other calendars) never reaches the device.
QString yyyymmdd(const QDate &d) { return QString::asprintf("%04d%02d%02d", d.year(), d.month(), d.day()); }
QString hhnnss(const QTime &t) { return QString::asprintf("%02d%02d%02d", t.hour(), t.minute(), t.second()); }

} // namespace

int lineLimit(int kind)
{
    static constexpr int limits[KindCount] = {7, 96, 10, 7, 32};
    return kind >= 0 && kind < KindCount ? limits[kind] : 0;
}

QString limitMessage(int kind) { return QStringLiteral("最多只能添加 %1 个段！").arg(lineLimit(kind)); }

QString line(int kind, const SegmentFields &f)
{
    switch (kind) {
    case HolidayDoor:
    case WeeklyDoor:
        return f.start + f.end + digits(f.lowestRight, 2) + digits(f.highestRight, 2) + f.readers;
    case WeeklyControl:
        return f.start + f.end + f.readers;
    case WeeklyMultiCard:
        return f.start + f.end + digits(f.lowestRight, 2) + digits(f.highestRight, 2) +
               digits(f.leastStaff, 1) + digits(f.swipeWindow, 2) + f.readers;
    case WeeklyBell:
        return hhnnss(f.bellTime) + digits(f.bellSeconds, 2);
    default:
        return {};
    }
}

QString head(int kind, const SegmentFields &f)
{
    switch (kind) {
    case HolidayDoor:
        return digits(f.tableNumber, 2) + yyyymmdd(f.holiday);
    case WeeklyDoor:
        return digits(f.weekday, 1) + digits(f.tableNumber, 2);
    case WeeklyControl:
        return digits(f.segmentClass, 1) + digits(f.weekday, 1);
    case WeeklyMultiCard:
    case WeeklyBell:
        return digits(f.weekday, 1);
    default:
        return {};
    }
}

QString key(int kind, const SegmentFields &f)
{
    switch (kind) {
    case HolidayDoor:
        return digits(f.tableNumber, 2);
    case WeeklyDoor:
    case WeeklyMultiCard:
    case WeeklyBell:
        return digits(f.weekday, 1);
    case WeeklyControl:
        return digits(f.segmentClass, 1) + digits(f.weekday, 1);
    default:
        return {};
    }
}

QString segmentText(int kind, const SegmentFields &f, const QStringList &lines)
{
    return head(kind, f) + u',' + lines.join(u',');
}

} // namespace SegmentTexts
