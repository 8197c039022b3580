// The four mode pages "工作模式", "扩展工作模式", "系统工作模式" and "响铃控制":
// each shows one mode byte as option groups and writes it with its "设置".
#include "app/MainU.h"

#include "config/ModePage.h"
#include "device/Batch.h"
#include "device/CommonU.h"
#include "device/Halvex.h"
#include "device/OpenedClock.h"
#include "platform/Beep.h"

#include <QPushButton>

#include <array>

namespace {

// Marks a mode field as not read: the library writes the places only when the
// device answered, so a field that still holds this after the open was not
// read and must not be sent back as if it were the device's.
constexpr uint32_t kModeUnread = 0xFFFFFFFFu;

// Marks the four mode fields of a record as unread for one open, and on the
// way out gives each field that the open left unread its earlier value back.
class ModeFieldsReadOnce {
public:
    explicit ModeFieldsReadOnce(TClockInfo &info)
        : m_info(info), m_before{info.WorkMode, info.ExtraMode, info.SystemMode, info.RingMode}
    {
        for (uint32_t *field : fields())
            *field = kModeUnread;
    }
    ~ModeFieldsReadOnce()
    {
        const auto all = fields();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (*all[i] == kModeUnread)
                *all[i] = m_before[i];
        }
    }
    ModeFieldsReadOnce(const ModeFieldsReadOnce &) = delete;
    ModeFieldsReadOnce &operator=(const ModeFieldsReadOnce &) = delete;

private:
    std::array<uint32_t *, 4> fields()
    {
        return {&m_info.WorkMode, &m_info.ExtraMode, &m_info.SystemMode, &m_info.RingMode};
    }
    TClockInfo &m_info;
    std::array<uint32_t, 4> m_before;
};

} // namespace

void TfrmMain::setupModePages()
{
    // The "设置" handlers in the order of the pages: work, extra, system, ring.
    static constexpr void (TfrmMain::*handlers[])() = {
        &TfrmMain::btn_SetModeClick, &TfrmMain::btn_SetExtraModeClick,
        &TfrmMain::btn_SetSystemModeClick, &TfrmMain::btn_SetRingModeClick};
    for (const ModePageLayout &layout : modePageLayouts()) {
        const auto index = static_cast<std::size_t>(layout.byte);
        auto *page = new ModePage(layout, tabSheet(static_cast<int>(index) + 1));
        modePages[index] = page;
        const auto handler = handlers[index];
        connect(page->setButton(), &QPushButton::clicked, this,
                [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); });
    }
}

ModePage *TfrmMain::modePage(ModeByte byte) const
{
    return modePages[static_cast<std::size_t>(byte)];
}

void TfrmMain::ShowWorkMode(uint32_t mode) { modePage(ModeByte::Work)->showByte(mode); }
void TfrmMain::ShowExtraMode(uint32_t mode) { modePage(ModeByte::Extra)->showByte(mode); }
void TfrmMain::ShowSystemMode(uint32_t mode) { modePage(ModeByte::System)->showByte(mode); }
void TfrmMain::ShowRingMode(uint32_t mode) { modePage(ModeByte::Ring)->showByte(mode); }

void TfrmMain::btn_SetModeClick() { setModeByte(ModeByte::Work); }
void TfrmMain::btn_SetExtraModeClick() { setModeByte(ModeByte::Extra); }
void TfrmMain::btn_SetSystemModeClick() { setModeByte(ModeByte::System); }
void TfrmMain::btn_SetRingModeClick() { setModeByte(ModeByte::Ring); }

void TfrmMain::setModeByte(ModeByte byte)
{
    // Until a device has been shown, or while the user has left a group
    // without a choice, the page has no byte to send; a guessed value would
    // change the terminal's behaviour, so nothing is sent.
    const std::optional<uint8_t> packed = modePage(byte)->packedByte();
    if (!packed) {
        showStatus(QStringLiteral("请先选择设备读出工作模式，每项都选定后再设置"));
        return;
    }

    uint32_t modes[4];
    {
        // The unread marks live only as long as this command: fields the open
        // could not read get their earlier values back, so no later command
        // sends or shows the mark as if it were a mode byte.
        ModeFieldsReadOnce readOnce(FClock);
        OpenedClock device(FClock);
        if (!device) {
            showStatus(openFailedText(FClock.ClockID));
            Sound::confirmBeep();
            return;
        }
        modes[0] = FClock.WorkMode;
        modes[1] = FClock.ExtraMode;
        modes[2] = FClock.SystemMode;
        modes[3] = FClock.RingMode;
        modes[static_cast<std::size_t>(byte)] = *packed;
        bool othersRead = true;
        for (uint32_t mode : modes)
            othersRead = othersRead && mode <= 0xFFu;

        // The three other bytes go back as this open read them; when that read
        // failed there is nothing safe to send for them.
        const bool ok = othersRead &&
                        hx().SetClockModeEx(FClock.Handle, static_cast<int32_t>(modes[0]),
                                            static_cast<int32_t>(modes[1]),
                                            static_cast<int32_t>(modes[2]),
                                            static_cast<int32_t>(modes[3])) != 0;
        showStatus(ok ? QStringLiteral("设备工作模式修改成功！") : QStringLiteral("设备工作模式修改失败！"));
    }
    Sound::confirmBeep();
}
