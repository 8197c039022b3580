// The texts of the time-segment page: one segment line per kind, the head
// that names a table when it is sent, the key that names it when it is read
// or deleted, and each kind's most lines.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

namespace SegmentTexts {

// The kinds of the page's "类型" group, in its order.
enum Kind {
    HolidayDoor = 0,     // 节假日门禁设置
    WeeklyDoor = 1,      // 一周门禁设置
    WeeklyControl = 2,   // 一周时间段控制
    WeeklyMultiCard = 3, // 一周多卡开门
    WeeklyBell = 4,      // 一周考勤打铃
    KindCount = 5
};

// The page's fields as they stand when a line, head or key is built.
struct SegmentFields {
    int tableNumber = 1;   // 编号
    QDate holiday;         // 日期
    QString start;         // 时间开始, as typed
    QString end;           // 结束, as typed
    int lowestRight = 1;   // 权限最低
    int highestRight = 90; // 最高
    QString readers;       // 可操作的读卡器, as typed
    int leastStaff = 2;    // 最少员工数量
    int swipeWindow = 1;   // 同时刷卡最长时间, in units of 4 seconds
    QTime bellTime;        // 打铃时间
    int bellSeconds = 1;   // 持续时间
    int segmentClass = 0;  // 时段信息分类, item index
    int weekday = 0;       // 星期, item index: 0 Sunday ... 6 Saturday, 7 公共时间
};

// How many lines a table of kind may hold: 7, 96, 10, 7, 32; 0 for no kind.
int lineLimit(int kind);
// "最多只能添加 7 个段！"
QString limitMessage(int kind);

// One segment line of kind: "0100120001900102" for kind 0 with the page's
// defaults; kind 4 "hhnnss" of the bell time and two digits of duration.
QString line(int kind, const SegmentFields &fields);
// The head that starts the text sent for a table: kind 0 the table number and
// the holiday "yyyymmdd", kind 1 weekday and table number, kind 2 class and
// weekday, kinds 3 and 4 the weekday.
QString head(int kind, const SegmentFields &fields);
// The key that names a table to read or delete: kind 0 the table number,
// kind 2 class and weekday, the other kinds the weekday.
QString key(int kind, const SegmentFields &fields);
// The head, a comma, then the lines joined by commas.
QString segmentText(int kind, const SegmentFields &fields, const QStringList &lines);
QString segmentText(const QString &head, const QStringList &lines);

// The limits of the page's fields that a line, head or key carries.
inline constexpr int kTimeChars = 4;        // 时间开始, 结束
inline constexpr int kReadersMaxChars = 64; // 可操作的读卡器
inline constexpr int kTableNumberMax = 89;  // 编号
inline constexpr int kWeekdayMax = 7;       // 星期: 7 公共时间
inline constexpr int kClassMax = 7;         // 时段信息分类
inline constexpr int kLeastStaffMin = 2;    // 最少员工数量
inline constexpr int kLeastStaffMax = 9;
inline constexpr int kSwipeWindowMax = 31; // 同时刷卡最长时间

// Whether text is a segment line of kind as line() builds it from the page's
// fields: start and end as four digits each (the page's fields hold four
// characters; a time typed shorter cannot be told from what follows it), the
// numbers of the spin edits at their widths and within their ranges, a bell
// time that is a time of day, the readers as up to 64 digits. The reason, or
// nullopt for a good line. Times and readers are not checked further, as the
// page does not check them either.
std::optional<QString> checkLine(int kind, const QString &text);
// The same for a head as head() builds it (number, date, weekday, class), and
// a key as key() builds it.
std::optional<QString> checkHead(int kind, const QString &text);
std::optional<QString> checkKey(int kind, const QString &text);
// The key of the table a head starts: what reads or deletes it.
QString keyOfHead(int kind, const QString &head);

} // namespace SegmentTexts
