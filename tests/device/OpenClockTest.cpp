/*
 * Drives OpenClock and CloseClock against a FakeHalvex and checks the exact order of library
 * calls, the handle left in the record and whether a serial descriptor is really closed. The open
 * cases parse an entry text into a record, script the open and the answer to CallClock, and then
 * compare the trace. Further tests cover the values read after a successful open, reopening a
 * record that still holds a handle, and closing by connection style.
 */
#include "device/CommonU.h"
#include "tests/device/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// One open attempt and its expected outcome. serialPort takes precedence over openResult; with
// neither, the fake hands out its first handle, 100. An openResult of 0 therefore differs from an
// empty one: it scripts an open that yields no handle.
struct OpenCase {
    const char *label;
    const char *entry;
    std::optional<int32_t> commStyle; // overrides what the entry gives
    bool serialPort;                  // the open yields a real descriptor
    std::optional<int64_t> openResult;
    int64_t callResult;
    bool ok;
    std::vector<std::string> trace; // "{h}" is the handle the open gave
};

void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.label; }

// The reads that follow once CallClock has answered; a silent device gets none of them.
const std::vector<std::string> kReads = {"GetClockModel({h},ptr,ptr,ptr)",
                                         "ReadClockModeEx({h},ptr,ptr,ptr,ptr)",
                                         "ReadClientCode({h},ptr)"};

// Appends kReads to the calls of one case. A bare braced list cannot be an operand of +, so the
// cases that use it spell out the vector type.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class OpenClockTest : public testing::TestWithParam<OpenCase> {
protected:
    FakeHalvex fake;
};

TEST_P(OpenClockTest, CallsInOrderAndLeavesHandleOpenOnlyOnAnswer)
{
    const OpenCase &c = GetParam();
    PortDescriptor port;
    int handle = 100;
    if (c.serialPort) {
        handle = port.fd();
        fake.script("OpenCommPort", {handle});
    } else if (c.openResult) {
        handle = static_cast<int>(*c.openResult);
        // Both opens are scripted because the entry decides which one is called; the other script
        // stays unused.
        fake.script("OpenCommPort", {*c.openResult});
        fake.script("OpenClientSocket", {*c.openResult});
    }
    fake.script("CallClock", {c.callResult});
    TClockInfo info;
    ParseClockAddress(c.entry, info);
    // Must come after the parse, which sets CommStyle itself.
    if (c.commStyle)
        info.CommStyle = *c.commStyle;
    CursorRecorder cursor(fake);
    // Gives -1 if standard input is already closed, so comparing before and after holds in either
    // case.
    const int stdinFlags = fcntl(0, F_GETFD);

    EXPECT_EQ(OpenClock(info), c.ok);

    EXPECT_EQ(fcntl(0, F_GETFD), stdinFlags) << "standard input survives";
    EXPECT_EQ(fake.trace(), withHandle(c.trace, handle));
    EXPECT_EQ(info.Handle, c.ok ? handle : 0);
    // The cursor must show before the first device call and go after the last. TcpSilent makes
    // five calls, so its second event is "restore@5".
    const std::vector<std::string> cursorEvents = {"show@0", "restore@" + std::to_string(c.trace.size())};
    EXPECT_EQ(cursor.events, cursorEvents);
    if (c.serialPort) {
        EXPECT_EQ(port.isOpen(), c.ok) << "a silent device's port is closed";
    }
}

