/*
 * Turns integers and texts into little-endian bytes at the end of a caller's vector, and reads
 * them back from a span. The multi-byte reads and the texts go through take(), which tests the
 * room left before pos_ moves. Once it fails, ok_ stays false and later reads fail too, even those
 * that would still fit.
 */
#include "halvex/wire/ByteIo.h"

#include <algorithm>

namespace hxwire {

void ByteWriter::u16(std::uint16_t v)
{
    out_.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void ByteWriter::u32(std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out_.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

void ByteWriter::padded(std::string_view text, std::size_t n)
{
    const std::size_t k = std::min(text.size(), n);
    out_.insert(out_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(k));
    out_.insert(out_.end(), n - k, 0);
}

void ByteWriter::text(std::string_view t)
{
    u16(static_cast<std::uint16_t>(t.size()));
    out_.insert(out_.end(), t.begin(), t.end());
}

bool ByteReader::take(std::size_t n)
{
    // Written as a subtraction because pos_ + n could wrap for a huge n; pos_ stays within
    // in_.size(), so this can't.
    if (!ok_ || in_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}

std::uint8_t ByteReader::u8()
{
    if (!take(1))
        return 0;
    return in_[pos_++];
}

std::uint16_t ByteReader::u16()
{
    if (!take(2))
        return 0;
    const auto v = static_cast<std::uint16_t>(in_[pos_] | (in_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}

std::uint32_t ByteReader::u32()
{
    if (!take(4))
        return 0;
    std::uint32_t v = 0;
    // From the highest byte down: 78 56 34 12 gives 0x12345678.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | in_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return v;
}

std::span<const std::uint8_t> ByteReader::bytes(std::size_t n)
{
    if (!take(n))
        return {};
    auto s = in_.subspan(pos_, n);
    pos_ += n;
    return s;
}

std::string ByteReader::text(std::size_t maxLength)
{
    const std::uint16_t n = u16();
    if (!ok_)
        return {};
    // A length over the limit fails the whole reader, like missing bytes do.
    if (n > maxLength) {
        ok_ = false;
        return {};
    }
    auto b = bytes(n);
    return std::string(b.begin(), b.end());
}

} // namespace hxwire
