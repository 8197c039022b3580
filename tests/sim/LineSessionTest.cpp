// The terminal's answers to every command, fed through the shared codec
// without sockets.
#include "LineHarness.h"

#include "sim/DeviceClock.h"

#include <functional>

#include <gtest/gtest.h>

using namespace simtest;
using hxwire::Command;
using hxwire::Result;

namespace {

// Sends requests through a LineSession and checks the reply frames together with the state they
// leave behind. Apart from the full-storage test, which works on a bare TerminalState, each test
// builds a LineHarness, whose terminals it can also change directly. A normal request is answered
// at once; ReadAll gives nothing back from send, and its frames have to be pulled with
// drainStream. Clearing records depends on an earlier Call and on what was sent since, so the
// order of requests matters there. Helpers ahead of the record tests build records and requests
// and take batches apart.
uint8_t status(Result r) { return hxwire::statusByte(r); }

// --- device data: what a write leaves, a read gives back -------------------

struct WriteRead {
    const char *name;
    Command write;
    hxwire::Bytes writePayload;
    Command read;
    hxwire::Bytes readPayload;
    // The exact reply payload, compared byte for byte, so text has to be encoded here as well.
    hxwire::Bytes expected;
};


// Failures name the case, not its bytes.
void PrintTo(const WriteRead &c, std::ostream *os) { *os << c.name; }

class DeviceWriteRead : public ::testing::TestWithParam<WriteRead> {};

TEST_P(DeviceWriteRead, ReadGivesBackWhatWasWritten)
{
    const WriteRead &c = GetParam();
    LineHarness line;
    auto w = line.ask(c.write, c.writePayload);
    // ask() gives an empty optional unless exactly one reply came, so this has to hold before w is
    // used.
    ASSERT_TRUE(w);
    EXPECT_EQ(w->status, 0);
    // A write that succeeds is answered by its status alone.
    EXPECT_TRUE(w->payload.empty());
    auto r = line.ask(c.read, c.readPayload);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(r->payload, c.expected);
}

const std::string kGbkHello = "\xC4\xE3\xBA\xC3";  // 你好 in code page 936

// A ConfigWrite carries the item number and the text, a ConfigRead only the number, and its reply
// only the text. The negative client code shows that the sign survives, and the GBK bytes have to
// come back unconverted.
INSTANTIATE_TEST_SUITE_P(
    Commands, DeviceWriteRead,
    ::testing::Values(
        WriteRead{"modes", Command::SetModes, {0xC8, 0xE0, 0x10, 0x40}, Command::ReadModes, {},
                  {0xC8, 0xE0, 0x10, 0x40}},
        WriteRead{"clientCode", Command::SetClientCode, hxwire::encodeI32(-12345),
                  Command::ReadClientCode, {}, hxwire::encodeI32(-12345)},
        WriteRead{"managerCard", Command::SetManagerCard, textPayload("12345678"),
                  Command::ReadManagerCard, {}, textPayload("12345678")},
        WriteRead{"emptyManagerCard", Command::SetManagerCard, textPayload(""),
                  Command::ReadManagerCard, {}, textPayload("")},
        WriteRead{"paramItemGbk", Command::ConfigWrite, tagged(5, kGbkHello), Command::ConfigRead,
                  {5}, textPayload(kGbkHello)},
        WriteRead{"paramItemLongest", Command::ConfigWrite, tagged(11, std::string(1023, 'K')),
                  Command::ConfigRead, {11}, textPayload(std::string(1023, 'K'))}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DeviceData, ModelVersionPriceAndCardsComeFromTheState)
{
    LineHarness line;
    // The session works on the harness's own terminals, so what is set through this reference
    // shows in the next reply.
    auto &t = line.terminal();
    t.modelCode = 7;
    t.modelText = "ABCDEFGHIJKLMNOP";  // all 16 bytes used
    t.modelExtra = {1, 2, 3, 4, 5, 6, 7, 8};
    t.version = "V9";
    t.fixPrice = 125;

    auto m = line.ask(Command::GetModel);
    ASSERT_TRUE(m);
    hxwire::ModelInfo model;
    ASSERT_TRUE(hxwire::decodeModel(m->payload, model));
    EXPECT_EQ(model.code, 7);
    // Built from begin to end because a text that fills the field has no zero byte to stop at.
    EXPECT_EQ(std::string(model.text.begin(), model.text.end()), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(model.extra[7], 8);
    EXPECT_EQ(replyText(*line.ask(Command::GetVersion)), "V9");
    EXPECT_EQ(line.ask(Command::ReadFixPrice)->payload, hxwire::encodeI32(125));

    // These three settings are checked in the state itself, not through a read command.
    ASSERT_EQ(line.ask(Command::SetSuperCard, textPayload("99"))->status, 0);
    EXPECT_EQ(t.superAdminCard, "99");
    ASSERT_EQ(line.ask(Command::SetCardLength, {8, 12})->status, 0);
    EXPECT_EQ(t.cardLength1, 8);
    EXPECT_EQ(t.cardLength2, 12);
    ASSERT_EQ(line.ask(Command::SetLockOpenTime, hxwire::encodeU16(20))->status, 0);
    EXPECT_EQ(t.lockOpenSeconds, 20);
}

TEST(DeviceData, ParameterItemsTheTerminalDoesNotHoldAreRefused)
{
    LineHarness line;
    EXPECT_EQ(line.ask(Command::ConfigRead, {200})->status, status(Result::Failed));
    EXPECT_EQ(line.ask(Command::ConfigWrite, tagged(200, "x"))->status, status(Result::Failed));
    // count() looks without adding: the refused write must not have created the item.
    EXPECT_FALSE(line.terminal().params.count(200));
}

TEST(DeviceClock, SetTimeMovesTheClockWhichKeepsRunning)
{
    LineHarness line;
    const hxwire::DateTime set{2031, 2, 28, 23, 59, 50};
    ASSERT_EQ(line.ask(Command::SetTime, hxwire::encodeDateTime(set))->status, 0);
    auto r = line.ask(Command::ReadTime);
    ASSERT_TRUE(r);
    hxwire::DateTime now;
    ASSERT_TRUE(hxwire::decodeDateTime(r->payload, now));
    // As plain seconds the two times can be subtracted, whatever day or month they fall in.
    const auto a = sim::timeFromLocal(set), b = sim::timeFromLocal(now);
    // Both conversions return optionals, which are dereferenced below.
    ASSERT_TRUE(a && b);
    // The clock runs on from the time set: a few seconds of slack for a
    // slow machine, never backwards.
    EXPECT_GE(*b, *a);
    EXPECT_LE(*b - *a, 5);

    // Moving the offset later is what keeps it running: the state holds no
    // fixed time.
    line.terminal().clockOffsetSeconds -= 3600;
    hxwire::DateTime earlier;
    hxwire::decodeDateTime(line.ask(Command::ReadTime)->payload, earlier);
    // The hour taken off outweighs the few seconds that have passed, so this reading lies before
    // the time that was set.
    EXPECT_LE(*sim::timeFromLocal(earlier), *a);
}

TEST(DeviceClock, ImpossibleDateIsAParameterError)
{
    LineHarness line;
    const int64_t before = line.terminal().clockOffsetSeconds;
    // The year goes low byte first: 0xE8, 0x07 is 0x07E8, or 2024. Month, day, hour, minute and
    // second follow, one byte each.
    const hxwire::Bytes feb30 = {0xE8, 0x07, 2, 30, 0, 0, 0};  // 2024-02-30
    EXPECT_EQ(line.ask(Command::SetTime, feb30)->status, status(Result::Parameter));
    // A refused time must leave the clock as it was.
    EXPECT_EQ(line.terminal().clockOffsetSeconds, before);
}

// --- the line: who answers what ------------------------------------------------

TEST(Addressing, OnlyTheAddressedTerminalAnswers)
{
    LineHarness line({1, 2, 0x0A});
    // Only terminal 2 holds 22, so the payload shows whose state was read.
    line.terminals[1].clientCode = 22;
    auto frames = line.send(2, Command::ReadClientCode);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].device, 2);
    EXPECT_EQ(frames[0].payload, hxwire::encodeI32(22));
    EXPECT_TRUE(frames[0].isReply());
    // send() raises the sequence before it encodes, so line.sequence is still the number of the
    // request just sent.
    EXPECT_EQ(frames[0].sequence, line.sequence);
    EXPECT_EQ(frames[0].command, hxwire::code(Command::ReadClientCode));

    // No terminal on this line has number 3, and nobody answers in its place, not even with an
    // error status.
    EXPECT_TRUE(line.send(3, Command::Call).empty());
    EXPECT_TRUE(line.send(3, Command::ReadClientCode).empty());
    EXPECT_EQ(line.send(0x0A, Command::Call).size(), 1u);
}

TEST(Addressing, FramesThatAreNotRequestsGetSilence)
{
    LineHarness line;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    // A correct frame with only its check byte changed. XOR with a nonzero value is sure to give a
    // different byte.
    auto bad = LineHarness::encode(1, Command::ReadModes, {}, hxwire::kFlagVerify, 9);
    bad[bad.size() - 2] ^= 0x55;  // check byte
    // Sent without the verify flag, with the last byte of the frame as the only thing spoiled.
    auto noEnd = LineHarness::encode(1, Command::ReadModes, {}, 0, 9);
    noEnd.back() = 0x00;
    const Case cases[] = {
        {"another terminal's reply", LineHarness::encode(1, Command::ReadModes, {},
                                                          hxwire::kFlagReply, 9)},
        {"bad check byte", bad},
        {"bad end byte", noEnd},
        {"garbage", {0x00, 0xA5, 0xFF, 0xFF, 0x5A, 0x13}},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(line.feedBytes(c.bytes).empty()) << c.name;
}

TEST(Addressing, GarbageBeforeAFrameIsPassedOver)
{
    LineHarness line;
    // The last 0xA5 stands right before the real frame. The decoder has to give up that false
    // start without swallowing the frame behind it.
    std::vector<uint8_t> bytes = {0xA5, 0x01, 0x99, 0x00, 0xA5};  // false starts
    const auto frame = LineHarness::encode(1, Command::ReadModes, {}, 0, 4);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    const auto replies = line.feedBytes(bytes);
    ASSERT_EQ(replies.size(), 1u);
    // Sequence 4 ties the reply to the real frame and not to something read out of the garbage.
    EXPECT_EQ(replies[0].sequence, 4);
}

TEST(Addressing, RequestSplitAcrossReadsIsAnsweredOnce)
{
    LineHarness line;
    const auto frame = LineHarness::encode(1, Command::ReadModes, {}, 0, 4);
    // Five bytes are too few for a whole frame. The session has to keep them until the next feed,
    // since the harness itself stores nothing between calls.
    const std::vector<uint8_t> head(frame.begin(), frame.begin() + 5);
    const std::vector<uint8_t> tail(frame.begin() + 5, frame.end());
    EXPECT_TRUE(line.feedBytes(head).empty());
    EXPECT_EQ(line.feedBytes(tail).size(), 1u);
}

TEST(Addressing, MalformedRequestsGetTheirStatus)
{
    LineHarness line;
    struct Case {
        const char *name;
        // A raw byte rather than a Command, so that a case can send a code such as 0x7E that the
        // terminal does not know.
        uint8_t command;
        hxwire::Bytes payload;
        Result expected;
    };
    // Lengths are judged per command: ReadModes takes no payload and SetModes takes four bytes.
    // The card text has 21 characters. The cut texts end in the first half of a two-byte
    // character: 0xBF alone, or 0xC8 after the whole character 0xD5 0xC5.
    const Case cases[] = {
        {"unknown command", 0x7E, {}, Result::UnknownCommand},
        {"payload too long", hxwire::code(Command::ReadModes), {1}, Result::BadLength},
        {"payload too short", hxwire::code(Command::SetModes), {1, 2, 3}, Result::BadLength},
        {"card text too long", hxwire::code(Command::SetManagerCard),
         textPayload(std::string(21, '1')), Result::Parameter},
        {"card type out of range", hxwire::code(Command::CardRegister), tagged(7, "1"),
         Result::Parameter},
        {"card text cut in a character", hxwire::code(Command::SetManagerCard),
         textPayload("12\xBF"), Result::Parameter},
        {"super card text cut in a character", hxwire::code(Command::SetSuperCard),
         textPayload("12\xBF"), Result::Parameter},
        {"registration text cut in a character", hxwire::code(Command::CardRegister),
         tagged(1, "22222,\xD5\xC5\xC8"), Result::Parameter},
    };
    for (const Case &c : cases) {
        // Filled in by hand because LineHarness::encode() takes a Command and not a raw code.
        hxwire::Frame f;
        f.device = 1;
        f.command = c.command;
        f.payload = c.payload;
        const auto replies = line.feedBytes(hxwire::encodeFrame(f));
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_EQ(replies[0].status, status(c.expected)) << c.name;
        EXPECT_TRUE(replies[0].payload.empty()) << c.name;
    }
    // Compared with a newly made terminal, so the test holds whatever the default cards are. None
    // of the refused requests may have changed them.
    EXPECT_EQ(line.terminal().managerCard, sim::makeTerminal(1).managerCard);
    EXPECT_EQ(line.terminal().superAdminCard, sim::makeTerminal(1).superAdminCard);
    EXPECT_TRUE(line.terminal().cards.empty());
}

TEST(Addressing, VerifyFlagIsEchoed)
{
    LineHarness line;
    // The mask is needed because the flags of a reply also carry the reply bit.
    EXPECT_EQ(line.ask(Command::Call, {}, hxwire::kFlagVerify)->flags & hxwire::kFlagVerify,
              hxwire::kFlagVerify);
    EXPECT_EQ(line.ask(Command::Call, {}, 0)->flags & hxwire::kFlagVerify, 0);
}

TEST(DeviceNumber, ChangedNumberAnswersFromTheNextRequestOn)
{
    LineHarness line({1, 2});
    // send() names the number itself. ask() would take it from terminals[0].id, which this request
    // changes.
    auto reply = line.send(1, Command::SetDeviceId, {0x33});
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].device, 1);  // still under the old number
    EXPECT_EQ(reply[0].status, 0);
    EXPECT_TRUE(line.send(1, Command::Call).empty());
    EXPECT_EQ(line.send(0x33, Command::Call).size(), 1u);
}

