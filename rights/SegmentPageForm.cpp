/*
 * Builds the segment page: the group of kinds on top, below it the field rows and buttons on the
 * left and the list of lines on the right. showKind() shows or hides field pairs from a table
 * indexed by kind, and fields() copies the controls into a SegmentFields, from which SegmentTexts
 * builds lines, heads and keys. The item index of RadioGroup1 is the kind, and the indexes of the
 * two combo boxes are written as digits into heads and keys, so the order of those items is part
 * of the data. The signals of the buttons and the group are connected by setupSegmentPage(), not
 * here.
 */
#include "rights/SegmentPageForm.h"

#include "platform/FormControls.h"
#include "platform/RadioGroup.h"
#include "rights/SpinEdit.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <array>
#include <vector>

namespace {

// The length cap is what keeps a typed field within its place in a line; the characters themselves
// are not restricted here.
QLineEdit *edit(QWidget *parent, const char *name, const QString &text, int maxLength)
{
    auto *e = namedControl<QLineEdit>(parent, name, text);
    e->setMaxLength(maxLength);
    return e;
}

QComboBox *dropDown(QWidget *parent, const char *name, const QStringList &items)
{
    auto *c = namedControl<QComboBox>(parent, name);
    c->addItems(items);
    c->setCurrentIndex(0);
    return c;
}

} // namespace

