/*
 * Lays out the lock number box, the state choice and the execute button in one column and connects
 * no signals itself: TfrmMain::setupLockPage attaches the click, and Button8Click then reads
 * Edit11 and RadioGroup5 through the public pointers.
 */
#include "config/LockPageForm.h"

#include "platform/RadioGroup.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LockPageForm::LockPageForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LockPageForm"));
    Label13 = new QLabel(QStringLiteral("锁编号"), this);
    Label13->setObjectName(QStringLiteral("Label13"));
    Edit11 = new QLineEdit(QStringLiteral("01"), this);
    Edit11->setObjectName(QStringLiteral("Edit11"));
    Edit11->setMaxLength(2);
    Edit11->setFixedWidth(Edit11->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 16);
    Label13->setBuddy(Edit11);

    RadioGroup5 = new RadioGroup(this);
    RadioGroup5->setObjectName(QStringLiteral("RadioGroup5"));
    RadioGroup5->setTitle(QStringLiteral("状态"));
    // The order is part of the command: Button8Click passes the chosen index as the state argument
    // of RealSetClockState, so the first entry sends 0 and the third sends 2. Moving an entry
    // changes what the lock is told.
    RadioGroup5->setItems({QStringLiteral("电锁释放，打开相关受控门；打开后不关闭，除非另接到关闭命令"),
                           QStringLiteral("电锁闭合，栓住相关受控门"),
                           QStringLiteral("电锁释放，打开相关受控门，设定时间到后自动关闭")});
    RadioGroup5->setItemIndex(0);

    Button8 = new QPushButton(QStringLiteral("执行"), this);
    Button8->setObjectName(QStringLiteral("Button8"));

    auto *column = new QVBoxLayout(this);
    auto *number = new QHBoxLayout;
    number->addWidget(Label13);
    number->addWidget(Edit11);
    number->addStretch(1);
    column->addLayout(number);
    column->addWidget(RadioGroup5);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button8);
    column->addLayout(buttons);
    column->addStretch(1);
}
