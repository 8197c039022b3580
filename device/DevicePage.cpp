// The page "设备管理": the device selection (snapshot) and the five commands
// that write single settings: clock, device number, manager card,
// super-administrator card and customer code.
#include "app/MainU.h"

#include "device/Batch.h"
#include "device/CommonU.h"
#include "device/DevicePageForm.h"
#include "device/Halvex.h"
#include "device/OleDate.h"
#include "device/OpenedClock.h"
#include "device/ReadClockParam.h"
#include "platform/AppError.h"
#include "platform/Beep.h"
#include "platform/Convert.h"
#include "platform/Cp936.h"
#include "platform/Dialogs.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A card number goes to the device in code page 936; a text that has no
// form there is refused before any device is contacted.
std::string cardBytes(const QString &text)
{
    std::string bytes;
    if (!Cp936::encode(text, bytes))
        throw AppError(QStringLiteral("'%1' 含有不能转换为GB2312的字符").arg(text));
    return bytes;
}

} // namespace

void TfrmMain::setupDevicePage()
{
    devicePage = new DevicePageForm(deviceCommandArea());
    auto *layout = new QVBoxLayout(deviceCommandArea());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(devicePage);
    layout->addStretch(1);
    // Keyboard order of page 0: the group "设备设置", then these groups, then
    // the device panel.
    QWidget *settingsEnd = findChild<QWidget *>(QStringLiteral("CheckBox3"));
    QWidget *panelStart = findChild<QWidget *>(QStringLiteral("CheckBox1"));
    if (settingsEnd && panelStart) {
        const QList<QWidget *> order = QList<QWidget *>{settingsEnd} + devicePage->tabOrder() +
                                       QList<QWidget *>{panelStart};
        for (qsizetype i = 1; i < order.size(); ++i)
            QWidget::setTabOrder(order[i - 1], order[i]);
    }

    connect(devicePage->Button27, &QPushButton::clicked, this, [this] { runGuarded([this] { Button27Click(); }); });
    connect(devicePage->btnChgDevNo, &QPushButton::clicked, this,
            [this] { runGuarded([this] { btnChgDevNoClick(); }); });
    connect(devicePage->Button29, &QPushButton::clicked, this, [this] { runGuarded([this] { Button29Click(); }); });
    connect(devicePage->Button4, &QPushButton::clicked, this, [this] { runGuarded([this] { Button4Click(); }); });
    connect(devicePage->Button13, &QPushButton::clicked, this, [this] { runGuarded([this] { Button13Click(); }); });

    // A click reads the device, also a click on the entry already
    // highlighted; moving the highlight with the keyboard reads too. A mouse
    // press moves the highlight before its click, which does the reading.
    QListWidget *list = deviceList();
    connect(list, &QListWidget::currentItemChanged, this, [this, list](QListWidgetItem *item) {
        if (!item || QGuiApplication::mouseButtons() != Qt::NoButton || !list->hasFocus())
            return;
        runGuarded([this] { devchlistClick(); });
    });
    connect(list, &QListWidget::itemClicked, this, [this] { runGuarded([this] { devchlistClick(); }); });
}

void TfrmMain::devchlistClick()
{
    const QString entry = highlightedEntry();
    if (entry.isEmpty())
        return;
    TClockInfo selected;
    ParseClockAddress(entry.toStdString(), selected);
    FClock = selected;

    TClockParam param;
    if (ReadClockParam(FClock, param)) {
        showStatus(QStringLiteral("联机正常"));
        devicePage->Edit10->setText(OleDate::format(param.ClockTime));
        devicePage->Edit9->setText(param.ManagerCard);
        devicePage->Edit2->setText(param.Version);
        devicePage->Edit8->setText(QString::number(param.ClientCode));
        ShowWorkMode(param.WorkMode);
        ShowExtraMode(param.ExtraMode);
        ShowSystemMode(param.SystemMode);
        ShowRingMode(param.RingMode);
    } else {
        // The customer code is emptied with the other read fields: it is what
        // a read fills, and a stale code beside "不能联机" would look current.
        // The super-administrator card keeps what the user typed.
        showStatus(QStringLiteral("不能联机"));
        devicePage->Edit10->clear();
        devicePage->Edit9->clear();
        devicePage->Edit2->clear();
        devicePage->Edit8->clear();
    }
}

