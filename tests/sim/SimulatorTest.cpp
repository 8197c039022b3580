// The emulator over real links: loopback TCP and a pseudo-terminal, several
// terminals on one endpoint, state that outlives connections, injected faults.
#include "WireClient.h"

#include "sim/Simulator.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace simtest;
using hxwire::Command;

namespace {

// Long enough for the emulator to answer on a loaded machine; used only
// where a test checks that nothing comes.
constexpr auto kSilence = 300ms;

// GoogleTest builds a fresh fixture for each test, so each starts with its own emulator, its own
// port and terminals that no other test has changed.
class TcpSim : public ::testing::Test {
protected:
    sim::Simulator simulator;
    // Port 0 lets the system pick a free port, and addTcp returns the one it got, so parallel runs
    // do not collide. The initialiser calls simulator, so simulator must stay declared above it.
    int port = simulator.addTcp("127.0.0.1", 0, {1, 2, 3});
    std::string endpoint = "127.0.0.1:" + std::to_string(port);
};

TEST_F(TcpSim, TerminalsBehindOneEndpointAnswerToTheirNumbers)
{
    auto client = WireClient::tcp(port);
    for (uint8_t id : {1, 2, 3}) {
        auto r = client.request(id, Command::Call);
        ASSERT_TRUE(r) << int(id);
        EXPECT_EQ(r->device, id);
        EXPECT_EQ(r->status, 0);
    }
    // No terminal on this endpoint has number 4, so the right outcome is silence. The short wait
    // replaces request's default of two seconds.
    EXPECT_FALSE(client.request(4, Command::Call, {}, true, kSilence));
    // The silence left nothing behind: the next answer is the right one.
    auto r = client.request(2, Command::ReadClientCode);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, hxwire::code(Command::ReadClientCode));
    EXPECT_EQ(simulator.terminalIds(), (std::vector<int>{1, 2, 3}));
}

TEST_F(TcpSim, StateOutlivesTheConnectionAndIsSharedByConnections)
{
    {
        // The inner block ends a's lifetime before b and c connect, so the 77 that b reads must
        // have been kept by the terminal, not by a's connection.
        auto a = WireClient::tcp(port);
        ASSERT_TRUE(a.request(2, Command::SetClientCode, hxwire::encodeI32(77)));
    }
    auto b = WireClient::tcp(port);
    auto c = WireClient::tcp(port);
    EXPECT_EQ(b.request(2, Command::ReadClientCode)->payload, hxwire::encodeI32(77));
    ASSERT_TRUE(c.request(2, Command::SetClientCode, hxwire::encodeI32(78)));
    EXPECT_EQ(b.request(2, Command::ReadClientCode)->payload, hxwire::encodeI32(78));
    int code = 0;
    // Reads the state from inside the emulator, past the wire, to show that the replies and the
    // terminal itself agree on 78.
    ASSERT_TRUE(simulator.withTerminal(2, [&](sim::TerminalState &t) { code = t.clientCode; }));
    EXPECT_EQ(code, 78);
    // For an unknown number withTerminal has to return false without running the callback; FAIL()
    // inside it trips if it runs anyway.
    EXPECT_FALSE(simulator.withTerminal(9, [](sim::TerminalState &) { FAIL(); }));
    EXPECT_GE(simulator.stats().connections, 3u);
}

