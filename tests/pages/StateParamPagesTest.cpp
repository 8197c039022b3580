// The pages "机具状态", "控制电锁" and "机具参数" and the work mode page's test
// button against the recording fake of the device library.
#include "PageTestSupport.h"

#include "config/NumberedGroup.h"
#include "platform/Cp936.h"
#include "platform/RadioGroup.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <map>

namespace {

// Checks how the window turns answers of the device library into controls, and controls into
// library calls. A test builds a Pages, scripts the fake's answers, fills in controls, clicks a
// button, then compares the recorded calls with the status line, the memo and the controls.
// Building a Pages already uses up handle 100 for the selection, so the first command a test
// clicks runs on handle 101. Success is not coded alike: RealReadClockState and RealSetClockState
// report it as 0, while ClockConfig, SetLockOpenTimeLen and SetCardLength report it as 1.
const QString kEntry = QStringLiteral("01,127.0.0.1,8000");

// The test's window with device 01 selected as the current device.
struct Pages : PageFixture {
    // Selecting the entry opens the device and leaves calls and beeps behind. Both are cleared so
    // that tests can count from zero and index the trace of their own command; the handle counter
    // is not set back by this.
    Pages() : PageFixture({kEntry + "=1", "02,127.0.0.2,8000=1"})
    {
        highlight(kEntry);
        window->devchlistClick();
        fake.clear();
        beeps.clear();
    }
    // Button7 opens the device, reads the state text and closes it again. The text stays set in
    // the fake, but a result scripted beforehand decides whether the window accepts it.
    void readState(const char *text)
    {
        fake.setText("RealReadClockState", QString::fromLatin1(text));
        control<QPushButton>("Button7")->click();
    }
    // "max:option" of a numbered group: the selector's upper end (0 when it
    // is disabled) and the option chosen.
    QString numbered(const char *group) const
    {
        auto *g = control<NumberedGroup>(group);
        const int max = g->selector()->isEnabled() ? g->selector()->maximum() : 0;
        return QStringLiteral("%1:%2").arg(max).arg(g->itemIndex());
    }
    // One character per memory box: '-' clear, 'x' ticked, '?' partly.
    QString memory() const
    {
        QString shown;
        for (const char *name : {"CheckBox19", "CheckBox20", "CheckBox21", "CheckBox22"}) {
            const Qt::CheckState s = control<QCheckBox>(name)->checkState();
            // A box is partly ticked when its character is neither clear nor set, so the three
            // states have to be told apart here.
            shown += s == Qt::Checked ? 'x' : s == Qt::PartiallyChecked ? '?' : '-';
        }
        return shown;
    }
    QString memo() const { return control<QPlainTextEdit>("Memo2")->toPlainText(); }
    QLineEdit *edit(const char *name) const { return control<QLineEdit>(name); }
};

} // namespace

// Every test builds its own Pages, so nothing passes from one to the next. A failed QCOMPARE or
// QVERIFY returns from the function it stands in, which is why anything that must be undone is
// undone before the comparisons.
class StateParamPagesTest : public QObject {
    Q_OBJECT

private slots:
    // --- Page "机具状态" --------------------------------------------------------

