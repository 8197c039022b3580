#include "device/CommonU.h"
#include "device/ReadClockParam.h"
#include "platform/testing/BeepRecorder.h"
#include "tests/support/FakeHalvex.h"

#include <gtest/gtest.h>

namespace {

using Beeps = std::vector<std::pair<int, int>>;

class ReadClockParamTest : public testing::Test {
protected:
    ReadClockParamTest() { ParseClockAddress("0A,127.0.0.2,8000", info); }

    // A device that reports every value.
    void scriptFullDevice()
    {
        fake.setInts("ReadClockModeEx", {1, 2, 3, 4}); // work, extra, system, ring
        // Days since 1899-12-30 with the time as a fraction: 0.5882986111 of 86400 seconds is
        // 50829 s, so this is 2024-03-05 14:07:09.
        fake.setReal("ReadClockTime", 45356.5882986111);
        fake.setInts("ReadFixPrice", {125});
        fake.setText("GetClockVersion", QStringLiteral("V5.12 考勤机"));
        fake.setBytes("ReadManagerCard", "0012345678");
        fake.setInts("ReadClientCode", {321});
    }

    FakeHalvex fake;
    BeepRecorder beeper;
    TClockInfo info;
};

TEST_F(ReadClockParamTest, AnsweringDeviceFillsEveryField)
{
    scriptFullDevice();
    TClockParam param;

    ASSERT_TRUE(ReadClockParam(info, param));

    EXPECT_DOUBLE_EQ(param.ClockTime, 45356.5882986111);
    EXPECT_EQ(param.FixPrice, Currency::fromTenths(125));
    EXPECT_DOUBLE_EQ(param.FixPrice.toDouble(), 12.5);
    EXPECT_EQ(param.Version, QStringLiteral("V5.12 考勤机"));
    EXPECT_EQ(param.ManagerCard, QStringLiteral("0012345678"));
    EXPECT_EQ(param.WorkMode, 1u);
    EXPECT_EQ(param.ExtraMode, 2u);
    EXPECT_EQ(param.SystemMode, 3u);
    EXPECT_EQ(param.RingMode, 4u);
    EXPECT_EQ(param.ClientCode, 321);

    const std::vector<std::string> trace = fake.trace();
    ASSERT_GE(trace.size(), 6u);
    // Only the last six calls are compared, so the opening calls can change without breaking the
    // test. The size check above must stop the test first, or the iterator would point before the
    // start of a short trace.
    const std::vector<std::string> tail(trace.end() - 6, trace.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"ReadClockTime(100,ptr)", "ReadFixPrice(100,ptr)",
                                               "GetClockVersion(100,ptr)", "ReadManagerCard(100,ptr)",
                                               "ReadClientCode(100,ptr)", "CloseClientSocket(100)"}));
    EXPECT_EQ(info.Handle, 0) << "the caller's record is not opened";
    EXPECT_EQ(info.WorkMode, 0u);
    EXPECT_EQ(beeper.beeps, (Beeps{{2500, 100}}));
}

TEST_F(ReadClockParamTest, FailedSingleReadsGiveTheirDefaultsNotTheBufferContents)
{
    // The library wrote into the places but said the reads failed.
    scriptFullDevice();
    // No value is scripted here, unlike the four reads below, which keep their values but return
    // 0.
    fake.setInts("ReadClientCode", {});
    for (const char *read : {"ReadClockTime", "ReadFixPrice", "GetClockVersion", "ReadManagerCard"})
        fake.setDefault(read, 0);
    TClockParam param;

    ASSERT_TRUE(ReadClockParam(info, param));

    EXPECT_DOUBLE_EQ(param.ClockTime, 2.0) << "1900-01-01 00:00:00";
    EXPECT_EQ(param.FixPrice, Currency{});
    EXPECT_TRUE(param.Version.isEmpty());
    EXPECT_TRUE(param.ManagerCard.isEmpty());
    EXPECT_EQ(param.ClientCode, 0) << "what the library left: nothing";
    EXPECT_EQ(param.WorkMode, 1u);
    EXPECT_EQ(beeper.beeps, (Beeps{{2500, 100}}));
}

TEST_F(ReadClockParamTest, SilentDeviceLeavesParamUntouchedAndStillBeeps)
{
    fake.script("CallClock", {0});
    TClockParam param;
    param.Version = "old";
    param.ClockTime = 9.5;
    param.ClientCode = 4;
    // The whole record is compared later, so a write to a field not set here is caught too.
    const TClockParam before = param;

    EXPECT_FALSE(ReadClockParam(info, param));

    EXPECT_EQ(param, before);
    EXPECT_EQ(fake.callsOf("ReadClockTime").size(), 0u);
    EXPECT_EQ(fake.callNames().back(), "CloseClientSocket");
    EXPECT_EQ(beeper.beeps, (Beeps{{2500, 100}}));
}

} // namespace
