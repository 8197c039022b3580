// The page "时间段与权限" against the recording fake: the lines each kind
// adds and their limits, what set, read and delete send, the fields each kind
// shows, and the ways a command ends without sending.
#include "tests/pages/PageTestSupport.h"

#include "device/CommonU.h"
#include "platform/RadioGroup.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

namespace {

// Each test builds its own PageFixture from this one-entry device list, drives the page through
// its named controls, and compares the fake's call trace, the list box, the status text and the
// dialogs with what is expected. Adding a line fills only the list box; set, read and delete then
// use the current device, which makeCurrent must have chosen first. The entry gives the open calls
// their arguments: number 01 becomes CallClock(100,1), and the address and port go to
// OpenClientSocket.
const QStringList kOneTcp = {"01,127.0.0.1,8000=0"};

// Clicks the radio button instead of setting the group's index, so the page reacts as it does to a
// user. The kind is the button's id, 0 to 4, and is also the second argument of the timer calls.
void chooseKind(PageFixture &f, int kind) { f.control<RadioGroup>("RadioGroup1")->button(kind)->click(); }

// Copies the rows in list order, so one comparison with an expected list checks content, order and
// the absence of extra rows.
QStringList lines(PageFixture &f)
{
    QStringList all;
    auto *list = f.control<QListWidget>("ListBox1");
    for (int row = 0; row < list->count(); ++row)
        all << list->item(row)->text();
    return all;
}

// Fields that differ from the defaults, so that every argument shows.
void fillFields(PageFixture &f)
{
    // With these values the holiday head is 05 followed by 20240301, while the weekly door head is
    // weekday 2 followed by 05, so a swapped order shows in the trace.
    f.control<QSpinBox>("SpinEdit1")->setValue(5);
    f.control<QDateEdit>("DateTimePicker1")->setDate(QDate(2024, 3, 1));
    f.control<QComboBox>("ComboBox3")->setCurrentIndex(2);
    // Index 4 here and index 2 in ComboBox3 give the weekly control head 42. The two differ so
    // that exchanging them would give 24 and fail.
    f.control<QComboBox>("ComboBox1")->setCurrentIndex(4);
    f.control<QSpinBox>("SpinEdit5")->setValue(3);
    // Together with the 3 above this becomes 312 in the multi-card line: one digit for SpinEdit5,
    // then two for SpinEdit7.
    f.control<QSpinBox>("SpinEdit7")->setValue(12);
    f.control<QTimeEdit>("DateTimePicker2")->setTime(QTime(7, 30, 0));
    f.control<QSpinBox>("SpinEdit8")->setValue(5);
}

} // namespace

// Qt Test runs each private slot as a test and pairs it with the slot of the same name ending in
// _data. Pages and fakes are local to a slot, so no list, script or trace passes from one test to
// the next.
class SegmentPageTest : public QObject {
    Q_OBJECT

private slots:
    void eachKindAddsSetsReadsAndDeletes_data()
    {
        // The key column is shorter than the head inside setCall for two kinds: holiday sends
        // 0520240301 but is read and deleted by 05, and weekly door sends 205 but is read and
        // deleted by 2. For the other kinds head and key are equal.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::string>("setCall");
        QTest::addColumn<std::string>("key");
        QTest::newRow("holiday door access") << 0 << "0100120001900102"
                                             << std::string("SetTimerAndRight(100,0,0520240301,0100120001900102)") << std::string("05");
        QTest::newRow("weekly door access") << 1 << "0100120001900102"
                                            << std::string("SetTimerAndRight(100,1,205,0100120001900102)") << std::string("2");
        QTest::newRow("weekly control") << 2 << "010012000102"
                                        << std::string("SetTimerAndRight(100,2,42,010012000102)") << std::string("42");
        QTest::newRow("multi-card") << 3 << "0100120001903120102"
                                    << std::string("SetTimerAndRight(100,3,2,0100120001903120102)") << std::string("2");
        QTest::newRow("bell") << 4 << "07300005" << std::string("SetTimerAndRight(100,4,2,07300005)") << std::string("2");
    }
    // Runs add, set, read and delete on one page, so each step also shows what the step before
    // left in the list.
    void eachKindAddsSetsReadsAndDeletes()
    {
        QFETCH(int, kind);
        QFETCH(QString, line);
        QFETCH(std::string, setCall);
        QFETCH(std::string, key);
        PageFixture f(kOneTcp);
        makeCurrent(f);
        chooseKind(f, kind);
        // Must follow the kind choice and precede the add click, because the line is built from
        // the fields as they stand at that click.
        fillFields(f);
        f.control<QPushButton>("Button9")->click();
        QCOMPARE(lines(f), QStringList{line});
        // An empty trace here proves that adding a line is purely local; the first library call
        // comes with the set button.
        QVERIFY(f.fake.trace().empty());

        f.control<QPushButton>("Button10")->click();
        QCOMPARE(f.fake.trace(), commandOnDevice({setCall}));
        QCOMPARE(f.status(), QStringLiteral("操作成功,0"));

        f.fake.reset(); // handles start at 100 again
        // The text holds a comma on purpose: the page must append it as one row after the existing
        // line, neither splitting it nor replacing the list.
        f.fake.setText("ReadTimerAndRight", QStringLiteral("read,back"));
        f.control<QPushButton>("Button11")->click();
        QCOMPARE(f.fake.trace(), commandOnDevice({"ReadTimerAndRight(100," + std::to_string(kind) + "," + key + ",ptr)"}));
        QCOMPARE(lines(f), (QStringList{line, QStringLiteral("read,back")}));

        f.fake.reset();
        // Any result other than the fake's usual 0 has to reach the status text, so the scripted 1
        // must show as a failure with that number.
        f.fake.script("DelTimerAndRight", {1});
        f.control<QPushButton>("Button12")->click();
        QCOMPARE(f.fake.trace(), commandOnDevice({"DelTimerAndRight(100," + std::to_string(kind) + "," + key + ")"}));
        QCOMPARE(f.status(), QStringLiteral("操作失败,1"));
    }