    void liveStateIsShown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("groups"); // doors, locks, readers, inputs
        QTest::addColumn<QString>("memory");
        QTest::addColumn<int>("storage");
        QTest::addColumn<int>("clockChip");
        // The parts are doors, locks, readers, inputs, memory, and a sixth whose first character
        // is the storage and second the clock chip. Here locks "10" give "2:1", readers "01" give
        // "2:0", memory "0100" ticks the second box, and "21" gives storage 2 and clock chip 1.
        QTest::newRow("two locks, two readers") << "2,10,01,1,0100,21,"
                                                << QStringList{"1:2", "2:1", "2:0", "1:1"} << "-x--" << 2 << 1;
        QTest::newRow("last comma missing") << "1,1,0,0,0000,00"
                                            << QStringList{"1:1", "1:1", "1:0", "1:0"} << "----" << 0 << 0;
        // With no second character in part six the clock chip falls back to option 0.
        QTest::newRow("part six of one character") << "1,1,0,0,0000,1,"
                                                   << QStringList{"1:1", "1:1", "1:0", "1:0"} << "----" << 1 << 0;
        // A digit too high for its group chooses the last option: 9 becomes 3 for the doors and
        // the clock chip, 2 for the storage and 1 for the locks. In the memory part it counts as
        // ticked.
        QTest::newRow("digits past the last option") << "9,9,9,9,9999,99,"
                                                     << QStringList{"1:3", "1:1", "1:1", "1:1"} << "xxxx" << 2 << 3;
        // A non-digit leaves a numbered group without a choice (-1), while in the storage it gives
        // option 0. In memory "0a1" the letter makes its box partly ticked, and so does the
        // missing fourth character.
        QTest::newRow("non-digits show nothing") << "x,1,0,?,0a1,z5,"
                                                 << QStringList{"1:-1", "1:1", "1:0", "1:-1"} << "-?x?" << 0 << 3;
        // Without a comma no part is found, however long the text is, so the selectors are
        // disabled and the groups stay unchosen.
        QTest::newRow("no commas") << "3100010000" << QStringList{"0:-1", "0:-1", "0:-1", "0:-1"} << "----" << 0
                                   << 0;
        // The selector's upper end follows the length of the part, here 1000 characters, with no
        // smaller limit of its own.
        QTest::newRow("a thousand doors") << QString(1000, '2') + ",1,0,0,0000,00,"
                                          << QStringList{"1000:2", "1:1", "1:0", "1:0"} << "----" << 0 << 0;
        QTest::newRow("a thousand commas") << QString(1000, ',')
                                           << QStringList{"0:-1", "0:-1", "0:-1", "0:-1"} << "----" << 0 << 0;
    }
    void liveStateIsShown()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, groups);
        QFETCH(QString, memory);
        QFETCH(int, storage);
        QFETCH(int, clockChip);
        Pages p;
        p.readState(qPrintable(text));
        // Opening a TCP device makes seven calls, as openedTcp lists them, so index 7 is the first
        // call after the open.
        QCOMPARE(p.fake.trace().at(7), std::string("RealReadClockState(101,1,ptr)"));
        QCOMPARE(p.status(), QStringLiteral("操作成功,0"));
        const QStringList shown = {p.numbered("RadioGroup4"), p.numbered("RadioGroup7"), p.numbered("RadioGroup8"),
                                   p.numbered("RadioGroup9")};
        QCOMPARE(shown, groups);
        QCOMPARE(p.memory(), memory);
        QCOMPARE(p.control<RadioGroup>("RadioGroup2")->itemIndex(), storage);
        QCOMPARE(p.control<RadioGroup>("RadioGroup3")->itemIndex(), clockChip);
        QCOMPARE(p.fake.callNames().back(), std::string("CloseClientSocket"));
    }

    void selectorsPickTheItem()
    {
        Pages p;
        // The selector's value is a position, counted from 1, in the part that was read. Lock 2 of
        // "101" is '0', option 0; reader 2 of "01" is '1', option 1.
        p.readState("2,101,01,1,0100,21,");
        auto *locks = p.control<NumberSelector>("SpinEdit9");
        locks->setValue(2);
        QCOMPARE(p.control<RadioGroup>("RadioGroup7")->itemIndex(), 0); // "电锁打开"
        p.control<NumberSelector>("SpinEdit10")->setValue(2);
        QCOMPARE(p.control<RadioGroup>("RadioGroup8")->itemIndex(), 1); // "被撬"

        // 9 typed into the lock selector while three locks are held.
        locks->setFocus();
        // Selecting the old number first makes the typed 9 replace it instead of being added to
        // it. Return commits the entry, which is then brought down to the upper end, 3, and the
        // third character of "101" chooses option 1.
        locks->selectAll();
        QTest::keyClicks(locks, "9");
        QTest::keyClick(locks, Qt::Key_Return);
        QCOMPARE(locks->value(), 3);
        QCOMPARE(locks->text(), QStringLiteral("3"));
        QCOMPARE(p.control<RadioGroup>("RadioGroup7")->itemIndex(), 1);
        QCOMPARE(p.control<NumberedGroup>("RadioGroup7")->numberedCaption(), QStringLiteral("3号电锁"));
        QVERIFY(p.fake.callsOf("RealReadClockState").size() == 1); // choosing reads nothing
    }

    void anEmptyPartDisablesItsSelectorAndKeepsTheGroup()
    {
        Pages p;
        p.readState("1,1,0,0,0000,00,");
        QCOMPARE(p.control<RadioGroup>("RadioGroup7")->itemIndex(), 1);
        // The lock and memory parts are empty here. The lock selector goes to 0 and is disabled,
        // but the group still shows option 1 from the read before, since there is no character to
        // replace it with.
        p.readState("1,,0,0,,00,");
        auto *locks = p.control<NumberSelector>("SpinEdit9");
        QVERIFY(!locks->isEnabled());
        QCOMPARE(locks->value(), 0);
        QCOMPARE(p.control<RadioGroup>("RadioGroup7")->itemIndex(), 1);
        QCOMPARE(p.memory(), QStringLiteral("----")); // an empty memory part leaves the boxes
        // A later read with a filled part must bring the selector back, now with two locks.
        p.readState("1,10,0,0,0000,00,");
        QVERIFY(locks->isEnabled());
        QCOMPARE(locks->maximum(), 2);
    }

    void selectorsBeforeAReadAndAfterAFailedOne()
    {
        Pages p;
        // Nothing has been read yet, so moving the selector finds no character and must leave the
        // group unchosen.
        p.control<NumberSelector>("SpinEdit9")->setValue(2);
        QCOMPARE(p.control<RadioGroup>("RadioGroup7")->itemIndex(), -1);

        p.readState("2,10,01,1,0100,21,");
        p.fake.script("RealReadClockState", {1});
        // This text differs from the one before in doors, memory and storage. Had the failed read
        // been shown, the doors would be at "1:0", all memory boxes ticked and the storage at 0.
        p.readState("0,00,11,0,1111,00,");
        QCOMPARE(p.status(), QStringLiteral("操作失败,1"));
        QCOMPARE(p.numbered("RadioGroup4"), QStringLiteral("1:2"));
        QCOMPARE(p.memory(), QStringLiteral("-x--"));
        // The boxes show the device's report; a click does not change it.
        p.control<QCheckBox>("CheckBox19")->click();
        QCOMPARE(p.memory(), QStringLiteral("-x--"));
        QCOMPARE(p.control<RadioGroup>("RadioGroup2")->itemIndex(), 2);
        // The held parts are those of the successful read.
        p.control<NumberSelector>("SpinEdit9")->setValue(2);
        QCOMPARE(p.control<RadioGroup>("RadioGroup7")->itemIndex(), 0);
        QCOMPARE(p.fake.callNames().back(), std::string("CloseClientSocket"));
    }

    void anUnopenedDeviceIsNotRead()
    {
        Pages p;
        // A marker text: finding it unchanged shows that the command wrote nothing to the status
        // line. The setters of the mode pages differ here, as they report a device that cannot be
        // opened and beep.
        p.window->showStatus(QStringLiteral("before"));
        p.fake.script("CallClock", {0});
        p.readState("2,10,01,1,0100,21,");
        QVERIFY(p.fake.callsOf("RealReadClockState").empty());
        QCOMPARE(p.status(), QStringLiteral("before"));
        QCOMPARE(p.control<RadioGroup>("RadioGroup4")->itemIndex(), -1);
        QVERIFY(p.beeps.empty());
    }

    // --- Page "控制电锁" --------------------------------------------------------

    void lockControlPassesNumberTextAndOption_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("option");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("status");
        // The lock number is passed on as the text stands in the field: "01" keeps its zero and an
        // empty text is sent too. The status line follows the result code, where 0 is success, 1 a
        // failure and 2 a wrong parameter.
        QTest::newRow("01, release for the set time") << "01" << 2 << 0 << "操作成功,0";
        QTest::newRow("empty text, close") << "" << 1 << 2 << "参数错误,2";
        QTest::newRow("7, release, refused") << "7" << 0 << 1 << "操作失败,1";
    }
    void lockControlPassesNumberTextAndOption()
    {
        QFETCH(QString, number);
        QFETCH(int, option);
        QFETCH(int, result);
        QFETCH(QString, status);
        Pages p;
        // The page starts with lock "01" and option 0. Each row overwrites both, so these defaults
        // can only be checked before that.
        QCOMPARE(p.edit("Edit11")->text(), QStringLiteral("01"));
        QCOMPARE(p.control<RadioGroup>("RadioGroup5")->itemIndex(), 0);
        p.edit("Edit11")->setText(number);
        p.control<RadioGroup>("RadioGroup5")->setItemIndex(option);
        p.fake.script("RealSetClockState", {result});
        p.control<QPushButton>("Button8")->click();
        const std::vector<FakeHalvex::Call> calls = p.fake.callsOf("RealSetClockState");
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(calls[0].args, (std::vector<std::string>{"101", "1", std::to_string(option), number.toStdString()}));
        QCOMPARE(p.status(), status);
        QCOMPARE(p.fake.callNames().back(), std::string("CloseClientSocket"));
        QVERIFY(p.beeps.empty());
    }

    void lockControlOnAnUnopenedDeviceSaysNothing()
    {
        Pages p;
        p.window->showStatus(QStringLiteral("before"));
        p.fake.script("CallClock", {0});
        p.control<QPushButton>("Button8")->click();
        QVERIFY(p.fake.callsOf("RealSetClockState").empty());
        QCOMPARE(p.status(), QStringLiteral("before"));
    }

    // --- Page "机具参数" --------------------------------------------------------

    void readFillsTheFieldsWithNineCalls()
    {
        Pages p;
        p.edit("Edit21")->setText(QStringLiteral("12345"));
        std::vector<FakeHalvex::Out> answers;
        // One answer per call, in call order. The answer at index 7 belongs to item 11 and the one
        // at index 8 to item 13, because the item numbers are not continuous.
        for (const char *text : {"SN0001", "", "HX-620", "", "", "", "", "A1B2", "0810031500"})
            answers.push_back({{}, {}, std::string(text), {}});
        std::string chinese;
        QVERIFY(Cp936::encode(QStringLiteral("欢迎光临"), chinese));
        // Item 2 has to arrive as code page 936 bytes, the form the window decodes, so it is put
        // in separately. Item 5 has spaces on both sides to show that texts are not trimmed.
        answers[1].text = chinese;
        answers[4].text = std::string("  Welcome  ");
        p.fake.scriptOuts("ClockConfig", answers);
        p.control<QPushButton>("Button19")->click();

        std::vector<std::string> items;
        for (const FakeHalvex::Call &c : p.fake.callsOf("ClockConfig")) {
            items.push_back(c.args[1]);
            // For a read the text to send is null and a buffer is passed for the answer; a write
            // has it the other way round.
            QCOMPARE(c.args[2], std::string("null"));
            QCOMPARE(c.args[3], std::string("ptr"));
        }
        QCOMPARE(items, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "11", "13"}));
        QCOMPARE(p.edit("Edit14")->text(), QStringLiteral("SN0001"));
        QCOMPARE(p.edit("Edit15")->text(), QStringLiteral("欢迎光临"));
        QCOMPARE(p.edit("Edit16")->text(), QStringLiteral("HX-620"));
        QCOMPARE(p.edit("Edit18")->text(), QStringLiteral("  Welcome  "));
        QCOMPARE(p.edit("Edit22")->text(), QStringLiteral("A1B2"));
        const QStringList figures = {p.edit("Edit23")->text(), p.edit("Edit24")->text(), p.edit("Edit25")->text(),
                                     p.edit("Edit26")->text()};
        // Item 13 fills four fields: two characters each for the first three and the rest for the
        // last, so "0810031500" becomes 08, 10, 03 and 1500.
        QCOMPARE(figures, (QStringList{"08", "10", "03", "1500"}));
        // Edit21 belongs to none of the nine items, so a read must leave what was typed there.
        QCOMPARE(p.edit("Edit21")->text(), QStringLiteral("12345"));
        QVERIFY(p.memo().isEmpty());
        QCOMPARE(p.fake.callNames().back(), std::string("CloseClientSocket"));
        QVERIFY(p.beeps.empty());
    }

    void aShortTimeAnswerLeavesTheLastFiguresEmpty()
    {
        Pages p;
        p.edit("Edit26")->setText(QStringLiteral("9999"));
        // The same answer goes to all nine calls, but only item 13 is looked at. "0810" is used up
        // by the first two fields, and the old 9999 must be cleared so that it is not taken for a
        // figure of this device.
        p.fake.setText("ClockConfig", QStringLiteral("0810"));
        p.control<QPushButton>("Button19")->click();
        const QStringList figures = {p.edit("Edit23")->text(), p.edit("Edit24")->text(), p.edit("Edit25")->text(),
                                     p.edit("Edit26")->text()};
        QCOMPARE(figures, (QStringList{"08", "10", "", ""}));
    }

    void failuresGoToTheMemoAndAccumulate()
    {
        Pages p;
        p.edit("Edit18")->setText(QStringLiteral("kept"));
        // Only the fifth call fails, which is item 5. The remaining items are still read, and the
        // field of the failed one keeps its text.
        p.fake.script("ClockConfig", {1, 1, 1, 1, 0, 1, 1, 1, 1});
        p.control<QPushButton>("Button19")->click();
        QCOMPARE(p.memo(), QStringLiteral("第 5 号读取失败"));
        QCOMPARE(p.edit("Edit18")->text(), QStringLiteral("kept"));
        QCOMPARE(p.fake.callsOf("ClockConfig").size(), size_t(9));

        p.fake.clear();
        // The second and eighth calls fail, which are items 2 and 11. Their lines are added below
        // the one from the read, as a command does not empty the memo.
        p.fake.script("ClockConfig", {1, 0, 1, 1, 1, 1, 1, 0, 1});
        p.control<QPushButton>("Button21")->click();
        QCOMPARE(p.memo(), QStringLiteral("第 5 号读取失败\n第 2 号设置失败\n第 11 号设置失败"));
        QCOMPARE(p.fake.callsOf("ClockConfig").size(), size_t(9));
        QCOMPARE(p.fake.callsOf("ClockConfig").back().args[1], std::string("13"));
    }

    void writeSendsEachItemAsTyped()
    {
        Pages p;
        p.edit("Edit14")->setText(QStringLiteral("SN0001"));
        // Eight characters of two bytes each make exactly 16, the longest text item 2 takes; 17
        // bytes are refused. For item 11 the longest is 1023 bytes.
        p.edit("Edit15")->setText(QStringLiteral("欢迎使用考勤系统")); // 16 bytes
        p.edit("Edit19")->setText(QStringLiteral(" 刷卡成功 "));
        p.edit("Edit21")->setText(QStringLiteral("CONFIGURATOR"));
        p.edit("Edit22")->setText(QString(1023, 'k'));
        for (const auto &[name, text] : {std::pair{"Edit23", "8"}, {"Edit24", "10"}, {"Edit25", "3"}, {"Edit26", "15"}})
            p.edit(name)->setText(QString::fromLatin1(text));
        p.control<QPushButton>("Button21")->click();

        std::map<std::string, std::string> sent;
        for (const FakeHalvex::Call &c : p.fake.callsOf("ClockConfig")) {
            QCOMPARE(c.args[3], std::string("null"));
            sent[c.args[1]] = c.args[2];
        }
        // Has to come before the lookups below, because operator[] adds a missing key. It also
        // shows that item 3 was sent although its field is empty.
        QCOMPARE(sent.size(), size_t(9));
        QCOMPARE(QString::fromStdString(sent["1"]), QStringLiteral("SN0001"));
        QCOMPARE(QString::fromStdString(sent["2"]), QStringLiteral("欢迎使用考勤系统"));
        QCOMPARE(QString::fromStdString(sent["6"]), QStringLiteral(" 刷卡成功 "));
        QCOMPARE(sent["3"], std::string());
        QCOMPARE(sent["11"], std::string(1023, 'k'));
        // The four time fields are joined as typed, without padding: 8, 10, 3 and 15 make
        // "810315".
        QCOMPARE(sent["13"], std::string("810315"));
        for (const auto &[item, text] : sent)
            QVERIFY(text.find("CONFIGURATOR") == std::string::npos);
        QVERIFY(p.memo().isEmpty());
    }

    void textsThatCannotGoWholeAreRefusedByItem()
    {
        Pages p;
        p.edit("Edit15")->setText(QString(17, 'M'));
        // Refused for a character outside GB2312, not for its length. Code page 936 covers more
        // characters than GB2312, so being able to encode a text is not enough.
        p.edit("Edit16")->setText(QStringLiteral("門禁"));
        p.edit("Edit17")->setText(QStringLiteral("考勤机考勤机考勤机")); // 18 bytes
        p.edit("Edit22")->setText(QString(1024, 'k'));
        p.edit("Edit26")->setText(QString(1100, '9'));
        p.control<QPushButton>("Button21")->click();
        std::vector<std::string> items;
        for (const FakeHalvex::Call &c : p.fake.callsOf("ClockConfig"))
            items.push_back(c.args[1]);
        // Only the items whose texts fit are sent. A refused item makes no library call at all but
        // adds one line to the memo, and the items after it still go out.
        QCOMPARE(items, (std::vector<std::string>{"1", "5", "6", "7"}));
        const QStringList lines = p.memo().split('\n');
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines[0].startsWith(QStringLiteral("第 2 号未设置：“开机制造商显示”有17字节")));
        QCOMPARE(lines[1], QStringLiteral("第 3 号未设置：“开机产品型号信息”含有不能用GB2312表示的字符“門”"));
        QVERIFY(lines[2].startsWith(QStringLiteral("第 4 号未设置：")));
        QVERIFY(lines[3].startsWith(QStringLiteral("第 11 号未设置：“数据存贮区块密组”有1024字节")));
        // The limit applies to the joined text of the four time fields. The other three are empty
        // here, so the 1100 digits of Edit26 are the whole length.
        QVERIFY(lines[4].startsWith(QStringLiteral("第 13 号未设置：“机具时间参数等”有1100字节")));
    }

    void paramCommandsOnAnUnopenedDeviceSayNothing()
    {
        Pages p;
        // One refusal for each of the three commands, since each opens the device for itself.
        p.fake.script("CallClock", {0, 0, 0});
        p.control<QPushButton>("Button19")->click();
        p.control<QPushButton>("Button21")->click();
        p.control<QPushButton>("Button18")->click();
        QVERIFY(p.fake.callsOf("ClockConfig").empty());
        QVERIFY(p.fake.callsOf("SetLockOpenTimeLen").empty());
        QVERIFY(p.memo().isEmpty());
        QVERIFY(p.dialogs.boxes.empty());
    }

    // --- Button18 on the work mode page -------------------------------------

    void testButtonReportsEachCallInTurn_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("device takes everything") << 1 << QStringList{"Read OK", "Set OK", "Set Card Length OK"};
        QTest::newRow("device refuses everything")
            << 0 << QStringList{"Read Error", "Set Error", "Set Card Length Error"};
    }
    void testButtonReportsEachCallInTurn()
    {
        QFETCH(int, result);
        QFETCH(QStringList, boxes);
        Pages p;
        auto *button = p.control<QPushButton>("Button18");
        // Sheet 1 is the work mode page, so the button is tested here but sits on a page outside
        // the three others.
        QVERIFY(p.window->tabSheet(1)->isAncestorOf(button));
        p.fake.setDefault("SetLockOpenTimeLen", result);
        p.fake.setDefault("SetCardLength", result);
        // Each box comes after its call and before the next: the trace length
        // when a box is shown tells which calls were made by then.
        QStringList shown;
        std::vector<std::string> lastCallAtBox;
        // Stands in for the fixture's own way of answering boxes, because the trace has to be
        // looked at while a box is up. It captures locals by reference, so the previous handler is
        // put back before any comparison can leave the function.
        const Dialogs::Handler previous = Dialogs::setHandler([&](const Dialogs::Box &box) {
            shown << box.text;
            lastCallAtBox.push_back(p.fake.trace().back());
            return Dialogs::Answer::Ok;
        });
        button->click();
        Dialogs::setHandler(previous);
        QCOMPARE(shown, boxes);
        // The first two boxes follow the same call with the same arguments, so their entries look
        // alike. The count of two below shows that the call was really made twice.
        QCOMPARE(lastCallAtBox, (std::vector<std::string>{"SetLockOpenTimeLen(101,20)", "SetLockOpenTimeLen(101,20)",
                                                          "SetCardLength(101,10,10)"}));
        QCOMPARE(p.fake.callNames().back(), std::string("CloseClientSocket"));
        QCOMPARE(p.fake.callsOf("SetLockOpenTimeLen").size(), size_t(2));
    }

    // --- All three pages -----------------------------------------------------

    void everyControlCanBeReachedAndNamed()
    {
        Pages p;
        for (int sheet : {8, 9, 11}) {
            const auto widgets = p.window->tabSheet(sheet)->findChildren<QWidget *>();
            for (QWidget *w : widgets) {
                // Scroll areas such as the memo are left out, and so is the line edit inside a
                // spin box, which is a part of the spin box and not a control of its own.
                if (!(w->focusPolicy() & Qt::TabFocus) || qobject_cast<QAbstractScrollArea *>(w) ||
                    w->objectName() == QLatin1String("qt_spinbox_lineedit"))
                    continue;
                QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
                // The interface can be null, so it is tested before its name is asked for. The
                // message gives the object name, without which a failure in this loop could not be
                // traced to a control.
                QVERIFY2(a && !a->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(w->objectName()));
            }
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(p.edit("Edit11"))->text(QAccessible::Name),
                 QStringLiteral("锁编号"));
        QCOMPARE(QAccessible::queryAccessibleInterface(p.edit("Edit20"))->text(QAccessible::Name),
                 QStringLiteral("门禁正常刷卡提示"));
        p.readState("1,10,0,0,0000,00,");
        p.control<NumberSelector>("SpinEdit9")->setValue(2);
        // The accessible name carries the number picked in the selector, while the visible title
        // keeps blanks in its place. Someone who hears the page read out would otherwise not learn
        // which lock the options describe.
        QCOMPARE(QAccessible::queryAccessibleInterface(p.control<NumberedGroup>("RadioGroup7"))
                     ->text(QAccessible::Name),
                 QStringLiteral("2号电锁"));
        QCOMPARE(p.control<NumberedGroup>("RadioGroup7")->title(), QStringLiteral("       号电锁"));
    }
};

QTEST_MAIN(StateParamPagesTest)
#include "StateParamPagesTest.moc"