// A silent TCP device ends with CloseClientSocket, while a silent serial one has no closing call
// in its trace, because that port is closed by the system. With a style other than 0 or 1 nothing
// is opened, yet CallClock is still tried with handle 0 and its answer alone decides:
// OtherStyleAnswering succeeds although its Handle is 0.
INSTANTIATE_TEST_SUITE_P(
    Styles, OpenClockTest,
    testing::Values(
        OpenCase{"SerialAnswers", "0A,COM3,19200", {}, true, {}, 1, true,
                 std::vector<std::string>{"SelectCommStyle(0)", "OpenCommPort(3,19200)", "SetCmdVerify(1)",
                                          "CallClock({h},10)"} +
                     kReads},
        OpenCase{"TcpAnswers", "FF,127.0.0.2,8001", {}, false, {}, 1, true,
                 std::vector<std::string>{"SelectCommStyle(1)", "OpenClientSocket(127.0.0.2,8001)",
                                          "SetCmdVerify(1)", "CallClock({h},255)"} +
                     kReads},
        OpenCase{"SerialSilent", "0A,COM3,19200", {}, true, {}, 0, false,
                 {"SelectCommStyle(0)", "OpenCommPort(3,19200)", "SetCmdVerify(1)", "CallClock({h},10)"}},
        OpenCase{"TcpSilent", "FF,127.0.0.2,8001", {}, false, {}, 0, false,
                 {"SelectCommStyle(1)", "OpenClientSocket(127.0.0.2,8001)", "SetCmdVerify(1)",
                  "CallClock({h},255)", "CloseClientSocket({h})"}},
        // A port that did not open gives no handle to close; closing
        // descriptor 0 would take the program's standard input.
        OpenCase{"SerialPortNotOpened", "01,COM9,9600", {}, false, 0, 0, false,
                 {"SelectCommStyle(0)", "OpenCommPort(9,9600)", "SetCmdVerify(1)", "CallClock(0,1)"}},
        OpenCase{"TcpSocketNotOpened", "01,127.0.0.9,8000", {}, false, 0, 0, false,
                 {"SelectCommStyle(1)", "OpenClientSocket(127.0.0.9,8000)", "SetCmdVerify(1)",
                  "CallClock(0,1)"}},
        OpenCase{"OtherStyleOpensNothing", "01,COM1,9600", 2, false, 0, 0, false,
                 {"SelectCommStyle(2)", "SetCmdVerify(1)", "CallClock(0,1)"}},
        OpenCase{"OtherStyleAnswering", "01,COM1,9600", 7, false, 0, 1, true,
                 std::vector<std::string>{"SelectCommStyle(7)", "SetCmdVerify(1)", "CallClock(0,1)"} +
                     kReads}),
    [](const testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.label); });

TEST(OpenClockReads, FillsModelModesAndCustomerCodeInTheirPlaces)
{
    FakeHalvex fake;
    fake.setOut("GetClockModel", {{4711}, {}, std::string("HX-300"), std::string("\x01\x02\x03", 3)});
    // Four different values, so that two modes stored in each other's fields would show.
    fake.setInts("ReadClockModeEx", {0x11, 0x22, 0x33, 0x44}); // work, extra, system, ring
    fake.setInts("ReadClientCode", {-12345});
    TClockInfo info;
    ParseClockAddress("01,127.0.0.2,8000", info);

    ASSERT_TRUE(OpenClock(info));
    EXPECT_EQ(info.ModelCode, 4711);
    EXPECT_STREQ(info.ModelText, "HX-300");
    EXPECT_EQ(info.ModelExtra[0], 1);
    EXPECT_EQ(info.ModelExtra[2], 3);
    EXPECT_EQ(info.WorkMode, 0x11u);
    EXPECT_EQ(info.ExtraMode, 0x22u);
    EXPECT_EQ(info.SystemMode, 0x33u);
    EXPECT_EQ(info.RingMode, 0x44u);
    EXPECT_EQ(info.ClientCode, -12345);
    EXPECT_TRUE(CloseClock(&info));
}

TEST(OpenClockReads, CustomerCodeTheLibraryDidNotWriteIsZeroNotTheOldValue)
{
    FakeHalvex fake;
    fake.script("ReadClientCode", {0});
    TClockInfo info;
    ParseClockAddress("01,127.0.0.2,8000", info);
    // Planted after the parse to play a value left from an earlier open. No output is set for
    // ReadClientCode, so the 0 expected below has to come from OpenClock, which still succeeds.
    info.ClientCode = 77;

    ASSERT_TRUE(OpenClock(info));
    EXPECT_EQ(info.ClientCode, 0);
    CloseClock(&info);
}

