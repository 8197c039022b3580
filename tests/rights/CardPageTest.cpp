// The page "授权卡登记" against the recording fake: what each command sends
// for every kind, the fields each kind and query item shows, and the ways a
// command ends without sending.
#include "tests/pages/PageTestSupport.h"

#include "device/CommonU.h"
#include "platform/RadioGroup.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace {

// Drives the card page through its own controls and compares the device calls that the fake
// records with the calls expected. A test builds a fresh PageFixture for this one TCP device,
// makes the device current if a command is to be sent, chooses a kind or query item, fills in
// fields and clicks a button. It then reads the trace, the status line, the reply label and the
// dialogs. Replies and results of the fake must be set before the click, because the command runs
// within it.
const QStringList kOneTcp = {"01,127.0.0.1,8000=0"};

// The index is the kind: 0 door access, 1 attendance, 2 black list, 3 super user, 4 card range.
// click() emits the button's signals as a user's click would, so the page's handlers run.
void chooseKind(PageFixture &f, int kind) { f.control<RadioGroup>("rg_rightcard")->button(kind)->click(); }
// Items 0 to 3 ask about one card or super user, 4 asks for all cards, and 5 to 7 ask for counts.
void chooseQuery(PageFixture &f, int item) { f.control<RadioGroup>("rg_query")->button(item)->click(); }

} // namespace

// Qt Test runs the private slots as tests, and a slot with the suffix _data fills the table for
// the slot of the same name. The names and types in QFETCH must match the columns added there.
class CardPageTest : public QObject {
    Q_OBJECT

private slots:
    void registerSendsTheTextOfTheKind_data()
    {
        // Passwords are filled with F: to 6 and 4 places for door access, to 8 for a super user,
        // so 8531 goes out as 8531FFFF there. The right takes two digits, and text that is no
        // number goes as 00. Attendance and black list ignore these fields. The card, the name and
        // the readers are not set by the test, so the expected calls depend on what the page
        // already holds.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("duress");
        QTest::addColumn<QString>("right");
        QTest::addColumn<std::string>("call");
        QTest::newRow("door access defaults")
            << 0 << "907158" << "8531" << "1" << std::string("RegisiterCardList(100,0,11111,907158,8531,01,0102)");
        QTest::newRow("door access short passwords")
            << 0 << "9071" << "" << "5" << std::string("RegisiterCardList(100,0,11111,9071FF,FFFF,05,0102)");
        QTest::newRow("door access right no number")
            << 0 << "907158" << "8531" << "x" << std::string("RegisiterCardList(100,0,11111,907158,8531,00,0102)");
        QTest::newRow("attendance") << 1 << "907158" << "8531" << "1"
                                    << std::string("RegisiterCardList(100,1,11111,Halvex)");
        QTest::newRow("black list") << 2 << "907158" << "8531" << "1" << std::string("RegisiterCardList(100,2,11111)");
        // The super user is kind 3 on the page but goes out as type 6, because registration uses 3
        // to 5 for the card ranges.
        QTest::newRow("super user as type 6")
            << 3 << "907158" << "8531" << "7" << std::string("RegisiterCardList(100,6,07,907158FF,8531FFFF,0102)");
    }
    void registerSendsTheTextOfTheKind()
    {
        QFETCH(int, kind);
        QFETCH(QString, password);
        QFETCH(QString, duress);
        QFETCH(QString, right);
        QFETCH(std::string, call);
        PageFixture f(kOneTcp);
        makeCurrent(f);
        chooseKind(f, kind);
        f.control<QLineEdit>("edt_pwd1")->setText(password);
        f.control<QLineEdit>("edt_pwd2")->setText(duress);
        // The text goes into the spin box's inner line edit, since setValue takes an int and could
        // not enter "x".
        f.control<QSpinBox>("spe_right")->findChild<QLineEdit *>()->setText(right);
        // A result other than 0 shows that the status line reports what the call returned.
        f.fake.script("RegisiterCardList", {2});
        f.control<QPushButton>("Button24")->click();
        // The whole trace is compared, so an extra call fails the row as well as a wrong one.
        QCOMPARE(f.fake.trace(), commandOnDevice({call}));
        QCOMPARE(f.status(), QStringLiteral("参数错误,2"));
        QVERIFY(f.dialogs.boxes.empty());
    }