// The host must not have a layout yet, because a Qt widget takes only one. The controls are made
// first, then placed in the grid, then measured, and only then does showKind() hide some of them.
SegmentPageForm::SegmentPageForm(QWidget *host) : QWidget(host)
{
    setObjectName(QStringLiteral("SegmentPageForm"));
    auto *hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(this);

    RadioGroup1 = new RadioGroup(this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup1->setTitle(QStringLiteral("类型"));
    RadioGroup1->setColumns(4);
    // The order must be that of SegmentTexts::Kind, since the item index is passed on as the kind:
    // the third item, index 2, is WeeklyControl.
    RadioGroup1->setItems({QStringLiteral("节假日门禁设置"), QStringLiteral("一周门禁设置"),
                           QStringLiteral("一周时间段控制"), QStringLiteral("一周多卡开门"),
                           QStringLiteral("一周考勤打铃")});
    RadioGroup1->setItemIndex(0);

    // Controls are made in tab order, top to bottom.
    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Label2 = namedControl<QLabel>(Panel2, "Label2", QStringLiteral("编号"));
    // The range 0 to 89 repeats kTableNumberMax by hand. If one changes, the other must follow, or
    // the page could build heads that checkHead() refuses.
    SpinEdit1 = new rights::SpinEdit("SpinEdit1", 0, 89, 1, 2, Panel2);
    Label21 = namedControl<QLabel>(Panel2, "Label21", QStringLiteral("星期"));
    // The item index is the weekday digit, 0 for Sunday to 7 for the common time, so these eight
    // items must keep their order and stay within kWeekdayMax.
    ComboBox3 = dropDown(Panel2, "ComboBox3",
                         {QStringLiteral("星期日"), QStringLiteral("星期一"), QStringLiteral("星期二"),
                          QStringLiteral("星期三"), QStringLiteral("星期四"), QStringLiteral("星期五"),
                          QStringLiteral("星期六"), QStringLiteral("公共时间")});
    Label20 = namedControl<QLabel>(Panel2, "Label20", QStringLiteral("时段信息分类"));
    // The item index is the class digit of a weekly control head and key, 0 to 7 as kClassMax has
    // it. Reordering the items would address other tables.
    ComboBox1 = dropDown(Panel2, "ComboBox1",
                         {QStringLiteral("设置超级用户密码开门功能启动时间段信息"),
                          QStringLiteral("设置附加身份验证启动时间段信息"),
                          QStringLiteral("设置外部联动警报响应时间段信息"),
                          QStringLiteral("设置按钮开门功能启动时间段信息"),
                          QStringLiteral("设置电锁常开门时间信息信息"),
                          QStringLiteral("设置门磁检测功能启动时间段信息"),
                          QStringLiteral("设置电锁常闭时间段信息"),
                          QStringLiteral("设置允许考勤时间段信息")});
    ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    Label3 = namedControl<QLabel>(Panel2, "Label3", QStringLiteral("日期"));
    DateTimePicker1 = new QDateEdit(QDate::currentDate(), Panel2);
    DateTimePicker1->setObjectName(QStringLiteral("DateTimePicker1"));
    Label5 = namedControl<QLabel>(Panel2, "Label5", QStringLiteral("时间开始"));
    // Four characters is kTimeChars: a line has no separators, so each time must fill exactly its
    // four places.
    Edit5 = edit(Panel2, "Edit5", QStringLiteral("0100"), 4);
    Label6 = namedControl<QLabel>(Panel2, "Label6", QStringLiteral("结束"));
    Edit6 = edit(Panel2, "Edit6", QStringLiteral("1200"), 4);
    Label9 = namedControl<QLabel>(Panel2, "Label9", QStringLiteral("权限最低"));
    SpinEdit2 = new rights::SpinEdit("SpinEdit2", 0, 99, 1, 2, Panel2);
    Label10 = namedControl<QLabel>(Panel2, "Label10", QStringLiteral("最高"));
    SpinEdit3 = new rights::SpinEdit("SpinEdit3", 0, 99, 90, 2, Panel2);
    Label11 = namedControl<QLabel>(Panel2, "Label11", QStringLiteral("可操作的读卡器"));
    // The 64 is kReadersMaxChars. The readers stand at the end of a line, so they may be shorter
    // without shifting another field.
    Edit7 = edit(Panel2, "Edit7", QStringLiteral("0102"), 64);
    Label14 = namedControl<QLabel>(Panel2, "Label14", QStringLiteral("最少员工数量"));
    // The upper limit of 9 keeps the number to the single digit it has in a multi-card line.
    SpinEdit5 = new rights::SpinEdit("SpinEdit5", 2, 9, 2, 1, Panel2);
    Label15 = namedControl<QLabel>(Panel2, "Label15", QStringLiteral("同时刷卡最长时间"));
    // Counted in units of 4 seconds, as the label beside it shows: the initial 1 means 4 seconds
    // and the highest value, 31, means 124 seconds.
    SpinEdit7 = new rights::SpinEdit("SpinEdit7", 0, 31, 1, 2, Panel2);
    Label16 = namedControl<QLabel>(Panel2, "Label16", QStringLiteral("*4秒"));
    Label17 = namedControl<QLabel>(Panel2, "Label17", QStringLiteral("打铃时间"));
    // The clock is read once, so hour, minute and second belong to the same moment; rebuilding the
    // time from them drops the milliseconds.
    const QTime now = QTime::currentTime();
    DateTimePicker2 = new QTimeEdit(QTime(now.hour(), now.minute(), now.second()), Panel2);
    DateTimePicker2->setObjectName(QStringLiteral("DateTimePicker2"));
    Label18 = namedControl<QLabel>(Panel2, "Label18", QStringLiteral("持续时间"));
    SpinEdit8 = new rights::SpinEdit("SpinEdit8", 0, 99, 1, 2, Panel2);
    Label19 = namedControl<QLabel>(Panel2, "Label19", QStringLiteral("秒"));

    // The pickers show the forms the device gets (year-month-day, 24-hour
    // time with seconds) whatever the desktop's locale is.
    DateTimePicker1->setLocale(QLocale::c());
    DateTimePicker1->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker2->setLocale(QLocale::c());
    DateTimePicker2->setDisplayFormat(QStringLiteral("HH:mm:ss"));

    auto *grid = new QGridLayout(Panel2);
    grid->setContentsMargins(0, 0, 0, 0);
    // Each row is a label, its field and an optional unit label, in the order they appear in the
    // grid. The first entry must be a QLabel, because the loop below casts it without a check.
    const std::vector<std::array<QWidget *, 3>> rows = {
        {Label2, SpinEdit1, nullptr},        {Label21, ComboBox3, nullptr},
        {Label20, ComboBox1, nullptr},       {Label3, DateTimePicker1, nullptr},
        {Label5, Edit5, nullptr},            {Label6, Edit6, nullptr},
        {Label9, SpinEdit2, nullptr},        {Label10, SpinEdit3, nullptr},
        {Label11, Edit7, nullptr},           {Label14, SpinEdit5, nullptr},
        {Label15, SpinEdit7, Label16},       {Label17, DateTimePicker2, nullptr},
        {Label18, SpinEdit8, Label19}};
    int row = 0;
    for (const auto &[l, field, unit] : rows) {
        static_cast<QLabel *>(l)->setBuddy(field);
        grid->addWidget(l, row, 0);
        // A unit ("*4秒", "秒") stands right beside its field.
        auto *cell = new QHBoxLayout;
        cell->addWidget(field);
        if (unit)
            cell->addWidget(unit);
        // The stretch takes the spare width of the cell, so field and unit stay together at the
        // left.
        cell->addStretch(1);
        grid->addLayout(cell, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    // After the loop, row is 13, one past the last field row. Giving that empty row the stretch
    // keeps the fields packed at the top.
    grid->setRowStretch(row, 1);
    // The list type is spelled out because the pointers are of different classes, and a plain
    // braced list could not deduce a common type.
    for (QWidget *w : std::initializer_list<QWidget *>{SpinEdit1, SpinEdit2, SpinEdit3, SpinEdit5, SpinEdit7,
                                                       SpinEdit8, ComboBox3, DateTimePicker1, DateTimePicker2})
        w->setMinimumWidth(120);
    for (QLineEdit *e : {Edit5, Edit6})
        e->setMinimumWidth(120);
    Edit7->setMinimumWidth(240);
    // As wide as with every field shown, so that the list beside it keeps its
    // place when the kind changes.
    Panel2->setMinimumWidth(Panel2->sizeHint().width());

    Button9 = namedControl<QPushButton>(this, "Button9", QStringLiteral("添加"));
    Button10 = namedControl<QPushButton>(this, "Button10", QStringLiteral("设置"));
    Button11 = namedControl<QPushButton>(this, "Button11", QStringLiteral("读取"));
    Button12 = namedControl<QPushButton>(this, "Button12", QStringLiteral("删除"));
    Button10->setAccessibleName(QStringLiteral("时间段设置"));
    Button12->setAccessibleName(QStringLiteral("时间段删除"));
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setAccessibleName(QStringLiteral("时间段"));

    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {Button9, Button10, Button11, Button12})
        buttons->addWidget(b);
    buttons->addStretch(1);
    auto *left = new QVBoxLayout;
    left->addWidget(Panel2);
    left->addLayout(buttons);
    auto *body = new QHBoxLayout;
    body->addLayout(left);
    // Only the list has a stretch factor, so extra width goes to it and not to the fields.
    body->addWidget(ListBox1, 1);
    auto *column = new QVBoxLayout(this);
    column->addWidget(RadioGroup1);
    column->addLayout(body, 1);
    // Must stay after the width of Panel2 is measured: hidden widgets drop out of a layout's size
    // hint, and the panel would then be sized for kind 0 alone. The 0 matches the item index set
    // on RadioGroup1 above.
    showKind(0);
}

// Looks up each group of widgets in a table with one flag per kind. For kind 4 only the weekday
// pair and the bell row have a true flag, so everything else in Panel2 is hidden. A kind outside 0
// to 4 leaves the page as it is.
void SegmentPageForm::showKind(int kind)
{
    using Pair = std::vector<QWidget *>;
    // The flags are indexed by Kind. If KindCount grows, flags left out of a row become false, so
    // the new kind would hide those widgets until the table is extended.
    struct Shown {
        Pair widgets;
        std::array<bool, SegmentTexts::KindCount> inKind;
    };
    // The flags must cover what line(), head() and key() read for a kind. The table number, for
    // example, is shown for a weekly door because its head carries it, although its key does not.
    // A widget missing from this table would stay visible for every kind.
    const Shown table[] = {
        {{Label2, SpinEdit1}, {true, true, false, false, false}},
        {{Label21, ComboBox3}, {false, true, true, true, true}},
        {{Label5, Edit5, Label6, Edit6}, {true, true, true, true, false}},
        {{Label9, SpinEdit2, Label10, SpinEdit3}, {true, true, false, true, false}},
        {{Label3, DateTimePicker1}, {true, false, false, false, false}},
        {{Label11, Edit7}, {true, true, true, true, false}},
        {{Label20, ComboBox1}, {false, false, true, false, false}},
        {{Label14, SpinEdit5, Label15, SpinEdit7, Label16}, {false, false, false, true, false}},
        {{Label17, DateTimePicker2, Label18, SpinEdit8, Label19}, {false, false, false, false, true}},
    };
    if (kind < 0 || kind >= SegmentTexts::KindCount)
        return;
    // No widget stands in two rows, so the result does not depend on the order of the rows.
    for (const Shown &row : table)
        for (QWidget *w : row.widgets)
            w->setVisible(row.inKind[static_cast<std::size_t>(kind)]);
}

// Reads all fields, also those hidden for the current kind, which keep their last values; the
// builders in SegmentTexts pick what the kind needs. Nothing is checked or trimmed here, so the
// times and readers are handed over exactly as typed.
SegmentTexts::SegmentFields SegmentPageForm::fields() const
{
    SegmentTexts::SegmentFields f;
    f.tableNumber = SpinEdit1->Value();
    f.holiday = DateTimePicker1->date();
    f.start = Edit5->text();
    f.end = Edit6->text();
    f.lowestRight = SpinEdit2->Value();
    f.highestRight = SpinEdit3->Value();
    f.readers = Edit7->text();
    f.leastStaff = SpinEdit5->Value();
    f.swipeWindow = SpinEdit7->Value();
    f.bellTime = DateTimePicker2->time();
    f.bellSeconds = SpinEdit8->Value();
    f.segmentClass = ComboBox1->currentIndex();
    f.weekday = ComboBox3->currentIndex();
    return f;
}