    void aReadLineTravelsWithTheNextSend()
    {
        PageFixture f(kOneTcp);
        makeCurrent(f);
        // This row differs from the default line in its times, 0800 to 1700 against 0100 to 1200,
        // so the order of the two in the sent text can be told apart.
        f.fake.setText("ReadTimerAndRight", QStringLiteral("0800170001900102"));
        f.control<QPushButton>("Button11")->click();
        f.control<QPushButton>("Button9")->click();
        // Drops the calls of the read. The check below looks up the set call by name, so the
        // handle number it was given does not matter.
        f.fake.clear();
        f.control<QPushButton>("Button10")->click();
        // Nothing set the date or table number, so the head comes from the page's defaults: table
        // 01 and the current day.
        const QString head = QStringLiteral("01") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
        // Argument 2 is the segment text, after the handle and the kind. The read row comes first
        // because it was put in the list first, and both rows are joined with commas behind the
        // head.
        QCOMPARE(f.fake.callsOf("SetTimerAndRight").at(0).args.at(2),
                 (head + QStringLiteral(",0800170001900102,0100120001900102")).toStdString());
    }

    void aFailedReadAddsNothing()
    {
        PageFixture f(kOneTcp);
        makeCurrent(f);
        // The fake offers a text although the call is scripted to fail, so the page has to decide
        // by the return value and not by whether some text came back.
        f.fake.setText("ReadTimerAndRight", QStringLiteral("stale"));
        f.fake.script("ReadTimerAndRight", {1});
        f.control<QPushButton>("Button11")->click();
        QCOMPARE(lines(f), QStringList());
        QCOMPARE(f.status(), QStringLiteral("操作失败,1"));
    }

    void aReadLongerThanTheUsualBufferArrivesWhole()
    {
        PageFixture f(kOneTcp);
        makeCurrent(f);
        chooseKind(f, 1);
        // 96 entries of 16 characters with 95 commas make 1631 characters. They must come back as
        // a single row with nothing cut off.
        const QStringList table(96, QStringLiteral("0100120001900102"));
        f.fake.setText("ReadTimerAndRight", table.join(u','));
        f.control<QPushButton>("Button11")->click();
        QCOMPARE(lines(f), QStringList{table.join(u',')});
    }

