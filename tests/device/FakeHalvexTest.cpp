// The recording fake is what every device and GUI test stands on: its
// scripting, its buffer discipline and its record delivery are checked here.
#include "platform/Cp936.h"
#include "tests/support/FakeHalvex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// Gives the text as code page 936 bytes, the form in which the library calls take it. A failed
// encoding marks the calling test as failed but does not stop it.
std::string cp936(const QString &text)
{
    std::string bytes;
    EXPECT_TRUE(Cp936::encode(text, bytes));
    return bytes;
}

TEST(FakeHalvexTest, RecordsArgumentsAsPrintableTexts)
{
    FakeHalvex fake;
    char answer[HX_REPLY_SIZE] = {};
    hx().SetManagerCard(100, cp936(QStringLiteral("卡号12")).c_str());
    hx().SetManagerCard(100, nullptr);
    hx().SetClockTime(100, 45000.25);
    hx().ClockConfig(100, 3, nullptr, answer);
    hx().ReadAllRecord(100, nullptr, nullptr, nullptr);

    // Text passed as code page 936 bytes is readable again in the trace. Output buffers appear
    // only as ptr or null, never by content.
    EXPECT_EQ(fake.trace(), (std::vector<std::string>{"SetManagerCard(100,卡号12)", "SetManagerCard(100,null)",
                                                       "SetClockTime(100,45000.25)", "ClockConfig(100,3,null,ptr)",
                                                       "ReadAllRecord(100,null,null,null)"}));
    EXPECT_EQ(fake.callsOf("SetManagerCard").size(), 2u);
    fake.clear();
    EXPECT_TRUE(fake.calls().empty());
}

