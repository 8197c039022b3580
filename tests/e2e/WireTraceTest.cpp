// The wire trace: libhalvex.so loaded with HALVEX_TRACE set (dlopen, so that
// the variable is in place when the library reads it) against the in-process
// emulator with its own trace; a failed call's lines must name the reason.
#include "halvex/halvex.h"
#include "halvex/wire/Trace.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Makes a time read fail on purpose and checks that the traces of both ends say why. One loaded
// library serves all the failure cases and its trace file keeps growing, so each case notes the
// file's length first and later reads only what was added. The emulator is built anew for each
// case, with a trace file of its own. Time-out and verification are set in the shared library, so
// each case sets them before it connects and sets them again at its end. The last test calls the
// line formatter directly, with no link.
std::string readFrom(const std::string &path, std::size_t offset)
{
    std::ifstream in(path);
    std::stringstream s;
    // A file that cannot be opened yields an empty text, so a trace not yet written counts as
    // length 0.
    s << in.rdbuf();
    const std::string all = s.str();
    // The size is compared first because substr throws when the offset lies beyond the end.
    return offset < all.size() ? all.substr(offset) : std::string();
}

// The library, loaded once for every test with the trace on.
struct Library {
    std::string tracePath;
    // Stays null if loading fails. The test checks it before it uses the function pointers, which
    // are then null too.
    void *so = nullptr;
    // decltype does not evaluate its operand, so the pointer types follow the header while the
    // addresses come from dlsym.
    decltype(&::OpenClientSocket) open = nullptr;
    decltype(&::CloseClientSocket) close = nullptr;
    decltype(&::CallClock) call = nullptr;
    decltype(&::ReadClockTime) readTime = nullptr;
    decltype(&::SetPortTimeOut) setTimeout = nullptr;
    decltype(&::SetCmdVerify) setVerify = nullptr;

    Library()
    {
        // The process id keeps test programs that run at the same time out of each other's trace.
        tracePath = (std::filesystem::temp_directory_path() /
                     ("halvex-trace-" + std::to_string(::getpid()) + ".log"))
                        .string();
        ::setenv("HALVEX_TRACE", tracePath.c_str(), 1);
        // RTLD_LOCAL keeps the library's symbols out of the lookups of whatever is loaded later;
        // the functions are reached through dlsym alone.
        so = ::dlopen(HALVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ::unsetenv("HALVEX_TRACE");
        if (!so)
            return;
        open = reinterpret_cast<decltype(open)>(::dlsym(so, "OpenClientSocket"));
        close = reinterpret_cast<decltype(close)>(::dlsym(so, "CloseClientSocket"));
        call = reinterpret_cast<decltype(call)>(::dlsym(so, "CallClock"));
        readTime = reinterpret_cast<decltype(readTime)>(::dlsym(so, "ReadClockTime"));
        setTimeout = reinterpret_cast<decltype(setTimeout)>(::dlsym(so, "SetPortTimeOut"));
        setVerify = reinterpret_cast<decltype(setVerify)>(::dlsym(so, "SetCmdVerify"));
    }
    ~Library() { std::filesystem::remove(tracePath); }

    static Library &get()
    {
        // Built at the first call and destroyed at program exit, so the trace file outlives the
        // single cases and is removed once.
        static Library library;
        return library;
    }
};

struct FailureCase {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char *name;
    sim::Faults faults;
    bool verify;
    const char *libraryLine; // what the library's trace must say
    const char *terminalLine; // what the emulator's trace must say
};
// Without this, gtest would describe a failing parameter by its raw bytes.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

// Binds the fault to the time read, then lets the given function switch on the fault itself. The
// parameter is a plain function pointer, so only lambdas without captures fit.
sim::Faults readTimeFaults(void (*set)(sim::Faults &))
{
    sim::Faults f;
    f.command = 0x15; // READ_TIME only: the call goes through
    set(f);
    return f;
}

class WireTraceFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WireTraceFailure, TraceNamesTheReason)
{
    Library &lib = Library::get();
    ASSERT_NE(lib.so, nullptr) << ::dlerror();
    const std::string simTrace = lib.tracePath + ".sim";
    std::filesystem::remove(simTrace);
    sim::SimOptions options;
    options.trace = hxwire::TraceFile::open(simTrace);
    ASSERT_TRUE(options.trace);
    sim::Simulator simulator(options);
    const int port = simulator.addTcp("127.0.0.1", 0, {1});
    sim::FaultPlan plan;
    plan.global = GetParam().faults;
    simulator.setFaults(plan);

