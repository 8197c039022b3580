// What the API reads from a query before anything reaches the archive: times
// in the forms it takes (and the moment each is), whole numbers in their
// range, texts of UTF-8 without control characters within their length (every
// value of a repeated name), true or false, and names it does not know; the
// first problem named in a 400. A body's time, which must have its offset.
#include "clockd/api/ApiAnswers.h"
#include "tests/support/QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Clockd;
using namespace Clockd::Api;

namespace {

// Fills only the query map and leaves queryItems empty. That is enough for the readers of one
// value (time, integer, text, flag); texts() needs queryItems, so its test builds its own request.
HttpRequest queryOf(const char *name, const QByteArray &value)
{
    HttpRequest r;
    r.query[name] = value;
    return r;
}

// One time string and the moment it stands for. A case with {} as its expected value holds a
// default QDateTime, which is invalid, and the tests take isValid() as the sign of whether the
// string must be accepted.
struct TimeCase {
    std::string name;
    QByteArray text;
    QDateTime expected; // invalid: refused
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TimeCase. A failure then prints the case's name instead of its raw bytes.
void PrintTo(const TimeCase &c, std::ostream *os) { *os << c.name; }

// A time given without an offset is read in the zone of the machine that runs the test, so the
// expected moment moves with that zone.
QDateTime local(int h, int m, int s = 0)
{
    return QDateTime(QDate(2027, 1, 3), QTime(h, m, s), Qt::LocalTime);
}
// The offset is in seconds east of UTC. 08:15:02 at 8 * 3600 is 00:15:02 UTC, and 08:15 at -(5 *
// 3600 + 1800) is 13:45 UTC; toLocalTime() keeps that moment and changes only how it is expressed.
QDateTime zoned(int h, int m, int s, int offset)
{
    return QDateTime(QDate(2027, 1, 3), QTime(h, m, s), QTimeZone(offset)).toLocalTime();
}

// A bare + in a query string decodes to a blank, so a blank before the offset is taken as +, while
// a blank in place of the T is refused. Names become part of the test names: keep them unique and
// to letters, digits and underscores.
const TimeCase kTimeCases[] = {
    {"day", "2027-01-03", local(0, 0)},
    {"minute", "2027-01-03T08:15", local(8, 15)},
    {"second", "2027-01-03T08:15:02", local(8, 15, 2)},
    {"utc", "2027-01-03T08:15:02Z", zoned(8, 15, 2, 0)},
    {"offset", "2027-01-03T08:15:02+08:00", zoned(8, 15, 2, 8 * 3600)},
    {"offset_whose_plus_came_unencoded", "2027-01-03T08:15:02 08:00", zoned(8, 15, 2, 8 * 3600)},
    {"negative_offset", "2027-01-03T08:15-05:30", zoned(8, 15, 0, -(5 * 3600 + 1800))},
    {"single_digits", "2027-1-3", {}},
    {"hour_of_one_digit", "2027-01-03T8:15", {}},
    {"blank_for_the_t", "2027-01-03 08:15:02", {}},
    {"no_such_day", "2027-02-30", {}},
    {"hour_24", "2027-01-03T24:00", {}},
    {"offset_beyond_14_hours", "2027-01-03T08:15:02+15:00", {}},
    {"fraction_of_a_second", "2027-01-03T08:15:02.5", {}},
    {"word", "yesterday", {}},
    {"sql", "2027-01-03' OR '1'='1", {}},
    {"empty", "", {}},
};

class QueryTimes : public testing::TestWithParam<TimeCase> {};

TEST_P(QueryTimes, AreTheMomentTheySayOrRefused)
{
    const HttpRequest r = queryOf("from", GetParam().text);
    // The list holds the names this reader knows. "from" is among them, so a failure here can come
    // only from its value.
    QueryReader reader(r, {"from"});
    const auto time = reader.time("from");
    EXPECT_EQ(time.has_value(), GetParam().expected.isValid());
    EXPECT_EQ(reader.failed(), !GetParam().expected.isValid());
    if (time) {
        EXPECT_EQ(*time, GetParam().expected);
        // QDateTime's == compares moments, whatever their time specs, so the conversion to local
        // time needs its own check.
        EXPECT_EQ(time->timeSpec(), Qt::LocalTime);
    } else {
        EXPECT_EQ(reader.refusal().status, 400);
        EXPECT_EQ(errorOf(reader.refusal()), "not a time such as 2027-01-03 or 2027-01-03T08:15:02+08:00");
    }
}

INSTANTIATE_TEST_SUITE_P(ApiAnswers, QueryTimes, testing::ValuesIn(kTimeCases),
                         [](const auto &info) { return info.param.name; });

// Shared by the number, text and flag tests. It holds no expected result, since each test derives
// that from the value itself.
struct ValueCase {
    std::string name;
    QByteArray value;
    bool taken;
};

void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.name; }

// Judged against the range 1 to 1000. The nineteen-digit value still fits a signed 64-bit integer,
// but is far over the upper bound.
const ValueCase kNumberCases[] = {
    {"least", "1", true},       {"most", "1000", true},  {"leading_zero", "0007", true},
    {"zero", "0", false},       {"over", "1001", false}, {"sign", "+5", false},
    {"negative", "-5", false},  {"blank", " 5", false},  {"hexadecimal", "0x10", false},
    {"fraction", "5.0", false}, {"empty", "", false},    {"nineteen_digits", "1000000000000000000", false},
    {"sql", "5 OR 1=1", false},
};

class QueryNumbers : public testing::TestWithParam<ValueCase> {};

TEST_P(QueryNumbers, AreDigitsInTheirRange)
{
    const HttpRequest r = queryOf("limit", GetParam().value);
    QueryReader reader(r, {"limit"});
    // Both bounds are inclusive: 1 and 1000 are taken, 0 and 1001 refused.
    const auto number = reader.integer("limit", 1, 1000);
    EXPECT_EQ(number.has_value(), GetParam().taken);
    EXPECT_EQ(reader.failed(), !GetParam().taken);
    if (number) {
        // toLongLong() reads base 10 by default, so "0007" must come back as 7 and its leading
        // zeros do not make it octal.
        EXPECT_EQ(*number, GetParam().value.toLongLong());
    }
}

INSTANTIATE_TEST_SUITE_P(ApiAnswers, QueryNumbers, testing::ValuesIn(kNumberCases),
                         [](const auto &info) { return info.param.name; });

// The limit of 8 counts UTF-8 bytes, not characters: two characters of three bytes make 6 and fit,
// three make 9 and do not. The nul case passes its length of 3, because a plain literal would end
// at the NUL and become "a", an acceptable text.
const ValueCase kTextCases[] = {
    {"plain", "1001", true},
    {"at_the_limit", QByteArray(8, 'x'), true},
    {"chinese", "\xE5\xBC\xA0\xE4\xB8\x89", true},
    {"quotes_and_sql", "x' OR 1;", true},
    {"over_the_limit_in_bytes", "\xE5\xBC\xA0\xE4\xB8\x89\xE5\xBC\xA0", false},
    {"empty", "", false},
    {"bad_utf8", "\xFF\xFE", false},
    {"cut_utf8", "\xE5\xBC", false},
    {"overlong_encoding", "\xC0\xAF", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"nul", QByteArray("a\0b", 3), false},
    {"tab", "a\tb", false},
    {"delete", "a\x7F", false},
    {"c1_control", "a\xC2\x85", false},
};

class QueryTexts : public testing::TestWithParam<ValueCase> {};

TEST_P(QueryTexts, AreCleanUtf8WithinTheirLength)
{
    const HttpRequest r = queryOf("card", GetParam().value);
    QueryReader reader(r, {"card"});
    const auto text = reader.text("card", 8);
    EXPECT_EQ(text.has_value(), GetParam().taken);
    EXPECT_EQ(reader.failed(), !GetParam().taken);
    if (text) {
        // Encoding the text again must give the very bytes that came in, so a replaced or dropped
        // character would show.
        EXPECT_EQ(text->toUtf8(), GetParam().value);
    } else {
        // The wording of the error differs with the cause, so only the field is compared, which is
        // the same for every refused case.
        EXPECT_EQ(QJsonDocument::fromJson(reader.refusal().body).object().value("field").toString(), "card");
    }
}

INSTANTIATE_TEST_SUITE_P(ApiAnswers, QueryTexts, testing::ValuesIn(kTextCases),
                         [](const auto &info) { return info.param.name; });

// Unknown names are found by the constructor, before any value is read. The refusal repeats a name
// such as "cards", but leaves the field out for "<script>", so markup sent by a caller is not
// echoed. Bodies are compared byte for byte, so key order and spacing count.
TEST(ApiAnswers, UnknownNameIsRefusedAndNamedOnlyWhenAPlainWord)
{
    HttpRequest r;
    r.query["cards"] = "1";
    QueryReader plain(r, {"card"});
    ASSERT_TRUE(plain.failed());
    EXPECT_EQ(plain.refusal().body, R"({"error":"unknown parameter","field":"cards"})");
    HttpRequest odd;
    odd.query["<script>"] = "1";
    QueryReader quoted(odd, {"card"});
    ASSERT_TRUE(quoted.failed());
    EXPECT_EQ(quoted.refusal().body, R"({"error":"unknown parameter"})");
}

// Both values are bad, and "from" stands first in the list of known names, yet "limit" is reported
// because it is read first. The order of the calls decides.
TEST(ApiAnswers, FirstProblemIsTheOneNamed)
{
    HttpRequest r;
    r.query["limit"] = "0";
    r.query["from"] = "never";
    QueryReader reader(r, {"from", "limit"});
    // The results can be ignored here, as the reader itself remembers the failure. A caller may
    // read all its values and ask failed() once at the end.
    reader.integer("limit", 1, 10);
    reader.time("from");
    EXPECT_EQ(QJsonDocument::fromJson(reader.refusal().body).object().value("field").toString(), "limit");
}

// A body's time must say its moment: a time of day and its offset.
const TimeCase kBodyTimeCases[] = {
    {"minute_in_utc", "2027-01-03T08:15Z", zoned(8, 15, 0, 0)},
    {"second_with_offset", "2027-01-03T08:15:02+08:00", zoned(8, 15, 2, 8 * 3600)},
    {"negative_offset", "2027-01-03T08:15:02-05:30", zoned(8, 15, 2, -(5 * 3600 + 1800))},
    {"without_offset", "2027-01-03T08:15:02", {}},
    {"day_alone", "2027-01-03", {}},
    {"day_with_offset", "2027-01-03+08:00", {}},
    {"blank_for_a_plus", "2027-01-03T08:15:02 08:00", {}},
    {"offset_beyond_14_hours", "2027-01-03T08:15:02+15:00", {}},
    {"no_such_day", "2027-02-30T08:15:02Z", {}},
    {"fraction_of_a_second", "2027-01-03T08:15:02.5Z", {}},
    {"empty", "", {}},
};

class BodyTimes : public testing::TestWithParam<TimeCase> {};

// timeWithOffset() is a free function with no reader behind it, so a bad time gives just an empty
// optional and no refusal to check. Unlike in a query, a blank is not taken for a plus here.
TEST_P(BodyTimes, AreTheMomentTheySayOrNone)
{
    const auto time = timeWithOffset(QString::fromLatin1(GetParam().text));
    EXPECT_EQ(time.has_value(), GetParam().expected.isValid());
    if (time) {
        EXPECT_EQ(*time, GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(ApiAnswers, BodyTimes, testing::ValuesIn(kBodyTimeCases),
                         [](const auto &info) { return info.param.name; });

// A repeated name gives every value in order; each is checked as one.
TEST(ApiAnswers, RepeatedNameGivesEveryValueInOrder)
{
    HttpRequest r;
    r.query["terminal"] = "SN-2";
    // queryItems keeps repeats and their order, which the single entry in query cannot. The last
    // value has commas in it and must stay one value, so commas do not separate.
    r.queryItems = {{"terminal", "SN-2"}, {"kind", "door"}, {"terminal", "01,127.0.0.1,8000"}};
    QueryReader reader(r, {"terminal", "kind"});
    EXPECT_EQ(reader.texts("terminal", 32), (std::vector<QString>{"SN-2", "01,127.0.0.1,8000"}));
    // Asking for a name that was not sent gives an empty list and is no failure.
    EXPECT_TRUE(reader.texts("none", 32).empty());
    EXPECT_FALSE(reader.failed());
    r.queryItems.push_back({"terminal", "\xFF"});
    QueryReader bad(r, {"terminal", "kind"});
    // The bad value is left out and the two good ones are still returned, so a caller must look at
    // failed(): the list alone does not show that something was refused.
    EXPECT_EQ(bad.texts("terminal", 32).size(), 2u);
    ASSERT_TRUE(bad.failed());
    EXPECT_EQ(bad.refusal().body,
              R"({"error":"no UTF-8 text, or it holds a control character","field":"terminal"})");
}

// Only the exact lower-case words count; "1", "yes" and "True" are refused rather than guessed at.
const ValueCase kFlagCases[] = {
    {"true", "true", true},     {"false", "false", true}, {"one", "1", false},
    {"capital", "True", false}, {"empty", "", false},     {"yes", "yes", false},
};

class QueryFlags : public testing::TestWithParam<ValueCase> {};

TEST_P(QueryFlags, AreTrueOrFalse)
{
    const HttpRequest r = queryOf("replace", GetParam().value);
    QueryReader reader(r, {"replace"});
    const auto flag = reader.flag("replace");
    // The optional tells a flag that is false from one that was refused: "false" has a value,
    // "yes" has none.
    EXPECT_EQ(flag.has_value(), GetParam().taken);
    if (flag) {
        EXPECT_EQ(*flag, GetParam().value == "true");
    } else {
        EXPECT_EQ(reader.refusal().body, R"({"error":"not true or false","field":"replace"})");
    }
}

INSTANTIATE_TEST_SUITE_P(ApiAnswers, QueryFlags, testing::ValuesIn(kFlagCases),
                         [](const auto &info) { return info.param.name; });

} // namespace
