/*
 * Maps a command byte to its protocol name and decides from that same table whether the byte is a
 * command at all. A code added to Command without a case here is therefore reported as unknown.
 */
#include "halvex/wire/Commands.h"

#include <string_view>

namespace hxwire {

const char *commandName(std::uint8_t c)
{
    // Command has a fixed underlying type, so converting a byte that matches no enumerator is well
    // defined. Such a byte, 0x04 for example, matches no case and reaches the return after the
    // switch.
    switch (static_cast<Command>(c)) {
    case Command::Call: return "CALL";
    case Command::UnCall: return "UNCALL";
    case Command::Abort: return "ABORT";
    case Command::GetModel: return "GET_MODEL";
    case Command::ReadModes: return "READ_MODES";
    case Command::SetModes: return "SET_MODES";
    case Command::ReadClientCode: return "READ_CLIENT_CODE";
    case Command::SetClientCode: return "SET_CLIENT_CODE";
    case Command::ReadTime: return "READ_TIME";
    case Command::SetTime: return "SET_TIME";
    case Command::GetVersion: return "GET_VERSION";
    case Command::ReadFixPrice: return "READ_FIX_PRICE";
    case Command::ReadManagerCard: return "READ_MANAGER_CARD";
    case Command::SetManagerCard: return "SET_MANAGER_CARD";
    case Command::SetSuperCard: return "SET_SUPER_CARD";
    case Command::SetDeviceId: return "SET_DEVICE_ID";
    case Command::SetCardLength: return "SET_CARD_LENGTH";
    case Command::SetLockOpenTime: return "SET_LOCK_OPEN_TIME";
    case Command::ConfigRead: return "CONFIG_READ";
    case Command::ConfigWrite: return "CONFIG_WRITE";
    case Command::ReadLiveState: return "READ_LIVE_STATE";
    case Command::SetLockState: return "SET_LOCK_STATE";
    case Command::CardRegister: return "CARD_REGISTER";
    case Command::CardDelete: return "CARD_DELETE";
    case Command::CardQuery: return "CARD_QUERY";
    case Command::SegmentSet: return "SEGMENT_SET";
    case Command::SegmentRead: return "SEGMENT_READ";
    case Command::SegmentDelete: return "SEGMENT_DELETE";
    case Command::RecordTotal: return "RECORD_TOTAL";
    case Command::ReadAll: return "READ_ALL";
    case Command::BatchRead: return "BATCH_READ";
    case Command::ClearRecords: return "CLEAR_RECORDS";
    case Command::LiveRead: return "LIVE_READ";
    }
    return "UNKNOWN";
}

bool isKnownCommand(std::uint8_t c)
{
    // Compared as text through string_view; comparing the two pointers would test addresses, and
    // equal literals need not share one.
    return std::string_view(commandName(c)) != "UNKNOWN";
}

} // namespace hxwire