TEST_F(TcpSim, ReadAllStreamsThroughTheLoopAndClearsWhatWasRead)
{
    simulator.fill(1, 1000);
    auto client = WireClient::tcp(port);
    ASSERT_TRUE(client.request(1, Command::Call));
    // Sent with send, not request, because the answer is a run of frames and request would hand
    // back only the first of them.
    client.send(1, Command::ReadAll, hxwire::encodeRecordRequest({0, 0}));
    uint32_t received = 0;
    // The cap keeps the loop finite should hasMore never turn false. All 1000 records fit under it
    // if frames carry ten or more on average; otherwise the sum below comes out short and fails.
    for (int frames = 0; frames < 100; ++frames) {
        auto f = client.receive();
        ASSERT_TRUE(f);
        hxwire::BatchHeader h;
        hxwire::ByteView recs;
        ASSERT_TRUE(hxwire::decodeBatch(f->payload, h, recs));
        // Each batch must start exactly where the previous ones ended, beginning at 0, so a gap, a
        // repeat or a swapped frame fails here. The total must stay 1000 in each frame, however
        // far the stream has got.
        EXPECT_EQ(h.first, received);
        EXPECT_EQ(h.total, 1000u);
        received += h.count;
        if (!f->hasMore())
            break;
    }
    EXPECT_EQ(received, 1000u);
    // This record is stored after the stream ended, so the client has not read it. Clearing 1000
    // of the 1001 must leave just this one.
    simulator.swipe(1, "NEW");
    auto r = client.request(1, Command::ClearRecords, hxwire::encodeU32(1000));
    hxwire::ClearReply c;
    ASSERT_TRUE(r && hxwire::decodeClearReply(r->payload, c));
    EXPECT_EQ(c.removed, 1000u);
    EXPECT_EQ(c.left, 1u);
}

// How many one-record stream frames can be under way when an abort arrives,
// however the two sides are scheduled: what the client's receive buffer holds
// (its window is no larger), what the emulator's socket may hold unsent, one
// socket write beyond that, and the burst queued behind it. Frames are
// counted from the client's side.
int framesUnderWay(int clientFd)
{
    // The smallest frame gives the largest count for the same number of buffered bytes, so the
    // size is worked out for a batch of a single record.
    constexpr int kOneRecordFrame =
        int(hxwire::kHeaderSize + hxwire::kBatchHeaderSize + hxwire::kRecordSize + hxwire::kTrailerSize);
    int receiveBuffer = 0;
    socklen_t len = sizeof receiveBuffer;
    ::getsockopt(clientFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &len);
    // Linux reports twice the receive buffer that was set, 8192 for a request of 4096, so the
    // estimate leans to the high side. The two bursts added below stand for the socket write
    // beyond the limit and the burst queued behind it.
    const int buffered = (receiveBuffer + int(sim::kStreamUnsentBytes)) / kOneRecordFrame;
    return buffered + 2 * int(sim::kStreamBurstFrames);
}

TEST_F(TcpSim, AbortIsReadBetweenStreamFrames)
{
    // At one record a frame, 5000 records make 5000 frames, far more than the buffers can hold, so
    // the stream is still running when the abort is sent.
    simulator.fill(1, 5000);
    // The client reads one frame and sends the abort; the emulator may run
    // far ahead meanwhile, but only as far as the buffers between them hold.
    auto client = WireClient::tcp(port, "127.0.0.1", 4096);
    client.send(1, Command::ReadAll, hxwire::encodeRecordRequest({0, 1}));
    // Taking one frame first proves that the stream has begun; an abort sent earlier might be
    // handled before there is anything to stop.
    ASSERT_TRUE(client.receive());
    client.send(1, Command::Abort);
    // Counts the stream frames after the first one and before the abort's reply. The reply breaks
    // out before the increment, so it is not counted itself.
    int frames = 0;
    for (; frames < 5000; ++frames) {
        auto f = client.receive();
        ASSERT_TRUE(f);
        if (f->command == hxwire::code(Command::Abort))
            break;
    }
    const int bound = framesUnderWay(client.fd());
    ASSERT_LT(bound, 1000);  // the bound itself is far short of the stream
    EXPECT_LE(frames, bound);
    // The abort's reply has to be the last thing on the line: a stream frame arriving after it
    // would mean that the stream went on.
    EXPECT_FALSE(client.receive(kSilence));
}

