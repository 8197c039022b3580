// Result codes: the status byte of a reply (0..9, from the terminal) and the
// library's own codes (10 and up). docs/protocol.md, section 3.
#pragma once

#include <cstdint>

namespace hxwire {

enum class Result : std::int32_t {
    Ok = 0,
    Failed = 1,
    Parameter = 2,
    UnknownCommand = 3,
    BadLength = 4,
    Busy = 5,
    NoReply = 10,
    LineError = 11,
    CheckError = 12,
    BadHandle = 13,
    BadReply = 14,
    // A call on a handle from inside a callback of a call still running on
    // that handle: refused at once, the running call goes on.
    InCallback = 15,
};

constexpr std::int32_t code(Result r) { return static_cast<std::int32_t>(r); }
constexpr std::uint8_t statusByte(Result r) { return static_cast<std::uint8_t>(r); }

// The name used in docs/protocol.md ("NO_REPLY"), or "UNKNOWN".
const char *resultName(std::int32_t code);

} // namespace hxwire