// Two terminals with one number would both answer the same request, so the change is turned down
// and the old number stays.
TEST(DeviceNumber, NumberOfAnotherTerminalOnTheLineIsRefused)
{
    LineHarness line({1, 2});
    auto reply = line.send(1, Command::SetDeviceId, {2});
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].status, status(Result::Failed));
    EXPECT_EQ(line.terminals[0].id, 1);
}

// --- lock and live state -----------------------------------------------------

TEST(LiveState, ReadGivesTheSixParts)
{
    LineHarness line;
    auto &live = line.terminal().live;
    live = {"2", "10", "01", "1", "0100", 2, 1};
    auto r = line.ask(Command::ReadLiveState);
    ASSERT_TRUE(r);
    hxwire::LiveState s;
    ASSERT_TRUE(hxwire::decodeLiveState(r->payload, s));
    // Seven fields make six parts: the last two, 2 and 1, are written together as 21.
    EXPECT_EQ(hxwire::liveStateText(s), "2,10,01,1,0100,21,");
}

// Locks count from 1 in the request and from 0 in relockAt. State 0 releases, 1 closes and 2
// releases for the lock-open time. An open lock shows as 2 in doors and 0 in locks, a closed one
// as 3 and 1.
TEST(LiveState, LockCommandsFollowTheState)
{
    LineHarness line;
    auto &t = line.terminal();
    t.live.doors = "33";
    t.live.locks = "11";
    t.lockOpenSeconds = 4;
    struct Step {
        uint8_t lock, state;
        const char *doors, *locks;
        bool timed;
    };
    // Each step starts from the state the one before it left. Lock 2 changes the second digit, so
    // 33 becomes 32 and 11 becomes 10; lock 1 changes the first. The last step leaves the digits
    // alone and only removes the entry in relockAt.
    const Step steps[] = {
        {2, 0, "32", "10", false},  // released, stays open
        {2, 1, "33", "11", false},  // closed
        {1, 2, "23", "01", true},   // released for the lock-open time
        {1, 0, "23", "01", false},  // a plain release cancels the timed close
    };
    for (const Step &s : steps) {
        ASSERT_EQ(line.ask(Command::SetLockState, {s.lock, s.state})->status, 0);
        EXPECT_EQ(t.live.doors, s.doors) << int(s.lock) << "/" << int(s.state);
        EXPECT_EQ(t.live.locks, s.locks) << int(s.lock) << "/" << int(s.state);
        // Only a timed release may leave a closing time, and it is filed under the lock's index.
        EXPECT_EQ(t.relockAt.count(s.lock - 1), s.timed ? 1u : 0u);
    }
}