TEST_F(TcpSim, ClientThatNeverReadsIsHeldAtABoundAndOthersAreServed)
{
    // More than the 227 records each request asks for, so that one reply can be a full-sized
    // batch.
    simulator.fill(1, 300);
    // Batch reads of 227 records (16 KB a reply), sent without end and never
    // read: the emulator stops reading them once a bounded amount of replies
    // waits, and the sender's writes then block.
    const int greedy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Set before connecting, so that the connection starts with the small window and the kernel
    // takes in few replies on this side.
    const int small = 4096;
    ::setsockopt(greedy, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(greedy, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    pollfd p{greedy, POLLOUT, 0};
    // The socket does not block, so connect may return before the connection stands; the socket
    // turns writable once the attempt is over.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    std::vector<uint8_t> requests;
    // The loop ends by size, not by seq, which wraps from 255 to 0 along the way. The buffer ends
    // up at 60000 bytes or slightly more.
    for (uint8_t seq = 0; requests.size() < 60000; ++seq) {
        hxwire::Frame f;
        f.device = 1;
        f.command = hxwire::code(Command::BatchRead);
        f.sequence = seq;
        f.payload = hxwire::encodeRecordRequest({0, 227});
        const auto bytes = hxwire::encodeFrame(f);
        requests.insert(requests.end(), bytes.begin(), bytes.end());
    }
    size_t sent = 0;
    for (int round = 0; round < 2000; ++round) {
        const ssize_t n = ::send(greedy, requests.data(), requests.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // A send that took nothing means the buffers are full. If no room appears within 200 ms,
        // the emulator is taken to have stopped reading; if it does, sending goes on, for at most
        // 2000 rounds in all.
        p = {greedy, POLLOUT, 0};
        if (::poll(&p, 1, 200) == 0)
            break;  // the emulator reads no more
    }
    // Thousands of 16 KB replies asked for: far more than the bound.
    EXPECT_GT(sent, 17u * 5000);
    // Connects while the greedy socket is still open and stuck, so an emulator that blocked on
    // that peer would leave this request unanswered.
    auto polite = WireClient::tcp(port);
    EXPECT_TRUE(polite.request(2, Command::ReadClientCode));
    // 8 MiB is room for about 512 replies of 16 KB, while the greedy client asked for thousands,
    // so queueing them all would break this limit.
    EXPECT_LT(simulator.stats().mostQueuedBytes, 8u * 1024 * 1024);
    ::close(greedy);
}

TEST_F(TcpSim, RecordsClearedByOneConnectionArriveRightOnAnother)
{
    simulator.fill(1, 50);
    std::vector<std::string> cards;
    // The expected card numbers come straight from the terminal's records, so the comparison does
    // not rest on the wire decoding it checks.
    simulator.withTerminal(1, [&](sim::TerminalState &t) {
        for (const auto &r : t.records)
            cards.push_back(r.cardNo);
    });
    // Returns the card numbers of up to 50 records from the start. A missing or malformed reply
    // gives an empty list, which cannot equal the non-empty lists expected below.
    auto batchCards = [](WireClient &c) {
        std::vector<std::string> got;
        auto r = c.request(1, Command::BatchRead, hxwire::encodeRecordRequest({0, 50}));
        hxwire::BatchHeader h;
        hxwire::ByteView recs;
        if (!r || !hxwire::decodeBatch(r->payload, h, recs))
            return got;
        for (uint16_t i = 0; i < h.count; ++i) {
            hxwire::Record rec;
            hxwire::decodeRecord(recs.subspan(i * hxwire::kRecordSize, hxwire::kRecordSize), rec);
            // A card number that fills its field has no terminating zero, so strnlen stops at 20
            // bytes rather than running on into the rest of the record.
            got.emplace_back(reinterpret_cast<const char *>(rec.card.data()),
                             strnlen(reinterpret_cast<const char *>(rec.card.data()), 20));
        }
        return got;
    };
    auto reader = WireClient::tcp(port);
    auto clearer = WireClient::tcp(port);
    ASSERT_EQ(batchCards(reader), cards);  // now encoded and kept
    ASSERT_TRUE(clearer.request(1, Command::Call));
    ASSERT_EQ(batchCards(clearer).size(), 50u);
    ASSERT_TRUE(clearer.request(1, Command::ClearRecords, hxwire::encodeU32(20)));
    simulator.swipe(1, "NEW");
    // Clearing 20 of the 50 takes the oldest, so cards 20 to 49 stay and NEW follows them, 31 in
    // all. A reply kept from the reader's first request would still show the removed 20.
    std::vector<std::string> left(cards.begin() + 20, cards.end());
    left.push_back("NEW");
    EXPECT_EQ(batchCards(reader), left);
}

TEST_F(TcpSim, TwinIsOneMoreRecordCountedDownloadedAndCleared)
{
    ASSERT_EQ(simulator.swipe(1, "12345678"), sim::SwipeResult::Stored);
    ASSERT_EQ(simulator.twin(1), sim::SwipeResult::Stored);
    auto client = WireClient::tcp(port);
    ASSERT_TRUE(client.request(1, Command::Call));
    auto total = client.request(1, Command::RecordTotal);
    uint32_t n = 0;
    ASSERT_TRUE(total && hxwire::decodeU32(total->payload, n));
    EXPECT_EQ(n, 2u);
    // Asks for ten although only two are stored; the batch must carry what there is, not be padded
    // or refused.
    auto batch = client.request(1, Command::BatchRead, hxwire::encodeRecordRequest({0, 10}));
    hxwire::BatchHeader h;
    hxwire::ByteView recs;
    ASSERT_TRUE(batch && hxwire::decodeBatch(batch->payload, h, recs));
    // Must be an ASSERT: the comparison below reads two full records, which is in range only if
    // both are there.
    ASSERT_EQ(h.count, 2u);
    // The same bytes twice: nothing on the wire tells the two apart.
    EXPECT_TRUE(
        std::equal(recs.begin(), recs.begin() + hxwire::kRecordSize, recs.begin() + hxwire::kRecordSize));
    auto cleared = client.request(1, Command::ClearRecords, hxwire::encodeU32(2));
    hxwire::ClearReply c;
    ASSERT_TRUE(cleared && hxwire::decodeClearReply(cleared->payload, c));
    EXPECT_EQ(c.removed, 2u);
    EXPECT_EQ(c.left, 0u);
}

TEST(SimulatorSetup, NonLoopbackAddressesNeedExplicitPermission)
{
    sim::Simulator simulator;
    // Refused by the address check before any socket exists; nothing is sent or bound.
    EXPECT_THROW(simulator.addTcp("10.1.2.3", 0, {1}), std::runtime_error);
    // This address means all interfaces, so it would open the emulator to the network as surely as
    // an outside address.
    EXPECT_THROW(simulator.addTcp("0.0.0.0", 0, {1}), std::runtime_error);
    EXPECT_THROW(simulator.addTcp("nonsense", 0, {1}), std::runtime_error);
    // Two terminals with one number would both claim the same request. The next two lines refuse
    // 256, which does not fit the frame's one-byte device number, and an endpoint with no terminal
    // at all.
    EXPECT_THROW(simulator.addTcp("127.0.0.1", 0, {1, 1}), std::runtime_error);
    EXPECT_THROW(simulator.addTcp("127.0.0.1", 0, {256}), std::runtime_error);
    EXPECT_THROW(simulator.addTcp("127.0.0.1", 0, {}), std::runtime_error);
    // A refused call must leave nothing half added, so after all these throws the list is still
    // empty.
    EXPECT_TRUE(simulator.endpoints().empty());
}

TEST(SimulatorSetup, SeveralLoopbackHostsOnOnePort)
{
    sim::Simulator simulator;
    const int port = simulator.addTcp("127.0.0.1", 0, {1});
    EXPECT_EQ(simulator.addTcp("127.0.0.2", port, {4}), port);
    auto client = WireClient::tcp(port, "127.0.0.2");
    EXPECT_TRUE(client.request(4, Command::Call));
    EXPECT_FALSE(client.request(1, Command::Call, {}, true, kSilence));
}

TEST(SimulatorSetup, StopIsIdempotentAndClosesTheListener)
{
    sim::Simulator simulator;
    const int port = simulator.addTcp("127.0.0.1", 0, {1});
    simulator.stop();
    simulator.stop();
    // The refused connection shows up as WireClient's own exception. The next line checks that
    // stopping is final: no endpoint can be added afterwards.
    EXPECT_THROW(WireClient::tcp(port), std::runtime_error);
    EXPECT_THROW(simulator.addTcp("127.0.0.1", 0, {1}), std::runtime_error);
}

// --- pseudo-terminal ------------------------------------------------------------

class PtySim : public ::testing::Test {
protected:
    // The process id keeps test processes running side by side out of each other's directories.
    // Nothing is created here: the first test relies on addPty to make the directory.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("sim-com-" + std::to_string(::getpid()));
    // remove_all treats a missing directory as nothing to do, so this also holds for a test that
    // failed before creating it.
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(PtySim, LinkedUnderItsComNameAndAnswering)
{
    std::string device;
    {
        // The block ends the emulator's life before the last check, which looks for what its
        // destruction leaves behind.
        sim::Simulator simulator;
        device = simulator.addPty("COM7", {5, 6}, dir.string(), 115200);
        const auto link = dir / "COM7";
        ASSERT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), device);

        // Opened through the link, as the library does with a mapped port.
        auto client = WireClient::device(link.string());
        auto r = client.request(6, Command::Call);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->device, 6);
        // The name COM7 gives the line no terminal 7; only the numbers passed to addPty answer.
        EXPECT_FALSE(client.request(7, Command::Call, {}, true, kSilence));
        EXPECT_TRUE(client.request(5, Command::ReadModes));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "COM7"));  // the link goes with the emulator
}

