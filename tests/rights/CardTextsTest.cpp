// The texts the card registration page sends: registration texts of every
// kind with their type numbers, password padding, ranges and query keys.
#include "rights/CardTexts.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace CardTexts;

namespace {

// A complete set of fields in the order card, name, password, duress password, right, readers. The
// cases compare against these exact values, so changing one here changes the expected texts in
// both the table and the range test.
CardFields defaults()
{
    return {QStringLiteral("11111"), QStringLiteral("Halvex"), QStringLiteral("907158"),
            QStringLiteral("8531"),  1,                        QStringLiteral("0102")};
}

// One registration and what it must give: the type number and the text for the given kind and
// fields. The text is held as UTF-8 bytes.
struct RegistrationCase {
    const char *name;
    int kind;
    CardFields fields;
    int type;
    const char *text;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const RegistrationCase &c, std::ostream *os) { *os << c.name; }

// Takes the fields by value, so each case alters its own copy. The change is a plain function
// pointer, which means the lambdas in the table can't capture anything.
CardFields with(CardFields f, void (*change)(CardFields &))
{
    change(f);
    return f;
}

// A door text is card, password filled to 6, duress password filled to 4, right as two digits, and
// readers. Card and readers pass through as typed, leading blank included, and empty readers still
// leave the last comma. A super user has no card in the text: the right comes first and both
// passwords are filled to 8, so 8531 becomes 8531FFFF.
const RegistrationCase registrationCases[] = {
    {"DoorDefaults", DoorAccess, defaults(), 0, "11111,907158,8531,01,0102"},
    {"DoorShortPasswordGetsTwoF", DoorAccess,
     with(defaults(), [](CardFields &f) { f.password = QStringLiteral("9071"); }), 0,
     "11111,9071FF,8531,01,0102"},
    {"DoorEmptyDuressIsFourF", DoorAccess,
     with(defaults(), [](CardFields &f) { f.duressPassword.clear(); }), 0, "11111,907158,FFFF,01,0102"},
    {"DoorRightFiveIsZeroFive", DoorAccess, with(defaults(), [](CardFields &f) { f.right = 5; }), 0,
     "11111,907158,8531,05,0102"},
    {"DoorRightZeroIsZeroZero", DoorAccess, with(defaults(), [](CardFields &f) { f.right = 0; }), 0,
     "11111,907158,8531,00,0102"},
    {"DoorTextsAsTyped", DoorAccess,
     with(defaults(), [](CardFields &f) { f.card = QStringLiteral(" 0x1F"); f.readers = QString(); }), 0,
     " 0x1F,907158,8531,01,"},
    {"AttendanceCardAndName", Attendance, defaults(), 1, "11111,Halvex"},
    {"AttendanceChineseName", Attendance,
     with(defaults(), [](CardFields &f) { f.name = QStringLiteral("张三"); }), 1, "11111,张三"},
    {"BlackListCardOnly", BlackList, defaults(), 2, "11111"},
    {"SuperUserIsTypeSixPaddedToEight", SuperUser, defaults(), 6, "01,907158FF,8531FFFF,0102"},
    {"SuperUserEmptyPasswords", SuperUser,
     with(defaults(), [](CardFields &f) { f.password.clear(); f.duressPassword.clear(); f.right = 12; }), 6,
     "12,FFFFFFFF,FFFFFFFF,0102"},
};

class Registration : public testing::TestWithParam<RegistrationCase> {};

TEST_P(Registration, TextAndType)
{
    const RegistrationCase &c = GetParam();
    // The type isn't always the position of the kind: a super user registers as type 6.
    EXPECT_EQ(registrationType(c.kind), c.type);
    EXPECT_EQ(registrationText(c.kind, c.fields), QString::fromUtf8(c.text));
}

// The names become part of the test names, so they must be unique within the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(CardTexts, Registration, testing::ValuesIn(registrationCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CardTexts, RangeKindHasNoSingleRegistration)
{
    // A range names two cards, so the single-card functions answer -1 and an empty text for it;
    // its text comes from rangeText.
    EXPECT_EQ(registrationType(Range), -1);
    EXPECT_EQ(registrationText(Range, defaults()), QString());
    EXPECT_EQ(rangeText(QStringLiteral("11111"), QStringLiteral("22222")), QStringLiteral("11111,22222"));
}

struct PaddingCase {
    const char *name;
    const char *typed;
    int width;
    const char *padded;
};
void PrintTo(const PaddingCase &c, std::ostream *os) { *os << c.name; }

// The width is a target in both directions: "12" at width 6 gains four F, while "123456789" at
// width 8 loses its 9. The same 907158 stays as it is at width 6 and gains FF at width 8.
const PaddingCase paddingCases[] = {
    {"FullWidthKept", "907158", 6, "907158"},
    {"ShortFilledWithF", "12", 6, "12FFFF"},
    {"EmptyAllF", "", 4, "FFFF"},
    {"LongerCut", "123456789", 8, "12345678"},
    {"SixOfEightGetsTwoF", "907158", 8, "907158FF"},
};

class Padding : public testing::TestWithParam<PaddingCase> {};

TEST_P(Padding, FillsWithFAndCuts)
{
    const PaddingCase &c = GetParam();
    EXPECT_EQ(padPassword(QString::fromUtf8(c.typed), c.width), QString::fromUtf8(c.padded));
}

INSTANTIATE_TEST_SUITE_P(CardTexts, Padding, testing::ValuesIn(paddingCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct QueryCase {
    const char *name;
    int item;
    // The query's type number followed by its key.
    QueryKey expected;
};
void PrintTo(const QueryCase &c, std::ostream *os) { *os << c.name; }

// Items 0 to 3 use their own number as the type and the typed number as the key. Items 4 to 7
// share type 4 and ignore what was typed; the key is then the item less 4, so item 6 asks with
// "2".
const QueryCase queryCases[] = {
    {"DoorCardByNumber", 0, {0, QStringLiteral("12345")}},
    {"AttendanceCardByNumber", 1, {1, QStringLiteral("12345")}},
    {"BlackListByNumber", 2, {2, QStringLiteral("12345")}},
    {"SuperUserByNumber", 3, {3, QStringLiteral("12345")}},
    {"AllCardsCount", 4, {4, QStringLiteral("0")}},
    {"DoorCount", 5, {4, QStringLiteral("1")}},
    {"AttendanceCount", 6, {4, QStringLiteral("2")}},
    {"BlackListCount", 7, {4, QStringLiteral("3")}},
};

class Query : public testing::TestWithParam<QueryCase> {};

TEST_P(Query, TypeAndKey)
{
    const QueryCase &c = GetParam();
    EXPECT_EQ(queryKey(c.item, QStringLiteral("12345")), c.expected);
    // Holds the key rule to the same border as the table: 3 takes a key, 4 does not.
    EXPECT_EQ(queryTakesKey(c.item), c.item <= 3);
}

INSTANTIATE_TEST_SUITE_P(CardTexts, Query, testing::ValuesIn(queryCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
