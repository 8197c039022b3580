// Little-endian writing and bounds-checked reading of payload bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hxwire {

class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t> &out) : out_(out) {}

    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    // Exactly n bytes: the text, cut or zero-padded.
    void padded(std::string_view text, std::size_t n);
    // A text: u16 length, then the bytes. The caller keeps it within kMaxText.
    void text(std::string_view t);

private:
    std::vector<std::uint8_t> &out_;
};

// Reads fields in order; a read past the end yields zeros and makes ok()
// false for good, so a decoder checks once at its end.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> in) : in_(in) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    // n bytes, or an empty span when fewer are left.
    std::span<const std::uint8_t> bytes(std::size_t n);
    std::string text(std::size_t maxLength);

    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ == in_.size(); }
    // True when every field was there and nothing is left over.
    bool done() const { return ok_ && atEnd(); }
    std::size_t remaining() const { return in_.size() - pos_; }

private:
    bool take(std::size_t n);

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace hxwire
