// The small value types and texts of the device layer.
#include "device/ClockInfo.h"
#include "device/Currency.h"
#include "device/OleDate.h"
#include "device/ResultCode.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

TEST(ResultCodeText, EachCodeHasItsTextWithTheNumber)
{
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {0, "操作成功,0"},  {1, "操作失败,1"},  {2, "参数错误,2"},
        {3, "其它错误,3"},  {5, "其它错误,5"},  {-1, "其它错误,-1"},
        {INT_MIN, "其它错误,-2147483648"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(resultCodeText(c.code), QString::fromUtf8(c.text)) << c.code;
}

TEST(CurrencyTest, TenthsConvertExactly)
{
    const struct {
        int64_t tenths;
        int64_t ticks;
        double value;
    } cases[] = {{125, 125000, 12.5}, {0, 0, 0.0}, {-5, -5000, -0.5}, {INT32_MAX, 2147483647000LL, 214748364.7}};
    for (const auto &c : cases) {
        EXPECT_EQ(Currency::fromTenths(c.tenths).ticks, c.ticks);
        EXPECT_DOUBLE_EQ(Currency::fromTenths(c.tenths).toDouble(), c.value);
    }
    EXPECT_EQ(Currency::fromUnits(3), Currency::fromTenths(30));
}

QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

TEST(OleDateTest, ConvertsBothWaysOnEitherSideOfTheEpoch)
{
    const struct {
        double ole;
        QDateTime dateTime;
        const char *text;
    } cases[] = {
        {0.0, local(1899, 12, 30, 0, 0, 0), "1899-12-30 00:00:00"},
        {2.0, local(1900, 1, 1, 0, 0, 0), "1900-01-01 00:00:00"},
        {45356.0 + 50829.0 / 86400, local(2024, 3, 5, 14, 7, 9), "2024-03-05 14:07:09"},
        {0.75, local(1899, 12, 30, 18, 0, 0), "1899-12-30 18:00:00"},
        {-1.25, local(1899, 12, 29, 6, 0, 0), "1899-12-29 06:00:00"},
        {-2.5, local(1899, 12, 28, 12, 0, 0), "1899-12-28 12:00:00"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(OleDate::toDateTime(c.ole), c.dateTime) << c.text;
        EXPECT_NEAR(OleDate::fromDateTime(c.dateTime), c.ole, 1e-9) << c.text;
        EXPECT_EQ(OleDate::format(c.ole), QString::fromLatin1(c.text));
    }
    EXPECT_DOUBLE_EQ(OleDate::fromDateTime(local(1900, 1, 1, 0, 0, 0)), OleDate::kUnreadClock);
}

TEST(OleDateTest, RoundsToTheMillisecondAcrossMidnightAndRejectsNonDates)
{
    const struct {
        double ole;
        const char *text;
    } cases[] = {
        {1.0 - 1e-10, "1899-12-31 00:00:00"},
        {-1.0 - (1.0 - 1e-10), "1899-12-30 00:00:00"},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
        {1e300, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OleDate::format(c.ole), QString::fromLatin1(c.text)) << c.ole;
    EXPECT_EQ(OleDate::toDateTime(0.5 + 1.0 / 86400000 * 0.4), local(1899, 12, 30, 12, 0, 0, 0));
}

// The library reads the address field of the record as a plain text pointer.
const char *rawAddress(const TClockInfo &info)
{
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

    TClockInfo b = a;
    EXPECT_NE(rawAddress(b), rawAddress(a)) << "a copy has its own text";
    a.IPAddress = std::string("127.0.0.3");
    EXPECT_EQ(b.IPAddress.str(), "127.0.0.2");

    const TClockInfo &same = b;
    b = same; // self-assignment keeps the text
    EXPECT_EQ(b.IPAddress.str(), "127.0.0.2");

    TClockInfo c = std::move(a);
    EXPECT_EQ(c.IPAddress.str(), "127.0.0.3");
    EXPECT_EQ(rawAddress(a), nullptr); // NOLINT(bugprone-use-after-move): moved-from is empty
    c = std::move(b);
    EXPECT_EQ(c.IPAddress.str(), "127.0.0.2");

    c.IPAddress = std::string();
    EXPECT_EQ(rawAddress(c), nullptr);
    EXPECT_STREQ(c.IPAddress.c_str(), "");
    EXPECT_TRUE(c.IPAddress.empty());
}

} // namespace
