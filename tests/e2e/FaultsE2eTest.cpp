// Faults from outside the library: a clear whose reply is lost or late, a
// callback that calls the library on its own handle or closes it, a peer that
// streams without end, a batch reply with the wrong flags, a setting switched
// during a call, null outputs, and live swipes of two devices read through
// one handle.
#include "halvex/wire/Commands.h"
#include "halvex/wire/Frame.h"
#include "halvex/wire/Payloads.h"
#include "tests/e2e/E2eFixture.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <vector>

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

// --- A lost or late clear reply ----------------------------------------------

enum class ClearFault { Lost, Late };

// Steps of a download session, one letter each:
//   b  a batch of 49 (tried again after a failure, as a user would)
//   r  a read-all the callback stops after 100 records
//   c  a clear
//   x  a clear whose reply is lost or late (the terminal still clears)
struct ClearScenario {
    const char *name;
    const char *steps;
};


// Failures name the case, not its bytes.
void PrintTo(const ClearScenario &c, std::ostream *os) { *os << c.name; }

void PrintTo(ClearFault f, std::ostream *os) { *os << (f == ClearFault::Lost ? "Lost" : "Late"); }

class ClearReply
    : public ::testing::TestWithParam<std::tuple<ClearScenario, ClearFault>> {
protected:
    static constexpr int kRecords = 600;
    static constexpr int kStopAfter = 100;

    void SetUp() override
    {
        sim = std::make_unique<sim::Simulator>();
        port = sim->addTcp("127.0.0.1", 0, {1});
        // Card numbers name the records: a batch record carries no serial.
        sim->withTerminal(1, [](sim::TerminalState &t) {
            for (int i = 0; i < kRecords; ++i) {
                sim::SwipeRecord r;
                r.cardNo = "C" + std::to_string(10000 + i);
                r.swipeTime = "20240305140709";
                t.addRecord(r, false);
            }
        });
        SetPortTimeOut(kTimeoutMs);
        SetCmdVerify(1);
        SelectCommStyle(HX_STYLE_TCP);
        handle = OpenClientSocket("127.0.0.1", port);
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(CallClock(handle, 1));
    }

    void TearDown() override
    {
        if (handle > 0)
            CloseClientSocket(handle);
    }

    void faultNextClear(ClearFault kind)
    {
        sim::Faults f;
        f.command = hxwire::code(hxwire::Command::ClearRecords);
        f.limit = 1;
        if (kind == ClearFault::Lost)
            f.noAnswer = true;
        else
            f.lateAnswerMs = 3 * kTimeoutMs;
        sim::FaultPlan plan;
        plan.global = f;
        sim->setFaults(plan);
    }

    void batch()
    {
        HxBatchRecord buffer[HX_BATCH_MAX];
        for (int attempt = 0; attempt < 10; ++attempt) {
            const int32_t n = BatchReadRecord(handle, buffer, 49);
            if (n < 0)
                continue; // a reply held up behind a late one
            for (int32_t i = 0; i < n; ++i)
                delivered.insert(text20(buffer[i].cardNo));
            return;
        }
        ADD_FAILURE() << "no batch in ten tries";
    }

    static int32_t takeSome(void *info, HxClockRecord *rec)
    {
        auto *self = static_cast<ClearReply *>(info);
        if (++self->taken > kStopAfter)
            return 0;
        self->delivered.insert(text20(rec->cardNo));
        return 1;
    }

    void stoppedReadAll()
    {
        taken = 0;
        ReadAllRecord(handle, this, takeSome, nullptr);
    }

    std::set<std::string> storedCards()
    {
        std::set<std::string> cards;
        sim->withTerminal(1, [&](sim::TerminalState &t) {
            for (const auto &r : t.records)
                cards.insert(r.cardNo);
        });
        return cards;
    }

    std::unique_ptr<sim::Simulator> sim;
    int port = 0;
    HxHandle handle = 0;
    std::set<std::string> delivered;
    int taken = 0;
};

