// The texts the time-segment page sends: the line of each kind, the heads and
// keys that name a table, the whole segment text and the per-kind limits;
// and the check that a text can travel to the device at all.
#include "rights/SegmentTexts.h"
#include "device/Halvex.h"
#include "rights/ListText.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace SegmentTexts;

namespace {

// These fields are the common starting point for the checks of the text builders, the parsers that
// accept or refuse such texts, and the conversion to device bytes. Table rows change only the
// fields they are about, and parameterised tests then compare the built line, head and key with
// literal texts. The same rows are passed back through the parsers, so builders and checks are
// held to one format. A further table tests the conversion by itself, including that a refusal
// leaves its output alone.
SegmentFields segmentDefaults()
{
    SegmentFields f;
    f.tableNumber = 1;
    f.holiday = QDate(2024, 3, 1);
    // Times are plain text because the page takes them as typed. With the rights 1 and 90 and the
    // readers below, the door line is 0100, 1200, 01, 90, 0102 run together.
    f.start = QStringLiteral("0100");
    f.end = QStringLiteral("1200");
    f.lowestRight = 1;
    f.highestRight = 90;
    f.readers = QStringLiteral("0102");
    // The smallest value that the line check accepts; its range is 2 to 9.
    f.leastStaff = 2;
    f.swipeWindow = 1;
    f.bellTime = QTime(7, 30, 0);
    f.bellSeconds = 5;
    f.segmentClass = 0;
    f.weekday = 0;
    return f;
}

// Takes a plain function pointer, which a lambda without captures converts to. Each call starts
// from fresh defaults, so a change made for one row cannot reach another.
SegmentFields with(void (*change)(SegmentFields &))
{
    SegmentFields f = segmentDefaults();
    change(f);
    return f;
}

// One set of fields with the three texts expected from it. The texts are UTF-8 literals and are
// converted when compared.
struct TextCase {
    const char *name;
    int kind;
    SegmentFields fields;
    const char *line;
    const char *head;
    const char *key;
};
// GoogleTest finds this overload by the argument's type and prints the row's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

const TextCase textCases[] = {
    {"HolidayDefaults", HolidayDoor, segmentDefaults(), "0100120001900102", "0120240301", "01"},
    {"HolidayTableFiveFirstOfMarch", HolidayDoor, with([](SegmentFields &f) { f.tableNumber = 5; }),
     "0100120001900102", "0520240301", "05"},
    {"WeeklyDoorHeadWeekdayThenNumber", WeeklyDoor, with([](SegmentFields &f) {
         // Weekday 3 and table 12 give the head 312 but the key 3, since this kind's key leaves
         // the table number out.
         f.weekday = 3;
         f.tableNumber = 12;
     }),
     "0100120001900102", "312", "3"},
    {"WeeklyControlClassFourSunday", WeeklyControl, with([](SegmentFields &f) { f.segmentClass = 4; }),
     "010012000102", "40", "40"},
    {"MultiCardStaffAndWindow", WeeklyMultiCard, with([](SegmentFields &f) {
         // The line grows by 3 for the staff and 07 for the window between rights and readers: the
         // window is padded to two digits, the staff stays one.
         f.leastStaff = 3;
         f.swipeWindow = 7;
         f.weekday = 6;
     }),
     "0100120001903070102", "6", "6"},
    {"BellWithSeconds", WeeklyBell, segmentDefaults(), "07300005", "0", "0"},
    {"BellAfternoonSecondsKept", WeeklyBell, with([](SegmentFields &f) {
         // Hour, minute and second are padded to two digits each, so 23:05:09 with 99 seconds
         // gives 23050999.
         f.bellTime = QTime(23, 5, 9);
         f.bellSeconds = 99;
     }),
     "23050999", "0", "0"},
    {"PublicTimeIsSeven", WeeklyBell, with([](SegmentFields &f) { f.weekday = 7; }), "07300005", "7", "7"},
    {"TimesAndReadersAsTyped", WeeklyControl, with([](SegmentFields &f) {
         // Typed text is joined without padding or checking: 25, nothing, and x,y give 25x,y. A
         // null string simply adds no characters.
         f.start = QStringLiteral("25");
         f.end = QString();
         f.readers = QStringLiteral("x,y");
     }),
     "25x,y", "00", "00"},
};

// Carries no state of its own; it lets two tests run over the same rows, one for the built texts
// and one for the checks on them.
class Texts : public testing::TestWithParam<TextCase> {};

TEST_P(Texts, LineHeadAndKey)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(line(c.kind, c.fields), QString::fromUtf8(c.line));
    EXPECT_EQ(head(c.kind, c.fields), QString::fromUtf8(c.head));
    EXPECT_EQ(key(c.kind, c.fields), QString::fromUtf8(c.key));
}