TEST(LiveState, TimedReleaseClosesAfterTheLockOpenTime)
{
    LineHarness line;
    auto &t = line.terminal();
    t.lockOpenSeconds = 4;
    // Taken before the request, so that three seconds after it is sure to be earlier than the
    // closing time, four seconds after the release.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(line.ask(Command::SetLockState, {1, 2})->status, 0);
    t.settle(before + std::chrono::seconds(3));
    EXPECT_EQ(t.live.locks, "0");
    // Here the time is taken after the request, so four seconds on the lock is due. settle() is
    // handed the time, and the test need not sleep.
    t.settle(std::chrono::steady_clock::now() + std::chrono::seconds(4));
    EXPECT_EQ(t.live.locks, "1");
    EXPECT_EQ(t.live.doors, "3");
    EXPECT_TRUE(t.relockAt.empty());
}

TEST(LiveState, LockTheTerminalDoesNotHaveIsAParameterError)
{
    LineHarness line;
    // A new terminal has one lock, as its single digit in live.locks shows, so lock 2 does not
    // exist.
    EXPECT_EQ(line.ask(Command::SetLockState, {2, 0})->status, status(Result::Parameter));
    EXPECT_EQ(line.terminal().live.locks, "1");
}

// --- cards and segments over the wire ------------------------------------------

