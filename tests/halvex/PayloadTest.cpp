// Payload codecs: records, date-times, live state and the request checks that
// a terminal answers with.
#include "halvex/wire/Commands.h"
#include "halvex/wire/Payloads.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace hxwire;

namespace {

// The values sit at the edges of their fields: a card that fills all its bytes, a negative amount,
// the largest signed 32-bit balance and an extra value of all ones. A codec that narrowed a field
// or changed its sign would therefore break the round trip.
Record sampleRecord()
{
    Record r;
    setFieldText(r.card, "12345678901234567890"); // all 20 bytes, no zero
    r.time = {2024, 3, 5, 14, 7, 9};
    r.flag = 3;
    r.tradeType = 2;
    r.amount = -125;
    r.balance = 2147483647;
    r.rechargeCount = 7;
    r.serialNo = 99;
    r.extraValue = 0xFFFFFFFFu;
    setFieldText(r.version, "V1.2");
    return r;
}

} // namespace

TEST(Payload, RecordRoundTripAndCheck)
{
    const Record r = sampleRecord();
    // Both passes expect the same size, so the check byte has its place in the record whether or
    // not it is filled in.
    for (bool withCheck : {true, false}) {
        Bytes b;
        appendRecord(r, withCheck, b);
        ASSERT_EQ(b.size(), kRecordSize);
        Record back;
        // Decoding fills the record and reports the check separately, through its return value.
        // That is why the contents are compared in both passes but the result only in the checked
        // one.
        const bool checkOk = decodeRecord(b, back);
        EXPECT_EQ(back, r);
        EXPECT_EQ(fieldText(back.card), "12345678901234567890");
        // Without a check the byte is 0, which matches only by chance.
        if (withCheck) {
            EXPECT_TRUE(checkOk);
        }
        // One flipped bit must make a checked record fail. In the pass without a check the second
        // operand is false, so the expectation holds whatever decoding returns.
        b[5] ^= 0x10;
        EXPECT_FALSE(decodeRecord(b, back) && withCheck);
    }
    Record back;
    // One byte short of a record is refused, not decoded in part.
    EXPECT_FALSE(decodeRecord(Bytes(kRecordSize - 1), back));
}

TEST(Payload, BatchHeaderMustMatchItsRecords)
{
    Bytes p;
    // The third number is the count of records that follow, so exactly two are appended after it.
    appendBatchHeader({10, 4, 2}, p);
    appendRecord(sampleRecord(), true, p);
    appendRecord(sampleRecord(), true, p);
    BatchHeader h;
    ByteView records;
    ASSERT_TRUE(decodeBatch(p, h, records));
    EXPECT_EQ(h.total, 10u);
    EXPECT_EQ(h.first, 4u);
    // The view handed back starts after the header and covers the records alone.
    EXPECT_EQ(records.size(), 2 * kRecordSize);
    // The header still promises two records, but the last one now lacks a byte. The size must
    // match the count exactly.
    p.pop_back();
    EXPECT_FALSE(decodeBatch(p, h, records));
    Bytes huge;
    appendBatchHeader({1000, 0, 1000}, huge);
    // The buffer is given the very size its header promises, so a size mismatch cannot be the
    // reason for the refusal; only the upper limit can.
    huge.resize(kBatchHeaderSize + 1000 * kRecordSize);
    EXPECT_FALSE(decodeBatch(huge, h, records)); // more than a frame may hold
}

