/*
 * Builds the controls of the card page once, and afterwards only shows, hides and relabels them.
 * The constructor puts the form into the host's layout, makes each group with its starting values,
 * stacks the groups in one column and ends with showKind(0), so that the visible fields match the
 * preselected kind. Nothing is connected here: TfrmMain connects the groups and buttons, reads the
 * fields through the public pointers and calls showKind and showQueryItem with the chosen index.
 * The order of the radio items therefore carries meaning and has to agree with CardTexts.
 */
#include "rights/CardPageForm.h"

#include "platform/FormControls.h"
#include "platform/RadioGroup.h"
#include "rights/CardTexts.h"
#include "rights/SpinEdit.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The label has to exist before its field, since the two are tied here as buddies. A maxLength of
// 0 sets no limit and leaves QLineEdit's own default in force.
QLineEdit *edit(QWidget *parent, const char *name, const QString &text, int maxLength, QLabel *buddy)
{
    auto *e = namedControl<QLineEdit>(parent, name, text);
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    buddy->setBuddy(e);
    return e;
}

} // namespace

CardPageForm::CardPageForm(QWidget *host) : QWidget(host)
{
    setObjectName(QStringLiteral("CardPageForm"));
    // Passing host to the constructor installs the layout on it. Qt does not replace a layout a
    // widget already has, so host must come without one.
    auto *hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(this);

    // Controls are made in tab order: kind, single-card fields, range, query.
    rg_rightcard = new RadioGroup(this);
    rg_rightcard->setObjectName(QStringLiteral("rg_rightcard"));
    rg_rightcard->setTitle(QStringLiteral("类型"));
    rg_rightcard->setColumns(4);
    // The position of an item is its kind number, 0 to 4 as in CardTexts::Kind. Moving an item
    // would change what showKind displays and also the type a card is registered or deleted with.
    rg_rightcard->setItems({QStringLiteral("门禁授权卡"), QStringLiteral("考勤授权卡"),
                            QStringLiteral("系统黑名单"), QStringLiteral("超级用户"),
                            QStringLiteral("区间授权")});
    rg_rightcard->setItemIndex(0);

    // All single-card fields and their two buttons sit in this panel, so the range kind can hide
    // them with one call.
    pnl_rightcard = new QWidget(this);
    pnl_rightcard->setObjectName(QStringLiteral("pnl_rightcard"));
    Label7 = namedControl<QLabel>(pnl_rightcard, "Label7", QStringLiteral("卡号"));
    edt_rightcard =
        edit(pnl_rightcard, "edt_rightcard", QStringLiteral("11111"), CardTexts::kCardMaxLength, Label7);
    Label8 = namedControl<QLabel>(pnl_rightcard, "Label8", QStringLiteral("姓名"));
    edt_rightname = edit(pnl_rightcard, "edt_rightname", QStringLiteral("Halvex"), 0, Label8);
    Label27 = namedControl<QLabel>(pnl_rightcard, "Label27", QStringLiteral("身份验证密码"));
    // Door cards and super users share this field and the next. Their limits are the door widths,
    // 6 and 4; for a super user padPassword fills the rest up to 8, so "123456" travels as
    // "123456FF" and "1234" as "1234FFFF".
    edt_pwd1 = edit(pnl_rightcard, "edt_pwd1", QStringLiteral("907158"),
                    CardTexts::passwordWidth(CardTexts::DoorAccess, false), Label27);
    edt_pwd1->setToolTip(QStringLiteral("6位，不足用F补充"));
    Label26 = namedControl<QLabel>(pnl_rightcard, "Label26", QStringLiteral("胁迫身份验证密码"));
    edt_pwd2 = edit(pnl_rightcard, "edt_pwd2", QStringLiteral("8531"),
                    CardTexts::passwordWidth(CardTexts::DoorAccess, true), Label26);
    edt_pwd2->setToolTip(QStringLiteral("4位，不足用F补充"));
    Label31 = namedControl<QLabel>(pnl_rightcard, "Label31", QStringLiteral("权限"));
    // The upper limit of 99 matches the two digits registrationText writes: 5 travels as "05".
    spe_right = new rights::SpinEdit("spe_right", 0, CardTexts::kRightMax, 1, CardTexts::kRightMaxChars,
                                     pnl_rightcard);
    // This field is not made by edit(), which sets the buddy for the others.
    Label31->setBuddy(spe_right);
    Label30 = namedControl<QLabel>(pnl_rightcard, "Label30", QStringLiteral("读卡器编码"));
    // No length limit here: the finished text is measured as a whole in ListText before it is
    // sent.
    Edit12 = edit(pnl_rightcard, "Edit12", QStringLiteral("0102"), 0, Label30);
    Button24 = namedControl<QPushButton>(pnl_rightcard, "Button24", QStringLiteral("设置"));
    Button22 = namedControl<QPushButton>(pnl_rightcard, "Button22", QStringLiteral("删除"));
    Button24->setAccessibleName(QStringLiteral("授权卡设置"));
    Button22->setAccessibleName(QStringLiteral("授权卡删除"));

    auto *fields = new QGridLayout(pnl_rightcard);
    fields->setContentsMargins(0, 0, 0, 0);
    // Each pair takes one grid row. Qt layouts leave out hidden widgets, so the fields that
    // showKind hides leave no gaps between the others.
    const std::pair<QLabel *, QWidget *> rows[] = {{Label7, edt_rightcard}, {Label8, edt_rightname},
                                                   {Label27, edt_pwd1},     {Label26, edt_pwd2},
                                                   {Label31, spe_right},    {Label30, Edit12}};
    int row = 0;
    for (const auto &[l, field] : rows) {
        fields->addWidget(l, row, 0);
        fields->addWidget(field, row, 1);
        ++row;
    }
    auto *singleButtons = new QHBoxLayout;
    singleButtons->addWidget(Button24);
    singleButtons->addWidget(Button22);
    singleButtons->addStretch(1);
    // After the six pairs on rows 0 to 5, row is 6, and the buttons land below the last field. A
    // further pair moves them down by itself.
    fields->addLayout(singleButtons, row, 1);
    // Column 2 holds nothing and takes the spare width, which keeps the fields at the left.
    fields->setColumnStretch(2, 1);
    spe_right->setMinimumWidth(80);
    for (QLineEdit *e : {edt_rightcard, edt_rightname, edt_pwd1, edt_pwd2, Edit12})
        e->setMinimumWidth(180);

    gb_begendcard = new QGroupBox(QStringLiteral("区间卡号登记"), this);
    gb_begendcard->setObjectName(QStringLiteral("gb_begendcard"));
    Label32 = namedControl<QLabel>(gb_begendcard, "Label32", QStringLiteral("开始卡号"));
    edt_begcard =
        edit(gb_begendcard, "edt_begcard", QStringLiteral("11111"), CardTexts::kCardMaxLength, Label32);
    Label33 = namedControl<QLabel>(gb_begendcard, "Label33", QStringLiteral("结束卡号"));
    edt_endcard =
        edit(gb_begendcard, "edt_endcard", QStringLiteral("22222"), CardTexts::kCardMaxLength, Label33);
    Button25 = namedControl<QPushButton>(gb_begendcard, "Button25", QStringLiteral("通行卡授权"));
    Button26 = namedControl<QPushButton>(gb_begendcard, "Button26", QStringLiteral("考勤卡授权"));
    Button28 = namedControl<QPushButton>(gb_begendcard, "Button28", QStringLiteral("黑名单登记"));
    // The three range buttons share one handler, which tells them apart by
    // their tag: the type number of the range.
    Button25->setProperty("tag", 3);
    Button26->setProperty("tag", 4);
    Button28->setProperty("tag", 5);
    auto *range = new QGridLayout(gb_begendcard);
    range->addWidget(Label32, 0, 0);
    range->addWidget(edt_begcard, 0, 1);
    range->addWidget(Label33, 1, 0);
    range->addWidget(edt_endcard, 1, 1);
    auto *rangeButtons = new QHBoxLayout;
    rangeButtons->addWidget(Button25);
    rangeButtons->addWidget(Button26);
    rangeButtons->addWidget(Button28);
    rangeButtons->addStretch(1);
    range->addLayout(rangeButtons, 2, 1);
    range->setColumnStretch(2, 1);
    edt_begcard->setMinimumWidth(180);
    edt_endcard->setMinimumWidth(180);
    gb_begendcard->hide();

    GroupBox7 = new QGroupBox(QStringLiteral("查询"), this);
    GroupBox7->setObjectName(QStringLiteral("GroupBox7"));
    rg_query = new RadioGroup(GroupBox7);
    rg_query->setObjectName(QStringLiteral("rg_query"));
    rg_query->setColumns(4);
    // The position matters to CardTexts::queryKey: items 0 to 3 are query types that take a typed
    // key, items 4 to 7 are counts. Item 6, for example, becomes type 4 with the key "2".
    rg_query->setItems({QStringLiteral("门禁授权卡"), QStringLiteral("考勤授权卡"),
                        QStringLiteral("系统黑名单"), QStringLiteral("超级用户"),
                        QStringLiteral("所有卡总数"), QStringLiteral("门禁卡总数"),
                        QStringLiteral("考勤卡总数"), QStringLiteral("黑名单总数")});
    // Item 0 takes a card number, which is how Label1 and Edit4 start out, so no call of
    // showQueryItem is needed here.
    rg_query->setItemIndex(0);
    rg_query->setAccessibleName(QStringLiteral("查询"));
    Label1 = namedControl<QLabel>(GroupBox7, "Label1", QStringLiteral("卡号"));
    Edit4 = edit(GroupBox7, "Edit4", QStringLiteral("11111"), CardTexts::kCardMaxLength, Label1);
    Edit4->setMinimumWidth(180);
    Button3 = namedControl<QPushButton>(GroupBox7, "Button3", QStringLiteral("查询"));
    lab_QryMsg = namedControl<QLabel>(GroupBox7, "lab_QryMsg", QStringLiteral("信息："));
    // The reply can be long (a whole registration text): wrap, and let it be
    // selected and copied.
    lab_QryMsg->setWordWrap(true);
    lab_QryMsg->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Its text (the reply) is what screen readers read; only describe it.
    lab_QryMsg->setAccessibleDescription(QStringLiteral("查询信息"));
    auto *query = new QGridLayout(GroupBox7);
    query->addWidget(rg_query, 0, 0, 1, 4);
    query->addWidget(Label1, 1, 0);
    query->addWidget(Edit4, 1, 1);
    query->addWidget(Button3, 1, 2);
    query->addWidget(lab_QryMsg, 2, 0, 1, 4);
    query->setColumnStretch(3, 1);

    auto *column = new QVBoxLayout(this);
    column->addWidget(rg_rightcard);
    column->addWidget(pnl_rightcard);
    column->addWidget(gb_begendcard);
    column->addWidget(GroupBox7);
    column->addStretch(1);
    // The kind was preselected before TfrmMain connected its handler, so the matching fields are
    // set up by hand.
    showKind(0);
}

