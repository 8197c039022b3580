// The live-state text: its split into six parts, and what a part's
// characters choose on the page.
#include "config/LiveState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// text is written without its ending zero; the test adds it.
struct SplitCase {
    const char *name;
    std::string text;
    LiveState::Parts parts;
};
void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }

class LiveStateSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LiveStateSplit, GivesTheSixParts)
{
    const SplitCase &c = GetParam();
    // split takes a buffer with its full size, so the zero is appended and counted. Even the Empty
    // case therefore passes a buffer of one byte.
    std::string buffer = c.text;
    buffer.push_back('\0');
    EXPECT_EQ(LiveState::split(buffer.data(), buffer.size()), c.parts);
}

// A part counts only when a comma ends it. In "1,1,0" the third part has no comma, so it and all
// later ones are empty, and in LastCommaMissing the final 00 is dropped. Empty parts between
// commas hold their place, and whatever follows the sixth comma is ignored. Characters are not
// checked here; bytes that are no digits pass through for the option functions to judge.
INSTANTIATE_TEST_SUITE_P(
    Texts, LiveStateSplit,
    ::testing::Values(
        SplitCase{"TwoLocksTwoReaders", "2,10,01,1,0100,21,", {"2", "10", "01", "1", "0100", "21"}},
        SplitCase{"OneOfEach", "3,1,00,01,0000,00,", {"3", "1", "00", "01", "0000", "00"}},
        SplitCase{"LastCommaMissing", "1,1,0,0,0000,00", {"1", "1", "0", "0", "0000", ""}},
        SplitCase{"PartSixOneCharacter", "1,1,0,0,0000,1,", {"1", "1", "0", "0", "0000", "1"}},
        SplitCase{"PartTwoEmpty", "1,,0,0,0000,00,", {"1", "", "0", "0", "0000", "00"}},
        SplitCase{"TextAfterSixthCommaIgnored", "1,1,0,0,0000,00,99,x", {"1", "1", "0", "0", "0000", "00"}},
        SplitCase{"NoComma", "3100010000", {}},
        SplitCase{"Empty", "", {}},
        SplitCase{"CommasOnly", ",,,,,,,,", {}},
        SplitCase{"ThirdCommaMissingEmptiesTheRest", "1,1,0", {"1", "1", "", "", "", ""}},
        SplitCase{"NonDigitsKept", "a,b?,,\xB5\xE7,0x00,zz,", {"a", "b?", "", "\xB5\xE7", "0x00", "zz"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LiveStateSplitBuffer, StopsAtTheFirstZero)
{
    // The literal is in two pieces because \0 directly followed by the digit 0 would be read as
    // one octal escape. sizeof counts the bytes after the inner zero too, so only the zero can
    // stop the split.
    const char buffer[] = "1,1,\0" "0,0,0000,00,";
    EXPECT_EQ(LiveState::split(buffer, sizeof buffer), (LiveState::Parts{"1", "1", "", "", "", ""}));
}

// A buffer the library filled to its end without a zero is read to its end
// and no further (the address sanitizer build watches the bytes after it).
TEST(LiveStateSplitBuffer, AFullBufferWithoutZeroIsReadToItsEndOnly)
{
    // The commas at 1 and 1023 enclose indexes 2 to 1022, which makes 1021 characters for the
    // second part. The buffer ends right after the last comma, so the third part is empty.
    std::vector<char> buffer(1024, '1');
    buffer[1] = ',';
    buffer[1023] = ',';
    const LiveState::Parts parts = LiveState::split(buffer.data(), buffer.size());
    EXPECT_EQ(parts[0], "1");
    EXPECT_EQ(parts[1], std::string(1021, '1'));
    EXPECT_EQ(parts[2], "");
}

TEST(LiveStateSplitBuffer, AThousandCommas)
{
    // The first six commas already settle six empty parts, and the other 994 change nothing. The
    // size is one more than the text so that it includes the zero of c_str().
    const std::string text = std::string(1000, ',');
    const LiveState::Parts parts = LiveState::split(text.c_str(), text.size() + 1);
    EXPECT_EQ(parts, LiveState::Parts{});
}

// options is the number of choices, so valid results run from 0 to options - 1, with -1 for none.
struct OptionCase {
    const char *name;
    char c;
    int options;
    int expected;
};
void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

class LiveStateOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(LiveStateOption, ChoosesTheDigitOrTheLastOption)
{
    EXPECT_EQ(LiveState::optionOf(GetParam().c, GetParam().options), GetParam().expected);
}

// A digit past the end picks the last option: '9' of 4 gives 3. A character that is no digit gives
// -1, also '\xB5', which is a negative value where char is signed.
INSTANTIATE_TEST_SUITE_P(
    Characters, LiveStateOption,
    ::testing::Values(OptionCase{"DoorClosed", '3', 4, 3}, OptionCase{"DoorNineShowsClosed", '9', 4, 3},
                      OptionCase{"DoorFourShowsClosed", '4', 4, 3}, OptionCase{"LockZero", '0', 2, 0},
                      OptionCase{"LockTwoShowsSecond", '2', 2, 1}, OptionCase{"LetterChoosesNothing", 'a', 2, -1},
                      OptionCase{"BlankChoosesNothing", ' ', 4, -1},
                      OptionCase{"HighByteChoosesNothing", '\xB5', 2, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// Positions count from 1, so the range for three items is 1 to 3 and 0 is already outside it.
TEST(LiveStateItems, PositionIsBroughtToTheNearerEnd)
{
    EXPECT_EQ(LiveState::clampPosition(9, 3), 3);
    EXPECT_EQ(LiveState::clampPosition(0, 3), 1);
    EXPECT_EQ(LiveState::clampPosition(-5, 3), 1);
    EXPECT_EQ(LiveState::clampPosition(2, 3), 2);
}

// The position counts from 1, unlike the index in memoryChip and systemOption, which starts at 0.
// In "10", position 1 is the '1' and position 2 the '0'.
TEST(LiveStateItems, ItemOptionReadsTheCharacterAtThePosition)
{
    EXPECT_EQ(LiveState::itemOption("10", 1, 2), 1);
    EXPECT_EQ(LiveState::itemOption("10", 2, 2), 0);
    EXPECT_EQ(LiveState::itemOption("10", 3, 2), -1); // outside the part: nothing
    EXPECT_EQ(LiveState::itemOption("1x", 2, 2), -1);
}

// Only '0' means Answered; any other digit tried here, 1 or 5, means NotInstalled. A character
// that is no digit, or an index past the end of the part, gives Unknown.
TEST(LiveStateMemory, DigitsTickOrClearAndTheRestIsUnknown)
{
    using LiveState::Chip;
    const std::string part = "0105a";
    EXPECT_EQ(LiveState::memoryChip(part, 0), Chip::Answered);
    EXPECT_EQ(LiveState::memoryChip(part, 1), Chip::NotInstalled);
    EXPECT_EQ(LiveState::memoryChip(part, 3), Chip::NotInstalled);
    EXPECT_EQ(LiveState::memoryChip("0-", 1), Chip::Unknown);
    EXPECT_EQ(LiveState::memoryChip("01", 2), Chip::Unknown); // a part shorter than four
}

// Here a missing or unreadable character falls back to option 0, where itemOption gives -1. Digits
// too large are still brought to the last option: '9' of 4 gives 3 and '5' of 3 gives 2.
TEST(LiveStateSystem, MissingOrNonDigitCountsAsZeroAndPastTheLastIsTheLast)
{
    EXPECT_EQ(LiveState::systemOption("21", 0, 3), 2);
    EXPECT_EQ(LiveState::systemOption("21", 1, 4), 1);
    EXPECT_EQ(LiveState::systemOption("1", 1, 4), 0);
    EXPECT_EQ(LiveState::systemOption("", 0, 3), 0);
    EXPECT_EQ(LiveState::systemOption("x9", 0, 3), 0);
    EXPECT_EQ(LiveState::systemOption("x9", 1, 4), 3);
    EXPECT_EQ(LiveState::systemOption("5", 0, 3), 2);
}

} // namespace
