// The page "机具参数": reads and writes the numbered parameter items of the
// current device, one library call per item; and the work mode page's test
// button, which sets the lock-open time and the card lengths.
#include "app/MainU.h"

#include "config/ModePage.h"
#include "config/ParamItems.h"
#include "config/ParamPageForm.h"
#include "device/Halvex.h"
#include "device/OpenedClock.h"
#include "platform/Cp936.h"
#include "platform/Dialogs.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <cstring>

namespace {

// The lock-open time the test button sets, and what its first call passes:
// the same value as the second, so a device ends up as the test leaves it
// whatever the first call did, and no other time ever reaches a door.
constexpr int32_t kTestLockOpenTime = 20;
constexpr int32_t kTestCardLength = 10;

} // namespace

void TfrmMain::setupParamPage()
{
    QWidget *sheet = tabSheet(11);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    paramPage = new ParamPageForm(sheet);
    layout->addWidget(paramPage);
    connect(paramPage->Button19, &QPushButton::clicked, this, [this] { runGuarded([this] { Button19Click(); }); });
    connect(paramPage->Button21, &QPushButton::clicked, this, [this] { runGuarded([this] { Button21Click(); }); });

    auto *button18 = new QPushButton(QStringLiteral("Button18"));
    button18->setObjectName(QStringLiteral("Button18"));
    modePage(ModeByte::Work)->addButton(button18);
    connect(button18, &QPushButton::clicked, this, [this] { runGuarded([this] { Button18Click(); }); });
}

void TfrmMain::Button19Click()
{
    OpenedClock clock(FClock);
    if (!clock)
        return;
    std::array<char, HX_REPLY_SIZE> answer{};
    for (const ParamItems::Item &item : ParamItems::items()) {
        answer.fill(0);
        if (!hx().ClockConfig(FClock.Handle, item.number, nullptr, answer.data())) {
            paramPage->Memo2->appendPlainText(QStringLiteral("第 %1 号读取失败").arg(item.number));
            continue;
        }
        const QString text = Cp936::decodeField(answer.data(), answer.size());
        if (item.number == ParamItems::kTimeParams) {
            const QStringList figures = ParamItems::splitTimeParams(text);
            for (std::size_t i = 0; i < paramPage->timeFields.size(); ++i)
                paramPage->timeFields[i]->setText(figures.at(static_cast<qsizetype>(i)));
        } else {
            paramPage->itemField(item.number)->setText(text);
        }
    }
}

void TfrmMain::Button21Click()
{
    OpenedClock clock(FClock);
    if (!clock)
        return;
    for (const ParamItems::Item &item : ParamItems::items()) {
        QString text;
        if (item.number == ParamItems::kTimeParams) {
            QStringList figures;
            for (const QLineEdit *field : paramPage->timeFields)
                figures << field->text();
            text = ParamItems::joinTimeParams(figures);
        } else {
            text = paramPage->itemField(item.number)->text();
        }
        // A text too long, or with a character the terminal cannot show, is
        // not sent at all: cut or changed it would be a different setting.
        const ParamItems::ItemText encoded = ParamItems::encodeItemText(text, item.limitBytes);
        if (encoded.problem != ParamItems::ItemText::Problem::None) {
            paramPage->Memo2->appendPlainText(ParamItems::refusedLine(item, encoded));
            continue;
        }
        std::array<char, HX_REPLY_SIZE> value{};
        std::memcpy(value.data(), encoded.bytes.data(), encoded.bytes.size());
        if (!hx().ClockConfig(FClock.Handle, item.number, value.data(), nullptr))
            paramPage->Memo2->appendPlainText(QStringLiteral("第 %1 号设置失败").arg(item.number));
    }
}

void TfrmMain::Button18Click()
{
    OpenedClock clock(FClock);
    if (!clock)
        return;
    // Each box is modal: the next call waits for it, the device stays open.
    const bool first = hx().SetLockOpenTimeLen(FClock.Handle, kTestLockOpenTime) != 0;
    Dialogs::information(this, first ? QStringLiteral("Read OK") : QStringLiteral("Read Error"));
    const bool second = hx().SetLockOpenTimeLen(FClock.Handle, kTestLockOpenTime) != 0;
    Dialogs::information(this, second ? QStringLiteral("Set OK") : QStringLiteral("Set Error"));
    const bool lengths = hx().SetCardLength(FClock.Handle, kTestCardLength, kTestCardLength) != 0;
    Dialogs::information(this, lengths ? QStringLiteral("Set Card Length OK") : QStringLiteral("Set Card Length Error"));
}
