// Parameters, lock and live state, card lists and time segments.
#include "tests/e2e/E2eFixture.h"

#include <string>

using namespace e2e;

// Drives the library's parameter, lock, card list and time segment calls through one open handle,
// and checks both their results and what is read back or held by the emulator. Each test runs once
// over TCP and once over a pty, and must get through openClock(1) before its other calls. The
// parameter calls answer true or false. The lock, list and segment calls answer 0 for success, 1
// for an entry that is not there, 2 for a refused argument and 10 when no terminal replies.
class Settings : public LinkTest {};

TEST_P(Settings, ParameterItemsCardLengthsAndLockTime)
{
    ASSERT_TRUE(openClock(1));
    char answer[HX_REPLY_SIZE];
    // The two pointers choose the direction: text without a buffer writes the item, a buffer
    // without text reads it back. With neither, the call fails, as checked below.
    ASSERT_TRUE(ClockConfig(handle, 5, "Idle text", nullptr));
    ASSERT_TRUE(ClockConfig(handle, 5, nullptr, answer));
    EXPECT_STREQ(answer, "Idle text");
    const std::string longest(1023, 'k');
    ASSERT_TRUE(ClockConfig(handle, 11, longest.c_str(), nullptr));
    // On the heap and exactly HX_REPLY_SIZE long, so that a memory checker can see a write one
    // byte past the end.
    auto exact = std::make_unique<char[]>(HX_REPLY_SIZE);
    ASSERT_TRUE(ClockConfig(handle, 11, nullptr, exact.get()));
    EXPECT_EQ(std::string(exact.get()), longest);
    // Too long to hold whole: refused, not cut.
    EXPECT_FALSE(ClockConfig(handle, 11, std::string(1024, 'k').c_str(), nullptr));
    EXPECT_FALSE(ClockConfig(handle, 0, nullptr, answer));
    EXPECT_FALSE(ClockConfig(handle, 5, nullptr, nullptr));

    ASSERT_TRUE(SetCardLength(handle, 8, 10));
    ASSERT_TRUE(SetLockOpenTimeLen(handle, 20));
    // The values are looked up in the emulator's own state, which shows that they crossed the link
    // and landed in the right fields.
    sim->withTerminal(1, [](sim::TerminalState &t) {
        EXPECT_EQ(t.cardLength1, 8);
        EXPECT_EQ(t.cardLength2, 10);
        EXPECT_EQ(t.lockOpenSeconds, 20);
    });
    EXPECT_FALSE(SetCardLength(handle, 0, 10));
    EXPECT_FALSE(SetLockOpenTimeLen(handle, -1));
}

TEST_P(Settings, LockCommandsShowInTheLiveState)
{
    ASSERT_TRUE(openClock(1));
    char state[HX_REPLY_SIZE];
    ASSERT_EQ(RealReadClockState(handle, 1, state), 0);
    EXPECT_STREQ(state, "3,1,00,00,0000,00,");
    ASSERT_EQ(RealSetClockState(handle, 1, 0, "01"), 0);
    ASSERT_EQ(RealReadClockState(handle, 1, state), 0);
    const std::string text = state;
    // Takes the two characters after the first comma: "3,1,00,..." gives "1," before the release,
    // and "0," is expected after it.
    const auto lockPart = text.substr(text.find(',') + 1, 2);
    EXPECT_EQ(lockPart, "0,") << text; // lock 1 released
    // None of these has the two-digit form of "01": empty, one digit, a letter, four digits, null.
    const std::pair<const char *, int32_t> refused[] = {
        {"", 2}, {"0", 2}, {"1A", 2}, {"1234", 2}, {nullptr, 2}};
    for (const auto &[lock, code] : refused)
        EXPECT_EQ(RealSetClockState(handle, 1, 1, lock), code) << (lock ? lock : "null");
    // The lock text is valid here, so the refusal can only come from the 3.
    EXPECT_EQ(RealSetClockState(handle, 1, 3, "01"), 2);
    // A frame has one byte for the device, so 300 cannot be addressed and is refused as an
    // argument. 9 fits, is sent, and fails only for want of a reply.
    EXPECT_EQ(RealReadClockState(handle, 300, state), 2);
    EXPECT_EQ(RealReadClockState(handle, 9, state), 10); // no terminal 9: no reply
}

