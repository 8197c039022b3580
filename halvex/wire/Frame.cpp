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
    for (; n >= 32; n -= 32, p += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p, 32);
        a ^= w[0];
        b ^= w[1];
        c ^= w[2];
        d ^= w[3];
    }
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        a ^= w;
    }
    std::uint64_t wide = a ^ b ^ c ^ d;
    wide ^= wide >> 32;
    wide ^= wide >> 16;
    wide ^= wide >> 8;
    auto x = static_cast<std::uint8_t>(wide);
    for (; n > 0; --n, ++p)
        x ^= *p;
    return x;
}

bool appendFrame(std::uint8_t device, std::uint8_t command, std::uint8_t sequence,
                 std::uint8_t flags, std::uint8_t status, std::span<const std::uint8_t> payload,
                 std::vector<std::uint8_t> &out)
{
    if (payload.size() > kMaxPayload)
        return false;
    const std::size_t at = out.size();
    const auto n = static_cast<std::uint16_t>(payload.size());
    std::uint8_t header[kHeaderSize] = {kStartByte,
                                        device,
                                        command,
                                        sequence,
                                        static_cast<std::uint8_t>(flags & ~kFlagReserved),
                                        status,
                                        static_cast<std::uint8_t>(n & 0xFF),
                                        static_cast<std::uint8_t>(n >> 8),
                                        0};
    header[8] = xorCheck(std::span<const std::uint8_t>(header, 8));
    out.insert(out.end(), header, header + kHeaderSize);
    out.insert(out.end(), payload.begin(), payload.end());
    const std::uint8_t check =
        xorCheck(std::span<const std::uint8_t>(out).subspan(at + 1, kHeaderSize - 1 + n));
    out.push_back(check);
    out.push_back(kEndByte);
    return true;
}

bool appendFrame(const Frame &f, std::vector<std::uint8_t> &out)
{
    return appendFrame(f.device, f.command, f.sequence, f.flags, f.status, f.payload, out);
}

std::vector<std::uint8_t> encodeFrame(const Frame &frame)
{
    std::vector<std::uint8_t> out;
    appendFrame(frame, out);
    return out;
}

void FrameDecoder::feed(std::span<const std::uint8_t> bytes)
{
    compact();
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void FrameDecoder::clear()
{
    buffer_.clear();
    begin_ = 0;
}

void FrameDecoder::compact()
{
    // Moving the tail down only when the consumed part dominates keeps the
    // cost per byte constant on long streams.
    if (begin_ > 0 && (begin_ >= buffer_.size() || begin_ > 65536 || begin_ * 2 > buffer_.size())) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
        begin_ = 0;
    }
}

std::optional<Frame> FrameDecoder::next()
{
    for (;;) {
        const std::uint8_t *data = buffer_.data() + begin_;
        const std::size_t avail = buffer_.size() - begin_;
        const auto *start = std::find(data, data + avail, kStartByte);
        const std::size_t skipped = static_cast<std::size_t>(start - data);
        droppedBytes_ += skipped;
        begin_ += skipped;
        const std::size_t left = avail - skipped;
        if (left < kHeaderSize)
            return std::nullopt;
        const std::size_t n = static_cast<std::size_t>(start[6]) | (static_cast<std::size_t>(start[7]) << 8);
        // The header check and the reserved flag bits keep a stray start
        // byte in garbage from holding up the frames behind it.
        if (n > kMaxPayload || (start[4] & kFlagReserved) != 0 ||
            xorCheck(std::span<const std::uint8_t>(start, 8)) != start[8]) {
            ++droppedBytes_;
            ++begin_;
            continue;
        }
        const std::size_t total = kHeaderSize + n + kTrailerSize;
        if (left < total)
            return std::nullopt;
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
        Frame f;
        f.device = start[1];
        f.command = start[2];
        f.sequence = start[3];
        f.flags = start[4];
        f.status = start[5];
        f.payload.assign(start + kHeaderSize, start + kHeaderSize + n);
        f.checkOk = checkOk;
        begin_ += total;
        return f;
    }
}

} // namespace hxwire