// The generator turns the row's name into the test's name, so names must be unique within the
// table and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(SegmentTexts, Texts, testing::ValuesIn(textCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SegmentTexts, TextIsHeadCommaAndLinesWithoutTrailingComma)
{
    SegmentFields f = segmentDefaults();
    f.tableNumber = 5;
    // The lines are placeholders, which shows that segmentText joins what it gets without checking
    // the form of a line.
    EXPECT_EQ(segmentText(HolidayDoor, f, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}),
              QStringLiteral("0520240301,a,b,c"));
    EXPECT_EQ(segmentText(WeeklyBell, f, {QStringLiteral("07300005")}), QStringLiteral("0,07300005"));
}

TEST(SegmentTexts, LimitsPerKind)
{
    EXPECT_EQ(lineLimit(HolidayDoor), 7);
    EXPECT_EQ(lineLimit(WeeklyDoor), 96);
    EXPECT_EQ(lineLimit(WeeklyControl), 10);
    EXPECT_EQ(lineLimit(WeeklyMultiCard), 7);
    EXPECT_EQ(lineLimit(WeeklyBell), 32);
    // An unknown kind has the limit 0, so it can take no line at all.
    EXPECT_EQ(lineLimit(-1), 0);
    EXPECT_EQ(limitMessage(HolidayDoor), QStringLiteral("最多只能添加 7 个段！"));
}

TEST(SegmentTexts, LargestTableFitsTheLibrarysLimit)
{
    // 96 lines with the longest reader list the page takes must still travel.
    SegmentFields f = segmentDefaults();
    // 64 characters is also the most that the line check accepts as readers. Each line is then 12
    // + 64 = 76 characters long.
    f.readers = QString(64, u'9');
    // 96 lines of 76 characters with 95 commas, behind a head of 3 characters and its comma, make
    // 7395 bytes.
    const QStringList lines(lineLimit(WeeklyDoor), line(WeeklyDoor, f));
    std::string bytes;
    EXPECT_EQ(ListText::toDevice(segmentText(WeeklyDoor, f, lines), bytes), std::nullopt);
}

// What checkLine, checkHead and checkKey take and refuse: the forms line(),
// head() and key() build from the page's fields, and nothing else.
enum class Checked { Line, Head, Key };
// One text for one of the three checks. The refusal holds only a part of the message, so the rest
// of the wording may change without breaking the row.
struct CheckCase {
    const char *name;
    Checked what;
    int kind;
    QString text;
    const char *refusal; // part of the reason; nullptr: accepted
};
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