TEST_P(Settings, CardListsRegisterQueryAndDelete)
{
    ASSERT_TRUE(openClock(1));
    char reply[HX_LIST_REPLY_SIZE];
    struct Step {
        int32_t type;
        const char *text;
    };
    const Step registrations[] = {
        {0, "11111,907158,8531,01,0102"}, {1, "11111,Halvex"}, {2, "33333"},
        {3, "20000,20999"},               {6, "01,907158FF,8531FFFF,0102"},
    };
    for (const auto &r : registrations)
        EXPECT_EQ(RegisiterCardList(handle, r.type, r.text), 0) << r.text;
    EXPECT_EQ(ReadRegisiterCardList(handle, 0, "11111", reply), 0);
    EXPECT_STREQ(reply, "11111,907158,8531,01,0102");
    // 20500 was never registered by itself. It lies between 20000 and 20999, so the lookup answers
    // with the range that was registered as type 3.
    EXPECT_EQ(ReadRegisiterCardList(handle, 0, "20500", reply), 0);
    EXPECT_STREQ(reply, "20000,20999");
    EXPECT_EQ(ReadRegisiterCardList(handle, 3, "01", reply), 0);
    EXPECT_EQ(ReadRegisiterCardList(handle, 4, "1", reply), 0);
    EXPECT_STREQ(reply, "2"); // one door card, one door range
    EXPECT_EQ(ReadRegisiterCardList(handle, 2, "44444", reply), 1);

    // Empties one list only: card 11111 is gone from type 0, but its type 1 entry must still be
    // found.
    EXPECT_EQ(DelRegisiterCardList(handle, 0, 0), 0);
    EXPECT_EQ(ReadRegisiterCardList(handle, 0, "11111", reply), 1);
    EXPECT_EQ(ReadRegisiterCardList(handle, 1, "11111", reply), 0);

    // Type 6 was accepted above and 7 is refused. The text limit is tested with one character more
    // than HX_LIST_TEXT_MAX.
    EXPECT_EQ(RegisiterCardList(handle, 7, "1"), 2);
    EXPECT_EQ(RegisiterCardList(handle, 0, nullptr), 2);
    EXPECT_EQ(RegisiterCardList(handle, 2, std::string(HX_LIST_TEXT_MAX + 1, '1').c_str()), 2);
    EXPECT_EQ(DelRegisiterCardList(handle, 4, 0), 2);
    EXPECT_EQ(ReadRegisiterCardList(handle, 5, "1", reply), 2);
}

TEST_P(Settings, TimeSegmentsSetReadDelete)
{
    ASSERT_TRUE(openClock(1));
    char reply[HX_LIST_REPLY_SIZE];
    // The entry is found again by its first two digits, "05". The reply holds only what follows
    // the first comma, so the rest of the leading field does not come back.
    ASSERT_EQ(SetTimerAndRight(handle, 0, "0520240301,0100120001900102,1300180001900102"), 0);
    ASSERT_EQ(ReadTimerAndRight(handle, 0, "05", reply), 0);
    EXPECT_STREQ(reply, "0100120001900102,1300180001900102");
    ASSERT_EQ(SetTimerAndRight(handle, 4, "1,07300005"), 0);
    ASSERT_EQ(ReadTimerAndRight(handle, 4, "1", reply), 0);
    EXPECT_STREQ(reply, "07300005");
    ASSERT_EQ(DelTimerAndRight(handle, 0, "05"), 0);
    EXPECT_EQ(ReadTimerAndRight(handle, 0, "05", reply), 1);
    // Deleting an entry that is already gone is reported with 1, the same code as reading it.
    EXPECT_EQ(DelTimerAndRight(handle, 0, "05"), 1);
    EXPECT_EQ(SetTimerAndRight(handle, 5, "1,0730"), 2);
    EXPECT_EQ(ReadTimerAndRight(handle, 1, nullptr, reply), 2);

    // The longest text the wire carries comes back whole, zero-terminated.
    const std::string longest(HX_LIST_TEXT_MAX - 2, '7');
    // The prefix "1," takes two characters, so the sevens fill the text to exactly
    // HX_LIST_TEXT_MAX. One more seven, below, is refused with 2.
    ASSERT_EQ(SetTimerAndRight(handle, 1, ("1," + longest).c_str()), 0);
    ASSERT_EQ(ReadTimerAndRight(handle, 1, "1", reply), 0);
    EXPECT_EQ(std::string(reply), longest);
    EXPECT_EQ(SetTimerAndRight(handle, 1, ("1," + longest + "7").c_str()), 2);
}

INSTANTIATE_TEST_SUITE_P(Links, Settings, ::testing::Values(Link::Tcp, Link::Pty), linkName);
