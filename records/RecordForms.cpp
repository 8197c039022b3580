#include "records/RecordForms.h"

#include "platform/FormControls.h"
#include "platform/RadioGroup.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

RecordPageForm::RecordPageForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RecordPageForm"));
    RadioGroup6 = new RadioGroup(this);
    RadioGroup6->setObjectName(QStringLiteral("RadioGroup6"));
    RadioGroup6->setTitle(QStringLiteral("读记录"));
    RadioGroup6->setColumns(2);
    RadioGroup6->setItems({QStringLiteral("一次性读所有记录"), QStringLiteral("批读记录")});
    RadioGroup6->setItemIndex(0);

    Button14 = namedControl<QPushButton>(this, "Button14", QStringLiteral("读取"));
    Button15 = namedControl<QPushButton>(this, "Button15", QStringLiteral("清记录"));
    Button16 = namedControl<QPushButton>(this, "Button16", QStringLiteral("清除下面"));
    btnExport = namedControl<QPushButton>(this, "btnExport", QStringLiteral("导出..."));

    // A list view in report style: read-only, whole rows, several selectable.
    // A table without grid and row numbers: rows of one fixed height keep a
    // million rows cheap to add and to lay out.
    lvBrushData = new QTableView(this);
    lvBrushData->setObjectName(QStringLiteral("lvBrushData"));
    lvBrushData->setAccessibleName(QStringLiteral("记录列表"));
    lvBrushData->setShowGrid(false);
    lvBrushData->setWordWrap(false);
    lvBrushData->setTabKeyNavigation(false); // Tab leaves the list
    lvBrushData->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvBrushData->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvBrushData->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvBrushData->setContextMenuPolicy(Qt::ActionsContextMenu);
    lvBrushData->verticalHeader()->hide();
    lvBrushData->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lvBrushData->verticalHeader()->setDefaultSectionSize(lvBrushData->fontMetrics().height() + 4);
    QHeaderView *header = lvBrushData->horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(true);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(RadioGroup6);
    buttons->addWidget(Button14);
    buttons->addWidget(Button15);
    buttons->addWidget(Button16);
    buttons->addWidget(btnExport);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(lvBrushData, 1);
}

RealReadForm::RealReadForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RealReadForm"));
    Button5 = namedControl<QPushButton>(this, "Button5", QStringLiteral("开始"));
    Button6 = namedControl<QPushButton>(this, "Button6", QStringLiteral("停止"));
    Button6->setEnabled(false);
    Button23 = namedControl<QPushButton>(this, "Button23", QStringLiteral("清空"));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("实时记录"));
    // Device data: shown, selectable and copyable, not edited.
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(Button5);
    buttons->addWidget(Button6);
    buttons->addWidget(Button23);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(Memo1, 1);
}