// The checks read a text from the left in pieces of fixed width. In 0100120 the start takes 0100
// and the remaining 120 is too short for an end time, so that is reported as missing. Readers take
// at most 64 digits, so the 65th is left over. A month of 13 fails its range first, while 20230229
// passes the ranges and fails only as a calendar date; 20240229 is accepted because 2024 is a leap
// year.
const CheckCase checkCases[] = {
    {"HolidayDefaultLine", Checked::Line, HolidayDoor, QStringLiteral("0100120001900102"), nullptr},
    {"HolidayNoReaders", Checked::Line, HolidayDoor, QStringLiteral("010012000190"), nullptr},
    {"WeeklyDoorLongestReaders", Checked::Line, WeeklyDoor,
     QStringLiteral("010012000190") + QString(64, u'1'), nullptr},
    {"ReadersOneTooLong", Checked::Line, WeeklyDoor, QStringLiteral("010012000190") + QString(65, u'1'),
     "'1' is left over"},
    {"TimeTypedShort", Checked::Line, HolidayDoor, QStringLiteral("0100120"), "the end time is missing"},
    {"RightNotDigits", Checked::Line, HolidayDoor, QStringLiteral("01001200x1900102"),
     "the lowest right 'x1' is not all digits"},
    {"CommaWouldSplitTheTable", Checked::Line, WeeklyControl, QStringLiteral("01001200,0102"),
     "is not all digits"},
    {"ControlLine", Checked::Line, WeeklyControl, QStringLiteral("010012000102"), nullptr},
    {"MultiCardLine", Checked::Line, WeeklyMultiCard, QStringLiteral("0100120001903070102"), nullptr},
    {"MultiCardOneStaff", Checked::Line, WeeklyMultiCard, QStringLiteral("0100120001901070102"),
     "the least staff 1 is not 2..9"},
    {"MultiCardWindow32", Checked::Line, WeeklyMultiCard, QStringLiteral("0100120001902320102"),
     "the swipe window 32 is not 0..31"},
    {"BellLine", Checked::Line, WeeklyBell, QStringLiteral("23595999"), nullptr},
    {"BellHour24", Checked::Line, WeeklyBell, QStringLiteral("24000005"), "the bell hour 24 is not 0..23"},
    {"BellMinute60", Checked::Line, WeeklyBell, QStringLiteral("07600005"),
     "the bell minute 60 is not 0..59"},
    {"BellWithReaders", Checked::Line, WeeklyBell, QStringLiteral("073000050102"), "'0102' is left over"},
    {"EmptyLine", Checked::Line, WeeklyBell, QString(), "the bell hour is missing"},
    {"NoSuchKind", Checked::Line, KindCount, QStringLiteral("07300005"), "no kind 5"},
    {"HolidayHead", Checked::Head, HolidayDoor, QStringLiteral("0520240229"), nullptr},
    {"HolidayTable90", Checked::Head, HolidayDoor, QStringLiteral("9020240301"),
     "the table number 90 is not 0..89"},
    {"HolidayNoSuchDay", Checked::Head, HolidayDoor, QStringLiteral("0520230229"), "20230229 is no date"},
    {"HolidayMonth13", Checked::Head, HolidayDoor, QStringLiteral("0520241301"), "the month 13 is not 1..12"},
    {"WeeklyDoorHead", Checked::Head, WeeklyDoor, QStringLiteral("712"), nullptr},
    {"WeeklyDoorWeekday8", Checked::Head, WeeklyDoor, QStringLiteral("812"), "the weekday 8 is not 0..7"},
    {"ControlHead", Checked::Head, WeeklyControl, QStringLiteral("40"), nullptr},
    {"ControlHeadWithoutWeekday", Checked::Head, WeeklyControl, QStringLiteral("4"),
     "the weekday is missing"},
    {"BellHeadTwoDigits", Checked::Head, WeeklyBell, QStringLiteral("07"), "'7' is left over"},
    {"HolidayKey", Checked::Key, HolidayDoor, QStringLiteral("05"), nullptr},
    {"HolidayKeyOneDigit", Checked::Key, HolidayDoor, QStringLiteral("5"), "the table number is missing"},
    {"WeeklyDoorKeyIsTheWeekday", Checked::Key, WeeklyDoor, QStringLiteral("312"), "'12' is left over"},
    {"ControlKey", Checked::Key, WeeklyControl, QStringLiteral("40"), nullptr},
};

