// The plain routines behind the device list: stepper, order, identity, ticks.
#include "app/DeviceEntries.h"
#include "platform/AppError.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <ostream>
#include <string>

namespace {

// Google Test calls this once per parameter to build the last part of the test's name. It works
// for any case struct with a name field. The names must be unique within a suite and hold only
// letters, digits and underscores, hence spellings such as "FF_up_wraps".
template <class Case>
std::string caseName(const testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

struct StepCase {
    const char *name;
    const char *text;
    int step;
    const char *expected;
};

// Google Test finds this overload through the argument's type and uses it when it describes a
// parameter. Without it the struct would be printed as raw bytes.
void PrintTo(const StepCase &c, std::ostream *os) { *os << c.name; }

class DeviceNumberStep : public testing::TestWithParam<StepCase> {};

TEST_P(DeviceNumberStep, WrapsBetween00AndFFInUpperCase)
{
    const StepCase c = GetParam();
    EXPECT_EQ(DeviceEntries::stepDeviceNumber(QString::fromLatin1(c.text), c.step),
              QString::fromLatin1(c.expected));
}

// The upper limit applies only on the way up: 1A2B plus 1 is 1A2C, which is above FF, so the
// result is 00. On the way down larger numbers stay as they are: 1A2B gives 1A2A, and 0100 gives
// FF by plain subtraction. Results are padded to two digits, so 9 plus 1 is 0A.
INSTANTIATE_TEST_SUITE_P(DeviceEntries, DeviceNumberStep,
                         testing::Values(StepCase{"up", "01", +1, "02"}, StepCase{"up_to_FF", "FE", +1, "FF"},
                                         StepCase{"FF_up_wraps", "FF", +1, "00"},
                                         StepCase{"00_down_wraps", "00", -1, "FF"},
                                         StepCase{"lower_case_up", "0a", +1, "0B"},
                                         StepCase{"lower_case_down", "ff", -1, "FE"},
                                         StepCase{"four_digits_down", "1A2B", -1, "1A2A"},
                                         StepCase{"four_digits_up_wraps", "1A2B", +1, "00"},
                                         StepCase{"0100_down", "0100", -1, "FF"},
                                         StepCase{"one_digit_up", "9", +1, "0A"},
                                         StepCase{"FFFF_down", "FFFF", -1, "FFFE"}),
                         caseName<StepCase>);

struct StepErrorCase {
    const char *name;
    const char *text;
    const char *message;
};

void PrintTo(const StepErrorCase &c, std::ostream *os) { *os << c.name; }

class DeviceNumberStepError : public testing::TestWithParam<StepErrorCase> {};

// The failure after the call is needed because a call that returns normally would otherwise pass.
// An exception of another type skips this handler, and Google Test reports it as a failure itself.
TEST_P(DeviceNumberStepError, TextThatIsNoHexNumberRaisesTheConversionError)
{
    try {
        DeviceEntries::stepDeviceNumber(QString::fromLatin1(GetParam().text), +1);
        ADD_FAILURE() << "no error";
    } catch (const AppError &error) {
        EXPECT_EQ(error.message(), QString::fromLatin1(GetParam().message));
    }
}

// The message quotes the text behind a "$", so empty text leaves '$' alone. A sign and a leading
// blank are refused too, although common number parsers accept both.
INSTANTIATE_TEST_SUITE_P(DeviceEntries, DeviceNumberStepError,
                         testing::Values(StepErrorCase{"empty", "", "'$' is not a valid integer value"},
                                         StepErrorCase{"letters", "zz", "'$zz' is not a valid integer value"},
                                         StepErrorCase{"sign", "-1", "'$-1' is not a valid integer value"},
                                         StepErrorCase{"leading_blank", " 1", "'$ 1' is not a valid integer value"}),
                         caseName<StepErrorCase>);

// Entries compare as text, not as numbers: "1,COM1" comes after "0B,COM1". COM1 precedes COM10
// because the comma sorts before "0". "0A" and "0a" differ in case only, yet "0A" must come first
// although the input has them the other way round; std::sort is not stable, so the comparison
// itself has to settle that tie.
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

// Identity is a matter of text, so "A" and "0A" are two entries although both mean ten. The serial
// form puts "COM" before the port and keeps the number's letter case as given.
TEST(DeviceEntryIdentity, IgnoresLetterCaseOnly)
{
    EXPECT_TRUE(DeviceEntries::sameEntry("0a,COM1,9600", "0A,com1,9600"));
    EXPECT_FALSE(DeviceEntries::sameEntry("0A,COM1,9600", "0A,COM1,19200"));
    EXPECT_FALSE(DeviceEntries::sameEntry("A,COM1,9600", "0A,COM1,9600"));
    EXPECT_EQ(DeviceEntries::serialEntry("0a", 12, "57600"), "0a,COM12,57600");
}

struct TickCase {
    const char *name;
    const char *value;
    bool ticked;
};

void PrintTo(const TickCase &c, std::ostream *os) { *os << c.name; }

class DeviceEntryTick : public testing::TestWithParam<TickCase> {};

TEST_P(DeviceEntryTick, AnyNonZeroIntegerTicks)
{
    EXPECT_EQ(DeviceEntries::tickFromIniValue(QString::fromLatin1(GetParam().value)), GetParam().ticked);
}

// The whole text must be an integer: "1x" does not tick, though it starts with a digit. "$10" and
// "0x0" are read as hexadecimal, giving 16 and 0. 99999999999 does not fit in 32 bits and counts
// as unticked, just as unreadable text does.
INSTANTIATE_TEST_SUITE_P(DeviceEntries, DeviceEntryTick,
                         testing::Values(TickCase{"one", "1", true}, TickCase{"two", "2", true},
                                         TickCase{"minus_one", "-1", true}, TickCase{"hexadecimal", "$10", true},
                                         TickCase{"zero", "0", false}, TickCase{"two_zeros", "00", false},
                                         TickCase{"hexadecimal_zero", "0x0", false}, TickCase{"empty", "", false},
                                         TickCase{"letter", "x", false}, TickCase{"digit_and_letter", "1x", false},
                                         TickCase{"too_large", "99999999999", false}),
                         caseName<TickCase>);

// The same count gives two texts: after loading, the unit stands inside the brackets and a word
// for "in total" precedes the number; after a change, the unit follows the brackets. The window
// tests rely on this to tell which path last set the label.
TEST(DeviceEntryCaptions, LoadAndChangeFormsDiffer)
{
    EXPECT_EQ(DeviceEntries::loadedCountCaption(3), QStringLiteral("选择设备(共3台)"));
    EXPECT_EQ(DeviceEntries::changedCountCaption(3), QStringLiteral("选择设备(3)台"));
}

} // namespace
