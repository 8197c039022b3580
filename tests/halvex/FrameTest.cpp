// The frame codec: round trips, and the decoder's answers to garbage, broken
// and partial input.
#include "halvex/wire/Frame.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace hxwire;

namespace {

// Checks the frame encoder and FrameDecoder against each other and against bytes written out by
// hand. A frame puts 11 bytes around its payload: a nine-byte header that ends in its own check
// byte, then a payload check byte and the end byte. Bytes enter the decoder through feed, or
// through prepareRead and commitRead, and frames are taken with next or nextView until none is
// left. The decoder keeps an unfinished frame between calls, so the tests also look at how many
// bytes it still holds or has dropped.
Frame sampleFrame(std::size_t payloadSize, std::uint8_t device = 7)
{
    Frame f;
    f.device = device;
    f.command = 0x15;
    f.sequence = 42;
    f.flags = kFlagVerify | kFlagReply;
    f.status = 0;
    f.payload.resize(payloadSize);
    // Counting wraps from 0xFF to 0x00, so 0xA5 stands at payload index 5 and 0x5A at index 186.
    // The decoder must go by the length and not stop at these.
    std::iota(f.payload.begin(), f.payload.end(), std::uint8_t{0xA0}); // includes start/end bytes
    return f;
}

// Leaves checkOk out; the test for broken input looks at that field itself.
void expectSame(const Frame &a, const Frame &b)
{
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.command, b.command);
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.payload, b.payload);
}

// Takes every frame that is complete after one feed. Unfinished bytes stay in the caller's
// decoder, where the test can still count them.
std::vector<Frame> decodeAll(FrameDecoder &d, const std::vector<std::uint8_t> &bytes)
{
    d.feed(bytes);
    std::vector<Frame> out;
    while (auto f = d.next())
        out.push_back(std::move(*f));
    return out;
}

} // namespace

TEST(Frame, RoundTripsEveryPayloadSizeClass)
{
    // 255 and 256 lie on either side of the point where the length needs its second byte; 0 and
    // kMaxPayload are the limits.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256},
                          std::size_t{1000}, kMaxPayload}) {
        SCOPED_TRACE(n);
        const Frame f = sampleFrame(n);
        const auto bytes = encodeFrame(f);
        ASSERT_EQ(bytes.size(), n + 11);
        EXPECT_EQ(bytes.front(), kStartByte);
        EXPECT_EQ(bytes.back(), kEndByte);
        FrameDecoder d;
        auto frames = decodeAll(d, bytes);
        ASSERT_EQ(frames.size(), 1u);
        expectSame(frames[0], f);
        EXPECT_EQ(d.bufferedBytes(), 0u);
    }
}

TEST(Frame, RefusesPayloadOverTheLimit)
{
    // The two bytes already present show that a refused frame leaves the output as it was.
    std::vector<std::uint8_t> out{1, 2};
    EXPECT_FALSE(appendFrame(sampleFrame(kMaxPayload + 1), out));
    EXPECT_EQ(out.size(), 2u);
}

TEST(Frame, LayoutIsAsDocumented)
{
    Frame f;
    f.device = 0x0A;
    f.command = 0x15;
    f.sequence = 3;
    f.flags = kFlagVerify;
    f.payload = {0x34, 0x12};
    // The XOR of the header bytes before it, here 0xBA. The status and the high length byte are 0
    // and would change nothing.
    const std::uint8_t headerCheck = 0xA5 ^ 0x0A ^ 0x15 ^ 0x03 ^ 0x01 ^ 0x02;
    // The length is sent low byte first: 0x02, 0x00. The last check byte is the XOR of everything
    // after the start byte, header check included, and comes to 0x83 here.
    const std::vector<std::uint8_t> expected = {
        0xA5, 0x0A, 0x15, 0x03, 0x01, 0x00, 0x02, 0x00, headerCheck, 0x34, 0x12,
        static_cast<std::uint8_t>(0x0A ^ 0x15 ^ 0x03 ^ 0x01 ^ 0x02 ^ headerCheck ^ 0x34 ^ 0x12),
        0x5A};
    EXPECT_EQ(encodeFrame(f), expected);
}

