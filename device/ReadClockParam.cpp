#include "device/ReadClockParam.h"

#include "device/OpenedClock.h"
#include "device/Halvex.h"
#include "device/OleDate.h"
#include "platform/Beep.h"
#include "platform/Cp936.h"

#include <array>

namespace {

// Every read ends with the same confirming beep, answered or not.
struct BeepOnExit {
    ~BeepOnExit() { Sound::confirmBeep(); }
};

} // namespace

bool ReadClockParam(const TClockInfo &info, TClockParam &param)
{
    BeepOnExit beep;
    TClockInfo local = info;
    std::array<char, HX_VERSION_SIZE> version{};
    std::array<char, HX_CARD_SIZE> card{};

    OpenedClock device(local);
    if (!device)
        return false;

    const HalvexApi &api = hx();
    // The customer code starts from what the caller's record holds, so that a
    // read which writes nothing leaves it unchanged.
    TClockParam read = param;

    double clockTime = 0;
    read.ClockTime = api.ReadClockTime(local.Handle, &clockTime) ? clockTime : OleDate::kUnreadClock;

    int32_t fixPrice = 0;
    read.FixPrice = api.ReadFixPrice(local.Handle, &fixPrice) ? Currency::fromTenths(fixPrice) : Currency{};

    read.Version = api.GetClockVersion(local.Handle, version.data())
                       ? Cp936::decodeField(version.data(), version.size())
                       : QString();
    read.ManagerCard = api.ReadManagerCard(local.Handle, card.data())
                           ? Cp936::decodeField(card.data(), card.size())
                           : QString();
    api.ReadClientCode(local.Handle, &read.ClientCode);

    read.WorkMode = local.WorkMode;
    read.ExtraMode = local.ExtraMode;
    read.SystemMode = local.SystemMode;
    read.RingMode = local.RingMode;
    device.close();

    param = read;
    return true;
}