TEST(AccessCommands, RegisterQueryDeleteRoundTrip)
{
    LineHarness line;
    ASSERT_EQ(line.ask(Command::CardRegister, tagged(0, "11111,907158,8531,01,0102"))->status, 0);
    auto q = line.ask(Command::CardQuery, tagged(0, "11111"));
    ASSERT_EQ(q->status, 0);
    EXPECT_EQ(replyText(*q), "11111,907158,8531,01,0102");
    EXPECT_EQ(replyText(*line.ask(Command::CardQuery, tagged(4, "1"))), "1");
    // The payload holds only the type and no card number, yet card 11111 is gone afterwards.
    ASSERT_EQ(line.ask(Command::CardDelete, {0})->status, 0);
    EXPECT_EQ(line.ask(Command::CardQuery, tagged(0, "11111"))->status, status(Result::Failed));
    // A card number without the other fields is a bad parameter, unlike a query for a missing
    // card, which fails.
    EXPECT_EQ(line.ask(Command::CardRegister, tagged(0, "11111"))->status,
              status(Result::Parameter));

    ASSERT_EQ(line.ask(Command::SegmentSet, tagged(1, "102,0100120001900102"))->status, 0);
    EXPECT_EQ(replyText(*line.ask(Command::SegmentRead, tagged(1, "1"))), "0100120001900102");
    EXPECT_EQ(line.ask(Command::SegmentDelete, tagged(1, "1"))->status, 0);
    // Reading a deleted segment fails; it does not come back as empty text.
    EXPECT_EQ(line.ask(Command::SegmentRead, tagged(1, "1"))->status, status(Result::Failed));
}

