// The groups of the page "设备管理" beside the group "设备设置": six fields,
// each with the button that writes it.
#include "device/DevicePageForm.h"

#include "platform/FormControls.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

DevicePageForm::DevicePageForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DevicePageForm"));
    Edit10 = namedControl<QLineEdit>(this, "Edit10");
    Edit10->setReadOnly(true);
    // The clock reads like a tooltip: info-tip background, green text.
    QPalette clockPalette = Edit10->palette();
    clockPalette.setColor(QPalette::Base, clockPalette.color(QPalette::ToolTipBase));
    clockPalette.setColor(QPalette::Text, QColor(0, 128, 0));
    Edit10->setPalette(clockPalette);
    Edit13 = namedControl<QLineEdit>(this, "Edit13", QStringLiteral("00"));
    Edit9 = namedControl<QLineEdit>(this, "Edit9");
    Edit2 = namedControl<QLineEdit>(this, "Edit2");
    Edit1 = namedControl<QLineEdit>(this, "Edit1");
    Edit8 = namedControl<QLineEdit>(this, "Edit8");
    // What the customer code command sends when the field is left empty.
    Edit8->setPlaceholderText(QString::number(kDefaultClientCode));
    Button27 = namedControl<QPushButton>(this, "Button27", QStringLiteral("设时间"));
    btnChgDevNo = namedControl<QPushButton>(this, "btnChgDevNo", QStringLiteral("修改"));
    Button29 = namedControl<QPushButton>(this, "Button29", QStringLiteral("设置管理卡"));
    Button4 = namedControl<QPushButton>(this, "Button4", QStringLiteral("设置"));
    Button13 = namedControl<QPushButton>(this, "Button13", QStringLiteral("设置"));

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(group("GroupBox4", QStringLiteral("日期与时间"), Edit10, Button27), 0, 0);
    grid->addWidget(group("GroupBox6", QStringLiteral("改机号"), Edit13, btnChgDevNo), 0, 1);
    grid->addWidget(group("GroupBox5", QStringLiteral("管理卡"), Edit9, Button29), 1, 0);
    grid->addWidget(group("GroupBox3", QStringLiteral("设备版本"), Edit2, nullptr), 1, 1);
    grid->addWidget(group("GroupBox2", QStringLiteral("超级管理员卡"), Edit1, Button4), 2, 0);
    grid->addWidget(group("GroupBox13", QStringLiteral("客户代码"), Edit8, Button13), 2, 1);

    // Each field is followed by its own button, in reading order, the order
    // a technician works in.
    const QList<QWidget *> order = tabOrder();
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

QList<QWidget *> DevicePageForm::tabOrder() const
{
    return {Edit10, Button27, Edit13, btnChgDevNo, Edit9, Button29, Edit2, Edit1, Button4, Edit8, Button13};
}

QGroupBox *DevicePageForm::group(const char *name, const QString &title, QLineEdit *field,
                                 QPushButton *action)
{
    auto *box = new QGroupBox(title, this);
    box->setObjectName(QString::fromLatin1(name));
    auto *row = new QHBoxLayout(box);
    row->addWidget(field, 1);
    // The field is named after its group for screen readers and automation.
    field->setAccessibleName(title);
    if (action) {
        row->addWidget(action);
        if (action->text() == QStringLiteral("设置"))
            action->setAccessibleName(title + QStringLiteral(" 设置"));
    }
    return box;
}