// Bytes fed one at a time, and a frame split at every position, decode the same.
TEST(Frame, DecodesWhateverTheChunking)
{
    const auto bytes = encodeFrame(sampleFrame(300));
    // The frame has 311 bytes and the cuts run 0, 7, 14 up to 308. The first feed is thus empty
    // once, and at 7 it ends inside the header.
    for (std::size_t cut = 0; cut <= bytes.size(); cut += 7) {
        FrameDecoder d;
        d.feed(std::span(bytes).first(cut));
        std::optional<Frame> f = d.next();
        if (cut < bytes.size()) {
            // Asking too early must give nothing and must also keep the bytes, since only the rest
            // is fed afterwards.
            EXPECT_FALSE(f) << "frame completed early at " << cut;
            d.feed(std::span(bytes).subspan(cut));
            f = d.next();
        }
        ASSERT_TRUE(f) << cut;
        expectSame(*f, sampleFrame(300));
    }
}

// Offsets for the spoilers: in the first frame the header is 0 to 8 with the flags at 4, the
// payload 9 to 28, the check byte 29 and the end byte 30. The second frame starts at 31.
struct BrokenInputCase {
    const char *name;
    // Changes the two-frame stream (first frame 20 bytes of payload, 31 in
    // all, then a good second frame).
    void (*spoil)(std::vector<std::uint8_t> &);
    std::size_t framesExpected;
    bool acceptBadCheck;
};

void PrintTo(const BrokenInputCase &c, std::ostream *os) { *os << c.name; }

class BrokenInput : public ::testing::TestWithParam<BrokenInputCase> {};

TEST_P(BrokenInput, DecoderResynchronises)
{
    const BrokenInputCase &c = GetParam();
    auto bytes = encodeFrame(sampleFrame(20, 1));
    const auto second = encodeFrame(sampleFrame(5, 2));
    bytes.insert(bytes.end(), second.begin(), second.end());
    c.spoil(bytes);
    FrameDecoder d;
    d.setAcceptBadCheck(c.acceptBadCheck);
    const auto frames = decodeAll(d, bytes);
    // Must stop the test on a mismatch, because back and front below need at least one frame.
    ASSERT_EQ(frames.size(), c.framesExpected);
    // Whatever happened to the first frame, the second must come out whole, and last.
    expectSame(frames.back(), sampleFrame(5, 2));
    if (c.acceptBadCheck) {
        EXPECT_FALSE(frames.front().checkOk);
    }
}

