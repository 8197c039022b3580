/*
 * Writes and recognises frames of a 9-byte header, a payload, a check byte and an end byte.
 * finishFrame and nextView each spell out the header offsets, so a change of layout has to be made
 * in both. On the reading side, feed or prepareRead with commitRead append at end_, and nextView
 * consumes from begin_. It hands out views into the buffer, so anything that moves or overwrites
 * those bytes ends the view; next() copies the payload and has no such limit.
 */
#include "halvex/wire/Frame.h"

#include <algorithm>
#include <cstring>

namespace hxwire {

std::uint8_t xorCheck(std::span<const std::uint8_t> bytes)
{
    // Word-wise with four accumulators: every byte of a download passes here
    // twice (frame and record checks).
    const std::uint8_t *p = bytes.data();
    std::size_t n = bytes.size();
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    // memcpy loads eight bytes from any address; p need not be aligned.
    auto word = [](const std::uint8_t *q) {
        std::uint64_t v;
        std::memcpy(&v, q, 8);
        return v;
    };
    for (; n >= 32; n -= 32, p += 32) {
        a ^= word(p);
        b ^= word(p + 8);
        c ^= word(p + 16);
        d ^= word(p + 24);
    }
    for (; n >= 8; n -= 8, p += 8)
        a ^= word(p);
    std::uint64_t wide = a ^ b ^ c ^ d;
    // Folds eight bytes to four, two and one. XOR ignores order, so the result is the same on
    // either byte order.
    wide ^= wide >> 32;
    wide ^= wide >> 16;
    wide ^= wide >> 8;
    auto x = static_cast<std::uint8_t>(wide);
    for (; n > 0; --n, ++p)
        x ^= *p;
    return x;
}

std::size_t beginFrame(std::vector<std::uint8_t> &out)
{
    const std::size_t at = out.size();
    out.resize(at + kHeaderSize);
    return at;
}

bool finishFrame(std::size_t at, std::uint8_t device, std::uint8_t command,
                 std::uint8_t sequence, std::uint8_t flags, std::uint8_t status,
                 std::vector<std::uint8_t> &out)
{
    // Everything after the header place counts as payload, so nothing else may be appended to out
    // between beginFrame and this call.
    const std::size_t n = out.size() - at - kHeaderSize;
    if (n > kMaxPayload) {
        out.resize(at);
        return false;
    }
    // Taken after the payload is in, and not used after the push_backs below, which may move the
    // storage.
    std::uint8_t *header = out.data() + at;
    header[0] = kStartByte;
    header[1] = device;
    header[2] = command;
    header[3] = sequence;
    header[4] = static_cast<std::uint8_t>(flags & ~kFlagReserved);
    header[5] = status;
    header[6] = static_cast<std::uint8_t>(n & 0xFF);
    header[7] = static_cast<std::uint8_t>(n >> 8);
    header[8] = xorCheck(std::span<const std::uint8_t>(header, 8));
    // Covers the header from the device byte on and the payload, so header[8] has to be set first.
    // With no payload the check is 0xA5, because bytes 0 to 8 XOR to zero and the start byte is
    // left out.
    const std::uint8_t check =
        xorCheck(std::span<const std::uint8_t>(out).subspan(at + 1, kHeaderSize - 1 + n));
    out.push_back(check);
    out.push_back(kEndByte);
    return true;
}

// payload must not lie inside out: beginFrame may move that storage before the bytes are copied.
bool appendFrame(std::uint8_t device, std::uint8_t command, std::uint8_t sequence,
                 std::uint8_t flags, std::uint8_t status, std::span<const std::uint8_t> payload,
                 std::vector<std::uint8_t> &out)
{
    if (payload.size() > kMaxPayload)
        return false;
    const std::size_t at = beginFrame(out);
    out.insert(out.end(), payload.begin(), payload.end());
    return finishFrame(at, device, command, sequence, flags, status, out);
}

bool appendFrame(const Frame &f, std::vector<std::uint8_t> &out)
{
    return appendFrame(f.device, f.command, f.sequence, f.flags, f.status, f.payload, out);
}

std::vector<std::uint8_t> encodeFrame(const Frame &frame)
{
    std::vector<std::uint8_t> out;
    // The result is ignored: a payload that is too long leaves out empty, and that is what the
    // caller gets.
    appendFrame(frame, out);
    return out;
}

Frame FrameView::toFrame() const
{
    Frame f;
    static_cast<FrameHeader &>(f) = *this;
    f.payload.assign(payload.begin(), payload.end());
    return f;
}

void FrameDecoder::reserveTail(std::size_t n)
{
    // With nothing held, the whole buffer is free again without a move.
    if (begin_ == end_)
        begin_ = end_ = 0;
    if (capacity_ - end_ >= n)
        return;
    // Moving the held tail down costs at most one frame's bytes per refill,
    // since whole frames are taken out as soon as they are complete.
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        if (capacity_ - end_ >= n)
            return;
    }
    // begin_ is 0 by now, so copying end_ bytes keeps everything. Doubling keeps reallocations
    // rare: 90 bytes held of 100, with 20 more wanted, allocates 200.
    const std::size_t wanted = std::max(end_ + n, 2 * capacity_);
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
    if (end_ > 0)
        std::memcpy(bigger.get(), buffer_.get(), end_);
    buffer_ = std::move(bigger);
    capacity_ = wanted;
}

