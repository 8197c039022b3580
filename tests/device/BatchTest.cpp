/*
 * Runs runBatch over short entry lists against a scripted FakeHalvex and checks the order of the
 * device calls, the messages, the record the caller gets back and the closing beep. The fixture
 * supplies a BatchCommand whose callbacks append to messages and visited, so a test scripts
 * results, runs the batch and then compares the fake's trace with what the callbacks gathered. The
 * parameterized part at the end checks the two failure texts without running a batch.
 */
#include "device/Batch.h"
#include "platform/testing/BeepRecorder.h"
#include "tests/device/DeviceTestSupport.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using Beeps = std::vector<std::pair<int, int>>;

class BatchTest : public testing::Test {
protected:
    // A command that proves it got a live handle and keeps the messages that
    // the status line would show, in order.
    BatchCommand command()
    {
        return BatchCommand{
            [this](TClockInfo &current) {
                // The 1.5 turns up in the trace next to the handle, so the trace shows both that
                // the step ran and which connection it used.
                hx().SetClockTime(current.Handle, 1.5);
                messages.push_back(QString::asprintf("%.2X done", static_cast<unsigned>(current.ClockID)));
                // Stored by value, so the fields can still be examined after the step has closed
                // its connection.
                visited.push_back(current);
            },
            [this](const TClockInfo &current) { messages.push_back(connectFailedText(current.ClockID)); }};
    }

    // Constructing the fake puts it behind hx(), so it has to exist before runBatch is called.
    FakeHalvex fake;
    BeepRecorder beeper;
    QStringList messages;
    std::vector<TClockInfo> visited;
};

TEST_F(BatchTest, VisitsTickedEntriesInOrderAndGoesOnAfterAFailure)
{
    const std::vector<BatchEntry> entries = {
        {"01,127.0.0.2,8000", true},
        {"05,127.0.0.5,8000", false},
        {"0A,127.0.0.3,8000", true},
        {"0B,127.0.0.4,8001", true},
    };
    // Three results serve four entries: the unticked 05 consumes none, so 0A takes the 0 and 0B
    // the last 1.
    fake.script("CallClock", {1, 0, 1});
    TClockInfo current;

    runBatch(entries, current, command());

    EXPECT_EQ(messages, (QStringList{"01 done", "不能联接到 0A 机", "0B done"}));
    // Handles count up from 100 with each open. The attempt on 0A has already used 101, so 0B gets
    // 102. The failed step has no reads and no SetClockTime, yet its socket is still closed.
    EXPECT_EQ(fake.trace(),
              (std::vector<std::string>{
                  "SelectCommStyle(1)", "OpenClientSocket(127.0.0.2,8000)", "SetCmdVerify(1)", "CallClock(100,1)",
                  "GetClockModel(100,ptr,ptr,ptr)", "ReadClockModeEx(100,ptr,ptr,ptr,ptr)", "ReadClientCode(100,ptr)",
                  "SetClockTime(100,1.5)", "CloseClientSocket(100)",
                  "SelectCommStyle(1)", "OpenClientSocket(127.0.0.3,8000)", "SetCmdVerify(1)", "CallClock(101,10)",
                  "CloseClientSocket(101)",
                  "SelectCommStyle(1)", "OpenClientSocket(127.0.0.4,8001)", "SetCmdVerify(1)", "CallClock(102,11)",
                  "GetClockModel(102,ptr,ptr,ptr)", "ReadClockModeEx(102,ptr,ptr,ptr,ptr)", "ReadClientCode(102,ptr)",
                  "SetClockTime(102,1.5)", "CloseClientSocket(102)"}));
    EXPECT_EQ(current.ClockID, 0x0B) << "the current device is the last ticked entry";
    EXPECT_EQ(current.IPAddress.str(), "127.0.0.4");
    EXPECT_EQ(current.IPPort, 8001);
    EXPECT_EQ(current.Handle, 0) << "closed after the run";
    EXPECT_EQ(beeper.beeps, (Beeps{{2500, 100}}));
}

