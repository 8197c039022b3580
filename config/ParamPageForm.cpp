/*
 * Builds the widgets of the parameter page and finds text fields again by item number. Labels and
 * object names come from the ParamItems tables, so table order decides which member receives which
 * field. Nothing here talks to the device: TfrmMain connects the two buttons, fills the fields and
 * appends to the memo.
 */
#include "config/ParamPageForm.h"

#include "config/ParamItems.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The object name set here is what itemField searches for later, so a text item's field must carry
// the name its table entry gives.
QLineEdit *labelledField(QWidget *parent, QGridLayout *grid, int row, const QString &label, const char *name)
{
    auto *caption = new QLabel(label, parent);
    auto *field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    caption->setObjectName(QStringLiteral("Label_") + field->objectName());
    caption->setBuddy(field);
    grid->addWidget(caption, row, 0);
    grid->addWidget(field, row, 1);
    return field;
}

} // namespace

ParamPageForm::ParamPageForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ParamPageForm"));
    auto *column = new QVBoxLayout(this);

    auto *grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    // Paired with the table by position: entry 0, item 1, goes to Edit14 and entry 6, item 7, to
    // Edit20. Reordering one side alone would put a field under the wrong member.
    QLineEdit **textFields[] = {&Edit14, &Edit15, &Edit16, &Edit17, &Edit18, &Edit19, &Edit20};
    const auto &items = ParamItems::items();
    for (std::size_t i = 0; i < std::size(textFields); ++i)
        *textFields[i] = labelledField(this, grid, static_cast<int>(i), items[i].label, items[i].field);
    auto *note = new QLabel(QStringLiteral("最多8个汉字，16个英文字母，前后不足用空格"), this);
    note->setObjectName(QStringLiteral("LabelTextNote"));
    note->setWordWrap(true);
    // Spans rows 1 to 6, beside items 2 to 7.
    grid->addWidget(note, 1, 2, 6, 1, Qt::AlignTop);
    grid->setColumnStretch(2, 1);
    // Has no table entry, so the loops over items() pass it by; its label and name are spelled out
    // here.
    Edit21 = labelledField(this, grid, 7, QStringLiteral("参数配置员的卡号"), "Edit21");
    Edit22 = labelledField(this, grid, 8, items[7].label, items[7].field);
    column->addLayout(grid);

    GroupBox10 = new QGroupBox(items[8].label, this);
    GroupBox10->setObjectName(QStringLiteral("GroupBox10"));
    auto *figures = new QGridLayout(GroupBox10);
    const auto &timeFigures = ParamItems::timeFigures();
    // Button19Click fills these by index and Button21Click joins them in array order, so position
    // i must stay figure i of item 13.
    for (std::size_t i = 0; i < timeFigures.size(); ++i) {
        const int row = static_cast<int>(i);
        timeFields[i] = labelledField(GroupBox10, figures, row, timeFigures[i].label, timeFigures[i].field);
        timeFields[i]->setFixedWidth(timeFields[i]->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 12);
        figures->addWidget(new QLabel(timeFigures[i].width, GroupBox10), row, 2);
    }
    figures->setColumnStretch(3, 1);
    column->addWidget(GroupBox10);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    Button19 = new QPushButton(QStringLiteral("读取"), this);
    Button19->setObjectName(QStringLiteral("Button19"));
    Button19->setAccessibleName(QStringLiteral("读取机具参数"));
    Button21 = new QPushButton(QStringLiteral("设置"), this);
    Button21->setObjectName(QStringLiteral("Button21"));
    Button21->setAccessibleName(QStringLiteral("设置机具参数"));
    buttons->addWidget(Button19);
    buttons->addWidget(Button21);
    column->addLayout(buttons);

    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->setReadOnly(true);
    // The memo takes the room that is left; a few lines are enough to start.
    Memo2->setMinimumHeight(Memo2->fontMetrics().lineSpacing() * 4);
    Memo2->setAccessibleName(QStringLiteral("读取与设置失败的项目"));
    column->addWidget(Memo2, 1);
}

QLineEdit *ParamPageForm::itemField(int item) const
{
    // Button19Click and Button21Click handle item 13 themselves and use the result for the others
    // without a null test.
    for (const ParamItems::Item &entry : ParamItems::items())
        if (entry.number == item)
            return findChild<QLineEdit *>(QString::fromLatin1(entry.field));
    return nullptr;
}