    const std::size_t before = readFrom(lib.tracePath, 0).size();
    lib.setTimeout(400);
    lib.setVerify(GetParam().verify ? 1 : 0);
    const HxHandle h = lib.open("127.0.0.1", port);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(lib.call(h, 1));
    double when = 0;
    EXPECT_FALSE(lib.readTime(h, &when));
    // A late answer only shows as one when it meets the next request, which
    // is answered in time and waits for it with a time-out to spare.
    if (GetParam().faults.lateAnswerMs > 0) {
        lib.setTimeout(10000);
        EXPECT_TRUE(lib.readTime(h, &when));
    }
    lib.close(h);
    lib.setVerify(0);
    lib.setTimeout(1000);
    simulator.stop();

    const std::string libraryTrace = readFrom(lib.tracePath, before);
    EXPECT_NE(libraryTrace.find(">> dev=01 CALL seq="), std::string::npos) << libraryTrace;
    EXPECT_NE(libraryTrace.find(GetParam().libraryLine), std::string::npos) << libraryTrace;
    const std::string terminalTrace = readFrom(simTrace, 0);
    EXPECT_NE(terminalTrace.find("<< dev=01 READ_TIME"), std::string::npos) << terminalTrace;
    EXPECT_NE(terminalTrace.find(GetParam().terminalLine), std::string::npos) << terminalTrace;
    std::filesystem::remove(simTrace);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WireTraceFailure,
    ::testing::Values(
        FailureCase{"NoAnswer", readTimeFaults([](sim::Faults &f) { f.noAnswer = true; }), false,
                    "READ_TIME seq=2 time-out: no answer within 400 ms", "fault: reply swallowed"},
        FailureCase{"BadCheckByte", readTimeFaults([](sim::Faults &f) { f.badCheckByte = true; }), true,
                    "bad check byte: reply refused (verification on)", "fault: check byte spoiled"},
        // Held back a second past the time-out: a slow machine cannot make
        // it come in time, nor make the next request go out after it.
        FailureCase{"WrongSequence", readTimeFaults([](sim::Faults &f) {
                        f.lateAnswerMs = 1400;
                        f.limit = 1;
                    }),
                    false, "passed over: wrong sequence 2, awaiting 3 (a late answer)",
                    "fault: reply held back 1400 ms"},
        FailureCase{"Garbage", readTimeFaults([](sim::Faults &f) {
                        f.garbageBytes = 5;
                        f.badCheckByte = true;
                    }),
                    true, "resync: 5 bytes passed over", "5 garbage bytes before"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WireTraceFormat, PayloadIsCutAfter64Bytes)
{
    hxwire::FrameHeader header;
    header.device = 0x0A;
    header.command = 0x41;
    header.sequence = 7;
    const std::vector<std::uint8_t> payload(100, 0xAB);
    const std::string line =
        hxwire::formatTraceFrame(3, hxwire::TraceDirection::Received, header, payload);
    EXPECT_NE(line.find(" h=3 << dev=0A READ_ALL seq=7 flags=00 st=0 len=100 data=ABAB"),
              std::string::npos)
        << line;
    // The line still states the full len=100, but only 64 bytes are shown: 128 hex digits, then
    // dots and the line end.
    std::string shown;
    for (int i = 0; i < 64; ++i)
        shown += "AB";
    EXPECT_EQ(line.substr(line.find("data=") + 5), shown + "...\n");
}

} // namespace