// An OLE date counts days, with the time of day as the fraction. For 45356.58829861111 the
// fraction times 86400 is 50829 seconds, which is 14:07:09.
TEST(Payload, OleDateConversion)
{
    struct Case {
        double ole;
        DateTime t;
    };
    // Rounding can carry into the next day. 45351.99999 is 86399.136 seconds into 29 February and
    // rounds down to 23:59:59, while 45351.999999 is 86399.9136 seconds and rounds up to midnight
    // of 1 March.
    const Case cases[] = {
        {2.0, {1900, 1, 1, 0, 0, 0}},
        {45356.58829861111, {2024, 3, 5, 14, 7, 9}},
        {45351.99999, {2024, 2, 29, 23, 59, 59}},  // rounds to the nearest second
        {45351.999999, {2024, 3, 1, 0, 0, 0}},
        {60.0, {1900, 2, 28, 0, 0, 0}},
        {61.0, {1900, 3, 1, 0, 0, 0}}, // 1900 is no leap year
        {2958465.5, {9999, 12, 31, 12, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ole);
        auto t = dateTimeFromOle(c.ole);
        // The assertion must come before the result is dereferenced, because a refused date gives
        // back an empty value.
        ASSERT_TRUE(t);
        EXPECT_EQ(*t, c.t);
        // The way back may differ by up to a second, since rounding drops the fraction of one.
        // 23:59:59 turns into about 45351.999988, not the 45351.99999 it came from.
        EXPECT_NEAR(oleFromDateTime(c.t), c.ole, 1.0 / 86400);
    }
    // The accepted range starts at 2.0, the first day of 1900, and ends before 2958466.0, the
    // midnight that follows 31 December 9999. NaN and infinity must be refused too, before they
    // could be turned into a day number.
    for (double bad : {-1.0, 0.0, 1.99, 2958466.0, double(NAN), double(INFINITY)})
        EXPECT_FALSE(dateTimeFromOle(bad)) << bad;
}

TEST(Payload, DateTimeValidity)
{
    // The first two cases differ only in the year: 29 February exists in 2024 and not in 2023. The
    // others each break one bound: month, day of a 30-day month, hour, minute, earliest year and
    // day zero.
    const std::pair<DateTime, bool> cases[] = {
        {{2024, 2, 29, 0, 0, 0}, true},   {{2023, 2, 29, 0, 0, 0}, false},
        {{2024, 13, 1, 0, 0, 0}, false},  {{2024, 4, 31, 0, 0, 0}, false},
        {{2024, 1, 1, 24, 0, 0}, false},  {{2024, 1, 1, 0, 60, 0}, false},
        {{1899, 12, 31, 0, 0, 0}, false}, {{2024, 1, 0, 0, 0, 0}, false},
    };
    for (const auto &[t, valid] : cases) {
        DateTime back;
        // The impossible values pass through encoding first, so it is decoding that has to refuse
        // them.
        EXPECT_EQ(decodeDateTime(encodeDateTime(t), back), valid)
            << t.year << "-" << int(t.month) << "-" << int(t.day);
    }
}

TEST(Payload, LiveStateTextHasSixCommaEndedParts)
{
    LiveState s;
    // The groups have different lengths, so the encoded form has to carry each length for the text
    // below to come out right.
    s.doors = {3};
    s.locks = {1};
    s.readers = {0, 0};
    s.inputs = {0, 1};
    s.memory = {0, 0, 0, 0};
    Bytes b;
    ASSERT_TRUE(encodeLiveState(s, b));
    LiveState back;
    ASSERT_TRUE(decodeLiveState(b, back));
    // Each item gives one digit and each part ends in a comma, the last one included. The closing
    // 00 is the storage value, which was left at its default.
    EXPECT_EQ(liveStateText(back), "3,1,00,01,0000,00,");

    // One item above the limit is refused already when encoding.
    s.doors.assign(kMaxLiveItems + 1, 0);
    EXPECT_FALSE(encodeLiveState(s, b));
    // The encoder would not produce such a state, so the bytes are built by hand: a count above
    // the limit, followed by padding.
    Bytes tooMany = {static_cast<std::uint8_t>(kMaxLiveItems + 1)};
    tooMany.resize(200);
    EXPECT_FALSE(decodeLiveState(tooMany, back));

    LiveState wide;
    wide.locks = {12};
    wide.storage = 200;
    // A lock value of 12 is capped at 9 to keep its single digit, and a storage of 200 is held to
    // two digits as 90. Empty groups leave nothing before their comma, while memory still gives
    // its four zeros.
    EXPECT_EQ(liveStateText(wide), ",9,,,0000,90,");
}

TEST(Payload, LiveReplyText)
{
    LiveReply none;
    // Without a record the whole text is a single 0, and the terminal number is not written.
    EXPECT_EQ(liveReplyText(none, 10), "0");
    LiveReply one;
    one.present = true;
    one.id = 5;
    setFieldText(one.record.card, "0012345");
    one.record.time = {2024, 3, 5, 14, 7, 9};
    one.record.flag = 1;
    one.record.amount = 125;
    one.record.balance = 1000;
    Bytes b;
    appendLiveReply(one, true, b);
    LiveReply back;
    bool checkOk = false;
    // The return value says whether the reply could be taken apart; the outcome of the record's
    // own check arrives separately in checkOk.
    ASSERT_TRUE(decodeLiveReply(b, back, checkOk));
    EXPECT_TRUE(checkOk);
    EXPECT_EQ(back.id, 5u);
    // The terminal number comes from the caller and is written as two hexadecimal digits, so 10
    // becomes 0A. The time is run together as year to second. The reply's id does not appear in
    // the text.
    EXPECT_EQ(liveReplyText(back, 10), "1,0A,0012345,20240305140709,1,125,1000");
}

TEST(Payload, TextsAreBounded)
{
    Bytes b;
    EXPECT_TRUE(encodeText(std::string(kMaxText, 'x'), b));
    std::string back;
    EXPECT_TRUE(decodeText(b, back));
    EXPECT_EQ(back.size(), kMaxText);
    // The limit itself is allowed; one byte more is refused.
    EXPECT_FALSE(encodeText(std::string(kMaxText + 1, 'x'), b));
    // A length field that claims more than is there, or more than the limit.
    EXPECT_FALSE(decodeText(Bytes{5, 0, 'a'}, back));
    // The length is stored low byte first, so these two bytes claim 1024. All 1024 bytes are
    // present, which leaves the limit as the only ground for refusal.
    Bytes over = {0x00, 0x04};
    over.resize(2 + 1024, 'y');
    EXPECT_FALSE(decodeText(over, back));
}

TEST(Payload, RequestChecks)
{
    // Builds a tagged text payload: the tag, the length in two bytes with the low one first, then
    // the characters.
    auto text = [](std::uint8_t tag, std::size_t n) {
        Bytes b = {tag, static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
        b.resize(3 + n, 'a');
        return b;
    };
    // The high length byte is fixed at 0, so this helper is good for up to 255 characters.
    auto cardText = [](std::size_t n) {
        Bytes b = {static_cast<std::uint8_t>(n), 0};
        b.resize(2 + n, '1');
        return b;
    };
    // Passes the bytes on as they are, so a case can contain a broken double-byte character.
    auto gbk = [](std::string_view bytes) {
        Bytes b;
        encodeText(bytes, b);
        return b;
    };
    struct Case {
        Command command;
        Bytes payload;
        Result expected;
    };
    // A payload of the wrong size gives BadLength, while one of the right shape with a value out
    // of range gives Parameter. Double-byte texts are judged from the start: in 81 81 81 the first
    // two bytes pair up and the third is a lead byte left alone. A count of 0 is refused for
    // BatchRead but accepted for ReadAll.
    const Case cases[] = {
        {Command::Call, {}, Result::Ok},
        {Command::Call, {1}, Result::BadLength},
        {Command::SetModes, {1, 2, 3, 4}, Result::Ok},
        {Command::SetModes, {1, 2, 3}, Result::BadLength},
        {Command::SetTime, encodeDateTime({2024, 2, 30, 0, 0, 0}), Result::Parameter},
        {Command::SetTime, encodeDateTime({2024, 2, 29, 23, 59, 59}), Result::Ok},
        {Command::SetManagerCard, cardText(20), Result::Ok},
        {Command::SetManagerCard, cardText(21), Result::Parameter},
        {Command::SetManagerCard, gbk("12\xBF"), Result::Parameter},     // lead byte without trail
        {Command::SetSuperCard, gbk("12\xBF"), Result::Parameter},
        {Command::SetSuperCard, gbk("12\xBF\xA8"), Result::Ok},         // a whole character
        {Command::SetManagerCard, gbk("\x81\x81"), Result::Ok},         // a lead byte as trail
        {Command::SetManagerCard, gbk("\x81\x81\x81"), Result::Parameter},
        {Command::SetManagerCard, gbk("\x80"), Result::Ok},             // one byte: the euro sign
        {Command::SetCardLength, {10, 10}, Result::Ok},
        {Command::SetCardLength, {0, 10}, Result::Parameter},
        {Command::ConfigRead, {0}, Result::Parameter},
        {Command::ConfigWrite, text(13, 1023), Result::Ok},
        {Command::ConfigWrite, text(13, 1024), Result::Parameter},
        {Command::CardRegister, text(6, 5), Result::Ok},
        {Command::CardRegister, text(7, 5), Result::Parameter},
        {Command::ConfigWrite, {5, 3, 0, 'A', 'B', 0xD5}, Result::Parameter},
        {Command::CardQuery, text(4, 1), Result::Ok},
        {Command::SegmentSet, text(5, 1), Result::Parameter},
        {Command::SegmentSet, text(1, kMaxListText), Result::Ok},
        {Command::SegmentSet, text(1, kMaxListText + 1), Result::Parameter},
        {Command::CardRegister, text(0, kMaxListText), Result::Ok},
        {Command::CardDelete, {4}, Result::Parameter},
        {Command::SetLockState, {1, 2}, Result::Ok},
        {Command::SetLockState, {1, 3}, Result::Parameter},
        {Command::SetLockState, {0, 0}, Result::Parameter},
        {Command::BatchRead, encodeRecordRequest({0, 49}), Result::Ok},
        {Command::BatchRead, encodeRecordRequest({0, 0}), Result::Parameter},
        {Command::ReadAll, encodeRecordRequest({0, 0}), Result::Ok},
        {Command::ReadAll, encodeRecordRequest({0, 228}), Result::Parameter},
        {Command::LiveRead, encodeLiveRequest({2, 9}), Result::Ok},
        {Command::LiveRead, encodeLiveRequest({3, 9}), Result::Parameter},
        {Command::ClearRecords, encodeU32(5), Result::Ok},
    };
    for (const auto &c : cases)
        EXPECT_EQ(checkRequest(code(c.command), c.payload), c.expected)
            << commandName(code(c.command)) << " " << c.payload.size();
    // An unknown code is reported as such even with an empty payload, so the command is looked up
    // before its payload can count.
    EXPECT_EQ(checkRequest(0x7F, {}), Result::UnknownCommand);
    EXPECT_FALSE(isKnownCommand(0x7F));
    EXPECT_TRUE(isKnownCommand(code(Command::UnCall)));
}