// --- records ------------------------------------------------------------------

sim::SwipeRecord record(const std::string &card, int amount = 0)
{
    sim::SwipeRecord r;
    r.cardNo = card;
    r.swipeTime = "20240305140709";
    r.amount = amount;
    r.tradeType = amount ? 2 : 0;
    r.version = amount ? "V1" : "";
    return r;
}

// Cards are numbered from 10000 in order, so a card number tells where its record stood. Records
// 0, 3, 6 and so on carry an amount of 10 + i: 10, 13, 16. They stay out of the live queue unless
// queueLive is set.
void addRecords(sim::TerminalState &t, int n, bool queueLive = false)
{
    for (int i = 0; i < n; ++i)
        t.addRecord(record(std::to_string(10000 + i), i % 3 == 0 ? 10 + i : 0), queueLive);
}

struct Batch {
    hxwire::BatchHeader header;
    std::vector<hxwire::Record> records;
    // checks[i] tells whether the check byte of records[i] fitted.
    std::vector<bool> checks;
};

// Splits the payload into header and records. A wrong header fails the calling test but does not
// stop it.
Batch decodeBatch(const hxwire::Frame &f)
{
    Batch b;
    // A view into the frame's payload, valid only while f lives. The records are copied into the
    // batch, which may outlive the frame.
    hxwire::ByteView recs;
    EXPECT_TRUE(hxwire::decodeBatch(f.payload, b.header, recs));
    // Steps through whole records only; a shorter rest at the end is not decoded.
    for (size_t i = 0; i + hxwire::kRecordSize <= recs.size(); i += hxwire::kRecordSize) {
        hxwire::Record r;
        b.checks.push_back(hxwire::decodeRecord(recs.subspan(i, hxwire::kRecordSize), r));
        b.records.push_back(r);
    }
    return b;
}

// start is an index into the stored records. For ReadAll, count is the number of records per
// frame, with 0 leaving it to the terminal; for BatchRead it is the most to send.
hxwire::Bytes recordRequest(uint32_t start, uint16_t count)
{
    return hxwire::encodeRecordRequest({start, count});
}

// Asks terminal 0 to remove up to count records and returns how many it did remove. Pass left to
// learn how many remain as well.
uint32_t clear(LineHarness &line, uint32_t count, uint32_t *left = nullptr)
{
    auto r = line.ask(Command::ClearRecords, hxwire::encodeU32(count));
    hxwire::ClearReply c;
    EXPECT_TRUE(r && hxwire::decodeClearReply(r->payload, c));
    if (left)
        *left = c.left;
    return c.removed;
}

TEST(Records, ReadAllStreamsEveryRecordInFramesWithoutGaps)
{
    LineHarness line;
    addRecords(line.terminal(), 500);
    ASSERT_EQ(line.ask(Command::RecordTotal)->payload, hxwire::encodeU32(500));
    EXPECT_TRUE(line.send(1, Command::ReadAll, recordRequest(0, 0)).empty());
    const auto frames = line.drainStream();
    ASSERT_EQ(frames.size(), 3u);  // 227 + 227 + 46 at the terminal's choice
    uint32_t next = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Batch b = decodeBatch(frames[i]);
        EXPECT_EQ(b.header.total, 500u);
        // Frames have to join without gap or overlap: the first indexes are 0, 227 and 454.
        EXPECT_EQ(b.header.first, next);
        // The more flag is set on every frame but the last, which is how a reader knows the stream
        // has ended.
        EXPECT_EQ(frames[i].hasMore(), i + 1 < frames.size());
        // All frames of a stream carry the sequence of the one request that started it.
        EXPECT_EQ(frames[i].sequence, line.sequence);
        EXPECT_EQ(frames[i].command, hxwire::code(Command::ReadAll));
        next += b.header.count;
    }
    EXPECT_EQ(next, 500u);
    const Batch first = decodeBatch(frames[0]);
    EXPECT_EQ(hxwire::fieldText(first.records[0].card), "10000");
    // Record 0 is one of those with an amount, which is why it also has type 2 and version V1.
    EXPECT_EQ(first.records[0].amount, 10);
    EXPECT_EQ(first.records[0].tradeType, 2);
    EXPECT_EQ(first.records[0].time, (hxwire::DateTime{2024, 3, 5, 14, 7, 9}));
    EXPECT_EQ(hxwire::fieldText(first.records[0].version), "V1");
    EXPECT_FALSE(line.session.streaming());
}