    void eachKindTakesItsMostLines_data()
    {
        // The limit is both the number of clicks that must succeed and the number that the refusal
        // message must name.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("limit");
        QTest::newRow("holiday door access") << 0 << 7;
        QTest::newRow("weekly door access") << 1 << 96;
        QTest::newRow("weekly control") << 2 << 10;
        QTest::newRow("multi-card") << 3 << 7;
        QTest::newRow("bell") << 4 << 32;
    }
    void eachKindTakesItsMostLines()
    {
        QFETCH(int, kind);
        QFETCH(int, limit);
        // No device is made current here, which shows that adding lines and the limit check do not
        // depend on one.
        PageFixture f(kOneTcp);
        chooseKind(f, kind);
        auto *add = f.control<QPushButton>("Button9");
        // The fields stay unchanged, so the same line is added again and again; duplicates count
        // towards the limit like other lines.
        for (int i = 0; i < limit; ++i)
            add->click();
        // Checked before the extra click, so the single box counted below can only come from the
        // line beyond the limit.
        QVERIFY(f.dialogs.boxes.empty());
        add->click();
        QCOMPARE(f.control<QListWidget>("ListBox1")->count(), limit);
        QCOMPARE(f.dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(f.dialogs.last().text, QStringLiteral("最多只能添加 %1 个段！").arg(limit));
        QCOMPARE(f.dialogs.last().buttons, Dialogs::Buttons::Ok);
        QVERIFY(f.fake.trace().empty());
    }

    void aKindChangeEmptiesTheList()
    {
        PageFixture f(kOneTcp);
        // Kind 0 is the page's starting choice, so this adds a holiday line, which would make no
        // sense in a bell table.
        f.control<QPushButton>("Button9")->click();
        chooseKind(f, 4);
        QCOMPARE(f.control<QListWidget>("ListBox1")->count(), 0);
    }

    // The kind is a choice on the page, not a command: chosen while a
    // download or the loop holds the device, it takes effect at once, so the
    // page shows its fields, the old kind's lines go, and the next "设置"
    // sends the chosen kind with its own lines only.
    void aKindChosenWhileTheDeviceIsHeldIsTheKindSent_data()
    {
        addDeviceHoldRows();
    }
    void aKindChosenWhileTheDeviceIsHeldIsTheKindSent()
    {
        QFETCH(DeviceHold, hold);
        // The holiday line has to be in the list before the device is held; otherwise its removal
        // by the kind change could not be seen.
        PageFixture f(kOneTcp);
        makeCurrent(f);
        fillFields(f);
        f.control<QPushButton>("Button9")->click(); // a holiday line
        // Adding a line touches no device either.
        whileDeviceHeld(f, hold, [&] {
            chooseKind(f, 4);
            f.control<QPushButton>("Button9")->click();
        });
        // Neither click may be answered with the notice to wait, since choosing a kind and adding
        // a line are not device commands.
        QVERIFY(!toldToWait(f));
        QCOMPARE(f.control<RadioGroup>("RadioGroup1")->itemIndex(), 4);
        auto *panel = f.control<QWidget>("Panel2");
        // isVisibleTo asks whether the widget would show if the panel did, so the check holds even
        // when the panel itself is not on screen.
        QVERIFY(f.control<QWidget>("DateTimePicker2")->isVisibleTo(panel));
        QVERIFY(!f.control<QWidget>("DateTimePicker1")->isVisibleTo(panel));
        QCOMPARE(lines(f), QStringList{"07300005"});

        // Sent only after the hold has ended. The 2 in the expected head is the weekday from
        // fillFields, which survives the kind change, while the holiday line does not.
        f.control<QPushButton>("Button10")->click();
        QCOMPARE(f.fake.trace(), commandOnDevice({"SetTimerAndRight(100,4,2,07300005)"}));
    }

    void anEmptyListIsRefusedWithoutACall()
    {
        PageFixture f(kOneTcp);
        // A current device is set so that the refusal can only be due to the empty list.
        makeCurrent(f);
        f.control<QPushButton>("Button10")->click();
        QVERIFY(f.fake.trace().empty());
        QCOMPARE(f.dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(f.dialogs.last().text, QStringLiteral("请添加时间段！"));
    }

    void readersWithoutGb2312FormAreRefusedWithoutACall()
    {
        PageFixture f(kOneTcp);
        makeCurrent(f);
        // The emoji has no GB2312 form. The add click still takes the line; the check is made on
        // the whole text when it is about to be sent, before the device is opened.
        f.control<QLineEdit>("Edit7")->setText(QStringLiteral("01😀"));
        f.control<QPushButton>("Button9")->click();
        f.control<QPushButton>("Button10")->click();
        QVERIFY(f.fake.trace().empty());
        QCOMPARE(f.dialogs.last().icon, Dialogs::Icon::Error);
        QVERIFY(f.dialogs.last().text.contains(QStringLiteral("GB2312")));
    }

    void failedOpenEndsSilently_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("set") << "Button10";
        QTest::newRow("read") << "Button11";
        QTest::newRow("delete") << "Button12";
    }
    void failedOpenEndsSilently()
    {
        QFETCH(QString, button);
        PageFixture f(kOneTcp);
        makeCurrent(f);
        f.control<QPushButton>("Button9")->click();
        // CallClock answers 0, which the page takes as a failed open. The connection does exist by
        // then, so it must still be closed, but no UnCallClock and no timer call may follow.
        f.fake.script("CallClock", {0});
        // The temporary byte array lives until the end of this statement, so the pointer stays
        // valid for the lookup.
        f.control<QPushButton>(button.toLatin1().constData())->click();
        QCOMPARE(f.fake.trace(), (std::vector<std::string>{"SelectCommStyle(1)", "OpenClientSocket(127.0.0.1,8000)",
                                                           "SetCmdVerify(1)", "CallClock(100,1)",
                                                           "CloseClientSocket(100)"}));
        QCOMPARE(f.status(), QString());
        QVERIFY(f.dialogs.boxes.empty());
        // The line added earlier stays, so the user can press the button again without entering it
        // anew.
        QCOMPARE(f.control<QListWidget>("ListBox1")->count(), 1);
    }

    // Which field pairs each kind shows; every label goes with its field.
    void kindShowsItsFields_data()
    {
        QTest::addColumn<int>("kind");
        // Names the fields by object name, as the test compares them with the labels' buddies.
        // Holiday has the date but no weekday box, and bell has neither times of a period nor
        // readers.
        QTest::addColumn<QStringList>("shown");
        const QStringList all = {"SpinEdit1", "ComboBox3", "Edit5", "Edit6", "SpinEdit2", "SpinEdit3",
                                 "DateTimePicker1", "Edit7", "ComboBox1", "SpinEdit5", "SpinEdit7",
                                 "DateTimePicker2", "SpinEdit8"};
        QTest::newRow("holiday door access")
            << 0 << QStringList{"SpinEdit1", "Edit5", "Edit6", "SpinEdit2", "SpinEdit3", "DateTimePicker1", "Edit7"};
        QTest::newRow("weekly door access")
            << 1 << QStringList{"SpinEdit1", "ComboBox3", "Edit5", "Edit6", "SpinEdit2", "SpinEdit3", "Edit7"};
        QTest::newRow("weekly control") << 2 << QStringList{"ComboBox3", "Edit5", "Edit6", "Edit7", "ComboBox1"};
        QTest::newRow("multi-card") << 3
                                    << QStringList{"ComboBox3", "Edit5", "Edit6", "SpinEdit2", "SpinEdit3", "Edit7",
                                                   "SpinEdit5", "SpinEdit7"};
        QTest::newRow("bell") << 4 << QStringList{"ComboBox3", "DateTimePicker2", "SpinEdit8"};
    }
    void kindShowsItsFields()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, shown);
        PageFixture f(kOneTcp);
        chooseKind(f, 4 - kind); // from another kind, so that the change is seen
        chooseKind(f, kind);
        auto *panel = f.control<QWidget>("Panel2");
        // Walks the labels rather than a fixed list of fields: the buddy link names the field of
        // each label, so both can be held to the same expectation.
        for (QLabel *label : panel->findChildren<QLabel *>()) {
            QWidget *field = label->buddy();
            if (!field)
                continue; // the unit labels, checked with their spin edits below
            const bool expected = shown.contains(field->objectName());
            QVERIFY2(field->isVisibleTo(panel) == expected, qPrintable(field->objectName()));
            QVERIFY2(label->isVisibleTo(panel) == expected, qPrintable(label->objectName()));
        }
        // The unit labels have no buddy and are skipped in the loop, so they are tied by hand to
        // the spin edits they stand beside.
        QCOMPARE(f.control<QWidget>("Label16")->isVisibleTo(panel), shown.contains("SpinEdit7"));
        QCOMPARE(f.control<QWidget>("Label19")->isVisibleTo(panel), shown.contains("SpinEdit8"));
    }

    void pickersGiveTheDevicesFormsWhateverTheLocale()
    {
        // Set before the page is built, because widgets take the default locale when they are
        // created. This one would write dates with other digits than 0 to 9.
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        PageFixture f(kOneTcp);
        makeCurrent(f);
        // Put back as soon as the page exists, so that later tests start from the C locale while
        // this page keeps what it was built with.
        QLocale::setDefault(QLocale::c());
        f.control<QDateEdit>("DateTimePicker1")->setDate(QDate(2024, 12, 31));
        f.control<QPushButton>("Button9")->click();
        f.control<QPushButton>("Button10")->click();
        // Both forms of the same date are checked: packed as 20241231 behind table 01 in the sent
        // text, and with hyphens in the picker.
        QCOMPARE(QString::fromStdString(f.fake.callsOf("SetTimerAndRight").at(0).args.at(2)),
                 QStringLiteral("0120241231,0100120001900102"));
        QCOMPARE(f.control<QDateEdit>("DateTimePicker1")->text(), QStringLiteral("2024-12-31"));
    }
};

// Supplies a main with an application object, which the page's widgets need. The moc file is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(SegmentPageTest)
#include "SegmentPageTest.moc"
