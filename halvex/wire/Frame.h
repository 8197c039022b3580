// Framing of the clock wire protocol (docs/protocol.md, section 1): one frame
// encoder and the streaming decoder that both ends use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace hxwire {

inline constexpr std::uint8_t kStartByte = 0xA5;
inline constexpr std::uint8_t kEndByte = 0x5A;
inline constexpr std::size_t kHeaderSize = 9;  // start .. header check
inline constexpr std::size_t kTrailerSize = 2; // check, end
inline constexpr std::size_t kMaxPayload = 16384;
inline constexpr std::size_t kMaxFrameSize = kHeaderSize + kMaxPayload + kTrailerSize;

// Bits of Frame::flags.
inline constexpr std::uint8_t kFlagVerify = 0x01;
inline constexpr std::uint8_t kFlagReply = 0x02;
inline constexpr std::uint8_t kFlagMore = 0x04;
// Flag bits that are always zero; a header with any of them set is no header.
inline constexpr std::uint8_t kFlagReserved = 0xF8;

// What a frame carries besides its payload.
struct FrameHeader {
    std::uint8_t device = 0;
    std::uint8_t command = 0;
    std::uint8_t sequence = 0;
    std::uint8_t flags = 0;
    std::uint8_t status = 0;
    // Set by the decoder: false when the frame was taken although its check
    // byte was wrong (only with FrameDecoder::setAcceptBadCheck(true)).
    bool checkOk = true;

    bool isReply() const { return (flags & kFlagReply) != 0; }
    bool hasMore() const { return (flags & kFlagMore) != 0; }
};

struct Frame : FrameHeader {
    std::vector<std::uint8_t> payload;
};

// A decoded frame whose payload stays in the decoder's buffer: valid until
// the decoder is next fed, prepared for a read, or cleared.
struct FrameView : FrameHeader {
    std::span<const std::uint8_t> payload;

    Frame toFrame() const;
};

// XOR of the bytes, the check of frames and records.
std::uint8_t xorCheck(std::span<const std::uint8_t> bytes);

// Appends the encoded frame to out. Returns false (out unchanged) when the
// payload exceeds kMaxPayload.
bool appendFrame(const Frame &frame, std::vector<std::uint8_t> &out);
// The same for a header and a payload held elsewhere (no copy of the payload).
bool appendFrame(std::uint8_t device, std::uint8_t command, std::uint8_t sequence,
                 std::uint8_t flags, std::uint8_t status, std::span<const std::uint8_t> payload,
                 std::vector<std::uint8_t> &out);
std::vector<std::uint8_t> encodeFrame(const Frame &frame);

// Building a frame in place, for payloads written straight into the output:
// beginFrame reserves the header and returns where the frame starts; the
// caller appends the payload; finishFrame fills the header and appends the
// trailer. False (the frame removed again) when the payload exceeds
// kMaxPayload.
std::size_t beginFrame(std::vector<std::uint8_t> &out);
bool finishFrame(std::size_t at, std::uint8_t device, std::uint8_t command,
                 std::uint8_t sequence, std::uint8_t flags, std::uint8_t status,
                 std::vector<std::uint8_t> &out);

// Streaming decoder: feed it bytes as they come, take frames out with next().
// Garbage, false start bytes and broken frames are passed over (section 1.1).
class FrameDecoder {
public:
    // With true, a frame whose check byte is wrong but whose length and end
    // byte are right is handed on with checkOk false; with false (default) it
    // is treated as garbage.
    void setAcceptBadCheck(bool accept) { acceptBadCheck_ = accept; }

    void feed(std::span<const std::uint8_t> bytes);
    // For reading straight into the decoder: space for exactly `size` more
    // bytes at the end of what it holds; commitRead(n) then takes the first
    // n of them. Views handed out before are no longer valid.
    std::span<std::uint8_t> prepareRead(std::size_t size);
    void commitRead(std::size_t n);
    // The next complete frame, or nothing until more bytes are fed.
    std::optional<Frame> next();
    // The same without copying the payload (see FrameView).
    std::optional<FrameView> nextView();
    // Drops every byte held.
    void clear();

    std::size_t bufferedBytes() const { return end_ - begin_; }
    // Bytes passed over as garbage, and frames refused for their check byte,
    // since construction.
    std::uint64_t droppedBytes() const { return droppedBytes_; }
    std::uint64_t badCheckFrames() const { return badCheckFrames_; }

private:
    // Makes room for n more bytes after end_.
    void reserveTail(std::size_t n);

    // Held bytes are buffer_[begin_, end_); no vector, so that room made
    // for a read is not zero-filled first.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool acceptBadCheck_ = false;
    std::uint64_t droppedBytes_ = 0;
    std::uint64_t badCheckFrames_ = 0;
};

} // namespace hxwire