TEST(Records, ReadAllFromAStartWithAFrameSizeAndEmpty)
{
    LineHarness line;
    line.send(1, Command::ReadAll, recordRequest(0, 0));
    auto frames = line.drainStream();
    // An empty store still gives one frame, with no records in it, so a reader is not left
    // waiting.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(decodeBatch(frames[0]).header.total, 0u);
    EXPECT_EQ(decodeBatch(frames[0]).header.count, 0u);
    EXPECT_FALSE(frames[0].hasMore());

    addRecords(line.terminal(), 10);
    line.send(1, Command::ReadAll, recordRequest(4, 4));
    frames = line.drainStream();
    ASSERT_EQ(frames.size(), 2u);
    // The total counts from the start asked for, 10 - 4 = 6, while first is an index into the
    // whole store. The two frames hold records 4 to 7 and 8 to 9.
    EXPECT_EQ(decodeBatch(frames[0]).header.total, 6u);
    EXPECT_EQ(decodeBatch(frames[1]).header.first, 8u);
    EXPECT_EQ(decodeBatch(frames[1]).header.count, 2u);
}

TEST(Records, AbortStopsTheStreamAndIsAnswered)
{
    LineHarness line;
    addRecords(line.terminal(), 20);
    line.send(1, Command::ReadAll, recordRequest(0, 5));
    // Twenty records at five a frame make four frames. Pulling only one leaves the stream open for
    // the abort.
    ASSERT_EQ(line.drainStream(1).size(), 1u);
    auto reply = line.ask(Command::Abort);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, hxwire::code(Command::Abort));
    EXPECT_TRUE(line.drainStream().empty());
    // A terminal that is not streaming answers an abort as well.
    EXPECT_TRUE(line.ask(Command::Abort));
}

TEST(Records, AbortForAnotherTerminalLeavesTheStream)
{
    LineHarness line({1, 2});
    addRecords(line.terminal(0), 20);
    line.send(1, Command::ReadAll, recordRequest(0, 5));
    ASSERT_EQ(line.drainStream(1).size(), 1u);
    // Terminal 2 answers its own abort and a request of its own; terminal
    // 1's stream goes on to its end.
    auto reply = line.send(2, Command::Abort);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].device, 2);
    ASSERT_EQ(line.send(2, Command::ReadClientCode).size(), 1u);
    // Four frames less the one already pulled; the requests to terminal 2 cost none.
    EXPECT_EQ(line.drainStream().size(), 3u);
}