TEST_F(PtySim, RegularFileUnderTheComNameIsLeftAlone)
{
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before addPty meets it.
    std::ofstream(dir / "COM8") << "mine";
    sim::Simulator simulator;
    EXPECT_THROW(simulator.addPty("COM8", {1}, dir.string()), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "COM8"));
    // A name with a path in it would place the link outside the given directory, so it is refused.
    EXPECT_THROW(simulator.addPty("../COM9", {1}, dir.string()), std::runtime_error);
}

// --- faults ------------------------------------------------------------------------

struct FaultCase {
    // Also becomes the generated test's name, so it must be unique within the suite and made of
    // letters, digits or underscores.
    const char *name;
    sim::Faults faults;
    // What three requests in a row get: 'a' a good answer, 'b' an answer
    // with a bad check byte, '-' nothing, 'x' the connection closed.
    const char *expected;
};


// Failures name the case, not its bytes.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

// Shares its name with the struct in namespace sim, which is why that one is written sim::Faults
// throughout.
class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, RepliesAreHitAsPlanned)
{
    const FaultCase &c = GetParam();
    sim::Simulator simulator;
    const int port = simulator.addTcp("127.0.0.1", 0, {1});
    sim::FaultPlan plan;
    // The key is address and port as text, so it can be built only after addTcp has returned the
    // port.
    plan.perEndpoint["127.0.0.1:" + std::to_string(port)] = c.faults;
    simulator.setFaults(plan);
    auto client = WireClient::tcp(port);
    std::string got;
    for (int i = 0; i < 3; ++i) {
        auto r = client.request(1, Command::ReadModes, {}, true, kSilence);
        // A reply with a bad check byte still arrives as a frame, because WireClient tells its
        // decoder to accept them. Without a frame, closed() separates a dropped connection from a
        // wait that ran out.
        got += r ? (r->checkOk ? 'a' : 'b') : (client.closed() ? 'x' : '-');
    }
    EXPECT_EQ(got, c.expected);
}