TEST_F(BatchTest, FieldsAnEntryDoesNotNameCarryOverFromTheEntryBefore)
{
    PortDescriptor port;
    // Gives the serial step the descriptor owned by port, so that its closing can be observed
    // afterwards.
    fake.script("OpenCommPort", {port.fd()});
    fake.setInts("ReadClockModeEx", {1, 2, 3, 4});
    const std::vector<BatchEntry> entries = {{"01,127.0.0.2,8001", true}, {"02,COM3,4800", true}};
    TClockInfo current;

    runBatch(entries, current, command());

    ASSERT_EQ(visited.size(), 2u);
    const TClockInfo &serial = visited[1];
    EXPECT_EQ(serial.CommStyle, 0);
    EXPECT_EQ(serial.Port, 3);
    EXPECT_EQ(serial.BaudRate, 4800);
    EXPECT_EQ(serial.IPAddress.str(), "127.0.0.2");
    EXPECT_EQ(serial.IPPort, 8001);
    EXPECT_FALSE(port.isOpen()) << "the serial port is closed after its step";
    // The working record is never opened itself: each step's modes are its own read.
    EXPECT_EQ(current.WorkMode, 1u);
}

// A run that visits nothing contacts no device and leaves the current
// device and the messages alone, and still beeps once.
void expectOnlyABeep(const std::vector<BatchEntry> &entries, const BatchCommand &command, FakeHalvex &fake,
                     const QStringList &messages, BeepRecorder &beeper)
{
    TClockInfo current;
    current.ClockID = 7;
    // A mark rather than a handle the fake gave out. With nothing ticked, the run must neither
    // close it nor reset it to 0.
    current.Handle = 33;
    current.IPAddress = std::string("127.0.0.7");

    runBatch(entries, current, command);

    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(current.ClockID, 7);
    EXPECT_EQ(current.Handle, 33);
    EXPECT_EQ(current.IPAddress.str(), "127.0.0.7");
    EXPECT_EQ(beeper.beeps, (Beeps{{2500, 100}}));
}

TEST_F(BatchTest, EmptyListOnlyBeeps) { expectOnlyABeep({}, command(), fake, messages, beeper); }

TEST_F(BatchTest, NothingTickedOnlyBeeps)
{
    expectOnlyABeep({{"01,COM1,9600", false}, {"02,127.0.0.2,8000", false}}, command(), fake, messages, beeper);
}

TEST_F(BatchTest, AStopEndsTheRunBeforeTheNextEntryAndStillBeeps)
{
    const std::vector<BatchEntry> entries = {
        {"01,127.0.0.2,8000", true}, {"02,127.0.0.3,8000", true}, {"03,127.0.0.4,8000", true}};
    BatchCommand stopAfterOne = command();
    // messages is empty before entry 01 and holds "01 done" before entry 02, so the run stops
    // between the two.
    stopAfterOne.stopped = [this] { return !messages.isEmpty(); };
    TClockInfo current;

    runBatch(entries, current, stopAfterOne);

    EXPECT_EQ(messages, QStringList{"01 done"});
    EXPECT_EQ(fake.callsOf("OpenClientSocket").size(), 1u);
    EXPECT_EQ(current.ClockID, 1) << "the current device is the last one visited";
    EXPECT_EQ(beeper.beeps, (Beeps{{2500, 100}}));
}

struct MessageCase {
    const char *name;
    int32_t clockId;
    const char *open;
    const char *connect;
};

// Google Test picks this up to show a failing parameter by name instead of as raw bytes.
void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

class BatchMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(BatchMessages, OpenFailureTextsCarryTheNumberInUpperCaseHex)
{
    EXPECT_EQ(openFailedText(GetParam().clockId), QString::fromUtf8(GetParam().open));
    EXPECT_EQ(connectFailedText(GetParam().clockId), QString::fromUtf8(GetParam().connect));
}

// Two digits are a minimum and not a limit: 10 is padded to 0A, while 0x1A2 keeps all three
// digits. A negative number is printed as its unsigned 32-bit pattern, so -1 becomes FFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Batch, BatchMessages,
                         testing::Values(MessageCase{"ten", 10, "不能打开设备0A", "不能联接到 0A 机"},
                                         MessageCase{"zero", 0, "不能打开设备00", "不能联接到 00 机"},
                                         MessageCase{"largest", 255, "不能打开设备FF", "不能联接到 FF 机"},
                                         MessageCase{"three_digits", 0x1A2, "不能打开设备1A2", "不能联接到 1A2 机"},
                                         MessageCase{"negative", -1, "不能打开设备FFFFFFFF",
                                                     "不能联接到 FFFFFFFF 机"}),
                         [](const testing::TestParamInfo<MessageCase> &info) { return info.param.name; });

} // namespace