TEST(FakeHalvexTest, ScriptedResultsComeFirstThenTheDefault)
{
    FakeHalvex fake;
    fake.script("CallClock", {1, 0});
    fake.script("RealSetClockState", {2});
    // A braced list is evaluated from left to right, so the calls use up the script in order: 1,
    // then 0, then the default 1.
    const std::vector<int> callClock = {hx().CallClock(1, 1), hx().CallClock(1, 1), hx().CallClock(1, 1)};
    EXPECT_EQ(callClock, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(hx().RealSetClockState(1, 1, 0, "1"), 2);
    EXPECT_EQ(hx().RealSetClockState(1, 1, 0, "1"), 0) << "result codes default to success";
    EXPECT_EQ(hx().OpenCommPort(1, 9600), 100);
    // Serial and TCP opens draw on the same handle counter, hence 101 after the 100 above.
    EXPECT_EQ(hx().OpenClientSocket("127.0.0.2", 8000), 101);
    fake.setDefault("CallClock", 0);
    EXPECT_EQ(hx().CallClock(1, 1), 0);
    // Unlike clear, which is used above to drop recorded calls, reset also undoes the default of 0
    // and restarts the handle counter, so the next open gives 100 and not 102.
    fake.reset();
    EXPECT_EQ(hx().CallClock(1, 1), 1);
    EXPECT_EQ(hx().OpenCommPort(1, 9600), 100);
}

TEST(FakeHalvexTest, TextsAreCutToTheDocumentedBufferAtACharacterBoundary)
{
    FakeHalvex fake;
    // 38 ASCII bytes then a two-byte character that would need bytes 38 and 39.
    const std::string version = std::string(38, 'v') + cp936(QStringLiteral("机"));
    fake.setBytes("GetClockVersion", version);
    fake.setBytes("ReadManagerCard", std::string(100, '7'));

    // The eight spare bytes are a guard zone: a write just past the documented size would replace
    // the first '#'.
    std::array<char, HX_VERSION_SIZE + 8> versionBuffer;
    versionBuffer.fill('#');
    hx().GetClockVersion(1, versionBuffer.data());
    // Half a character must not be left at the end, so the two-byte one is dropped whole and the
    // length is 38, not 39.
    EXPECT_EQ(std::strlen(versionBuffer.data()), 38u);
    EXPECT_EQ(versionBuffer[HX_VERSION_SIZE], '#') << "nothing beyond the buffer";

    std::array<char, HX_CARD_SIZE + 8> cardBuffer;
    cardBuffer.fill('#');
    hx().ReadManagerCard(1, cardBuffer.data());
    EXPECT_EQ(std::strlen(cardBuffer.data()), std::size_t(HX_CARD_SIZE - 1));
    EXPECT_EQ(cardBuffer[HX_CARD_SIZE], '#');
}

TEST(FakeHalvexTest, OutputsPerCallWithTheLastOneStaying)
{
    FakeHalvex fake;
    // Two sets of outputs serve three calls. The last set stays in force, whereas scripted results
    // fall back to a default once used up.
    fake.scriptOuts("RealReadRecordEx", {{{}, {}, std::string("first"), {}}, {{}, {}, std::string("later"), {}}});
    fake.setInts("ReadClockModeEx", {7, 8}); // only work and extra are written
    char buffer[HX_REPLY_SIZE];
    std::vector<std::string> replies;
    for (int i = 0; i < 3; ++i) {
        hx().RealReadRecordEx(1, 0, 1, buffer);
        replies.emplace_back(buffer);
    }
    EXPECT_EQ(replies, (std::vector<std::string>{"first", "later", "later"}));

    // The 99s make an unwanted write visible, even a write of zero.
    uint32_t modes[4] = {0, 0, 99, 99};
    hx().ReadClockModeEx(1, &modes[0], &modes[1], &modes[2], &modes[3]);
    EXPECT_EQ(std::vector<uint32_t>(modes, modes + 4), (std::vector<uint32_t>{7, 8, 99, 99}));
}

HxClockRecord record(const char *card)
{
    // The braces zero the remaining fields. The card text must be shorter than cardNo, because
    // strncpy adds no terminator when the text fills the field.
    HxClockRecord r{};
    std::strncpy(r.cardNo, card, sizeof r.cardNo);
    return r;
}

// Collects what the two callbacks receive. The -1 shows when the first-batch callback never ran,
// and a stopAfter of 100 is more than the three records queued, so it means no early stop.
struct Delivery {
    int firstBatchMs = -1;
    std::vector<std::string> cards;
    int stopAfter = 100;
};

TEST(FakeHalvexTest, ReadAllDeliversRecordsUntilTheCallbackStops)
{
    FakeHalvex fake;
    fake.setRecords({record("1"), record("2"), record("3")}, 4000);
    // A lambda can use a static without capturing it, which is how onFirst reaches the Delivery of
    // the current case. onRecord gets the same object through info.
    static Delivery *delivery = nullptr;
    const HxFirstBatchCallback onFirst = [](intptr_t, intptr_t ms) { delivery->firstBatchMs = static_cast<int>(ms); };
    const HxRecordCallback onRecord = [](void *info, HxClockRecord *rec) -> int32_t {
        auto *d = static_cast<Delivery *>(info);
        d->cards.emplace_back(rec->cardNo);
        // Written into the record itself, so that recordStatusesAfterCallback can prove the fake
        // sees changes made by the callback.
        rec->checkStatus = 1;
        // Nonzero asks for another record. With stopAfter 2, the second call compares 2 < 2 and
        // returns 0, so "3" is not delivered and the read gives HX_READ_INCOMPLETE instead of a
        // count.
        return static_cast<int>(d->cards.size()) < d->stopAfter;
    };

    const struct {
        const char *name;
        int stopAfter;
        int32_t result;
        std::vector<std::string> cards;
    } cases[] = {{"all", 100, 3, {"1", "2", "3"}}, {"stopped_after_two", 2, HX_READ_INCOMPLETE, {"1", "2"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Delivery d;
        d.stopAfter = c.stopAfter;
        delivery = &d;
        EXPECT_EQ(hx().ReadAllRecord(1, &d, onRecord, onFirst), c.result);
        EXPECT_EQ(d.cards, c.cards);
        EXPECT_EQ(d.firstBatchMs, 4000);
        EXPECT_EQ(fake.recordStatusesAfterCallback(), std::vector<uint8_t>(c.cards.size(), 1));
    }
    // Each Delivery lived only for one pass of the loop, so the static must not keep its address.
    delivery = nullptr;
}

TEST(FakeHalvexTest, BatchReadTakesAtMostWhatIsAskedUntilEmpty)
{
    FakeHalvex fake;
    std::vector<HxBatchRecord> queued(60);
    for (std::size_t i = 0; i < queued.size(); ++i)
        queued[i].rechargeCount = static_cast<int32_t>(i);
    fake.setBatchRecords(queued);

    std::array<HxBatchRecord, HX_BATCH_MAX> buffer{};
    std::vector<int32_t> counts;
    for (int i = 0; i < 3; ++i)
        counts.push_back(hx().BatchReadRecord(1, buffer.data(), 49));
    // Of 60 records the first read takes 49, the second the remaining 11 and the third none. The
    // second read fills the buffer from the start again, so buffer[10] holds record 49 + 10 = 59.
    EXPECT_EQ(counts, (std::vector<int32_t>{49, 11, 0}));
    const int32_t lastTaken = buffer[10].rechargeCount; // packed: no reference to the field
    EXPECT_EQ(lastTaken, 59);
    // A missing buffer gives -1, which keeps it distinct from the 0 of an empty queue.
    EXPECT_EQ(hx().BatchReadRecord(1, nullptr, 49), -1);
}

TEST(FakeHalvexTest, NestedFakeShadowsAndRestores)
{
    FakeHalvex outer;
    {
        // The inner fake receives the calls while it is in scope, and its destructor hands them
        // back to outer. That is why CallClock(1,1) is absent from the outer trace.
        FakeHalvex inner;
        hx().CallClock(1, 1);
        EXPECT_EQ(inner.calls().size(), 1u);
    }
    hx().CallClock(1, 2);
    EXPECT_EQ(outer.trace(), (std::vector<std::string>{"CallClock(1,2)"}));
}

} // namespace
