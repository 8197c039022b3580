// The file of time-segment tables that clockctl segments push reads: blocks,
// kinds by name or number, comments and line ends, and every way a file is
// refused, naming the line as an editor counts it.
#include "rights/SegmentFile.h"
#include "rights/SegmentTexts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Builds a table body of n equal lines, each with its line end, so the limits can be tested one
// line to either side.
std::string lines(int n, const std::string &line)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += line + "\n";
    return out;
}

TEST(SegmentFile, ReadsATableOfEachKind)
{
    // Mixes what editors leave behind: a byte order mark, both kinds of line end, blanks around a
    // line, several empty lines in a row and no line end after the last line. An empty line closes
    // a table; a comment does not.
    const SegmentFile::File f = SegmentFile::read("\xEF\xBB\xBF# the site's tables\r\n"
                                                  "holiday-door 0520240301\r\n"
                                                  "0100120001900102\r\n"
                                                  "\r\n"
                                                  "1 312\n"
                                                  "  0100120001900102  \n"
                                                  "# a comment inside a table\n"
                                                  "0800170001900102\n"
                                                  "\n\n"
                                                  "weekly-control 40\n010012000102\n\n"
                                                  "weekly-multicard 6\n0100120001903070102\n\n"
                                                  "weekly-bell 7\n07300005\n23595999");
    // ASSERT rather than EXPECT here and on the count, because the lines below index into the
    // tables and must not run on a refused file.
    ASSERT_EQ(f.problem, QString());
    ASSERT_EQ(f.tables.size(), 5u);
    const SegmentFile::Table &holiday = f.tables[0];
    EXPECT_EQ(holiday.where, QStringLiteral("line 2"));
    EXPECT_EQ(holiday.kind, SegmentTexts::HolidayDoor);
    // The key is the part of the head that tells tables of one kind apart: the first two digits of
    // 0520240301 here, the first digit of 312 for the weekly door table, and the whole head for 40
    // and 6.
    EXPECT_EQ(holiday.key, QStringLiteral("05"));
    EXPECT_EQ(holiday.bytes, "0520240301,0100120001900102");
    const SegmentFile::Table &weekly = f.tables[1];
    EXPECT_EQ(weekly.where, QStringLiteral("line 5"));
    EXPECT_EQ(weekly.kind, SegmentTexts::WeeklyDoor);
    EXPECT_EQ(weekly.key, QStringLiteral("3"));
    // Head and segment lines joined by commas, with the comment between them and the blanks around
    // the first line gone.
    EXPECT_EQ(weekly.bytes, "312,0100120001900102,0800170001900102");
    EXPECT_EQ(f.tables[2].key, QStringLiteral("40"));
    EXPECT_EQ(f.tables[3].key, QStringLiteral("6"));
    EXPECT_EQ(f.tables[4].bytes, "7,07300005,23595999");
}

// The largest table still accepted; the bad files below hold the same kind with one line more.
TEST(SegmentFile, AWeeklyDoorTableHolds96Lines)
{
    const SegmentFile::File f = SegmentFile::read(QByteArray::fromStdString(
        "weekly-door 001\n" + lines(96, "0000235900990102030405060708091011121314151617181920")));
    ASSERT_EQ(f.problem, QString());
    ASSERT_EQ(f.tables.size(), 1u);
    // The head isn't among the lines, so it doesn't use up one of the 96.
    EXPECT_EQ(f.tables[0].lines.size(), 96);
}

// The problem is the part of the message that matters, not necessarily all of it. The text is a
// std::string because some cases build it with lines().
struct BadFile {
    const char *name;
    std::string text;
    const char *problem;
};
void PrintTo(const BadFile &b, std::ostream *os) { *os << b.name; }

const BadFile badFiles[] = {
    {"Empty", "# nothing yet\n\n", "the file holds no table"},
    {"NotUtf8", "weekly-bell 1\n\xFF\n", "not UTF-8"},
    {"UnknownKind", "weekly-lunch 1\n07300005\n", "line 1: 'weekly-lunch 1' does not start a table"},
    {"KindNumberFive", "5 1\n07300005\n", "line 1: '5 1' does not start a table"},
    {"HeadMissing", "weekly-bell\n07300005\n", "line 1: 'weekly-bell' wants KIND HEAD"},
    {"HeadOfAnotherKind", "weekly-bell 0520240301\n07300005\n",
     "line 1: '0520240301' is not a weekly bell head"},
    {"BadLineNamedAsTheEditorCounts", "# bells\nweekly-bell 1\n07300005\n# lunch\n1230x005\n",
     "line 5: '1230x005' is not a weekly bell line"},
    {"LineOfAnotherKind", "weekly-bell 1\n0100120001900102\n",
     "line 2: '0100120001900102' is not a weekly bell line"},
    {"EighthHolidayLine", "holiday-door 0120250101\n" + lines(8, "0000235901990102"),
     "line 9: a holiday-door table holds at most 7 segment lines (the table of line 1)"},
    {"NinetySeventhWeeklyLine", "weekly-door 001\n" + lines(97, "0000235901990102"),
     "line 98: a weekly-door table holds at most 96 segment lines"},
    {"EleventhControlLine", "weekly-control 00\n" + lines(11, "00002359"),
     "line 12: a weekly-control table holds at most 10 segment lines"},
    {"ThirtyThirdBell", "weekly-bell 1\n" + lines(33, "07300005"),
     "line 34: a weekly-bell table holds at most 32 segment lines"},
    {"TableWithoutLines", "weekly-bell 1\n07300005\n\nweekly-bell 2\n",
     "line 4: the weekly-bell table 2 has no segment lines"},
    {"SameKeyTwice", "weekly-door 312\n0100120001900102\n\nweekly-door 305\n0100120001900102\n",
     "line 4: the weekly-door table of key 3 is already on line 1"},
};

class SegmentFileBad : public testing::TestWithParam<BadFile> {};

TEST_P(SegmentFileBad, IsRefusedWhole)
{
    const SegmentFile::File f = SegmentFile::read(QByteArray::fromStdString(GetParam().text));
    EXPECT_TRUE(f.problem.contains(QString::fromUtf8(GetParam().problem))) << f.problem.toStdString();
    // One fault refuses the whole file: in TableWithoutLines the first table is good, yet it isn't
    // handed out either.
    EXPECT_TRUE(f.tables.empty());
}

INSTANTIATE_TEST_SUITE_P(SegmentFile, SegmentFileBad, testing::ValuesIn(badFiles),
                         [](const auto &info) { return std::string(info.param.name); });

// A kind is matched exactly, as its lower-case name or its bare digit. "04" and "Weekly-Bell" give
// no kind rather than being taken as 4.
TEST(SegmentFile, KindsByNameOrNumber)
{
    EXPECT_EQ(SegmentFile::kindNamed(QStringLiteral("weekly-multicard")), 3);
    EXPECT_EQ(SegmentFile::kindNamed(QStringLiteral("4")), 4);
    EXPECT_EQ(SegmentFile::kindNamed(QStringLiteral("04")), std::nullopt);
    EXPECT_EQ(SegmentFile::kindNamed(QStringLiteral("Weekly-Bell")), std::nullopt);
}

} // namespace