TEST_P(ClearReply, EveryRecordIsDeliveredOrStillStored)
{
    const auto &[scenario, fault] = GetParam();
    for (const char *step = scenario.steps; *step; ++step) {
        switch (*step) {
        case 'b': batch(); break;
        case 'r': stoppedReadAll(); break;
        case 'c': ClearAllReadCard(handle); break;
        case 'x':
            faultNextClear(fault);
            EXPECT_FALSE(ClearAllReadCard(handle)) << "a clear without its reply is not done";
            break;
        }
    }
    sim->setFaults({});
    const std::set<std::string> stored = storedCards();
    std::vector<std::string> lost;
    for (int i = 0; i < kRecords; ++i) {
        const std::string card = "C" + std::to_string(10000 + i);
        if (!delivered.count(card) && !stored.count(card))
            lost.push_back(card);
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " records lost, the first " << lost.front();
    // Something was cleared at all, or the scenario proves nothing.
    EXPECT_LT(stored.size(), static_cast<std::size_t>(kRecords));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ClearReply,
    ::testing::Combine(::testing::Values(ClearScenario{"BatchThenSecondClear", "bxc"},
                                         ClearScenario{"BatchThenBatchAndClear", "bxbc"},
                                         ClearScenario{"StoppedReadAllThenClear", "rxc"},
                                         ClearScenario{"StoppedReadAllTwice", "rxrc"},
                                         ClearScenario{"AllInTurn", "bxcbcrxrcbc"}),
                       ::testing::Values(ClearFault::Lost, ClearFault::Late)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == ClearFault::Lost ? "_Lost" : "_Late");
    });

// --- A callback that calls back in -----------------------------------------------

struct ReentryCase {
    const char *name;
    // The call made from inside the record callback; returns its result.
    std::function<int32_t(HxHandle)> call;
    int32_t expected;
};

struct Reentry {
    const ReentryCase *row = nullptr;
    HxHandle handle = 0;
    int records = 0;
    std::optional<int32_t> inner;
};

int32_t callInFromCallback(void *info, HxClockRecord *)
{
    auto *r = static_cast<Reentry *>(info);
    if (r->records++ == 1)
        r->inner = r->row->call(r->handle);
    return 1;
}


// Failures name the case, not its bytes.
void PrintTo(const ReentryCase &c, std::ostream *os) { *os << c.name; }

class CallbackCallsIn : public Emulated, public ::testing::WithParamInterface<ReentryCase> {};

TEST_P(CallbackCallsIn, IsRefusedAtOnceAndTheDownloadGoesOn)
{
    ASSERT_TRUE(sim->fill(1, 300));
    ASSERT_TRUE(openClock(1));
    Reentry r{&GetParam(), handle, 0, std::nullopt};
    const int32_t n = ReadAllRecord(handle, &r, callInFromCallback, nullptr);
    ASSERT_TRUE(r.inner);
    EXPECT_EQ(*r.inner, GetParam().expected);
    EXPECT_EQ(n, 300);
    // The handle is free again once the download is over.
    char state[HX_REPLY_SIZE];
    EXPECT_EQ(RealReadClockState(handle, 1, state), 0);
}

int32_t noop(void *, HxClockRecord *) { return 1; }

INSTANTIATE_TEST_SUITE_P(
    Calls, CallbackCallsIn,
    ::testing::Values(
        ReentryCase{"LiveState",
                    [](HxHandle h) {
                        char buffer[HX_REPLY_SIZE];
                        return RealReadClockState(h, 1, buffer);
                    },
                    15},
        ReentryCase{"ClockTime",
                    [](HxHandle h) {
                        double t = 0;
                        return ReadClockTime(h, &t);
                    },
                    0},
        ReentryCase{"ReadAll", [](HxHandle h) { return ReadAllRecord(h, nullptr, noop, nullptr); },
                    HX_READ_RESOURCE},
        ReentryCase{"Batch",
                    [](HxHandle h) {
                        HxBatchRecord buffer[HX_BATCH_MAX];
                        return BatchReadRecord(h, buffer, 49);
                    },
                    -1},
        ReentryCase{"Clear", [](HxHandle h) { return ClearAllReadCard(h); }, 0},
        ReentryCase{"Call", [](HxHandle h) { return CallClock(h, 1); }, 0},
        ReentryCase{"LiveSwipe",
                    [](HxHandle h) {
                        char buffer[HX_REPLY_SIZE];
                        return RealReadRecordEx(h, 0, 1, buffer);
                    },
                    15}),
    [](const auto &info) { return std::string(info.param.name); });

