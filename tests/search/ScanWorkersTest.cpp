// The two scans against the recording fake of the library, run on the test's
// own thread through a scripted host: which probes a scan makes, in which
// order, what it finds, and when it reports.
#include "search/LibraryTurn.h"
#include "search/SearchWorkers.h"
#include "tests/support/FakeHalvex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Answers the worker's reads from a settings record that a test may change
// between probes; Stop is pressed at the read after probe stopAfter.
class ScriptedHost : public ScanHost {
public:
    // The record given here is what the first read returns, unless onRead changes it during that
    // read.
    explicit ScriptedHost(ScanSettings s) : settingsNow(std::move(s)) {}

    bool running() const override { return runningNow; }
    // Works in a fixed order: stop check, then the hook, then the count. The hook therefore sees
    // the number of earlier reads, 0 before the first probe, and what it changes is already in the
    // copy returned from this same read.
    std::optional<ScanSettings> settings() override
    {
        // With stopAfter 2 the third read clears the flag, which is the one following the second
        // probe. The first read never stops the scan, and the default of -1 matches no read.
        if (reads > 0 && reads == stopAfter)
            runningNow = false;
        if (onRead)
            onRead(reads, settingsNow);
        ++reads;
        return settingsNow;
    }
    // Takes the lock because a fast scan may report from several threads at once.
    void progress(const QString &text) override
    {
        std::lock_guard lock(mutex);
        progressTexts.append(text);
    }
    // Counts the calls as well as keeping the last result, so a test can tell a missing report
    // from an empty one and from a repeated one.
    void finish(int total, const QStringList &found) override
    {
        ++finishes;
        finishedTotal = total;
        finishedFound = found;
    }

    ScanSettings settingsNow;
    std::function<void(int read, ScanSettings &)> onRead;
    int stopAfter = -1;
    // Atomic because the fake's hooks may clear it on one thread while the scan tests it on
    // another.
    std::atomic<bool> runningNow{true};
    int reads = 0;
    std::mutex mutex;
    QStringList progressTexts;
    int finishes = 0;
    // Starts at -1, a total no scan can report, so a finished scan with 0 finds stays distinct
    // from one that never reported.
    int finishedTotal = -1;
    QStringList finishedFound;
};

// "COM3@9600#01" or "127.0.0.5:8000#01", one per CallClock, from the trace.
std::vector<std::string> probes(const FakeHalvex &fake)
{
    // An open call sets the target and the next CallClock uses it, so this suits scans that probe
    // one by one; with probes side by side the calls could interleave. Probes whose open fails
    // leave no entry.
    std::vector<std::string> out;
    std::string target;
    for (const FakeHalvex::Call &c : fake.calls()) {
        if (c.name == "OpenCommPort")
            target = "COM" + c.args[0] + "@" + c.args[1];
        else if (c.name == "OpenClientSocket")
            target = c.args[0] + ":" + c.args[1];
        else if (c.name == "CallClock")
            out.push_back(target + "#" + c.args[1]);
    }
    return out;
}

// Both ends are included. Numbers are written in decimal, as the trace does, although the settings
// hold them in hexadecimal: 0A becomes #10.
std::vector<std::string> range(const std::string &target, int first, int last)
{
    std::vector<std::string> out;
    for (int n = first; n <= last; ++n)
        out.push_back(target + "#" + std::to_string(n));
    return out;
}

// set changes a default ScanSettings, so each row states only what matters to it. The order of the
// expected probes is part of the test.
struct ScanCase {
    const char *name;
    std::function<void(ScanSettings &)> set;
    bool serial;
    std::vector<std::string> expected;
};