// Kind 0 shows card, passwords, right and readers; kind 1 card and name; kind 2 the card alone;
// kind 3 passwords, number and readers; kind 4 swaps the panel for the range group. These are the
// fields registrationText uses for each kind, so a change there needs one here. Hidden fields keep
// their text and are still read by Button24Click, but do not enter the registration text.
void CardPageForm::showKind(int kind)
{
    pnl_rightcard->setVisible(kind != 4);
    gb_begendcard->setVisible(kind == 4);
    if (kind == 4)
        return; // the single-card fields keep their state in the hidden panel
    // A super user has no card number; the number in spe_right takes its place.
    const bool card = kind != 3;
    const bool name = kind == 1;
    const bool passwords = kind == 0 || kind == 3;
    // The braced list needs a single element type, hence the casts to QWidget.
    for (QWidget *w : {static_cast<QWidget *>(Label7), static_cast<QWidget *>(edt_rightcard)})
        w->setVisible(card);
    for (QWidget *w : {static_cast<QWidget *>(Label8), static_cast<QWidget *>(edt_rightname)})
        w->setVisible(name);
    for (QWidget *w :
         {static_cast<QWidget *>(Label27), static_cast<QWidget *>(edt_pwd1), static_cast<QWidget *>(Label26),
          static_cast<QWidget *>(edt_pwd2), static_cast<QWidget *>(Label31),
          static_cast<QWidget *>(spe_right), static_cast<QWidget *>(Label30), static_cast<QWidget *>(Edit12)})
        w->setVisible(passwords);
    // Kinds 1 and 2 hide this label, so its old text can stay until kind 0 or 3 sets it again.
    if (kind == 0)
        Label31->setText(QStringLiteral("权限"));
    else if (kind == 3)
        Label31->setText(QStringLiteral("编号"));
}

void CardPageForm::showQueryItem(int item)
{
    // queryKey asks the same function, so the field is visible just when its text is used. For a
    // count it is hidden but keeps what was typed.
    const bool keyed = CardTexts::queryTakesKey(item);
    Label1->setVisible(keyed);
    Edit4->setVisible(keyed);
    if (keyed)
        Label1->setText(item == 3 ? QStringLiteral("编号") : QStringLiteral("卡号"));
}