// The callback closes the download's own handle at one record: early in a
// long stream, with more to read, or when the whole stream has already
// arrived (600 records: three frames of 227, 227 and 146).
struct CloseCase {
    const char *name;
    int records;
    int closeAt; // the callback's record (from 0) that closes the handle
    bool stop;   // the callback also answers stop there
};

void PrintTo(const CloseCase &c, std::ostream *os) { *os << c.name; }

struct Closing {
    const CloseCase *row = nullptr;
    HxHandle handle = 0;
    int records = 0;
};

int32_t closeFromCallback(void *info, HxClockRecord *)
{
    auto *c = static_cast<Closing *>(info);
    if (c->records++ != c->row->closeAt)
        return 1;
    CloseClientSocket(c->handle);
    return c->row->stop ? 0 : 1;
}

class CallbackClosesItsHandle : public Emulated, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CallbackClosesItsHandle, DownloadEndsWithALineError)
{
    const CloseCase &c = GetParam();
    ASSERT_TRUE(sim->fill(1, c.records));
    ASSERT_TRUE(openClock(1));
    Closing closing{&c, handle, 0};
    EXPECT_EQ(ReadAllRecord(handle, &closing, closeFromCallback, nullptr), HX_READ_LINE_ERROR);
    // What had arrived is still handed over; nothing after a stop.
    EXPECT_GT(closing.records, c.closeAt);
    EXPECT_LE(closing.records, c.stop ? c.closeAt + 1 : c.records);
    double t = 0;
    EXPECT_FALSE(ReadClockTime(handle, &t));
    handle = 0; // closed already
}

INSTANTIATE_TEST_SUITE_P(Moments, CallbackClosesItsHandle,
                         ::testing::Values(CloseCase{"EarlyInALongStream", 5000, 1, false},
                                           CloseCase{"InTheFirstFrame", 600, 1, false},
                                           CloseCase{"InTheLastFrame", 600, 500, false},
                                           CloseCase{"OnTheLastRecord", 600, 599, false},
                                           CloseCase{"AndStops", 600, 300, true}),
                         [](const auto &info) { return std::string(info.param.name); });

class CallbackOnAnotherHandle : public Emulated {};

TEST_F(CallbackOnAnotherHandle, IsServedFromInsideTheCallback)
{
    ASSERT_TRUE(sim->fill(1, 300));
    ASSERT_TRUE(openClock(1));
    struct Other {
        HxHandle handle;
        int records = 0;
        int32_t result = -100;
    } other{OpenClientSocket("127.0.0.1", port)};
    ASSERT_GT(other.handle, 0);
    const auto onRecord = [](void *info, HxClockRecord *) -> int32_t {
        auto *o = static_cast<Other *>(info);
        if (o->records++ == 1) {
            char buffer[HX_REPLY_SIZE];
            o->result = RealReadClockState(o->handle, 1, buffer);
        }
        return 1;
    };
    EXPECT_EQ(ReadAllRecord(handle, &other, onRecord, nullptr), 300);
    EXPECT_EQ(other.result, 0);
    CloseClientSocket(other.handle);
}

// --- A peer that streams without end -------------------------------------------

enum class Flood { Garbage, OtherDevice, StaleSequence };

// A listening socket on a free loopback port for a peer of one connection;
// port stays 0 when it cannot listen.
int listenOnLoopback(int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    return fd;
}

// A terminal gone wrong: it answers the call, then sends bytes without end
// (until the test is over, and never longer than ten seconds).
class EndlessPeer {
public:
    explicit EndlessPeer(Flood flood) : flood_(flood)
    {
        listenFd_ = listenOnLoopback(port_);
        if (port_ > 0)
            thread_ = std::thread([this] { run(); });
    }

    ~EndlessPeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listenFd_);
    }

    int port() const { return port_; }
    // Bytes sent after the call's reply; still growing while the flood runs.
    std::size_t flooded() const { return flooded_.load(); }
    bool flooding() const { return flooding_.load(); }

