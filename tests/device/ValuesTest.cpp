// The small value types and texts of the device layer.
#include "device/ClockInfo.h"
#include "device/Currency.h"
#include "device/OleDate.h"
#include "device/ResultCode.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <utility>

namespace {

// Serves each table below through its name member. GoogleTest takes only letters, digits and
// underscores here and needs each name to be unique within its suite.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

struct ResultCodeCase {
    const char *name;
    int code;
    const char *text;
};
// GoogleTest finds this overload by the argument's type. Without it a failure would show the raw
// bytes of the struct, pointers included.
void PrintTo(const ResultCodeCase &c, std::ostream *os) { *os << c.name; }

class ResultCodeText : public testing::TestWithParam<ResultCodeCase> {};

TEST_P(ResultCodeText, EachCodeHasItsTextWithTheNumber)
{
    EXPECT_EQ(resultCodeText(GetParam().code), QString::fromUtf8(GetParam().text));
}

// Codes 0, 1 and 2 have their own texts; the other codes tried share one text and differ only in
// the number. INT_MIN has no positive counterpart in an int, so code that negated the number
// before printing it would fail here.
INSTANTIATE_TEST_SUITE_P(Values, ResultCodeText,
                         testing::Values(ResultCodeCase{"success", 0, "操作成功,0"},
                                         ResultCodeCase{"failure", 1, "操作失败,1"},
                                         ResultCodeCase{"parameter", 2, "参数错误,2"},
                                         ResultCodeCase{"three_is_other", 3, "其它错误,3"},
                                         ResultCodeCase{"five_is_other", 5, "其它错误,5"},
                                         ResultCodeCase{"negative", -1, "其它错误,-1"},
                                         ResultCodeCase{"smallest", INT_MIN, "其它错误,-2147483648"}),
                         caseName<ResultCodeCase>);

// One tenth is 1000 ticks and one unit is 10000: 125 tenths give 125000 ticks, or 12.5.
struct CurrencyCase {
    const char *name;
    int64_t tenths;
    int64_t ticks;
    double value;
};
void PrintTo(const CurrencyCase &c, std::ostream *os) { *os << c.name; }

class CurrencyTenths : public testing::TestWithParam<CurrencyCase> {};

TEST_P(CurrencyTenths, ConvertExactly)
{
    EXPECT_EQ(Currency::fromTenths(GetParam().tenths).ticks, GetParam().ticks);
    EXPECT_DOUBLE_EQ(Currency::fromTenths(GetParam().tenths).toDouble(), GetParam().value);
}

// The largest case needs 64-bit arithmetic: 2147483647 times 1000 does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(Values, CurrencyTenths,
                         testing::Values(CurrencyCase{"fixed_price", 125, 125000, 12.5},
                                         CurrencyCase{"zero", 0, 0, 0.0},
                                         CurrencyCase{"negative", -5, -5000, -0.5},
                                         CurrencyCase{"largest_32_bit", INT32_MAX, 2147483647000LL, 214748364.7}),
                         caseName<CurrencyCase>);

TEST(CurrencyTest, UnitsAreTenTenths) { EXPECT_EQ(Currency::fromUnits(3), Currency::fromTenths(30)); }

// Without a time zone argument QDateTime takes local time, so the expected values follow the zone
// of the machine running the tests.
QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// The whole part of ole counts days from 1899-12-30 and the fraction is the time of day, which
// runs forward even when the number is negative. So -1.25 is one day back, 1899-12-29, plus a
// quarter day: 06:00, not 18:00 on the 28th.
struct OleCase {
    const char *name;
    double ole;
    QDateTime dateTime;
    const char *text;
};
void PrintTo(const OleCase &c, std::ostream *os) { *os << c.name; }

class OleDateBothWays : public testing::TestWithParam<OleCase> {};

