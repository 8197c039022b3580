/*
 * Builds and checks the digit strings that describe a segment table. line(), head() and key()
 * write the fields of a kind one after another without checking them, and segmentText() joins a
 * head and its lines with commas. For checking, checkLayout() walks a text along the layout of its
 * kind and returns a reason at the first field that does not fit. The layouts repeat by hand what
 * the builders write, so a changed order or width must be changed in both places.
 */
#include "rights/SegmentTexts.h"

#include <algorithm>
#include <initializer_list>

namespace SegmentTexts {

namespace {

// C's "%.2d" / "%.1d": at least that many digits, a sign before them.
QString digits(int value, int least) { return QString::asprintf(least == 1 ? "%.1d" : "%.2d", value); }

// FormatDateTime("yyyymmdd") and ("hhnnss") spelled out, so that the desktop's
// locale (other digits, other calendars) never reaches the device.
QString yyyymmdd(const QDate &d) { return QString::asprintf("%04d%02d%02d", d.year(), d.month(), d.day()); }
// Five past seven gives "070500". An invalid QTime reports -1 for each part and gives "-1-1-1",
// which checkLine() refuses as not all digits.
QString hhnnss(const QTime &t) { return QString::asprintf("%02d%02d%02d", t.hour(), t.minute(), t.second()); }

// One field of a line, head or key as the page writes it: so many digits
// (0: the readers, up to kReadersMaxChars digits to the end), within lowest
// and highest unless lowest is kAny.
constexpr int kAny = -1;
struct Field {
    const char *name;
    int width;
    int lowest;
    int highest;
};

// clang-format off
constexpr Field kStart{"the start time", kTimeChars, kAny, 0};
constexpr Field kEnd{"the end time", kTimeChars, kAny, 0};
constexpr Field kLowest{"the lowest right", 2, 0, 99};
constexpr Field kHighest{"the highest right", 2, 0, 99};
// Width 0 takes whatever is left of the text, so this field must stand last in a layout. It has no
// range, as up to 64 digits would not fit the int that the range test uses.
constexpr Field kReaders{"the readers", 0, kAny, 0};
constexpr Field kStaff{"the least staff", 1, kLeastStaffMin, kLeastStaffMax};
constexpr Field kWindow{"the swipe window", 2, 0, kSwipeWindowMax};
constexpr Field kHour{"the bell hour", 2, 0, 23};
constexpr Field kMinute{"the bell minute", 2, 0, 59};
constexpr Field kSecond{"the bell second", 2, 0, 59};
constexpr Field kDuration{"the bell duration", 2, 0, 99};
constexpr Field kTable{"the table number", 2, 0, kTableNumberMax};
// No range of its own: checkHead() has the whole date validated by QDate.
constexpr Field kYear{"the year", 4, kAny, 0};
constexpr Field kMonth{"the month", 2, 1, 12};
constexpr Field kDay{"the day", 2, 1, 31};
constexpr Field kWeekday{"the weekday", 1, 0, kWeekdayMax};
constexpr Field kClass{"the class", 1, 0, kClassMax};

// Copying a Layout does not copy its Fields, because an initializer_list only refers to them. The
// tables below are initialised in place, so their Fields live as long as they do.
struct Layout {
    const char *what;
    std::initializer_list<Field> fields;
};
// What line(), head() and key() write for each kind, in order.
const Layout lineLayouts[KindCount] = {
    {"a holiday door line",    {kStart, kEnd, kLowest, kHighest, kReaders}},
    {"a weekly door line",     {kStart, kEnd, kLowest, kHighest, kReaders}},
    {"a weekly control line",  {kStart, kEnd, kReaders}},
    {"a weekly multi-card line", {kStart, kEnd, kLowest, kHighest, kStaff, kWindow, kReaders}},
    {"a weekly bell line",     {kHour, kMinute, kSecond, kDuration}},
};
// Indexed by kind, so the rows must keep the order of Kind.
const Layout headLayouts[KindCount] = {
    {"a holiday door head", {kTable, kYear, kMonth, kDay}},
    {"a weekly door head",  {kWeekday, kTable}},
    {"a weekly control head", {kClass, kWeekday}},
    {"a weekly multi-card head", {kWeekday}},
    {"a weekly bell head",  {kWeekday}},
};
const Layout keyLayouts[KindCount] = {
    {"a holiday door key", {kTable}},
    {"a weekly door key",  {kWeekday}},
    {"a weekly control key", {kClass, kWeekday}},
    {"a weekly multi-card key", {kWeekday}},
    {"a weekly bell key",  {kWeekday}},
};
// clang-format on

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Spells out the expected form for an error message; a weekly door head becomes "the weekday (1
// digits), the table number (2 digits)".
QString layoutText(const Layout &layout)
{
    QStringList parts;
    for (const Field &f : layout.fields)
        parts << (f.width ? QStringLiteral("%1 (%2 digits)").arg(QLatin1String(f.name)).arg(f.width)
                          : QStringLiteral("%1 (up to %2 digits)")
                                .arg(QLatin1String(f.name))
                                .arg(kReadersMaxChars));
    return parts.join(QStringLiteral(", "));
}

// Cuts the text at the widths of the layout and tests each piece. "0100120001900102" as kind 0
// splits into 0100, 1200, 01, 90 and 0102, which uses up all 16 characters, so the result is
// nullopt.
std::optional<QString> checkLayout(const Layout *layouts, int kind, const QString &text)
{
    if (kind < 0 || kind >= KindCount)
        return QStringLiteral("no kind %1").arg(kind);
    const Layout &layout = layouts[kind];
    // All four texts go into one arg() call, so a "%2" inside the checked text is not taken for a
    // place marker.
    const auto wrong = [&](const QString &why) {
        return QStringLiteral("'%1' is not %2: %3; it is %4")
            .arg(text, QLatin1String(layout.what), why, layoutText(layout));
    };
    qsizetype at = 0;
    for (const Field &f : layout.fields) {
        // For the readers this is the rest of the text, at most 64 characters. An empty rest gives
        // width 0 and passes, so a line without readers is accepted; a 65th digit remains for the
        // check after the loop.
        const qsizetype width = f.width ? f.width : std::min<qsizetype>(text.size() - at, kReadersMaxChars);
        const QString part = text.mid(at, width);
        if (part.size() < width)
            return wrong(QStringLiteral("%1 is missing").arg(QLatin1String(f.name)));
        // Must come before the range test, since toInt() would also accept a sign such as "+1".
        // Only ASCII digits count.
        if (!std::all_of(part.begin(), part.end(), isDigit))
            return wrong(QStringLiteral("%1 '%2' is not all digits").arg(QLatin1String(f.name), part));
        if (f.lowest != kAny && (part.toInt() < f.lowest || part.toInt() > f.highest))
            return wrong(QStringLiteral("%1 %2 is not %3..%4")
                             .arg(QLatin1String(f.name), part)
                             .arg(f.lowest)
                             .arg(f.highest));
        at += width;
    }
    if (at < text.size())
        return wrong(QStringLiteral("'%1' is left over").arg(text.mid(at)));
    return std::nullopt;
}

} // namespace

// The 0 for an unknown kind makes Button9Click() refuse to add a line, as its count is then
// already at the limit.
int lineLimit(int kind)
{
    static constexpr int limits[KindCount] = {7, 96, 10, 7, 32};
    return kind >= 0 && kind < KindCount ? limits[kind] : 0;
}

QString limitMessage(int kind) { return QStringLiteral("最多只能添加 %1 个段！").arg(lineLimit(kind)); }

// The fields follow each other without separators, so the readers, the one part of varying length,
// come last. Kind 3 with the page's initial values gives 0100, 1200, 01, 90, 2, 01 and 0102,
// joined to "0100120001902010102". An unknown kind gives an empty string.
QString line(int kind, const SegmentFields &f)
{
    switch (kind) {
    case HolidayDoor:
    case WeeklyDoor:
        return f.start + f.end + digits(f.lowestRight, 2) + digits(f.highestRight, 2) + f.readers;
    case WeeklyControl: return f.start + f.end + f.readers;
    case WeeklyMultiCard:
        return f.start + f.end + digits(f.lowestRight, 2) + digits(f.highestRight, 2) +
               digits(f.leastStaff, 1) + digits(f.swipeWindow, 2) + f.readers;
    case WeeklyBell: return hhnnss(f.bellTime) + digits(f.bellSeconds, 2);
    default: return {};
    }
}

// Weekday 1 and table 5 give "105" for a weekly door; class 2 and weekday 3 give "23" for a weekly
// control.
QString head(int kind, const SegmentFields &f)
{
    switch (kind) {
    case HolidayDoor: return digits(f.tableNumber, 2) + yyyymmdd(f.holiday);
    case WeeklyDoor: return digits(f.weekday, 1) + digits(f.tableNumber, 2);
    case WeeklyControl: return digits(f.segmentClass, 1) + digits(f.weekday, 1);
    case WeeklyMultiCard:
    case WeeklyBell: return digits(f.weekday, 1);
    default: return {};
    }
}

// Equals the head except for two kinds: a holiday door leaves out the date and a weekly door the
// table number. keyOfHead() must cut heads to the same result.
QString key(int kind, const SegmentFields &f)
{
    switch (kind) {
    case HolidayDoor: return digits(f.tableNumber, 2);
    case WeeklyDoor:
    case WeeklyMultiCard:
    case WeeklyBell: return digits(f.weekday, 1);
    case WeeklyControl: return digits(f.segmentClass, 1) + digits(f.weekday, 1);
    default: return {};
    }
}

QString segmentText(int kind, const SegmentFields &f, const QStringList &lines)
{
    return segmentText(head(kind, f), lines);
}

// An empty list still leaves the comma, as in "105,", so callers have to rule that out first, as
// Button10Click() does.
QString segmentText(const QString &head, const QStringList &lines) { return head + u',' + lines.join(u','); }

std::optional<QString> checkLine(int kind, const QString &text)
{
    return checkLayout(lineLayouts, kind, text);
}

std::optional<QString> checkHead(int kind, const QString &text)
{
    if (const std::optional<QString> why = checkLayout(headLayouts, kind, text))
        return why;
    // The layout check has passed by now, so exactly eight digits follow the table number. The
    // ranges alone would let through month 02 with day 30; QDate refuses it.
    if (kind == HolidayDoor && !QDate::fromString(text.mid(2), QStringLiteral("yyyyMMdd")).isValid())
        return QStringLiteral("'%1' is not a holiday door head: %2 is no date").arg(text, text.mid(2));
    return std::nullopt;
}

std::optional<QString> checkKey(int kind, const QString &text) { return checkLayout(keyLayouts, kind, text); }

// Does no checking, so the head should have passed checkHead(). "105" as a weekly door gives "1";
// for kinds 2 to 4 head and key are the same text.
QString keyOfHead(int kind, const QString &head)
{
    switch (kind) {
    case HolidayDoor: return head.left(2);
    case WeeklyDoor: return head.left(1);
    default: return head;
    }
}

} // namespace SegmentTexts