private:
    hxwire::Bytes floodChunk(const hxwire::Frame &request) const
    {
        hxwire::Bytes out;
        if (flood_ == Flood::Garbage) {
            for (int i = 0; i < 4096; ++i)
                out.push_back(static_cast<std::uint8_t>(i * 7 + 3));
            return out;
        }
        // Well-formed replies the library must pass over: for device 9, or
        // for the called device with a sequence no request of the test has.
        const std::uint8_t device = flood_ == Flood::OtherDevice ? 9 : request.device;
        const std::uint8_t sequence = flood_ == Flood::OtherDevice ? request.sequence : 200;
        const hxwire::Bytes time = hxwire::encodeDateTime({2024, 3, 5, 14, 7, 9});
        for (int i = 0; i < 200; ++i)
            for (std::uint8_t command : {hxwire::code(hxwire::Command::ReadTime),
                                         hxwire::code(hxwire::Command::ReadAll)})
                hxwire::appendFrame(device, command, sequence, hxwire::kFlagReply, 0, time, out);
        return out;
    }

    void run()
    {
        const auto end = Clock::now() + std::chrono::seconds(10);
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            return;
        hxwire::FrameDecoder decoder;
        std::optional<hxwire::Frame> call;
        while (!call && !stop_ && Clock::now() < end) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 50) <= 0)
                continue;
            std::uint8_t buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            decoder.feed(hxwire::ByteView(buf, static_cast<std::size_t>(n)));
            call = decoder.next();
        }
        if (call) {
            hxwire::Bytes answer;
            hxwire::appendFrame(call->device, call->command, call->sequence, hxwire::kFlagReply, 0,
                                {}, answer);
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            const hxwire::Bytes chunk = floodChunk(*call);
            flooding_ = true;
            while (!stop_ && Clock::now() < end) {
                pollfd q{fd, POLLOUT, 0};
                if (::poll(&q, 1, 50) <= 0)
                    continue;
                const ssize_t n =
                    ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    flooded_ += static_cast<std::size_t>(n);
                else if (errno != EAGAIN)
                    break;
            }
            flooding_ = false;
        }
        ::close(fd);
    }

    Flood flood_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> flooding_{false};
    std::atomic<std::size_t> flooded_{0};
    std::thread thread_;
};

enum class FloodedCall { ClockTime, ReadAll };

std::string floodName(Flood f)
{
    switch (f) {
    case Flood::Garbage: return "Garbage";
    case Flood::OtherDevice: return "OtherDevice";
    case Flood::StaleSequence: return "StaleSequence";
    }
    return "?";
}

void PrintTo(Flood f, std::ostream *os) { *os << floodName(f); }
void PrintTo(FloodedCall c, std::ostream *os)
{
    *os << (c == FloodedCall::ClockTime ? "ClockTime" : "ReadAll");
}

class EndlessStream : public ::testing::TestWithParam<std::tuple<Flood, FloodedCall>> {};

