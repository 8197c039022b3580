// A card list file read and checked by the card page's rules: the header of
// each kind, the forms a spreadsheet saves (byte order mark, CRLF, quotes),
// and every bad line named as an editor numbers it.
#include "rights/CardList.h"

#include "device/Halvex.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace CardList;

namespace {

// Feeds card list files to readCsv as bytes and compares either the registration texts of the
// entries or a part of the reported problem. A case with a problem text expects failure and an
// empty entry list; one with nullptr expects success and one entry for each expected text. Further
// tests check the fields of a single entry, the same rules applied to table rows through fromRows,
// and the lookup of kinds by name.
struct ReadCase {
    const char *name;
    ListKind kind;
    QByteArray file;
    const char *problem;             // a part of the problem; nullptr: read without one
    std::vector<const char *> texts; // the registration texts, when read
};
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

QByteArray door(const QByteArray &lines) { return "card,pwd6,pwd4,right2,readers\n" + lines; }
QByteArray names(const QByteArray &lines) { return "card,name\n" + lines; }

// Each of these characters takes three bytes in UTF-8 but two in code page 936, which is where the
// 400 comes from.
const QByteArray kLongName = QString(200, QChar(0x5F20)).toUtf8(); // 张 200 times: 400 bytes

const ReadCase readCases[] = {
    {"DoorLinesPaddedAsThePageDoes",
     ListKind::Door,
     door("11111,9071,,5,0102\n22222,907158,8531,12,01\n"),
     nullptr,
     {"11111,9071FF,FFFF,05,0102", "22222,907158,8531,12,01"}},
    {"ByteOrderMarkAndCrlf",
     ListKind::Attendance,
     "\xEF\xBB\xBF" + names("1,Li\r\n2,Wang\r\n"),
     nullptr,
     {"1,Li", "2,Wang"}},
    {"QuotedNameWithCommaAndQuote",
     ListKind::Attendance,
     names("1,\"Li, \"\"Jr\"\"\"\n"),
     nullptr,
     {"1,Li, \"Jr\""}},
    {"EmptyLinesPassedOver", ListKind::BlackList, "card\n\n123\n\n456\n", nullptr, {"123", "456"}},
    {"HeaderOnlyIsAnEmptyList", ListKind::BlackList, "card\n", nullptr, {}},
    {"SuperUserNumberAtTwoDigits",
     ListKind::SuperUser,
     "nn,pwd8,pwd8,readers\n7,1234,,0102\n",
     nullptr,
     {"07,1234FFFF,FFFFFFFF,0102"}},
    {"Range", ListKind::DoorRange, "first,last\n100,200\n", nullptr, {"100,200"}},
    {"NameOf200CharactersIsCarriedWhole",
     ListKind::Attendance,
     names("1," + kLongName + "\n"),
     nullptr,
     {nullptr}},
    {"HeaderMissingAColumn",
     ListKind::Door,
     "card,pwd6,pwd4,readers\n1,1,1,1\n",
     "line 1: the first line must be",
     {}},
    {"HeaderWithAnExtraColumn",
     ListKind::Attendance,
     "card,name,dept\n1,Li,HR\n",
     "line 1: the first line must be",
     {}},
    {"NoHeader", ListKind::BlackList, "123\n", "line 1: the first line must be the header card", {}},
    {"LineMissingAColumn",
     ListKind::Door,
     door("1,1,1,1,1\n2,2,2,2\n"),
     "line 3: 4 fields where door wants 5",
     {}},
    {"LineWithAnExtraColumn",
     ListKind::Attendance,
     names("1,Li\n2,Wang,HR\n"),
     "line 3: 3 fields where attendance wants 2",
     {}},
    {"DuplicatedCard",
     ListKind::BlackList,
     "card\n123\n456\n\n123\n",
     "line 5: card 123 is already on line 2",
     {}},
    {"DuplicatedSuperUserInTwoSpellings",
     ListKind::SuperUser,
     "nn,pwd8,pwd8,readers\n7,,,\n07,,,\n",
     "line 3: super user 07 is already on line 2",
     {}},
    {"CardLongerThanThePageField",
     ListKind::BlackList,
     "card\n12345678901\n",
     "line 2: the card number 12345678901 is longer than 10 characters",
     {}},
    {"EmptyCard", ListKind::Attendance, names(",Li\n"), "line 2: the card number is empty", {}},
    {"PasswordLongerThanItsPlace",
     ListKind::Door,
     door("1,1234567,,1,\n"),
     "line 2: pwd6 is longer than 6",
     {}},
    {"RightAbove99", ListKind::Door, door("1,,,100,\n"), "line 2: the right '100' is no number 0..99", {}},
    {"RightNoNumber", ListKind::Door, door("1,,,x,\n"), "line 2: the right 'x' is no number", {}},
    {"CommaInReaders",
     ListKind::Door,
     door("1,,,1,\"01,02\"\n"),
     "line 2: the reader codes hold a comma",
     {}},
    {"NameOutsideCodePage936", ListKind::Attendance, names("1,\xF0\x9F\x98\x80\n"), "line 2: '1,", {}},
    {"NameBeyondWhatATerminalTakes",
     ListKind::Attendance,
     names("1," + QString(HX_LIST_TEXT_MAX / 2 + 1, QChar(0x5F20)).toUtf8() + "\n"),
     "line 2: 内容太长",
     {}},
    {"NotUtf8", ListKind::Attendance, names("1,Li\n2,\xD5\xC5\n"), "line 3: not UTF-8", {}},
    {"UnendedQuote", ListKind::Attendance, names("1,\"Li\n"), "line 2: a quoted field that never ends", {}},
};

class ReadCsv : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadCsv, EntriesOrTheFirstProblem)
{
    const ReadCase &c = GetParam();
    const List list = readCsv(c.file, c.kind);
    if (c.problem) {
        // Only a part has to match, so the rest of the wording may change without touching the
        // cases.
        EXPECT_NE(list.problem.indexOf(QString::fromUtf8(c.problem)), -1) << list.problem.toStdString();
        EXPECT_TRUE(list.entries.empty()) << "a bad list yields no entries to send";
        return;
    }
    ASSERT_TRUE(list.problem.isEmpty()) << list.problem.toStdString();
    // ASSERT stops the test here; the loop below indexes entries by the size of texts and would
    // read past the end of a shorter list.
    ASSERT_EQ(list.entries.size(), c.texts.size());
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
        // fromUtf8 turns a null pointer into an empty string, so without this test the unchecked
        // entry would be compared with an empty text.
        if (c.texts[i]) {
            EXPECT_EQ(list.entries[i].text, QString::fromUtf8(c.texts[i])) << "entry " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CardList, ReadCsv, testing::ValuesIn(readCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CardList, LongNameIsKeptWholeInCodePage936)
{
    const List list = readCsv(names("1," + kLongName + "\n"), ListKind::Attendance);
    ASSERT_EQ(list.entries.size(), 1u);
    // The bytes are the card, the comma and the name: 2 for "1," and 200 characters at 2 bytes
    // each.
    EXPECT_EQ(list.entries[0].bytes.size(), 2u + 400u);
    EXPECT_EQ(list.entries[0].where, QStringLiteral("line 2"));
    EXPECT_EQ(list.entries[0].key, QStringLiteral("1"));
}

TEST(CardList, RowsOfATableAreNamedByTheirRow)
{
    // The names differ, so the clash is found by the card number alone. The row labels are not
    // consecutive, so the problem has to quote the labels given and cannot count rows itself.
    const List list = fromRows({{QStringLiteral("row 4"), {QStringLiteral("9"), QStringLiteral("Li")}},
                                {QStringLiteral("row 9"), {QStringLiteral("9"), QStringLiteral("Wang")}}},
                               ListKind::Attendance);
    EXPECT_EQ(list.problem, QStringLiteral("row 9: card 9 is already on row 4"));
}

TEST(CardList, KindsByTheirNames)
{
    EXPECT_EQ(kindNamed(QStringLiteral("attendance-range")), ListKind::AttendanceRange);
    // A near miss must give no kind: "door" is a name, "doors" is not.
    EXPECT_FALSE(kindNamed(QStringLiteral("doors")).has_value());
    // A kind that is added or removed changes this count.
    EXPECT_EQ(kindNames().size(), 7);
}

} // namespace