void TfrmMain::Button27Click()
{
    runBatch(tickedBatch(tickedEntries()), FClock,
             {[this](TClockInfo &device) {
                  const double now = OleDate::fromDateTime(QDateTime::currentDateTime());
                  const bool ok = hx().SetClockTime(device.Handle, now) != 0;
                  showStatus(clockIdHex(device.ClockID) +
                             (ok ? QStringLiteral("机设置时间完毕") : QStringLiteral("机设置时间失败")));
              },
              [this](const TClockInfo &device) { showStatus(connectFailedText(device.ClockID)); }});
}

void TfrmMain::btnChgDevNoClick()
{
    const QString entry = highlightedEntry();
    if (entry.isEmpty()) {
        Dialogs::information(this, QStringLiteral("  请先在要修改的机号上面点一下。联机成功后才可以更改机号。"));
        return;
    }
    TClockInfo selected;
    ParseClockAddress(entry.toStdString(), selected);
    FClock = selected;
    {
        OpenedClock device(FClock);
        if (device) {
            // A text that is no number ends the command with the standard
            // conversion error; the guard closes the device on the way out.
            const int newId = Convert::hexOrThrow(devicePage->Edit13->text());
            const bool ok = hx().SetClockID(FClock.Handle, newId) != 0;
            showStatus(ok ? QStringLiteral("设备机号修改成功！") : QStringLiteral("设备机号修改失败！"));
        } else {
            showStatus(openFailedText(FClock.ClockID));
        }
    }
    Sound::confirmBeep();
}

// The manager card and the super-administrator card: the field is read once,
// the same text goes to every ticked device, and the field then shows the
// outcome of the last one.
void TfrmMain::sendCardToTicked(QLineEdit *field, HxBool (*send)(HxHandle, const char *),
                                const QString &okText, const QString &failedText)
{
    const std::string card = cardBytes(field->text());
    runBatch(tickedBatch(tickedEntries()), FClock,
             {[&](TClockInfo &device) {
                  const bool ok = send(device.Handle, card.c_str()) != 0;
                  field->setText(ok ? okText : failedText);
              },
              [this](const TClockInfo &device) { showStatus(openFailedText(device.ClockID)); }});
}

void TfrmMain::Button29Click()
{
    sendCardToTicked(devicePage->Edit9, hx().SetManagerCard, QStringLiteral("设管理卡成功"),
                     QStringLiteral("不能读管理卡"));
}

void TfrmMain::Button4Click()
{
    sendCardToTicked(devicePage->Edit1, hx().SetClockParamManagerCard, QStringLiteral("设置成功"),
                     QStringLiteral("设置失败"));
}

void TfrmMain::Button13Click()
{
    // An empty field sends the default code 6 (the field shows it as its
    // placeholder). Any other text that is no integer, such as the "设置成功"
    // a run leaves in the field, ends the command with the standard conversion
    // error before a device is contacted: sending 6 and then showing
    // "设置成功" would report a code the user never typed as set.
    const QString typed = devicePage->Edit8->text();
    const int code = typed.isEmpty() ? DevicePageForm::kDefaultClientCode : Convert::decimalOrThrow(typed);
    runBatch(tickedBatch(tickedEntries()), FClock,
             {[this, code](TClockInfo &device) {
                  const bool ok = hx().SetClientCode(device.Handle, code) != 0;
                  devicePage->Edit8->setText(ok ? QStringLiteral("设置成功") : QStringLiteral("设置失败"));
              },
              [this](const TClockInfo &device) { showStatus(openFailedText(device.ClockID)); }});
}