TEST_P(EndlessStream, CallEndsByItsDeadline)
{
    const auto [flood, what] = GetParam();
    EndlessPeer peer(flood);
    ASSERT_GT(peer.port(), 0);
    constexpr int kWaitMs = 300;
    SetPortTimeOut(kWaitMs);
    SelectCommStyle(HX_STYLE_TCP);
    const HxHandle h = OpenClientSocket("127.0.0.1", peer.port());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(CallClock(h, 1));
    const auto start = Clock::now();
    if (what == FloodedCall::ClockTime) {
        double t = 0;
        EXPECT_FALSE(ReadClockTime(h, &t));
    } else {
        EXPECT_EQ(ReadAllRecord(h, nullptr, noop, nullptr), HX_READ_NO_REPLY);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // The peer was still sending when the call gave up: the call ended by its
    // own deadline, not with the stream, which lasts ten seconds. (How long
    // past its time-out a busy machine lets it run is no question here.)
    EXPECT_TRUE(peer.flooding());
    EXPECT_GT(peer.flooded(), 100000u);
    // Nor did it give up before its time-out.
    EXPECT_GE(took.count(), kWaitMs);
    CloseClientSocket(h);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, EndlessStream,
    ::testing::Combine(::testing::Values(Flood::Garbage, Flood::OtherDevice, Flood::StaleSequence),
                       ::testing::Values(FloodedCall::ClockTime, FloodedCall::ReadAll)),
    [](const auto &info) {
        return floodName(std::get<0>(info.param)) +
               (std::get<1>(info.param) == FloodedCall::ClockTime ? "_ClockTime" : "_ReadAll");
    });

// --- A terminal whose batch reply bends the rules ---------------------------------

// Answers every request of one connection with a well-formed reply, except
// that a BATCH_READ gets two records under the flags of the case; it notes
// the start of every BATCH_READ (never longer than ten seconds).
class BatchPeer {
public:
    explicit BatchPeer(std::uint8_t batchFlags) : batchFlags_(batchFlags)
    {
        listenFd_ = listenOnLoopback(port_);
        if (port_ > 0)
            thread_ = std::thread([this] { run(); });
    }

    ~BatchPeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listenFd_);
    }

    int port() const { return port_; }
    // Read after the test's calls: the peer thread has answered them all.
    std::vector<std::uint32_t> batchStarts() const
    {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    hxwire::Bytes answer(const hxwire::Frame &request)
    {
        hxwire::Bytes payload;
        std::uint8_t flags = hxwire::kFlagReply | (request.flags & hxwire::kFlagVerify);
        hxwire::RecordRequest q;
        if (request.command == hxwire::code(hxwire::Command::BatchRead) &&
            hxwire::decodeRecordRequest(request.payload, q)) {
            {
                std::lock_guard lock(mutex_);
                starts_.push_back(q.start);
            }
            hxwire::appendBatchHeader({q.start + 2, q.start, 2}, payload);
            hxwire::Record r;
            r.time = {2024, 3, 5, 14, 7, 9};
            for (const char *card : {"1001", "1002"}) {
                hxwire::setFieldText(r.card, card);
                hxwire::appendRecord(r, true, payload);
            }
            flags = batchFlags_;
        }
        hxwire::Bytes out;
        hxwire::appendFrame(request.device, request.command, request.sequence, flags, 0, payload, out);
        return out;
    }

    void run()
    {
        const auto end = Clock::now() + std::chrono::seconds(10);
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            return;
        hxwire::FrameDecoder decoder;
        while (!stop_ && Clock::now() < end) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 50) <= 0)
                continue;
            std::uint8_t buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            decoder.feed(hxwire::ByteView(buf, static_cast<std::size_t>(n)));
            while (auto request = decoder.next()) {
                const hxwire::Bytes reply = answer(*request);
                ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }

    std::uint8_t batchFlags_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> starts_;
    std::thread thread_;
};

struct BatchFlagsCase {
    const char *name;
    std::uint8_t flags;
    int32_t expected;        // what BatchReadRecord returns
    std::uint32_t nextStart; // where the next batch starts: what counted as handed over
};

void PrintTo(const BatchFlagsCase &c, std::ostream *os) { *os << c.name; }

class BatchReplyFlags : public ::testing::TestWithParam<BatchFlagsCase> {};