void PrintTo(const ScanCase &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Hosts 0 and 255 are left out, so a whole network gives 254 probes for one clock number.
std::vector<std::string> allHosts(const std::string &base, int id)
{
    std::vector<std::string> out;
    for (int h = 1; h <= 254; ++h)
        out.push_back(base + "." + std::to_string(h) + ":8000#" + std::to_string(id));
    return out;
}

// The first row changes nothing and so fixes the defaults: port 1, rate 9600 and the numbers 0 to
// 16. The end is hexadecimal 10, which makes 17 probes.
const ScanCase kCases[] = {
    {"DefaultRangeIs17ProbesOnPort1WithoutSelection", [](ScanSettings &) {}, true, range("COM1@9600", 0, 16)},
    {"EditTextOfPortPlaysNoPart",
     [](ScanSettings &s) {
         s.portItems = {"COM3"};
         // With no item selected the scan falls back to port 1, even though the list holds COM3.
         s.selectedPort = -1;
         s.endClockId = "01";
     },
     true, range("COM1@9600", 0, 1)},
    {"SelectedItemCom10",
     [](ScanSettings &s) {
         s.portItems = {"COM3", "COM10"};
         // Index 1 picks COM10, and the port number 10 comes from the item's text, not from its
         // position.
         s.selectedPort = 1;
         s.endClockId = "00";
     },
     true,
     {"COM10@9600#0"}},
    {"StartNotHexCountsAsZero",
     [](ScanSettings &s) {
         // G is no hexadecimal digit, so the whole text counts as 0 and is not read in part.
         s.startClockId = "G1";
         s.endClockId = "01";
     },
     true, range("COM1@9600", 0, 1)},
    {"RangeOfOneNumber",
     [](ScanSettings &s) {
         s.startClockId = "0A";
         s.endClockId = "0A";
     },
     true,
     {"COM1@9600#10"}},
    {"AllPortsWithEmptyListProbesPort1Once",
     [](ScanSettings &s) { s.allPorts = true; },
     true,
     {"COM1@9600#0"}},
    {"AllPortsInListOrderFromTheFirst",
     [](ScanSettings &s) {
         s.allPorts = true;
         s.portItems = {"COM4", "COM2"};
         // The selection points at the second item but has no effect once all ports are asked for:
         // the scan starts with COM4 and finishes its numbers before going on to COM2.
         s.selectedPort = 1;
         s.startClockId = "01";
         s.endClockId = "02";
         s.rate = "19200";
     },
     true, join({range("COM4@19200", 1, 2), range("COM2@19200", 1, 2)})},
    {"FirstAboveLastOneProbePerPort",
     [](ScanSettings &s) {
         s.allPorts = true;
         s.portItems = {"COM4", "COM2"};
         // Start 5 lies above end 2, yet each port still gets one probe, with the start number.
         // The range is neither swapped nor skipped.
         s.startClockId = "05";
         s.endClockId = "02";
     },
     true,
     {"COM4@9600#5", "COM2@9600#5"}},
    {"RateNoNumberIs9600",
     [](ScanSettings &s) {
         // A rate that cannot be read as a number falls back to 9600 instead of ending the scan.
         s.rate = "fast";
         s.endClockId = "00";
     },
     true,
     {"COM1@9600#0"}},
    {"OneAddress",
     [](ScanSettings &s) {
         s.ipAddress = "127.0.0.232";
         s.endClockId = "01";
     },
     false, range("127.0.0.232:8000", 0, 1)},
    {"AllAddressesCoverHosts1To254NotTheTypedOneFirst",
     [](ScanSettings &s) {
         s.ipAddress = "127.0.0.232";
         // Only the first three parts of the typed address matter now. Host 232 gets its turn in
         // the middle of 1 to 254 and is not probed twice.
         s.allAddresses = true;
         s.endClockId = "00";
     },
     false, allHosts("127.0.0", 0)},
    {"TwoDotAddress",
     [](ScanSettings &s) {
         s.ipAddress = "127.0.0";
         s.endClockId = "00";
     },
     false,
     {"127.0..0:8000#0"}},
    {"HostPartNoNumberIsHost1",
     [](ScanSettings &s) {
         // A last part that is no number is replaced by host 1, while the first three parts are
         // kept.
         s.ipAddress = "127.0.0.x";
         s.endClockId = "00";
     },
     false,
     {"127.0.0.1:8000#0"}},
    {"TcpPortNoNumberIs8000",
     [](ScanSettings &s) {
         s.ipAddress = "127.0.0.9";
         // A port text that is no number gives 8000, the same port that the rows without one use.
         s.ipPort = "abc";
         s.endClockId = "00";
     },
     false,
     {"127.0.0.9:8000#0"}},
};

class ScanProbes : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanProbes, ProbesInOrderThenReports)
{
    // The worker is handed only the host, so its library calls reach the fake without being told
    // of it. The fake has to exist before the worker starts and until the trace has been read.
    FakeHalvex fake;
    ScanSettings s;
    GetParam().set(s);
    ScriptedHost host(s);
    // The worker does its scan within this statement and has ended when it returns, so the results
    // can be read without waiting.
    if (GetParam().serial)
        SerialScanWorker(host);
    else
        NetScanWorker(host);
    EXPECT_EQ(probes(fake), GetParam().expected);
    // The fake answers every call: each probe is a find, in probe order.
    EXPECT_EQ(host.finishes, 1);
    // Compared with the number of expected probes: with the fake's usual answers a probe and a
    // find are the same count.
    EXPECT_EQ(host.finishedTotal, int(GetParam().expected.size()));
    ASSERT_EQ(host.finishedFound.size(), qsizetype(GetParam().expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanProbes, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ScanCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(ScanProbe, SerialProbeCallsInOrderAndNamesItsTargetOnlyOnceOpen)
{
    FakeHalvex fake;
    // The first open returns 0, which means it failed, and the second returns the handle 100, so
    // one run shows both paths.
    fake.script("OpenCommPort", {0, 100});
    fake.script("CallClock", {1});
    ScanSettings s;
    s.portItems = {"COM3"};
    s.allPorts = true;
    s.startClockId = "0A";
    s.endClockId = "0B";
    // The spaces around the number must be dropped: the trace expects 200, neither a default nor
    // an error.
    s.delay = " 200 ";
    s.cmdVerify = false;
    ScriptedHost host(s);
    SerialScanWorker(host);
    // The time-out is set again before each open. After an answered CallClock the order is
    // UnCallClock, then ClosePortHandle, as both need the handle while it is still open.
    EXPECT_EQ(fake.trace(),
              (std::vector<std::string>{"SetPortTimeOut(200)", "OpenCommPort(3,9600)", // did not open
                                        "SetPortTimeOut(200)", "OpenCommPort(3,9600)", "SetCmdVerify(0)",
                                        "CallClock(100,11)", "UnCallClock(100)", "ClosePortHandle(100)"}));
    // Number 0A did not open and left no text, so 0B is the only one named.
    EXPECT_EQ(host.progressTexts, QStringList{QStringLiteral("正在联接\"COM3\"-\"0B\",请稍候......")});
    // A find is written as clock number, port and rate, with the number as two hexadecimal digits:
    // the 11 of the trace appears as 0B.
    EXPECT_EQ(host.finishedFound, QStringList{"0B,COM3,9600"});
}

TEST(ScanProbe, NetProbeNamesItsTargetBeforeConnectingAndClosesWithoutFind)
{
    FakeHalvex fake;
    // The first connection fails and the second gets handle 100, but its CallClock answers 0, so
    // neither probe is a find.
    fake.script("OpenClientSocket", {0, 100});
    fake.script("CallClock", {0});
    ScanSettings s;
    s.ipAddress = "127.0.0.9";
    s.ipPort = "8001";
    s.endClockId = "01";
    // A delay that is no number becomes 100, unlike the 120 used when the setting is left at its
    // default.
    s.delay = "abc";
    ScriptedHost host(s);
    NetScanWorker(host);
    // Without an answer there is no UnCallClock, but the opened socket is still closed.
    EXPECT_EQ(fake.trace(),
              (std::vector<std::string>{"SetPortTimeOut(100)", "OpenClientSocket(127.0.0.9,8001)",
                                        "SetPortTimeOut(100)", "OpenClientSocket(127.0.0.9,8001)",
                                        "SetCmdVerify(1)", "CallClock(100,1)", "CloseClientSocket(100)"}));
    // Two texts for two probes, although the first never connected: the network scan reports its
    // target before trying to open it.
    EXPECT_EQ(host.progressTexts.size(), 2);
    EXPECT_EQ(host.finishes, 1);
    EXPECT_EQ(host.finishedTotal, 0);
}

TEST(ScanSettingsRead, ChangesApplyFromTheNextProbe)
{
    FakeHalvex fake;
    ScanSettings s;
    s.allPorts = true;
    s.portItems = {"COM2", "COM5"};
    s.endClockId = "01";
    ScriptedHost host(s);
    // Reads are counted from 0, so read 1 lies between the first and second probe. The new rate
    // shows from COM2@38400#1 on.
    host.onRead = [](int read, ScanSettings &now) {
        if (read == 1) { // after the first probe
            now.rate = "38400";
            now.delay = "600";
        }
        if (read == 3) // after the third: only the port in progress finishes
            now.allPorts = false;
    };
    SerialScanWorker(host);
    EXPECT_EQ(probes(fake),
              (std::vector<std::string>{"COM2@9600#0", "COM2@38400#1", "COM5@38400#0", "COM5@38400#1"}));
    // Index 1 is the second probe's time-out, the first one set after the delay was changed.
    EXPECT_EQ(fake.callsOf("SetPortTimeOut")[1].args[0], "600");
    EXPECT_EQ(host.finishes, 1);
}

// A stop after probe 1 or 2 leaves numbers untried and must stay silent; after probe 3 the range
// is complete, so the result is still reported.
struct StopCase {
    const char *name;
    int stopAfterProbe;
    bool reports;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class StopDuringProbe : public testing::TestWithParam<StopCase> {};

// Checks two things at once: no probe starts after the stop, and only a scan that made all its
// probes calls finish.
TEST_P(StopDuringProbe, OnlyTheLastProbeStillReports)
{
    FakeHalvex fake;
    ScanSettings s;
    s.ipAddress = "127.0.0.9";
    s.endClockId = "02"; // three probes
    ScriptedHost host(s);
    // The read after probe k comes before the flag is tested again.
    host.stopAfter = GetParam().stopAfterProbe;
    NetScanWorker(host);
    EXPECT_EQ(probes(fake).size(), size_t(GetParam().stopAfterProbe));
    EXPECT_EQ(host.finishes, GetParam().reports ? 1 : 0);
}

// The rows are few enough to be listed here instead of in a table of their own.
INSTANTIATE_TEST_SUITE_P(Cases, StopDuringProbe,
                         testing::Values(StopCase{"First", 1, false}, StopCase{"Middle", 2, false},
                                         StopCase{"Last", 3, true}),
                         [](const testing::TestParamInfo<StopCase> &info) {
                             return std::string(info.param.name);
                         });

// Stop at a step of the last probe before its device is called: the probe
// calls no device from then on and closes what it opened; the scan is not
// complete and does not report.
struct StopInsideCase {
    const char *name;
    bool serial;
    // Compared by name in a hook that runs before each call. The call itself is still made and
    // recorded, so it appears in the expected trace.
    const char *stopAt; // the call during which Stop is pressed
    std::vector<std::string> trace;
};

void PrintTo(const StopInsideCase &c, std::ostream *os) { *os << c.name; }

class StopInsideTheLastProbe : public testing::TestWithParam<StopInsideCase> {};

TEST_P(StopInsideTheLastProbe, CallsNoDeviceAndDoesNotReport)
{
    FakeHalvex fake;
    ScanSettings s;
    s.ipAddress = "127.0.0.9";
    s.endClockId = "00"; // one probe
    ScriptedHost host(s);
    // Clears the flag from inside the scan, at an exact call, which removes the timing that a stop
    // from a second thread would bring in.
    fake.beforeEachCall([&](const FakeHalvex::Call &c) {
        if (c.name == GetParam().stopAt)
            host.runningNow = false;
    });
    GetParam().serial ? SerialScanWorker(host) : NetScanWorker(host);
    EXPECT_EQ(fake.trace(), GetParam().trace);
    // One probe was planned and begun, but its device was never called, so it does not count as
    // done. This differs from a stop after the last probe, which still reports.
    EXPECT_EQ(host.finishes, 0);
}

// Where the stop comes before the open, there is nothing to close and the trace ends at once. From
// the open call on, handle 100 exists and its close must be the last call, the socket's for the
// network and the port's for serial. The 120 is the default delay.
const StopInsideCase kStopInsideCases[] = {
    {"NetTimeOut", false, "SetPortTimeOut", {"SetPortTimeOut(120)"}},
    {"NetOpen",
     false,
     "OpenClientSocket",
     {"SetPortTimeOut(120)", "OpenClientSocket(127.0.0.9,8000)", "CloseClientSocket(100)"}},
    {"NetVerification",
     false,
     "SetCmdVerify",
     {"SetPortTimeOut(120)", "OpenClientSocket(127.0.0.9,8000)", "SetCmdVerify(1)",
      "CloseClientSocket(100)"}},
    {"SerialOpen",
     true,
     "OpenCommPort",
     {"SetPortTimeOut(120)", "OpenCommPort(1,9600)", "ClosePortHandle(100)"}},
    {"SerialVerification",
     true,
     "SetCmdVerify",
     {"SetPortTimeOut(120)", "OpenCommPort(1,9600)", "SetCmdVerify(1)", "ClosePortHandle(100)"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, StopInsideTheLastProbe, testing::ValuesIn(kStopInsideCases),
                         [](const testing::TestParamInfo<StopInsideCase> &info) {
                             return std::string(info.param.name);
                         });

// A fast scan may finish its probes in another order than it started them, so its result is
// compared with the list of a one-by-one scan over the same settings.
TEST(FastScan, SameFindsInTheOrderOfTheOneByOneScan)
{
    ScanSettings s;
    s.ipAddress = "127.0.0.1";
    s.allAddresses = true;
    s.endClockId = "01";
    QStringList sequential;
    {
        // The first fake lives only in this block, so it is gone before the second one is created
        // and its calls do not mix with those of the fast scan.
        FakeHalvex fake;
        ScriptedHost host(s);
        NetScanWorker(host);
        sequential = host.finishedFound;
    }
    FakeHalvex fake;
    s.fast = true;
    ScriptedHost host(s);
    NetScanWorker(host);
    EXPECT_EQ(host.finishes, 1);
    EXPECT_EQ(host.finishedFound, sequential);
    // 254 hosts with the numbers 0 and 1 give 508 finds. This also keeps two empty lists from
    // passing as equal.
    EXPECT_EQ(sequential.size(), 254 * 2);
    // Settings are read once, at the start.
    EXPECT_EQ(host.reads, 1);
}

TEST(FastScan, HostThatTakesNoConnectionIsNotTriedAgain)
{
    FakeHalvex fake;
    // Applies to every open, unlike a script with its listed answers, so no host ever connects.
    fake.setDefault("OpenClientSocket", 0);
    ScanSettings s;
    s.ipAddress = "127.0.0.1";
    s.allAddresses = true;
    s.fast = true;
    ScriptedHost host(s);
    NetScanWorker(host);
    // One attempt per host. Without the rule, the default range of 17 numbers would bring 254 * 17
    // = 4318 attempts, each able to last a full time-out.
    EXPECT_EQ(fake.callsOf("OpenClientSocket").size(), size_t(254));
    EXPECT_EQ(host.finishes, 1);
    EXPECT_EQ(host.finishedTotal, 0);
}

TEST(FastScan, StoppedScanDoesNotReport)
{
    FakeHalvex fake;
    ScanSettings s;
    s.ipAddress = "127.0.0.1";
    s.allAddresses = true;
    s.fast = true;
    ScriptedHost host(s);
    std::atomic<int> calls{0};
    fake.beforeEachCall([&](const FakeHalvex::Call &c) {
        // The increment and the comparison use one atomic result, so exactly one call sees 40,
        // even when probes run on several threads.
        if (c.name == "CallClock" && ++calls == 40)
            host.runningNow = false;
    });
    NetScanWorker(host);
    EXPECT_EQ(host.finishes, 0);
    // Only an upper bound is checked, as probes already under way at the stop may still finish;
    // their number depends on timing.
    EXPECT_LT(fake.callsOf("CallClock").size(), size_t(254 * 17));
}

// --- Turns on the library ------------------------------------------------------

// Waits (bounded) until condition holds; false when it never did.
bool eventually(const std::function<bool()> &condition)
{
    // Uses the steady clock, so a change of the system time can neither shorten nor lengthen the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so one that already holds returns at once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(LibraryTurnTest, CommandWaitsForTheProbeInProgressAndKeepsNewProbesOut)
{
    std::atomic<bool> commandIn{false};
    // Held by a pointer so that the test can end the probe in the middle. The function passed in
    // says whether to go on waiting for the turn.
    auto probe = std::make_unique<LibraryTurn::Probe>([] { return true; });
    ASSERT_TRUE(probe->entered());
    std::thread commander([&] {
        // Blocks here until the probe on the main thread is released, so commandIn stays false
        // until then.
        const LibraryTurn::Command command;
        commandIn = true;
        // A probe asked for during the command waits; this one gives up.
        std::atomic<bool> asked{false};
        // The first question is answered with true, so the probe really waits for a round, and the
        // second with false, which makes it give up. Without the second answer it would wait for a
        // command held by its own thread.
        const LibraryTurn::Probe late([&] { return !asked.exchange(true); });
        EXPECT_FALSE(late.entered());
        EXPECT_TRUE(asked);
        const LibraryTurn::Command nested; // a command from the command's own message loop
    });
    // Waits until the other thread has announced its command; otherwise the check that it has not
    // entered could pass merely because the thread had not started.
    ASSERT_TRUE(eventually([] { return LibraryTurn::commandWaiting(); }));
    EXPECT_FALSE(commandIn);
    // Has to come before the join: the command waits for this probe, and the join waits for the
    // command.
    probe.reset();
    commander.join();
    EXPECT_TRUE(commandIn);
    // Both commands have ended with the thread, so no claim may be left over and a new probe
    // enters at once.
    EXPECT_FALSE(LibraryTurn::commandWaiting());
    EXPECT_TRUE(LibraryTurn::Probe([] { return true; }).entered());
}

// Probes exclude commands but not each other, which lets a fast scan have several under way. Both
// are held at the same time here, on one thread.
TEST(LibraryTurnTest, ProbesOfOneScanRunSideBySide)
{
    const LibraryTurn::Probe a([] { return true; });
    const LibraryTurn::Probe b([] { return true; });
    EXPECT_TRUE(a.entered());
    EXPECT_TRUE(b.entered());
}

TEST(LibraryTurnTest, SecondScanWaitsForTheFirstOrGivesUp)
{
    auto first = std::make_unique<LibraryTurn::Scan>([] { return true; });
    ASSERT_TRUE(first->entered());
    // Stopped while waiting: gives up without the turn.
    EXPECT_FALSE(LibraryTurn::Scan([] { return false; }).entered());

    std::atomic<bool> waiting{false};
    std::atomic<bool> entered{false};
    std::thread second([&] {
        // The function is asked only while the turn is taken, so setting the flag there proves
        // that the second scan is waiting and not just that its thread has started.
        const LibraryTurn::Scan s([&] {
            waiting = true;
            return true;
        });
        entered = s.entered();
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    EXPECT_FALSE(entered);
    // Hands the turn on. It must precede the join, since the second scan's function always says to
    // keep waiting.
    first.reset();
    second.join();
    EXPECT_TRUE(entered);
}

} // namespace