// A false length of 0xFFFF must not leave the decoder waiting for 65535 more bytes. In the
// truncated case 15 bytes of the first frame remain and the 16 of the second fill it up to exactly
// 31, so even the end byte fits. Only the check byte gives it away, and the decoder must then
// search again inside the bytes it had taken, or the good frame is lost.
INSTANTIATE_TEST_SUITE_P(
    Frame, BrokenInput,
    ::testing::Values(
        BrokenInputCase{"garbageBefore",
                        [](auto &b) { b.insert(b.begin(), {0x00, 0xFF, 0xA5, 0x5A, 0x13}); }, 2,
                        false},
        BrokenInputCase{"falseStartWithHugeLength",
                        [](auto &b) { b.insert(b.begin(), {0xA5, 1, 2, 3, 4, 5, 0xFF, 0xFF}); }, 2,
                        false},
        BrokenInputCase{"badCheckByteDropsTheFrame", [](auto &b) { b[29] ^= 0x01; }, 1, false},
        BrokenInputCase{"badCheckByteTakenWhenAccepted", [](auto &b) { b[29] ^= 0x01; }, 2, true},
        BrokenInputCase{"badEndByte", [](auto &b) { b[30] = 0x00; }, 1, false},
        BrokenInputCase{"badHeaderCheck", [](auto &b) { b[8] ^= 0x80; }, 1, false},
        BrokenInputCase{"reservedFlagBitSet",
                        [](auto &b) {
                            // The same bit is flipped in the flags and in the header check, so
                            // both check bytes still agree and the frame is dropped for the
                            // reserved flag alone.
                            b[4] |= 0x10;
                            b[8] ^= 0x10;
                        },
                        1, false},
        BrokenInputCase{"truncatedFrameFollowedByAGoodOne",
                        [](auto &b) { b.erase(b.begin() + 15, b.begin() + 31); }, 1, false},
        BrokenInputCase{"payloadByteFlipped", [](auto &b) { b[12] ^= 0x40; }, 1, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Frame, PartialHeaderWaitsAndClearDropsIt)
{
    FrameDecoder d;
    const std::vector<std::uint8_t> head = {0xA5, 1, 2};
    d.feed(head);
    // Three bytes are less than a header, so they are held and not yet judged.
    EXPECT_FALSE(d.next());
    EXPECT_EQ(d.bufferedBytes(), 3u);
    d.clear();
    EXPECT_EQ(d.bufferedBytes(), 0u);
    const auto good = encodeFrame(sampleFrame(4));
    EXPECT_EQ(decodeAll(d, good).size(), 1u);
}

// A long stream of frames through one decoder: nothing lost, buffer bounded.
TEST(Frame, LongStreamKeepsEveryFrame)
{
    FrameDecoder d;
    std::size_t got = 0;
    for (int i = 0; i < 2000; ++i) {
        auto f = sampleFrame(static_cast<std::size_t>(i % 500));
        // The sequence is one byte and wraps after 255, so the count of received frames is cut to
        // a byte in the same way before the two are compared.
        f.sequence = static_cast<std::uint8_t>(i);
        const auto bytes = encodeFrame(f);
        // Each frame arrives in two halves, and frames are asked for only after the second.
        d.feed(std::span(bytes).first(bytes.size() / 2));
        d.feed(std::span(bytes).subspan(bytes.size() / 2));
        while (auto out = d.next()) {
            EXPECT_EQ(out->sequence, static_cast<std::uint8_t>(got));
            ++got;
        }
    }
    EXPECT_EQ(got, 2000u);
    // Zero shows that no half frame was ever taken for garbage.
    EXPECT_EQ(d.droppedBytes(), 0u);
}

// Reading straight into the decoder, in pieces of every size class: frames
// that straddle reads, the held tail moved down and the buffer grown, views
// that point into it.
TEST(Frame, ReadsInPlaceInPiecesOfAnySize)
{
    std::vector<std::uint8_t> stream;
    std::vector<Frame> sent;
    for (int i = 0; i < 40; ++i) {
        // Spreads the payload sizes without a regular step: 0, 997, 1994, 2991, 988 and so on, all
        // below 3000.
        Frame f = sampleFrame(static_cast<std::size_t>((i * 997) % 3000), static_cast<std::uint8_t>(i));
        f.sequence = static_cast<std::uint8_t>(i);
        // After the false start the decoder first reads the real frame's bytes as part of a
        // header. It must go back to the real start byte and drop just these three.
        stream.insert(stream.end(), {0x00, kStartByte, 0x13}); // garbage with a false start
        appendFrame(f, stream);
        sent.push_back(f);
    }
    appendFrame(sampleFrame(kMaxPayload, 99), stream);
    sent.push_back(sampleFrame(kMaxPayload, 99));

    // From single bytes, through 9, the size of a header, to a piece larger than the whole stream,
    // which then arrives in one read.
    for (std::size_t piece : {std::size_t{1}, std::size_t{9}, std::size_t{1000}, kMaxFrameSize,
                              std::size_t{262144}}) {
        SCOPED_TRACE(piece);
        FrameDecoder d;
        std::vector<Frame> got;
        for (std::size_t at = 0; at < stream.size();) {
            auto room = d.prepareRead(piece);
            ASSERT_EQ(room.size(), piece);
            const std::size_t n = std::min(piece, stream.size() - at);
            std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, room.begin());
            // The last read is usually shorter than the room asked for, so the count really copied
            // is committed, not the piece size.
            d.commitRead(n);
            at += n;
            // A view points into the decoder's buffer, which the next prepareRead may move. Each
            // is therefore copied into a frame of its own at once.
            while (auto v = d.nextView())
                got.push_back(v->toFrame());
        }
        ASSERT_EQ(got.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i)
            expectSame(got[i], sent[i]);
        EXPECT_EQ(d.bufferedBytes(), 0u);
        // Three garbage bytes before each of the 40 frames make 120; the largest frame at the end
        // has none before it.
        EXPECT_EQ(d.droppedBytes(), 40u * 3);
    }
}