TEST_P(BatchReplyFlags, OnlyAPlainReplyIsTaken)
{
    const BatchFlagsCase &c = GetParam();
    BatchPeer peer(c.flags);
    ASSERT_GT(peer.port(), 0);
    SetPortTimeOut(kTimeoutMs);
    SetCmdVerify(1);
    SelectCommStyle(HX_STYLE_TCP);
    const HxHandle h = OpenClientSocket("127.0.0.1", peer.port());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(CallClock(h, 1));
    HxBatchRecord buffer[HX_BATCH_MAX];
    EXPECT_EQ(BatchReadRecord(h, buffer, 49), c.expected);
    BatchReadRecord(h, buffer, 49);
    CloseClientSocket(h);
    EXPECT_EQ(peer.batchStarts(), (std::vector<std::uint32_t>{0, c.nextStart}));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, BatchReplyFlags,
    ::testing::Values(BatchFlagsCase{"Plain", hxwire::kFlagReply | hxwire::kFlagVerify, 2, 2},
                      BatchFlagsCase{"MoreSet", hxwire::kFlagReply | hxwire::kFlagVerify | hxwire::kFlagMore,
                                     -1, 0},
                      // Not a reply at all (another station's request): passed over, so
                      // the batch runs into its time-out.
                      BatchFlagsCase{"ReplyFlagClear", hxwire::kFlagVerify, -1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Settings switched during a call, null outputs, live swipes --------------

class OneCall : public Emulated {};

void verifyOnOnceSent(intptr_t, intptr_t) { SetCmdVerify(1); }

int32_t countChecked(void *info, HxClockRecord *rec)
{
    auto *failed = static_cast<int *>(info);
    if (rec->checkStatus != 0)
        ++*failed;
    return 1;
}

TEST_F(OneCall, VerificationSwitchedOnDuringADownloadIsNotTakenForCheckErrors)
{
    ASSERT_TRUE(sim->fill(1, 50));
    ASSERT_TRUE(openClock(1));
    SetCmdVerify(0); // the request goes out without it; the records carry no checks
    int failed = 0;
    EXPECT_EQ(ReadAllRecord(handle, &failed, countChecked, verifyOnOnceSent), 50);
    EXPECT_EQ(failed, 0);
}

struct NullOutputCase {
    const char *name;
    std::function<HxBool(HxHandle)> call;
};


// Failures name the case, not its bytes.
void PrintTo(const NullOutputCase &c, std::ostream *os) { *os << c.name; }

class NullOutput : public OneCall, public ::testing::WithParamInterface<NullOutputCase> {};

TEST_P(NullOutput, IsRefusedWithoutSending)
{
    ASSERT_TRUE(openClock(1));
    const auto before = sim->stats().framesIn;
    EXPECT_FALSE(GetParam().call(handle));
    EXPECT_EQ(sim->stats().framesIn, before);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, NullOutput,
    ::testing::Values(
        NullOutputCase{"ModelCode",
                       [](HxHandle h) {
                           char text[HX_MODEL_TEXT_SIZE];
                           uint8_t extra[HX_MODEL_EXTRA_SIZE];
                           return GetClockModel(h, nullptr, text, extra);
                       }},
        NullOutputCase{"ModelText",
                       [](HxHandle h) {
                           int32_t code = 0;
                           uint8_t extra[HX_MODEL_EXTRA_SIZE];
                           return GetClockModel(h, &code, nullptr, extra);
                       }},
        NullOutputCase{"ModelExtra",
                       [](HxHandle h) {
                           int32_t code = 0;
                           char text[HX_MODEL_TEXT_SIZE];
                           return GetClockModel(h, &code, text, nullptr);
                       }},
        NullOutputCase{"WorkMode",
                       [](HxHandle h) {
                           uint32_t m[3];
                           return ReadClockModeEx(h, nullptr, &m[0], &m[1], &m[2]);
                       }},
        NullOutputCase{"RingMode",
                       [](HxHandle h) {
                           uint32_t m[3];
                           return ReadClockModeEx(h, &m[0], &m[1], &m[2], nullptr);
                       }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OneCall, LiveSwipesOfTwoDevicesOnOneHandleAreAcknowledgedEachToItsOwn)
{
    handle = openLink();
    ASSERT_GT(handle, 0);
    ASSERT_EQ(sim->swipe(1, "1111"), sim::SwipeResult::Stored);
    ASSERT_EQ(sim->swipe(5, "5555"), sim::SwipeResult::Stored);
    ASSERT_EQ(sim->swipe(5, "5556"), sim::SwipeResult::Stored);
    char buffer[HX_REPLY_SIZE];
    ASSERT_EQ(RealReadRecordEx(handle, 1, 1, buffer), 0);
    EXPECT_EQ(std::string(buffer).rfind("1,01,1111,", 0), 0u) << buffer;
    // Device 5 counts its swipe ids on its own: the acknowledgement of
    // device 1's swipe must not drop device 5's first one.
    ASSERT_EQ(RealReadRecordEx(handle, 1, 5, buffer), 0);
    EXPECT_EQ(std::string(buffer).rfind("1,05,5555,", 0), 0u) << buffer;
    ASSERT_EQ(RealReadRecordEx(handle, 1, 5, buffer), 0);
    EXPECT_EQ(std::string(buffer).rfind("1,05,5556,", 0), 0u) << buffer;
    ASSERT_EQ(RealReadRecordEx(handle, 1, 1, buffer), 0);
    EXPECT_STREQ(buffer, "0");
}

} // namespace
