/*
 * Builds the live state page inside one group box: four option groups with a number selector each,
 * the memory chip boxes, two plain option groups and the reading button. It only creates and
 * arranges the widgets. TfrmMain connects the button and selectors, then turns the device's answer
 * into option indexes and check states, so the order of options and boxes here is part of how an
 * answer is shown.
 */
#include "config/StatePageForm.h"

#include "config/NumberedGroup.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// A memory chip box shows what the device reported; the user cannot change
// it. It stays in the Tab chain so that its state can be read out.
class ChipBox : public QCheckBox {
public:
    ChipBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
    {
        // Partly checked: the device gave no digit for this chip.
        setTristate(true);
    }

protected:
    // A click or the space bar would advance the check state through this hook; left empty, it
    // keeps the box as it is. setCheckState does not pass through here, so Button7Click can still
    // set the state.
    void nextCheckState() override {}
};

// The maximum holds only until the first successful read, when Button7Click sets the range to the
// number of items reported, or to 0 and disabled if there are none. No slot is connected yet, so
// setting the value here does not trigger showLiveItem.
NumberedGroup *numbered(QWidget *parent, const char *name, const QString &caption, const QStringList &options,
                        int columns, const char *selectorName, int maximum)
{
    auto *group = new NumberedGroup(caption, parent);
    group->setObjectName(QString::fromLatin1(name));
    group->setColumns(columns);
    group->setItems(options);
    group->selector()->setObjectName(QString::fromLatin1(selectorName));
    group->selector()->setRange(1, maximum);
    group->selector()->setValue(1);
    return group;
}

// For a state the device reports once, hence no selector: Button7Click takes RadioGroup2 from
// position 0 of the system part and RadioGroup3 from position 1.
RadioGroup *plain(QWidget *parent, const char *name, const QString &caption, const QStringList &options)
{
    auto *group = new RadioGroup(parent);
    group->setObjectName(QString::fromLatin1(name));
    group->setTitle(caption);
    group->setItems(options);
    return group;
}

} // namespace

StatePageForm::StatePageForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StatePageForm"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    GroupBox8 = new QGroupBox(QStringLiteral("读取状态"), this);
    GroupBox8->setObjectName(QStringLiteral("GroupBox8"));
    outer->addWidget(GroupBox8);

    // Created before the groups, so it would come early in the default Tab chain; the setTabOrder
    // call at the end moves it.
    Button7 = new QPushButton(QStringLiteral("读取"), GroupBox8);
    Button7->setObjectName(QStringLiteral("Button7"));
    Button7->setAccessibleName(QStringLiteral("读取状态"));

    // Options are chosen by index, counted from 0: index 2 shows the third text, a door opened
    // normally. Reordering the texts would change what a reported state means on screen.
    RadioGroup4 = numbered(GroupBox8, "RadioGroup4", QStringLiteral("       号受控门"),
                           {QStringLiteral("意外打开"), QStringLiteral("开门超时"), QStringLiteral("正常打开"),
                            QStringLiteral("正常闭合")},
                           4, "SpinEdit4", 1);
    RadioGroup7 = numbered(GroupBox8, "RadioGroup7", QStringLiteral("       号电锁"),
                           {QStringLiteral("电锁打开"), QStringLiteral("电锁闭合")}, 2, "SpinEdit9", 32);
    RadioGroup8 = numbered(GroupBox8, "RadioGroup8", QStringLiteral("       号读卡器"),
                           {QStringLiteral("正常"), QStringLiteral("被撬")}, 2, "SpinEdit10", 32);
    RadioGroup9 = numbered(GroupBox8, "RadioGroup9", QStringLiteral("       号外部输入"),
                           {QStringLiteral("正常"), QStringLiteral("有动作")}, 2, "SpinEdit11", 32);
    // Second names for the selectors the groups already have: setupStatePage connects through
    // these, while showLiveItem reaches the same objects through selector().
    SpinEdit4 = RadioGroup4->selector();
    SpinEdit9 = RadioGroup7->selector();
    SpinEdit10 = RadioGroup8->selector();
    SpinEdit11 = RadioGroup9->selector();

    GroupBox9 = new QGroupBox(QStringLiteral("存贮器(选中未安装，未选中访问正确)"), GroupBox8);
    GroupBox9->setObjectName(QStringLiteral("GroupBox9"));
    auto *chips = new QHBoxLayout(GroupBox9);
    // The index is also the chip number Button7Click passes to memoryChip; index 0 is captioned 1
    // and named CheckBox19, index 3 is captioned 4 and named CheckBox22.
    for (std::size_t i = 0; i < memoryBoxes.size(); ++i) {
        memoryBoxes[i] = new ChipBox(QStringLiteral("%1存贮器").arg(i + 1), GroupBox9);
        memoryBoxes[i]->setObjectName(QStringLiteral("CheckBox%1").arg(19 + i));
        chips->addWidget(memoryBoxes[i]);
    }
    chips->addStretch(1);

    RadioGroup2 = plain(GroupBox8, "RadioGroup2", QStringLiteral("系统信息存贮状态"),
                        {QStringLiteral("系统存贮器正常，可以更多存贮授权卡信息和刷卡记录"),
                         QStringLiteral("记录存贮正常，但无法再存贮更多授权卡信息"),
                         QStringLiteral("信息存贮满，无法再存贮授权卡信息；循环时还可存贮记录")});
    // The Tab order call below uses button(3), so this group needs its fourth option.
    RadioGroup3 = plain(GroupBox8, "RadioGroup3", QStringLiteral("系统时钟芯片工作状态"),
                        {QStringLiteral("时钟芯片工作正常；"), QStringLiteral("芯片时钟复位成嵌入式软件编译日期；"),
                         QStringLiteral("芯片时钟异常，读出的不是有效时钟信息；"),
                         QStringLiteral("无法访问时钟芯片。")});

    auto *grid = new QGridLayout(GroupBox8);
    grid->setSpacing(4);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->addWidget(RadioGroup4, 0, 0, 1, 2);
    grid->addWidget(RadioGroup7, 1, 0);
    grid->addWidget(RadioGroup8, 1, 1);
    grid->addWidget(RadioGroup9, 2, 0);
    grid->addWidget(GroupBox9, 2, 1);
    grid->addWidget(RadioGroup2, 3, 0, 1, 2);
    grid->addWidget(RadioGroup3, 4, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button7);
    grid->addLayout(buttons, 5, 0, 1, 2);
    // Row 6 is empty and takes the spare height, which keeps the groups together at the top.
    grid->setRowStretch(6, 1);

    // The reading button comes last on the screen and last in the Tab chain.
    setTabOrder(RadioGroup3->button(3), Button7);
}