void FrameDecoder::feed(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    reserveTail(bytes.size());
    std::memcpy(buffer_.get() + end_, bytes.data(), bytes.size());
    end_ += bytes.size();
}

std::span<std::uint8_t> FrameDecoder::prepareRead(std::size_t size)
{
    reserveTail(size);
    return {buffer_.get() + end_, size};
}

void FrameDecoder::commitRead(std::size_t n)
{
    // The clamp keeps end_ inside the buffer when n is larger than the room that was prepared.
    end_ += std::min(n, capacity_ - end_);
}

void FrameDecoder::clear()
{
    // The buffer and both counters are kept.
    begin_ = end_ = 0;
}

std::optional<Frame> FrameDecoder::next()
{
    if (auto v = nextView())
        return v->toFrame();
    return std::nullopt;
}

std::optional<FrameView> FrameDecoder::nextView()
{
    for (;;) {
        const std::uint8_t *data = buffer_.get() + begin_;
        const std::size_t avail = end_ - begin_;
        if (avail == 0)
            return std::nullopt;
        const auto *start = static_cast<const std::uint8_t *>(std::memchr(data, kStartByte, avail));
        const std::size_t skipped = start ? static_cast<std::size_t>(start - data) : avail;
        droppedBytes_ += skipped;
        begin_ += skipped;
        const std::size_t left = avail - skipped;
        // Also covers a null start: everything was skipped then, left is 0, and start is not read.
        if (left < kHeaderSize)
            return std::nullopt;
        const std::size_t n = static_cast<std::size_t>(start[6]) | (static_cast<std::size_t>(start[7]) << 8);
        // The header check and the reserved flag bits keep a stray start
        // byte in garbage from holding up the frames behind it.
        if (n > kMaxPayload || (start[4] & kFlagReserved) != 0 ||
            xorCheck(std::span<const std::uint8_t>(start, 8)) != start[8]) {
            // Gives up the start byte alone, since a real frame may begin among the bytes behind
            // it.
            ++droppedBytes_;
            ++begin_;
            continue;
        }
        // A payload of 2 makes 13 bytes: check at index 11, end at 12.
        const std::size_t total = kHeaderSize + n + kTrailerSize;
        if (left < total)
            return std::nullopt;
        // Tested before the check byte, so acceptBadCheck_ can't let a wrong end byte through.
        if (start[total - 1] != kEndByte) {
            ++droppedBytes_;
            ++begin_;
            continue;
        }
        const bool checkOk =
            xorCheck(std::span<const std::uint8_t>(start + 1, kHeaderSize - 1 + n)) ==
            start[kHeaderSize + n];
        if (!checkOk && !acceptBadCheck_) {
            ++badCheckFrames_;
            ++droppedBytes_;
            ++begin_;
            continue;
        }
        FrameView f;
        f.device = start[1];
        f.command = start[2];
        f.sequence = start[3];
        f.flags = start[4];
        f.status = start[5];
        f.payload = std::span<const std::uint8_t>(start + kHeaderSize, n);
        f.checkOk = checkOk;
        // Moves an index only; the payload bytes stay where the view points.
        begin_ += total;
        return f;
    }
}

} // namespace hxwire
