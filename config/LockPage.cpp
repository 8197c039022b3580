// The page "控制电锁": releases or closes one lock of the current device.
#include "app/MainU.h"

#include "config/LockPageForm.h"
#include "device/Halvex.h"
#include "device/OpenedClock.h"
#include "platform/AppError.h"
#include "platform/Cp936.h"
#include "platform/RadioGroup.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

void TfrmMain::setupLockPage()
{
    QWidget *sheet = tabSheet(9);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    lockPage = new LockPageForm(sheet);
    layout->addWidget(lockPage);
    connect(lockPage->Button8, &QPushButton::clicked, this, [this] { runGuarded([this] { Button8Click(); }); });
}

void TfrmMain::Button8Click()
{
    // The lock number goes as typed; its meaning is the library's. A text
    // without a code page 936 form would arrive changed, so it is refused.
    const QString typed = lockPage->Edit11->text();
    std::string lockNumber;
    if (!Cp936::encode(typed, lockNumber))
        throw AppError(QStringLiteral("'%1' 含有不能转换为GB2312的字符").arg(typed));
    OpenedClock clock(FClock);
    if (!clock)
        return;
    const int32_t state = lockPage->RadioGroup5->itemIndex();
    ShowResultCode(hx().RealSetClockState(FClock.Handle, FClock.ClockID, state, lockNumber.c_str()));
}
