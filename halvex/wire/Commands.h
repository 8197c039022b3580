// Command codes of the clock wire protocol (docs/protocol.md, section 4).
#pragma once

#include <cstdint>

namespace hxwire {

enum class Command : std::uint8_t {
    Call = 0x01,
    UnCall = 0x02,
    Abort = 0x03,

    GetModel = 0x10,
    ReadModes = 0x11,
    SetModes = 0x12,
    ReadClientCode = 0x13,
    SetClientCode = 0x14,
    ReadTime = 0x15,
    SetTime = 0x16,
    GetVersion = 0x17,
    ReadFixPrice = 0x18,
    ReadManagerCard = 0x19,
    SetManagerCard = 0x1A,
    SetSuperCard = 0x1B,
    SetDeviceId = 0x1C,

    SetCardLength = 0x20,
    SetLockOpenTime = 0x21,
    ConfigRead = 0x22,
    ConfigWrite = 0x23,
    ReadLiveState = 0x24,
    SetLockState = 0x25,

    CardRegister = 0x30,
    CardDelete = 0x31,
    CardQuery = 0x32,
    SegmentSet = 0x33,
    SegmentRead = 0x34,
    SegmentDelete = 0x35,

    RecordTotal = 0x40,
    ReadAll = 0x41,
    BatchRead = 0x42,
    ClearRecords = 0x43,
    LiveRead = 0x44,
};

constexpr std::uint8_t code(Command c) { return static_cast<std::uint8_t>(c); }

// True for the codes above.
bool isKnownCommand(std::uint8_t code);
// The name used in docs/protocol.md ("READ_TIME"), or "UNKNOWN".
const char *commandName(std::uint8_t code);

} // namespace hxwire