    void rangeButtonsSendTheirTag_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<std::string>("call");
        // The type comes from the button pressed, 3, 4 or 5, while the chosen kind stays at 4 for
        // all three rows.
        QTest::newRow("pass cards") << "Button25" << std::string("RegisiterCardList(100,3,11111,22222)");
        QTest::newRow("attendance cards") << "Button26" << std::string("RegisiterCardList(100,4,11111,22222)");
        QTest::newRow("black list") << "Button28" << std::string("RegisiterCardList(100,5,11111,22222)");
    }
    void rangeButtonsSendTheirTag()
    {
        QFETCH(QString, button);
        QFETCH(std::string, call);
        PageFixture f(kOneTcp);
        makeCurrent(f);
        chooseKind(f, 4);
        // The temporary from toLatin1 lives until the end of this statement, so the pointer is
        // valid for the lookup but must not be kept.
        f.control<QPushButton>(button.toLatin1().constData())->click();
        QCOMPARE(f.fake.trace(), commandOnDevice({call}));
        QCOMPARE(f.status(), QStringLiteral("操作成功,0"));
    }

    void deleteSendsTheKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<std::string>("call");
        // Deleting passes the page's kind on unchanged, so a super user is 3 here although
        // registering one uses 6.
        QTest::newRow("door access") << 0 << std::string("DelRegisiterCardList(100,0,0)");
        QTest::newRow("attendance") << 1 << std::string("DelRegisiterCardList(100,1,0)");
        QTest::newRow("black list") << 2 << std::string("DelRegisiterCardList(100,2,0)");
        QTest::newRow("super user as 3") << 3 << std::string("DelRegisiterCardList(100,3,0)");
    }
    void deleteSendsTheKind()
    {
        QFETCH(int, kind);
        QFETCH(std::string, call);
        PageFixture f(kOneTcp);
        makeCurrent(f);
        chooseKind(f, kind);
        f.control<QPushButton>("Button22")->click();
        QCOMPARE(f.fake.trace(), commandOnDevice({call}));
        QCOMPARE(f.status(), QStringLiteral("操作成功,0"));
    }

    // The kind and the query item are choices on the page, not commands:
    // chosen while a download or the loop holds the device, they take effect
    // at once, so the page shows the chosen kind's fields and the next
    // command sends that kind.
    void aKindChosenWhileTheDeviceIsHeldIsTheKindRegistered_data()
    {
        // Both tests about a held device take their rows from this helper, which must supply the
        // column "hold".
        addDeviceHoldRows();
    }
    void aKindChosenWhileTheDeviceIsHeldIsTheKindRegistered()
    {
        QFETCH(DeviceHold, hold);
        PageFixture f(kOneTcp);
        makeCurrent(f);
        // The choice is made inside the callback, while the device is still held; the command
        // further down is sent after the hold has ended.
        whileDeviceHeld(f, hold, [&] { chooseKind(f, 3); });
        QVERIFY(!toldToWait(f));
        QCOMPARE(f.control<RadioGroup>("rg_rightcard")->itemIndex(), 3);
        // A super user has a number, not a card.
        auto *panel = f.control<QWidget>("pnl_rightcard");
        // isVisibleTo asks whether the field would show if the panel did, so the answer does not
        // depend on the window being on screen.
        QVERIFY(!f.control<QWidget>("edt_rightcard")->isVisibleTo(panel));
        QCOMPARE(f.control<QLabel>("Label31")->text(), QStringLiteral("编号"));

        // The number comes from the same field as the right: 7 is sent as 07.
        f.control<QSpinBox>("spe_right")->findChild<QLineEdit *>()->setText("7");
        f.control<QPushButton>("Button24")->click();
        QCOMPARE(f.fake.trace(), commandOnDevice({"RegisiterCardList(100,6,07,907158FF,8531FFFF,0102)"}));
    }

    void aQueryItemChosenWhileTheDeviceIsHeldIsTheItemAsked_data()
    {
        addDeviceHoldRows();
    }
    void aQueryItemChosenWhileTheDeviceIsHeldIsTheItemAsked()
    {
        QFETCH(DeviceHold, hold);
        PageFixture f(kOneTcp);
        makeCurrent(f);
        // Puts a text in the label first, so the empty label checked below proves that the choice
        // cleared it.
        f.control<QLabel>("lab_QryMsg")->setText(QStringLiteral("an earlier answer"));
        whileDeviceHeld(f, hold, [&] { chooseQuery(f, 5); });
        QVERIFY(!toldToWait(f));
        // The count of door-access cards takes no card number.
        QVERIFY(f.control<QWidget>("Edit4")->isHidden());
        QCOMPARE(f.control<QLabel>("lab_QryMsg")->text(), QString());

        f.control<QPushButton>("Button3")->click();
        // The count of door-access cards is item 5 and goes out as type 4 with key 1.
        QCOMPARE(f.fake.trace(), commandOnDevice({"ReadRegisiterCardList(100,4,1,ptr)"}));
    }

    void querySendsTypeAndKey_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<std::string>("call");
        // Items 0 to 3 send their own index as the type and the typed text as the key. Items 4 to
        // 7 all send type 4, and the key is the item less 4, so item 6 sends key 2.
        QTest::newRow("door access card") << 0 << std::string("ReadRegisiterCardList(100,0,12345,ptr)");
        QTest::newRow("attendance card") << 1 << std::string("ReadRegisiterCardList(100,1,12345,ptr)");
        QTest::newRow("black list card") << 2 << std::string("ReadRegisiterCardList(100,2,12345,ptr)");
        QTest::newRow("super user") << 3 << std::string("ReadRegisiterCardList(100,3,12345,ptr)");
        QTest::newRow("all cards") << 4 << std::string("ReadRegisiterCardList(100,4,0,ptr)");
        QTest::newRow("door access count") << 5 << std::string("ReadRegisiterCardList(100,4,1,ptr)");
        QTest::newRow("attendance count") << 6 << std::string("ReadRegisiterCardList(100,4,2,ptr)");
        QTest::newRow("black list count") << 7 << std::string("ReadRegisiterCardList(100,4,3,ptr)");
    }
    void querySendsTypeAndKey()
    {
        QFETCH(int, item);
        QFETCH(std::string, call);
        PageFixture f(kOneTcp);
        makeCurrent(f);
        chooseQuery(f, item);
        // Filled in for every row, even where the field is hidden, so the rows from "all cards" on
        // show that the typed key is ignored.
        f.control<QLineEdit>("Edit4")->setText(QStringLiteral("12345"));
        // The fake hands this text back as the reply; the Chinese name checks that the conversion
        // to the label keeps it intact.
        f.fake.setText("ReadRegisiterCardList", QStringLiteral("12345,张三"));
        f.control<QPushButton>("Button3")->click();
        QCOMPARE(f.fake.trace(), commandOnDevice({call}));
        QCOMPARE(f.control<QLabel>("lab_QryMsg")->text(), QStringLiteral("12345,张三"));
        QCOMPARE(f.status(), QStringLiteral("操作成功,0"));
    }

    void queryRefusedLeavesTheReplyEmpty()
    {
        PageFixture f(kOneTcp);
        makeCurrent(f);
        // The fake has a text ready although the call is refused with 1. The page must go by the
        // result and leave that text out of the label.
        f.fake.setText("ReadRegisiterCardList", QStringLiteral("stale"));
        f.fake.script("ReadRegisiterCardList", {1});
        // The label starts with a caption, so finding it empty afterwards means the query cleared
        // it.
        QCOMPARE(f.control<QLabel>("lab_QryMsg")->text(), QStringLiteral("信息："));
        f.control<QPushButton>("Button3")->click();
        QCOMPARE(f.control<QLabel>("lab_QryMsg")->text(), QString());
        QCOMPARE(f.status(), QStringLiteral("操作失败,1"));
    }

    // A reply longer than the usual 1024 bytes arrives whole.
    void queryShowsALongReplyWhole()
    {
        PageFixture f(kOneTcp);
        makeCurrent(f);
        // The reply is 3003 characters of one byte each, well past 1024.
        const QString reply = QStringLiteral("01,") + QString(3000, u'7');
        f.fake.setText("ReadRegisiterCardList", reply);
        f.control<QPushButton>("Button3")->click();
        QCOMPARE(f.control<QLabel>("lab_QryMsg")->text(), reply);
    }

    void failedOpenEndsSilently_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("button");
        QTest::newRow("register") << 0 << "Button24";
        QTest::newRow("delete") << 2 << "Button22";
        QTest::newRow("range") << 4 << "Button26";
        QTest::newRow("query") << 0 << "Button3";
    }
    void failedOpenEndsSilently()
    {
        QFETCH(int, kind);
        QFETCH(QString, button);
        PageFixture f(kOneTcp);
        makeCurrent(f);
        chooseKind(f, kind);
        // For CallClock 0 means failure, the reverse of the card commands, where 0 is success.
        f.fake.script("CallClock", {0});
        f.control<QPushButton>(button.toLatin1().constData())->click();
        // The socket was already open when the call failed, so it has to be closed again, and no
        // card command may come between.
        QCOMPARE(f.fake.trace(), (std::vector<std::string>{"SelectCommStyle(1)", "OpenClientSocket(127.0.0.1,8000)",
                                                           "SetCmdVerify(1)", "CallClock(100,1)",
                                                           "CloseClientSocket(100)"}));
        QCOMPARE(f.status(), QString());
        QVERIFY(f.dialogs.boxes.empty());
        // A query clears the old reply even when the open fails, so an earlier answer is not taken
        // for the new one. The other buttons are not checked for this.
        if (button == QLatin1String("Button3"))
            QCOMPARE(f.control<QLabel>("lab_QryMsg")->text(), QString());
    }

    void textsThatCannotTravelAreRefusedBeforeAnyCall_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        // Each row sets a field that its kind and button really send. Three rows fail because the
        // emoji has no GB2312 form, and the readers fail by length alone, since digits can be
        // converted.
        QTest::newRow("name without GB2312 form") << 1 << "edt_rightname" << QStringLiteral("Zoë😀") << "Button24";
        QTest::newRow("readers too long") << 0 << "Edit12" << QString(9000, u'1') << "Button24";
        QTest::newRow("range card without GB2312 form") << 4 << "edt_endcard" << QStringLiteral("😀") << "Button25";
        QTest::newRow("query key without GB2312 form") << 0 << "Edit4" << QStringLiteral("😀") << "Button3";
    }
    void textsThatCannotTravelAreRefusedBeforeAnyCall()
    {
        QFETCH(int, kind);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, button);
        PageFixture f(kOneTcp);
        makeCurrent(f);
        chooseKind(f, kind);
        // QLineEdit cuts a text to its maxLength, so the row with 9000 digits needs Edit12 to
        // allow that many.
        f.control<QLineEdit>(field.toLatin1().constData())->setText(text);
        f.control<QPushButton>(button.toLatin1().constData())->click();
        // An empty trace means that not even the connection was opened: the texts are checked
        // before the first device call.
        QVERIFY(f.fake.trace().empty());
        // A failed QCOMPARE leaves the test, so last() below is reached only when there is a box
        // to read.
        QCOMPARE(f.dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(f.dialogs.last().icon, Dialogs::Icon::Error);
        // The rows are refused for two reasons, so either message is accepted.
        QVERIFY2(f.dialogs.last().text.contains(QStringLiteral("GB2312")) ||
                     f.dialogs.last().text.contains(QStringLiteral("太长")),
                 qPrintable(f.dialogs.last().text));
    }

    // Which single-card fields each kind shows (the range kind hides the
    // whole panel and shows the range group).
    void kindShowsItsFields_data()
    {
        QTest::addColumn<QList<int>>("kinds"); // chosen in this order
        QTest::addColumn<bool>("panel");
        QTest::addColumn<bool>("card");
        QTest::addColumn<bool>("name");
        QTest::addColumn<bool>("passwordsRightReaders");
        QTest::addColumn<QString>("rightCaption");
        QTest::newRow("start") << QList<int>{} << true << true << false << true << "权限";
        // Goes through the super user first, so the caption has to change back and the card field
        // has to reappear.
        QTest::newRow("door access") << QList<int>{3, 0} << true << true << false << true << "权限";
        QTest::newRow("attendance") << QList<int>{1} << true << true << true << false << "权限";
        QTest::newRow("black list") << QList<int>{2} << true << true << false << false << "权限";
        QTest::newRow("super user") << QList<int>{3} << true << false << false << true << "编号";
        // Attendance hides the right field and leaves its caption alone, so the super user's
        // caption stays.
        QTest::newRow("super user then attendance") << QList<int>{3, 1} << true << true << true << false << "编号";
        // Only the panel itself is hidden; the fields inside keep the state they had before, which
        // is door access here.
        QTest::newRow("range") << QList<int>{4} << false << true << false << true << "权限";
    }
    void kindShowsItsFields()
    {
        QFETCH(QList<int>, kinds);
        QFETCH(bool, panel);
        QFETCH(bool, card);
        QFETCH(bool, name);
        QFETCH(bool, passwordsRightReaders);
        QFETCH(QString, rightCaption);
        PageFixture f(kOneTcp);
        for (int kind : kinds)
            chooseKind(f, kind);
        auto *page = f.control<QWidget>("CardPageForm");
        auto *panelWidget = f.control<QWidget>("pnl_rightcard");
        QCOMPARE(panelWidget->isVisibleTo(page), panel);
        // The panel and the range group replace each other, so exactly one of them is visible.
        QCOMPARE(f.control<QWidget>("gb_begendcard")->isVisibleTo(page), !panel);
        // Within the panel: what the panel would show.
        auto shown = [&](const char *control) { return f.control<QWidget>(control)->isVisibleTo(panelWidget); };
        QCOMPARE(shown("Label7") && shown("edt_rightcard"), card);
        // The two checks belong together. When the name is to be hidden, the "or" fails if one of
        // the pair still shows; when it is to be shown, the "and" on the next line fails if one is
        // missing.
        QCOMPARE(shown("Label8") || shown("edt_rightname"), name);
        QCOMPARE(shown("Label8") && shown("edt_rightname"), name);
        // Each control is checked by itself, and its name is the failure message.
        for (const char *c : {"Label27", "edt_pwd1", "Label26", "edt_pwd2", "Label31", "spe_right", "Label30", "Edit12"})
            QVERIFY2(shown(c) == passwordsRightReaders, c);
        QCOMPARE(f.control<QLabel>("Label31")->text(), rightCaption);
    }

    void queryItemShowsItsKeyField_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<bool>("keyShown");
        QTest::addColumn<QString>("caption");
        // Only items that ask about one card or super user need a key. The caption is expected
        // even where the label is hidden.
        QTest::newRow("door access card") << 0 << true << "卡号";
        QTest::newRow("black list card") << 2 << true << "卡号";
        QTest::newRow("super user") << 3 << true << "编号";
        QTest::newRow("all cards") << 4 << false << "卡号";
        QTest::newRow("black list count") << 7 << false << "卡号";
    }
    void queryItemShowsItsKeyField()
    {
        QFETCH(int, item);
        QFETCH(bool, keyShown);
        QFETCH(QString, caption);
        PageFixture f(kOneTcp);
        QCOMPARE(f.control<QLabel>("lab_QryMsg")->text(), QStringLiteral("信息："));
        // Item 1 is in none of the rows, so the second choice is a real change every time, even
        // for item 0.
        chooseQuery(f, 1);
        chooseQuery(f, item);
        auto *group = f.control<QWidget>("GroupBox7");
        QCOMPARE(f.control<QWidget>("Label1")->isVisibleTo(group), keyShown);
        QCOMPARE(f.control<QWidget>("Edit4")->isVisibleTo(group), keyShown);
        QCOMPARE(f.control<QLabel>("Label1")->text(), caption);
        QCOMPARE(f.control<QLabel>("lab_QryMsg")->text(), QString());
        // Choosing an item only changes the page; nothing goes to the device until the query
        // button is clicked.
        QVERIFY(f.fake.trace().empty());
    }

    void spinEditBringsItsTextIntoRangeOnLeaving_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("afterLeaving");
        // Letters and a minus sign must be accepted while typing, and the range is applied only on
        // leaving; a plain QSpinBox with a minimum of 0 would refuse both keys.
        QTest::newRow("no number reads as the minimum") << "ab" << "0";
        QTest::newRow("below the range") << "-5" << "0";
        QTest::newRow("within the range") << "42" << "42";
        QTest::newRow("empty") << "" << "0";
    }
    void spinEditBringsItsTextIntoRangeOnLeaving()
    {
        QFETCH(QString, typed);
        QFETCH(QString, afterLeaving);
        PageFixture f(kOneTcp);
        auto *spin = f.control<QSpinBox>("spe_right");
        auto *text = spin->findChild<QLineEdit *>();
        // Selecting the old text makes the first key replace it.
        text->selectAll();
        // Key events pass through the spin box's validation as a user's typing does, which setText
        // would bypass.
        QTest::keyClicks(text, typed);
        // An empty string produces no key events, so Backspace has to delete the selection.
        if (typed.isEmpty())
            QTest::keyClick(text, Qt::Key_Backspace);
        QCOMPARE(text->text(), typed);
        QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
        // The event goes to the spin box itself, which handles the loss of focus for its line
        // edit. sendEvent delivers it at once, so no real window focus is needed and the text can
        // be compared on the next line. It does not take ownership, so the event may live on the
        // stack.
        QApplication::sendEvent(spin, &leave);
        QCOMPARE(text->text(), afterLeaving);
    }

    void everyControlHasAnAccessibleName()
    {
        PageFixture f(kOneTcp);
        for (const char *c : {"edt_rightcard", "edt_rightname", "edt_pwd1", "edt_pwd2", "spe_right", "Edit12",
                              "edt_begcard", "edt_endcard", "Edit4"}) {
            QWidget *w = f.control<QWidget>(c);
            // The lambda is called on the spot and gives the first label whose buddy is this
            // control, or nullptr. A control passes with either such a label or an accessible name
            // of its own.
            auto *buddyOf = [&]() -> QLabel * {
                for (QLabel *l : f.window->findChildren<QLabel *>())
                    if (l->buddy() == w)
                        return l;
                return nullptr;
            }();
            QVERIFY2(buddyOf || !w->accessibleName().isEmpty(), c);
        }
    }
};

// Supplies main() with a QApplication, which must exist before a widget is created. The moc
// include has to follow the class, because Q_OBJECT is used in a source file and the generated
// code needs the definition.
QTEST_MAIN(CardPageTest)
#include "CardPageTest.moc"