TEST(OpenClockReopen, ClosesTheOpenConnectionFirst)
{
    FakeHalvex fake;
    TClockInfo tcp;
    ParseClockAddress("01,127.0.0.2,8000", tcp);
    // Set after the parse, because parsing resets Handle to 0. The 55 plays a connection that is
    // still open.
    tcp.Handle = 55;
    ASSERT_TRUE(OpenClock(tcp));
    ASSERT_GE(fake.trace().size(), 2u);
    EXPECT_EQ(fake.trace()[0], "CloseClientSocket(55)");
    EXPECT_EQ(fake.trace()[1], "SelectCommStyle(1)");
    EXPECT_EQ(tcp.Handle, 100);

    fake.clear();
    // Both ports are open at the same time, which guarantees different descriptor numbers; the
    // checks below could not tell them apart otherwise.
    PortDescriptor oldPort;
    PortDescriptor newPort;
    fake.script("OpenCommPort", {newPort.fd()});
    TClockInfo serial;
    ParseClockAddress("01,COM1,9600", serial);
    serial.Handle = oldPort.fd();
    ASSERT_TRUE(OpenClock(serial));
    EXPECT_FALSE(oldPort.isOpen());
    EXPECT_TRUE(newPort.isOpen());
    // Closing the old serial port leaves no entry in the trace, so the first call seen is the
    // start of the new open.
    EXPECT_EQ(fake.trace()[0], "SelectCommStyle(0)");
    EXPECT_EQ(serial.Handle, newPort.fd());
    EXPECT_TRUE(CloseClock(&serial));
    EXPECT_FALSE(newPort.isOpen());
}

struct CloseCase {
    const char *name;
    int32_t style;
    HxHandle handle;
    bool closed;
    std::vector<std::string> trace;
};

void PrintTo(const CloseCase &c, std::ostream *os) { *os << c.name; }

class CloseClockTest : public testing::TestWithParam<CloseCase> {
protected:
    FakeHalvex fake;
};

TEST_P(CloseClockTest, ClosesByStyleOnlyLiveHandles)
{
    TClockInfo info;
    info.CommStyle = GetParam().style;
    info.Handle = GetParam().handle;
    EXPECT_EQ(CloseClock(&info), GetParam().closed);
    // Holds for every case, including those where nothing was closed: a handle of -1 also ends as
    // 0.
    EXPECT_EQ(info.Handle, 0);
    EXPECT_EQ(fake.trace(), GetParam().trace);
}

// OtherStyleLive reports a close without any library call, since only style 1 goes through
// CloseClientSocket. A live serial handle is tested separately with a real descriptor, as 42 would
// be passed to the system's close.
INSTANTIATE_TEST_SUITE_P(
    Styles, CloseClockTest,
    testing::Values(CloseCase{"TcpLive", 1, 42, true, {"CloseClientSocket(42)"}},
                    CloseCase{"OtherStyleLive", 2, 42, true, {}}, CloseCase{"TcpZero", 1, 0, false, {}},
                    CloseCase{"TcpAllBitsSet", 1, -1, false, {}}, CloseCase{"SerialAllBitsSet", 0, -1, false, {}}),
    [](const testing::TestParamInfo<CloseCase> &info) { return std::string(info.param.name); });

TEST(CloseClockNoRecord, ReportsNothingClosed) { EXPECT_FALSE(CloseClock(nullptr)); }

TEST(CloseClockSerial, ClosesTheSystemDescriptorNotThroughTheLibrary)
{
    FakeHalvex fake;
    PortDescriptor port;
    TClockInfo serial;
    // CommStyle keeps its initial value, which CloseClock treats as serial.
    serial.Handle = port.fd();
    EXPECT_TRUE(CloseClock(&serial));
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(fake.trace().empty()) << "serial ports are closed by the system, not the library";
}

} // namespace
