/*
 * Builds the widgets of two pages, the record list with its commands and query fields, and the
 * live reading page with its memo. The constructors set names, captions, limits and layout but
 * connect no signals, so the behaviour has to be attached from outside through the public widget
 * pointers. The helpers add a captioned field to a row at the moment they are called, so the order
 * of the calls is the order on the screen.
 */
#include "records/RecordForms.h"

#include "platform/FormControls.h"
#include "platform/RadioGroup.h"
#include "records/RecordRows.h"

#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// A query field behind its caption, which names it for the keyboard (Alt and
// the underlined letter) and for assistive technology.
template <class T>
T *queryField(QWidget *parent, QHBoxLayout *row, const char *name, const QString &caption,
              const QString &accessibleName)
{
    auto *label = new QLabel(caption, parent);
    auto *field = namedControl<T>(parent, name);
    // The "&" in the caption works only through the buddy: Alt and the letter move the focus to
    // the field, as a label takes none itself.
    label->setBuddy(field);
    field->setAccessibleName(accessibleName);
    row->addWidget(label);
    row->addWidget(field);
    return field;
}

// A query field for a moment to the second, with a calendar to pick the day; the value is set once
// and does not follow the clock.
QDateTimeEdit *timeField(QWidget *parent, QHBoxLayout *row, const char *name, const QString &caption,
                         const QString &accessibleName, const QDateTime &value)
{
    auto *field = queryField<QDateTimeEdit>(parent, row, name, caption, accessibleName);
    field->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    field->setCalendarPopup(true);
    field->setDateTime(value);
    return field;
}

} // namespace

RecordPageForm::RecordPageForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RecordPageForm"));
    RadioGroup6 = new RadioGroup(this);
    RadioGroup6->setObjectName(QStringLiteral("RadioGroup6"));
    RadioGroup6->setTitle(QStringLiteral("读记录"));
    // Set before the items, so the buttons are built once. Two items in two columns give (2 + 2 -
    // 1) / 2 = 1 row, which puts them side by side.
    RadioGroup6->setColumns(2);
    RadioGroup6->setItems({QStringLiteral("一次性读所有记录"), QStringLiteral("批读记录")});
    // Must come after setItems(): without items, index 0 is out of range and would leave nothing
    // chosen.
    RadioGroup6->setItemIndex(0);

    Button14 = namedControl<QPushButton>(this, "Button14", QStringLiteral("读取"));
    Button15 = namedControl<QPushButton>(this, "Button15", QStringLiteral("清记录"));
    Button16 = namedControl<QPushButton>(this, "Button16", QStringLiteral("清除下面"));
    btnExport = namedControl<QPushButton>(this, "btnExport", QStringLiteral("导出..."));

    // Today, from its first second to its last.
    auto *query = new QHBoxLayout;
    // Taken when the page is built; a program left running past midnight keeps the old day in both
    // fields.
    const QDateTime today(QDate::currentDate(), QTime(0, 0));
    dtpQueryFrom = timeField(this, query, "dtpQueryFrom", QStringLiteral("从(&F)"),
                             QStringLiteral("查询开始时间"), today);
    // The next midnight less one second, so the range runs from 00:00:00 to 23:59:59 of the same
    // day.
    dtpQueryTo = timeField(this, query, "dtpQueryTo", QStringLiteral("到(&T)"),
                           QStringLiteral("查询结束时间"), today.addDays(1).addSecs(-1));
    edtQueryDevice = queryField<QLineEdit>(this, query, "edtQueryDevice", QStringLiteral("机号(&N)"),
                                           QStringLiteral("查询机号"));
    edtQueryDevice->setMaxLength(2);
    edtQueryDevice->setPlaceholderText(QStringLiteral("全部"));
    // An upper bound measured in the field's own font: room for the placeholder and two wide
    // letters, plus 12 pixels, so this short field leaves the row to the others.
    edtQueryDevice->setMaximumWidth(
        edtQueryDevice->fontMetrics().horizontalAdvance(QStringLiteral("全部WW")) + 12);
    edtQueryCard = queryField<QLineEdit>(this, query, "edtQueryCard", QStringLiteral("卡号(&K)"),
                                         QStringLiteral("查询卡号"));
    // The limit is taken from RecordRows, so it changes together with the constant there;
    // setMaxLength() wants an int, hence the cast.
    edtQueryCard->setMaxLength(static_cast<int>(RecordRows::kTextField));
    edtQueryCard->setPlaceholderText(QStringLiteral("全部"));
    btnQuery = namedControl<QPushButton>(this, "btnQuery", QStringLiteral("记录查询"));
    query->addWidget(btnQuery);
    query->addStretch(1);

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
    // The menu is made of the actions added to the view; this constructor adds none.
    lvBrushData->setContextMenuPolicy(Qt::ActionsContextMenu);
    lvBrushData->verticalHeader()->hide();
    // Fixed keeps the header from measuring the contents of rows, so the default size below holds
    // for each of them. With a font height of 16 a row is 20 pixels high.
    lvBrushData->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lvBrushData->verticalHeader()->setDefaultSectionSize(lvBrushData->fontMetrics().height() + 4);
    QHeaderView *header = lvBrushData->horizontalHeader();
    header->setHighlightSections(false);
    // A click on a header only sends its signal, as sorting is not switched on here; the indicator
    // stays hidden until other code shows it.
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
    // The query row was created without a parent; adding it hands it to the page's layout, which
    // then owns it.
    layout->addLayout(query);
    // The stretch of 1 gives the list the spare height, and the two rows above keep their own.
    layout->addWidget(lvBrushData, 1);

    // Reading order: the command row, the query row, then the list.
    const QList<QWidget *> order = {Button14,   Button15,       Button16,     btnExport, dtpQueryFrom,
                                    dtpQueryTo, edtQueryDevice, edtQueryCard, btnQuery,  lvBrushData};
    // Each call links one pair, so ten widgets take nine calls, and every pair starts where the
    // last one ended. A new field has to be put into the list at its place in the reading order.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

RealReadForm::RealReadForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RealReadForm"));
    Button5 = namedControl<QPushButton>(this, "Button5", QStringLiteral("开始"));
    Button6 = namedControl<QPushButton>(this, "Button6", QStringLiteral("停止"));
    // Nothing is being read yet. Button5Click() swaps the enabled states of the two buttons for
    // the length of its loop and then restores them.
    Button6->setEnabled(false);
    Button23 = namedControl<QPushButton>(this, "Button23", QStringLiteral("清空"));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("实时记录"));
    // Device data: shown, selectable and copyable, not edited.
    Memo1->setReadOnly(true);
    // Has to follow setReadOnly(), which sets interaction flags of its own and would drop the
    // selection by keyboard.
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // One record stays on one line; a long one is reached by scrolling sideways.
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
