// The plain routines behind the device list: stepper, order, identity, ticks.
#include "app/DeviceEntries.h"
#include "platform/AppError.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>

namespace {

struct StepCase {
    const char *text;
    int step;
    const char *expected;
};

class DeviceNumberStep : public testing::TestWithParam<StepCase> {};

TEST_P(DeviceNumberStep, WrapsBetween00AndFFInUpperCase)
{
    const StepCase c = GetParam();
    EXPECT_EQ(DeviceEntries::stepDeviceNumber(QString::fromLatin1(c.text), c.step),
              QString::fromLatin1(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceNumberStep,
                         testing::Values(StepCase{"01", +1, "02"}, StepCase{"FE", +1, "FF"},
                                         StepCase{"FF", +1, "00"}, StepCase{"00", -1, "FF"},
                                         StepCase{"0a", +1, "0B"}, StepCase{"ff", -1, "FE"},
                                         StepCase{"1A2B", -1, "1A2A"}, StepCase{"1A2B", +1, "00"},
                                         StepCase{"0100", -1, "FF"}, StepCase{"9", +1, "0A"},
                                         StepCase{"FFFF", -1, "FFFE"}));

TEST(DeviceNumberStepErrors, TextThatIsNoHexNumberRaisesTheConversionError)
{
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"", "'$' is not a valid integer value"},
        {"zz", "'$zz' is not a valid integer value"},
        {"-1", "'$-1' is not a valid integer value"},
        {" 1", "'$ 1' is not a valid integer value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            DeviceEntries::stepDeviceNumber(QString::fromLatin1(c.text), +1);
            ADD_FAILURE() << "no error";
        } catch (const AppError &error) {
            EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
        }
    }
}

TEST(DeviceEntryOrder, SortsWithoutRegardToCaseAndPunctuationFirst)
{
    QStringList entries = {"FF,COM1,9600",        "01,COM2,9600", "0a,COM1,9600", "1,COM1,9600",
                           "01,127.0.0.2,8000", "01,COM10,9600", "0A,COM1,9600", "0B,COM1,9600",
                           "01,COM1,9600"};
    std::sort(entries.begin(), entries.end(), DeviceEntries::entryLess);
    const QStringList expected = {"01,127.0.0.2,8000", "01,COM1,9600", "01,COM10,9600",
                                  "01,COM2,9600",        "0A,COM1,9600", "0a,COM1,9600",
                                  "0B,COM1,9600",        "1,COM1,9600",  "FF,COM1,9600"};
    EXPECT_EQ(entries, expected);
}

TEST(DeviceEntryIdentity, IgnoresLetterCaseOnly)
{
    EXPECT_TRUE(DeviceEntries::sameEntry("0a,COM1,9600", "0A,com1,9600"));
    EXPECT_FALSE(DeviceEntries::sameEntry("0A,COM1,9600", "0A,COM1,19200"));
    EXPECT_FALSE(DeviceEntries::sameEntry("A,COM1,9600", "0A,COM1,9600"));
    EXPECT_EQ(DeviceEntries::serialEntry("0a", 12, "57600"), "0a,COM12,57600");
}

TEST(DeviceEntryTick, AnyNonZeroIntegerTicks)
{
    const struct {
        const char *value;
        bool ticked;
    } cases[] = {{"1", true},  {"2", true},   {"-1", true},  {"0", false},
                 {"00", false}, {"", false},  {"x", false},  {"1x", false},
                 {"99999999999", false}};
    for (const auto &c : cases)
        EXPECT_EQ(DeviceEntries::tickFromIniValue(QString::fromLatin1(c.value)), c.ticked) << c.value;
}

TEST(DeviceEntryCaptions, LoadAndChangeFormsDiffer)
{
    EXPECT_EQ(DeviceEntries::loadedCountCaption(3), QStringLiteral("选择设备(共3台)"));
    EXPECT_EQ(DeviceEntries::changedCountCaption(3), QStringLiteral("选择设备(3)台"));
}

} // namespace