// A stream reads the stored records in place; told that they are about to
// change, it goes on with the records as they were when it began.
TEST(Records, StreamKeepsItsRecordsWhenTheyChangeUnderIt)
{
    struct Case {
        const char *name;
        std::function<void(sim::TerminalState &)> change;
    };
    // One frame has gone out when the change comes, holding records 2 to 6. Removing eight from
    // the front takes records 0 to 7, so record 7 is lost from the store before it was sent and
    // the later ones move up.
    const Case cases[] = {
        {"front records removed",
         [](sim::TerminalState &t) {
             for (int i = 0; i < 8; ++i)
                 t.records.pop_front();
         }},
        {"records edited",
         [](sim::TerminalState &t) {
             for (auto &r : t.records) {
                 r.cardNo = "EDITED";
                 r.damaged = true;
             }
         }},
        {"all removed", [](sim::TerminalState &t) { t.records.clear(); }},
        {"records appended", [](sim::TerminalState &t) { addRecords(t, 5); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LineHarness line;
        addRecords(line.terminal(), 20);
        // A copy, not a reference, so that it still holds the old records after the change.
        const auto before = line.terminal().records;
        line.send(1, Command::ReadAll, recordRequest(2, 5));
        auto frames = line.drainStream(1);
        // Has to come before the change, while the records the stream still needs are there to be
        // kept.
        line.session.recordsChanging();
        c.change(line.terminal());
        for (auto &f : line.drainStream())
            frames.push_back(f);
        std::vector<std::string> cards;
        for (const auto &f : frames) {
            const Batch b = decodeBatch(f);
            EXPECT_EQ(b.header.total, 18u);
            // The stream began at record 2, and cards.size() records have been collected so far,
            // so this is the index expected next.
            EXPECT_EQ(b.header.first, 2 + cards.size());
            for (size_t i = 0; i < b.records.size(); ++i) {
                // The edit marks records as damaged, which would fail this check if the stream had
                // picked it up.
                EXPECT_TRUE(b.checks[i]);
                cards.push_back(hxwire::fieldText(b.records[i].card));
            }
        }
        ASSERT_EQ(cards.size(), 18u);
        for (size_t i = 0; i < cards.size(); ++i)
            EXPECT_EQ(cards[i], before[2 + i].cardNo) << i;
    }
}

TEST(Records, DamagedRecordFailsItsCheckOnlyWithVerification)
{
    LineHarness line;
    addRecords(line.terminal(), 3);
    line.terminal().records[1].damaged = true;
    line.send(1, Command::ReadAll, recordRequest(0, 0));
    const Batch verified = decodeBatch(line.drainStream().at(0));
    // Only record 1 was marked; its neighbours in the same frame still pass.
    EXPECT_EQ(verified.checks, (std::vector<bool>{true, false, true}));

    // The trailing 0 clears the flags, so this request goes out without kFlagVerify.
    line.send(1, Command::ReadAll, recordRequest(0, 0), 0);
    const Batch plain = decodeBatch(line.drainStream().at(0));
    // Without verification every check byte is 0, which fits no record here.
    EXPECT_EQ(plain.records.size(), 3u);
}

TEST(Records, BatchReadGivesAtMostTheCountAskedFor)
{
    LineHarness line;
    addRecords(line.terminal(), 60);
    struct Case {
        uint32_t start;
        uint16_t most;
        uint16_t count;
        uint32_t total;
    };
    // From 49 there are 60 - 49 = 11 records left, so both count and total are 11. A start at the
    // end or far past it gives an empty batch, not an error.
    const Case cases[] = {{0, 49, 49, 60}, {49, 49, 11, 11}, {60, 49, 0, 0}, {1000, 49, 0, 0}};
    for (const Case &c : cases) {
        auto r = line.ask(Command::BatchRead, recordRequest(c.start, c.most));
        ASSERT_TRUE(r);
        const Batch b = decodeBatch(*r);
        EXPECT_EQ(b.header.count, c.count) << c.start;
        EXPECT_EQ(b.header.total, c.total) << c.start;
        EXPECT_EQ(b.header.first, c.start);
        // Stays off even when 49 of 60 were sent: a batch is a single frame, and the rest has to
        // be asked for.
        EXPECT_FALSE(r->hasMore());
    }
}

// Nothing is lost: a clear removes only records that went out in this
// session, however many the request names.
TEST(Records, ClearRemovesOnlyWhatWasTransferredInThisSession)
{
    struct Case {
        const char *name;
        std::function<void(LineHarness &)> before;
        uint32_t clearCount;
        uint32_t removed;
        uint32_t left;
    };
    // The number removed is the smaller of what was asked for and what was sent since the Call:
    // asking for 100 after a batch of four removes 4, and asking for 7 after all ten removes 7. A
    // swipe added after the download was never sent and stays. UnCall, a second Call or a Call to
    // another terminal resets the count to nothing, and the RecordTotal in the last case does not
    // bring it back.
    const Case cases[] = {
        {"no session", [](LineHarness &) {}, 100, 0, 10},
        {"called, nothing sent", [](LineHarness &l) { l.send(1, Command::Call); }, 100, 0, 10},
        {"batch of four",
         [](LineHarness &l) {
             l.send(1, Command::Call);
             l.send(1, Command::BatchRead, recordRequest(0, 4));
         },
         100, 4, 6},
        {"read all, fewer asked",
         [](LineHarness &l) {
             l.send(1, Command::Call);
             l.send(1, Command::ReadAll, recordRequest(0, 3));
             l.drainStream();
         },
         7, 7, 3},
        {"swipe during the download stays",
         [](LineHarness &l) {
             l.send(1, Command::Call);
             l.send(1, Command::ReadAll, recordRequest(0, 0));
             l.drainStream();
             l.terminal().addRecord(record("777"));
         },
         100, 10, 1},
        {"released after the download",
         [](LineHarness &l) {
             l.send(1, Command::Call);
             l.send(1, Command::ReadAll, recordRequest(0, 0));
             l.drainStream();
             l.send(1, Command::UnCall);
         },
         100, 0, 10},
        {"called again after the download",
         [](LineHarness &l) {
             l.send(1, Command::Call);
             l.send(1, Command::ReadAll, recordRequest(0, 0));
             l.drainStream();
             l.send(1, Command::Call);
         },
         100, 0, 10},
        {"another terminal called after the download",
         [](LineHarness &l) {
             l.send(1, Command::Call);
             l.send(1, Command::BatchRead, recordRequest(0, 10));
             l.send(2, Command::Call);
             l.send(1, Command::RecordTotal);
         },
         100, 0, 10},
    };
    for (const Case &c : cases) {
        // A new line for each case, so no session carries over. Only terminal 1 gets records, and
        // it is the one clear() asks.
        LineHarness line({1, 2});
        addRecords(line.terminal(), 10);
        c.before(line);
        uint32_t left = 0;
        EXPECT_EQ(clear(line, c.clearCount, &left), c.removed) << c.name;
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST(Records, ClearTwiceDoesNotRemoveMoreThanWasSent)
{
    LineHarness line;
    addRecords(line.terminal(), 10);
    line.send(1, Command::Call);
    line.send(1, Command::BatchRead, recordRequest(0, 5));
    EXPECT_EQ(clear(line, 5), 5u);
    // The first clear used up the five records that were sent. The five that remain never went
    // out, so a repeated request removes none of them.
    EXPECT_EQ(clear(line, 5), 0u);
    // The oldest record left is the sixth, 10005.
    EXPECT_EQ(hxwire::fieldText(decodeBatch(*line.ask(Command::BatchRead, recordRequest(0, 1)))
                                    .records.at(0)
                                    .card),
              "10005");
}

// --- live swipes ------------------------------------------------------------------

struct Live {
    bool present;
    uint32_t id;
    std::string card;
};

// Command 0 asks for the waiting swipe, 1 acknowledges the one named by ack and asks for the next,
// and 2 stops, acknowledging ack on the way.
Live liveRead(LineHarness &line, uint8_t command, uint32_t ack)
{
    auto r = line.ask(Command::LiveRead, hxwire::encodeLiveRequest({command, ack}));
    hxwire::LiveReply reply;
    bool checkOk = false;
    EXPECT_TRUE(r && hxwire::decodeLiveReply(r->payload, reply, checkOk));
    return {reply.present, reply.id, hxwire::fieldText(reply.record.card)};
}

TEST(LiveSwipes, AskAcknowledgeAndStop)
{
    LineHarness line;
    auto &t = line.terminal();
    addRecords(t, 5);  // stored before: never shown live
    EXPECT_FALSE(liveRead(line, 0, 0).present);
    // The uid is what the terminal later expects as the acknowledgement. It is wider than the id
    // on the wire, hence the casts to 32 bits below.
    const uint64_t a = t.addRecord(record("AAA"))->uid;
    const uint64_t b = t.addRecord(record("BBB"))->uid;

    Live l = liveRead(line, 0, 0);
    EXPECT_TRUE(l.present);
    EXPECT_EQ(l.card, "AAA");
    EXPECT_EQ(liveRead(line, 0, 0).card, "AAA");  // asking does not remove
    l = liveRead(line, 1, static_cast<uint32_t>(a));
    EXPECT_EQ(l.card, "BBB");
    // The acknowledgement of a reply that got lost comes again: nothing is
    // dropped twice.
    EXPECT_EQ(liveRead(line, 1, static_cast<uint32_t>(a)).card, "BBB");
    // Stopping with an acknowledgement takes BBB off the queue and shows nothing more.
    EXPECT_FALSE(liveRead(line, 2, static_cast<uint32_t>(b)).present);
    EXPECT_TRUE(t.liveQueue.empty());
    // The five stored first and the two swipes.
    EXPECT_EQ(t.records.size(), 7u);  // shown live, still stored
}

TEST(Records, FullStorageStopsOrOverwritesByWorkMode)
{
    struct Case {
        uint8_t workMode;
        bool stored;
        const char *oldest;
    };
    // The two modes differ only in the top bit, 0x80. With it set the oldest record makes room, so
    // 10001 becomes the first; without it the new swipe is refused.
    for (const Case &c : {Case{0x01, false, "10000"}, Case{0x81, true, "10001"}}) {
        sim::TerminalState t = sim::makeTerminal(1);
        t.workMode = c.workMode;
        t.recordCapacity = 3;
        addRecords(t, 3);
        // addRecord returns null when the record was not stored.
        EXPECT_EQ(t.addRecord(record("NEW")) != nullptr, c.stored) << int(c.workMode);
        EXPECT_EQ(t.records.size(), 3u);
        EXPECT_EQ(t.records.front().cardNo, c.oldest);
        // addRecords left the queue empty, so only the new swipe can be in it, and only if it was
        // stored.
        EXPECT_EQ(t.liveQueue.size(), c.stored ? 1u : 0u);
    }
}

TEST(LiveSwipes, StopWithoutAcknowledgementKeepsTheSwipe)
{
    LineHarness line;
    line.terminal().addRecord(record("AAA"));
    // The reply to a stop shows no swipe even though AAA is still waiting.
    EXPECT_FALSE(liveRead(line, 2, 0).present);
    EXPECT_EQ(liveRead(line, 0, 0).card, "AAA");
}

}  // namespace
