// The page "机具状态": reads the live state of the current device, holds its
// six parts and shows the door, lock, reader or input each selector picks.
#include "app/MainU.h"

#include "config/LiveState.h"
#include "config/NumberedGroup.h"
#include "config/StatePageForm.h"
#include "device/Halvex.h"
#include "device/OpenedClock.h"

#include <QCheckBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>
#include <climits>

namespace {

// The numbered group of a part (doors to inputs) on the page.
NumberedGroup *numberedGroup(const StatePageForm &page, std::size_t part)
{
    const std::array<NumberedGroup *, 4> groups = {page.RadioGroup4, page.RadioGroup7, page.RadioGroup8,
                                                   page.RadioGroup9};
    return groups.at(part);
}

} // namespace

void TfrmMain::setupStatePage()
{
    QWidget *sheet = tabSheet(8);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // Long option texts: the page scrolls rather than clip in a small window.
    auto *scroll = new QScrollArea(sheet);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // No tab stop of its own: it scrolls to whichever control takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    statePage = new StatePageForm;
    scroll->setWidget(statePage);
    layout->addWidget(scroll);

    connect(statePage->Button7, &QPushButton::clicked, this, [this] { runGuarded([this] { Button7Click(); }); });
    connect(statePage->SpinEdit4, &QSpinBox::valueChanged, this, [this] { SpinEdit4Change(); });
    connect(statePage->SpinEdit9, &QSpinBox::valueChanged, this, [this] { SpinEdit9Change(); });
    connect(statePage->SpinEdit10, &QSpinBox::valueChanged, this, [this] { SpinEdit10Change(); });
    connect(statePage->SpinEdit11, &QSpinBox::valueChanged, this, [this] { SpinEdit11Change(); });
}

void TfrmMain::SpinEdit4Change() { showLiveItem(LiveState::Doors); }
void TfrmMain::SpinEdit9Change() { showLiveItem(LiveState::Locks); }
void TfrmMain::SpinEdit10Change() { showLiveItem(LiveState::Readers); }
void TfrmMain::SpinEdit11Change() { showLiveItem(LiveState::Inputs); }

void TfrmMain::showLiveItem(std::size_t part)
{
    const std::array<const std::string *, 4> held = {&FDoorStates, &FLockStates, &FReaderStates, &FInputStates};
    const std::string &states = *held.at(part);
    // No read yet, or the device reported none of this kind.
    if (states.empty())
        return;
    NumberedGroup *group = numberedGroup(*statePage, part);
    NumberSelector *selector = group->selector();
    const int count = static_cast<int>(std::min<std::size_t>(states.size(), INT_MAX));
    const int position = LiveState::clampPosition(selector->value(), count);
    if (position != selector->value())
        selector->setValue(position);
    group->setItemIndex(LiveState::itemOption(states, position, static_cast<int>(group->items().size())));
}

void TfrmMain::Button7Click()
{
    OpenedClock clock(FClock);
    if (!clock)
        return;
    std::array<char, HX_REPLY_SIZE> buffer{};
    const HxResult code = hx().RealReadClockState(FClock.Handle, FClock.ClockID, buffer.data());
    ShowResultCode(code);
    // A failed read leaves the page and the held parts as they were.
    if (code != 0)
        return;

    const LiveState::Parts parts = LiveState::split(buffer.data(), buffer.size());
    FDoorStates = parts[LiveState::Doors];
    FLockStates = parts[LiveState::Locks];
    FReaderStates = parts[LiveState::Readers];
    FInputStates = parts[LiveState::Inputs];
    FMemoryStates = parts[LiveState::Memory];
    FSystemStates = parts[LiveState::System];

    for (std::size_t part = LiveState::Doors; part <= LiveState::Inputs; ++part) {
        const std::size_t count = parts[part].size();
        NumberSelector *selector = numberedGroup(*statePage, part)->selector();
        if (count == 0) {
            // Nothing of this kind: the group keeps its last choice.
            selector->setEnabled(false);
            selector->setRange(0, 0);
            continue;
        }
        selector->setRange(1, static_cast<int>(std::min<std::size_t>(count, INT_MAX)));
        selector->setEnabled(true);
        selector->setValue(1);
    }
    SpinEdit4Change();
    SpinEdit9Change();
    SpinEdit10Change();
    SpinEdit11Change();

    if (!FMemoryStates.empty()) {
        for (std::size_t chip = 0; chip < statePage->memoryBoxes.size(); ++chip) {
            static constexpr Qt::CheckState shown[] = {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked};
            statePage->memoryBoxes[chip]->setCheckState(
                shown[static_cast<int>(LiveState::memoryChip(FMemoryStates, chip))]);
        }
    }
    statePage->RadioGroup2->setItemIndex(
        LiveState::systemOption(FSystemStates, 0, static_cast<int>(statePage->RadioGroup2->items().size())));
    statePage->RadioGroup3->setItemIndex(
        LiveState::systemOption(FSystemStates, 1, static_cast<int>(statePage->RadioGroup3->items().size())));
}