// Needs no set-up, since the three checks depend only on the kind and text passed in.
class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, AcceptsWhatThePageBuildsAndNamesWhatIsWrong)
{
    const CheckCase &c = GetParam();
    // Picks the check named by the row; a value that is neither Line nor Head goes to checkKey.
    const std::optional<QString> why = c.what == Checked::Line   ? checkLine(c.kind, c.text)
                                       : c.what == Checked::Head ? checkHead(c.kind, c.text)
                                                                 : checkKey(c.kind, c.text);
    // An accepted text must give no reason at all. The early return also keeps the null pointer
    // away from fromUtf8 below.
    if (!c.refusal) {
        EXPECT_EQ(why, std::nullopt);
        return;
    }
    // Ends the test when no reason was given, because the next line reads the optional's value.
    ASSERT_TRUE(why.has_value());
    EXPECT_TRUE(why->contains(QString::fromUtf8(c.refusal))) << why->toStdString();
}

INSTANTIATE_TEST_SUITE_P(SegmentTexts, Check, testing::ValuesIn(checkCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every line, head and key the page builds from four-digit times passes the
// checks, and the key of its head is the page's key.
TEST_P(Texts, WhatThePageBuildsPassesTheChecks)
{
    const TextCase &c = GetParam();
    // The row with the start 25 and no end is left out here: without full-width times the check
    // could not tell where one piece ends and the next begins.
    if (c.fields.start.size() != kTimeChars || c.fields.end.size() != kTimeChars)
        GTEST_SKIP() << "times typed shorter are taken by the page but cannot be read back from a line";
    EXPECT_EQ(checkLine(c.kind, line(c.kind, c.fields)), std::nullopt);
    EXPECT_EQ(checkHead(c.kind, head(c.kind, c.fields)), std::nullopt);
    EXPECT_EQ(checkKey(c.kind, key(c.kind, c.fields)), std::nullopt);
    // The key must be recoverable from the head alone: 312 gives 3 for a weekly door, 0520240301
    // gives 05 for a holiday, and 40 stays 40 for weekly control.
    EXPECT_EQ(keyOfHead(c.kind, head(c.kind, c.fields)), key(c.kind, c.fields));
}

// messagePart is looked at only for refused rows, so accepted rows leave it empty.
struct DeviceTextCase {
    const char *name;
    QString text;
    bool refused;
    const char *messagePart;
};
void PrintTo(const DeviceTextCase &c, std::ostream *os) { *os << c.name; }

// The limit counts converted bytes, not characters. In the last row half the limit plus one
// characters, at two bytes each, are already too long, although the same number of digits would
// pass. The two rows at the limit and one above it fix the boundary as inclusive.
const DeviceTextCase deviceTextCases[] = {
    {"ChineseTravels", QStringLiteral("11111,张三"), false, ""},
    {"AtTheLimitTravels", QString(HX_LIST_TEXT_MAX, u'1'), false, ""},
    {"NoGb2312FormRefused", QStringLiteral("11111,Ünïcode😀"), true, "GB2312"},
    {"OneByteTooLongRefused", QString(HX_LIST_TEXT_MAX + 1, u'1'), true, "8191"},
    {"ChineseCountsTwoBytes", QString(HX_LIST_TEXT_MAX / 2 + 1, u'张'), true, "8192"},
};

class DeviceText : public testing::TestWithParam<DeviceTextCase> {};

TEST_P(DeviceText, RefusedWithMessageOrConverted)
{
    const DeviceTextCase &c = GetParam();
    // A marker that no conversion of these rows would produce, so it shows whether a refused call
    // wrote to its output.
    std::string bytes = "untouched";
    const std::optional<QString> refusal = ListText::toDevice(c.text, bytes);
    // Must stop the test on a mismatch, since the branch for refused texts reads the message.
    ASSERT_EQ(refusal.has_value(), c.refused);
    if (c.refused) {
        EXPECT_TRUE(refusal->contains(QString::fromUtf8(c.messagePart))) << refusal->toStdString();
        EXPECT_EQ(bytes, "untouched");
    } else {
        // For accepted texts only the length is checked here, not the converted bytes themselves.
        EXPECT_LE(bytes.size(), std::size_t(HX_LIST_TEXT_MAX));
    }
}

// Uses the prefix ListText, which sets these cases apart from the SegmentTexts ones in test names
// and filters.
INSTANTIATE_TEST_SUITE_P(ListText, DeviceText, testing::ValuesIn(deviceTextCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