TEST_P(OleDateBothWays, ConvertOnEitherSideOfTheEpoch)
{
    const OleCase &c = GetParam();
    EXPECT_EQ(OleDate::toDateTime(c.ole), c.dateTime);
    // The tolerance is in days: 1e-9 is about 0.09 ms, finer than the millisecond that QDateTime
    // holds.
    EXPECT_NEAR(OleDate::fromDateTime(c.dateTime), c.ole, 1e-9);
    EXPECT_EQ(OleDate::format(c.ole), QString::fromLatin1(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Values, OleDateBothWays,
    testing::Values(OleCase{"epoch", 0.0, local(1899, 12, 30, 0, 0, 0), "1899-12-30 00:00:00"},
                    OleCase{"unread_clock", 2.0, local(1900, 1, 1, 0, 0, 0), "1900-01-01 00:00:00"},
                    OleCase{"afternoon", 45356.0 + 50829.0 / 86400, local(2024, 3, 5, 14, 7, 9),
                            "2024-03-05 14:07:09"},
                    OleCase{"fraction_only", 0.75, local(1899, 12, 30, 18, 0, 0), "1899-12-30 18:00:00"},
                    OleCase{"before_epoch", -1.25, local(1899, 12, 29, 6, 0, 0), "1899-12-29 06:00:00"},
                    OleCase{"before_epoch_noon", -2.5, local(1899, 12, 28, 12, 0, 0), "1899-12-28 12:00:00"}),
    caseName<OleCase>);

TEST(OleDateTest, UnreadClockIsTheFirstOfJanuary1900)
{
    EXPECT_DOUBLE_EQ(OleDate::fromDateTime(local(1900, 1, 1, 0, 0, 0)), OleDate::kUnreadClock);
}

struct OleFormatCase {
    const char *name;
    double ole;
    const char *text;
};
void PrintTo(const OleFormatCase &c, std::ostream *os) { *os << c.name; }

class OleDateFormat : public testing::TestWithParam<OleFormatCase> {};

TEST_P(OleDateFormat, RoundsToTheMillisecondAcrossMidnightAndRejectsNonDates)
{
    EXPECT_EQ(OleDate::format(GetParam().ole), QString::fromLatin1(GetParam().text));
}

// 1e-10 of a day is under 0.01 ms, so the first two values round up to midnight and the date must
// move with them. The second is about -1.9999999999: day -1 is 1899-12-29, its fraction rounds to
// a full day, and the result is 1899-12-30. NaN, infinity and a number far beyond the calendar
// give an empty text.
INSTANTIATE_TEST_SUITE_P(
    Values, OleDateFormat,
    testing::Values(OleFormatCase{"just_before_midnight", 1.0 - 1e-10, "1899-12-31 00:00:00"},
                    OleFormatCase{"just_before_midnight_before_epoch", -1.0 - (1.0 - 1e-10), "1899-12-30 00:00:00"},
                    OleFormatCase{"not_a_number", std::numeric_limits<double>::quiet_NaN(), ""},
                    OleFormatCase{"infinity", std::numeric_limits<double>::infinity(), ""},
                    OleFormatCase{"far_future", 1e300, ""}),
    caseName<OleFormatCase>);

TEST(OleDateTest, RoundsToTheNearestMillisecond)
{
    // 1.0 / 86400000 is one millisecond in days, so this is 0.4 ms past noon and rounds down.
    EXPECT_EQ(OleDate::toDateTime(0.5 + 1.0 / 86400000 * 0.4), local(1899, 12, 30, 12, 0, 0, 0));
}

// The library reads the address field of the record as a plain text pointer.
const char *rawAddress(const TClockInfo &info)
{
    // Copies the pointer's bytes out of the record, which holds only while IPAddress starts with a
    // plain char pointer. The result is borrowed: it is valid only until that record's address is
    // changed or the record is destroyed.
    const char *raw = nullptr;
    std::memcpy(&raw, reinterpret_cast<const char *>(&info) + offsetof(TClockInfo, IPAddress), sizeof raw);
    return raw;
}

TEST(ClockInfoCopy, CopiesOwnTheirAddressTextAndEmptyMeansNone)
{
    TClockInfo a;
    EXPECT_EQ(rawAddress(a), nullptr);
    a.IPAddress = std::string("127.0.0.2");
    EXPECT_STREQ(rawAddress(a), "127.0.0.2");

    // The pointers must differ, because with shared text the later change to a, or the end of
    // either record, would reach the other.
    TClockInfo b = a;
    EXPECT_NE(rawAddress(b), rawAddress(a)) << "a copy has its own text";
    a.IPAddress = std::string("127.0.0.3");
    EXPECT_EQ(b.IPAddress.str(), "127.0.0.2");

    const TClockInfo &same = b;
    // Going through the reference makes b both source and target. An assignment that released the
    // old text before copying would lose it here.
    b = same; // self-assignment keeps the text
    EXPECT_EQ(b.IPAddress.str(), "127.0.0.2");

    TClockInfo c = std::move(a);
    EXPECT_EQ(c.IPAddress.str(), "127.0.0.3");
    EXPECT_EQ(rawAddress(a), nullptr); // NOLINT(bugprone-use-after-move): moved-from is empty
    c = std::move(b);
    EXPECT_EQ(c.IPAddress.str(), "127.0.0.2");

    // An empty address is stored as a null pointer, yet c_str() still gives a readable empty
    // string, so its callers need no null check while the raw field shows that there is no
    // address.
    c.IPAddress = std::string();
    EXPECT_EQ(rawAddress(c), nullptr);
    EXPECT_STREQ(c.IPAddress.c_str(), "");
    EXPECT_TRUE(c.IPAddress.empty());
}

} // namespace