// Lets a table row name only the fields it changes; the others keep the defaults of sim::Faults.
sim::Faults faults(std::function<void(sim::Faults &)> set)
{
    sim::Faults f;
    set(f);
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Plan, Faults,
    ::testing::Values(
        FaultCase{"none", {}, "aaa"},
        FaultCase{"noAnswer", faults([](auto &f) { f.noAnswer = true; }), "---"},
        FaultCase{"badCheck", faults([](auto &f) { f.badCheckByte = true; }), "bbb"},
        FaultCase{"garbageBeforeReplies", faults([](auto &f) { f.garbageBytes = 40; }), "aaa"},
        FaultCase{"noiseOnEveryByte", faults([](auto &f) { f.noiseRate = 1.0; }), "---"},
        FaultCase{"dropAfterTwo", faults([](auto &f) { f.dropAfterFrames = 2; }), "aax"},
        FaultCase{"secondOnly", faults([](auto &f) {
                      // skipFrames lets the first reply pass and limit ends the fault after one
                      // hit, so only the second of the three is spoilt: a, b, a.
                      f.badCheckByte = true;
                      f.skipFrames = 1;
                      f.limit = 1;
                  }),
                  "aba"},
        FaultCase{"lateBeyondTheWait", faults([](auto &f) { f.lateAnswerMs = 2000; }), "---"},
        FaultCase{"otherCommandOnly", faults([](auto &f) {
                      // The test sends ReadModes and nothing else, so a fault aimed at another
                      // command must touch none of its replies.
                      f.noAnswer = true;
                      f.command = hxwire::code(Command::ClearRecords);
                  }),
                  "aaa"},
        FaultCase{"thisCommandSecondOnly", faults([](auto &f) {
                      f.noAnswer = true;
                      f.command = hxwire::code(Command::ReadModes);
                      f.skipFrames = 1;
                      f.limit = 1;
                  }),
                  "a-a"},
        FaultCase{"ignored", faults([](auto &f) { f.ignoreRequest = true; }), "---"},
        FaultCase{"ignoredOtherCommandOnly", faults([](auto &f) {
                      // On the line this looks just like noAnswer. The LostClear suite below tells
                      // the two apart by what happened to the records.
                      f.ignoreRequest = true;
                      f.command = hxwire::code(Command::ClearRecords);
                  }),
                  "aaa"},
        FaultCase{"ignoredSecondOnly", faults([](auto &f) {
                      f.ignoreRequest = true;
                      f.command = hxwire::code(Command::ReadModes);
                      f.skipFrames = 1;
                      f.limit = 1;
                  }),
                  "a-a"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FaultPlan, GlobalFaultsHoldWhereNoEndpointOverrides)
{
    sim::Simulator simulator;
    const int a = simulator.addTcp("127.0.0.1", 0, {1});
    const int b = simulator.addTcp("127.0.0.1", 0, {1});
    sim::FaultPlan plan;
    plan.global.noAnswer = true;
    // An empty entry is still an entry: it replaces the global faults for b as a whole, so b
    // answers while a stays silent.
    plan.perEndpoint["127.0.0.1:" + std::to_string(b)] = {};
    simulator.setFaults(plan);
    auto ca = WireClient::tcp(a);
    auto cb = WireClient::tcp(b);
    EXPECT_FALSE(ca.request(1, Command::Call, {}, true, kSilence));
    EXPECT_TRUE(cb.request(1, Command::Call));
    // A new plan replaces the old one at once, also for the connection that ca already holds.
    simulator.setFaults({});
    EXPECT_TRUE(ca.request(1, Command::Call));
}

TEST(FaultPlan, DropInTheMiddleOfARecordStream)
{
    sim::Simulator simulator;
    const int port = simulator.addTcp("127.0.0.1", 0, {1});
    simulator.fill(1, 100);
    sim::FaultPlan plan;
    // The three frames are the reply to Call and two frames of the stream. At ten records a frame
    // the 100 records need ten, so the cut falls well inside the stream.
    plan.global.dropAfterFrames = 3;
    simulator.setFaults(plan);
    // Each round connects anew and gets its three frames again, so the count starts over with the
    // connection.
    for (int round = 0; round < 3; ++round) {
        auto client = WireClient::tcp(port);
        ASSERT_TRUE(client.request(1, Command::Call));
        client.send(1, Command::ReadAll, hxwire::encodeRecordRequest({0, 10}));
        EXPECT_TRUE(client.receive());
        EXPECT_TRUE(client.receive());
        EXPECT_FALSE(client.receive());
        // Tells the dropped connection from a stream that merely stalled, for which receive would
        // return nothing as well.
        EXPECT_TRUE(client.closed());
    }
    size_t records = 0;
    simulator.withTerminal(1, [&](sim::TerminalState &t) { records = t.records.size(); });
    // Reading alone removes nothing: after three broken downloads all 100 records are still there
    // to be fetched again.
    EXPECT_EQ(records, 100u);
    // The emulator goes on serving new connections.
    simulator.setFaults({});
    EXPECT_TRUE(WireClient::tcp(port).request(1, Command::Call));
}

// A clear's reply lost and a clear passed over look the same on the line;
// only the first removed the records.
struct LostClearCase {
    const char *name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*plan)(sim::Faults &);
    size_t leftAfterLostClear;
    uint32_t removedByNextClear;  // the transfer mark stayed for it or not
};

void PrintTo(const LostClearCase &c, std::ostream *os) { *os << c.name; }

class LostClear : public ::testing::TestWithParam<LostClearCase> {};

TEST_P(LostClear, OnlyAnExecutedClearRemovesRecords)
{
    const LostClearCase &c = GetParam();
    sim::Simulator simulator;
    const int port = simulator.addTcp("127.0.0.1", 0, {1});
    simulator.fill(1, 5);
    auto client = WireClient::tcp(port);
    ASSERT_TRUE(client.request(1, Command::Call));
    ASSERT_TRUE(client.request(1, Command::BatchRead, hxwire::encodeRecordRequest({0, 5})));
    sim::FaultPlan plan;
    // The case chooses only the kind of fault. Command and limit are set after it, so both cases
    // hit exactly one clear and nothing else, and the requests above ran before any plan was in
    // place.
    c.plan(plan.global);
    plan.global.command = hxwire::code(Command::ClearRecords);
    plan.global.limit = 1;
    simulator.setFaults(plan);
    EXPECT_FALSE(client.request(1, Command::ClearRecords, hxwire::encodeU32(5), true, kSilence));
    size_t left = 0;
    // The client saw the same silence in both cases, so only the terminal's own records can show
    // whether the clear was carried out.
    simulator.withTerminal(1, [&](sim::TerminalState &t) { left = t.records.size(); });
    EXPECT_EQ(left, c.leftAfterLostClear);
    // The limit is used up: the next clear is served.
    auto again = client.request(1, Command::ClearRecords, hxwire::encodeU32(5));
    hxwire::ClearReply cleared;
    ASSERT_TRUE(again && hxwire::decodeClearReply(again->payload, cleared));
    // After a lost reply the five are already gone and the next clear removes 0; after an ignored
    // request they are still there and it removes 5. Either way none are left.
    EXPECT_EQ(cleared.removed, c.removedByNextClear);
    EXPECT_EQ(cleared.left, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Plan, LostClear,
    ::testing::Values(LostClearCase{"replyLost", [](sim::Faults &f) { f.noAnswer = true; }, 0, 0},
                      LostClearCase{"requestIgnored", [](sim::Faults &f) { f.ignoreRequest = true; }, 5, 5}),
    [](const auto &info) { return std::string(info.param.name); });

// ignore picks requests by their own command code: an ignored abort leaves
// the stream it was meant to stop running to its end, with no abort reply.
TEST(FaultPlan, IgnoreAimsAtTheRequestsCommand)
{
    sim::Simulator simulator;
    const int port = simulator.addTcp("127.0.0.1", 0, {1});
    // As in AbortIsReadBetweenStreamFrames, the abort comes while the
    // stream still runs, long before its 5000 one-record frames are out.
    simulator.fill(1, 5000);
    sim::FaultPlan plan;
    plan.global.ignoreRequest = true;
    plan.global.command = hxwire::code(Command::Abort);
    simulator.setFaults(plan);
    auto client = WireClient::tcp(port, "127.0.0.1", 4096);
    client.send(1, Command::ReadAll, hxwire::encodeRecordRequest({0, 1}));
    ASSERT_TRUE(client.receive());
    client.send(1, Command::Abort);
    // Starts at 1 for the frame taken before the abort; the loop adds the other 4999.
    int streamFrames = 1;
    for (int i = 0; i < 5000; ++i) {
        auto f = client.receive();
        ASSERT_TRUE(f);
        // An abort reply among the stream frames would carry another command and fail here; one
        // sent after the stream would be caught by the final wait.
        ASSERT_EQ(f->command, hxwire::code(Command::ReadAll));
        ++streamFrames;
        if (!f->hasMore())
            break;
    }
    EXPECT_EQ(streamFrames, 5000);
    EXPECT_FALSE(client.receive(kSilence));
}

TEST(FaultPlan, LateAnswerStillArrivesInOrder)
{
    sim::Simulator simulator;
    const int port = simulator.addTcp("127.0.0.1", 0, {1});
    sim::FaultPlan plan;
    plan.global.lateAnswerMs = 200;
    // Only the first reply is held back; the second is due at once and would overtake it if the
    // emulator did not keep the order.
    plan.global.limit = 1;
    simulator.setFaults(plan);
    auto client = WireClient::tcp(port);
    // A wait of 20 ms runs out well before the 200 ms delay, so the first reply is still
    // outstanding when the next request goes out.
    EXPECT_FALSE(client.request(1, Command::ReadModes, {}, true, 20ms));
    client.send(1, Command::ReadClientCode);
    auto first = client.receive(5000ms);
    auto second = client.receive(5000ms);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->command, hxwire::code(Command::ReadModes));
    EXPECT_EQ(second->command, hxwire::code(Command::ReadClientCode));
}

TEST(FaultPlan, NoiseIsRepeatableWithItsSeed)
{
    // Each run builds a new emulator, so the noise starts from the seed again and not from where
    // an earlier run left it.
    auto run = [] {
        sim::Simulator simulator;
        const int port = simulator.addTcp("127.0.0.1", 0, {1});
        sim::FaultPlan plan;
        // Low enough for some replies to come through whole; at 1.0, as in the Plan suite above,
        // none does.
        plan.global.noiseRate = 0.05;
        plan.global.garbageBytes = 3;
        plan.global.noiseSeed = 1234;
        simulator.setFaults(plan);
        auto client = WireClient::tcp(port);
        std::string pattern;
        for (int i = 0; i < 40; ++i) {
            // A lost reply costs up to 100 ms, so even 40 losses keep one run to about four
            // seconds.
            auto r = client.request(1, Command::GetVersion, {}, true, 100ms);
            pattern += r ? (r->checkOk ? 'a' : 'b') : '-';
        }
        return pattern;
    };
    const std::string first = run();
    // The whole string must match, so the same requests have to be hit in the same way both times,
    // not merely the same number of them.
    EXPECT_EQ(run(), first);
    EXPECT_NE(first, std::string(40, 'a'));  // some replies were hit
    EXPECT_NE(first.find('a'), std::string::npos);  // and some were not
}

}  // namespace
