// The page "设备管理": the device selection and the five commands, against the
// recording fake of the device library.
#include "PageTestSupport.h"

#include "device/OleDate.h"
#include "platform/RadioGroup.h"

#include <QAccessible>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>

namespace {

// An entry holds the device number, its address and port, and after the equals sign whether it is
// ticked. The number is hexadecimal: 0A is device 10.
const QStringList kThreeTcp = {"01,127.0.0.1,8000=1", "02,127.0.0.2,8000=1", "03,127.0.0.3,8000=1"};

// Joins the calls of several devices into one expected trace, in the order given.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

class DevicePageTest : public QObject {
    Q_OBJECT

private slots:
    void setTimeGoesOnPastADeviceThatDoesNotAnswer()
    {
        PageFixture f(kThreeTcp);
        // The answers are used up in call order, so only the second device fails to answer.
        f.fake.script("CallClock", {1, 0, 1});
        // The time sent is not known in advance, so it is caught between one reading before the
        // click and one after it.
        const double before = OleDate::fromDateTime(QDateTime::currentDateTime());
        f.control<QPushButton>("Button27")->click();
        const double after = OleDate::fromDateTime(QDateTime::currentDateTime());

        // The device that does not answer is still closed but gets no SetClockTime. It also uses
        // up a handle: its open takes 101, so the third device gets 102.
        const auto expected = concat({openedTcp("100", "127.0.0.1", "8000", "1"),
                                      {"SetClockTime(100,*)", "CloseClientSocket(100)"},
                                      {"SelectCommStyle(1)", "OpenClientSocket(127.0.0.2,8000)",
                                       "SetCmdVerify(1)", "CallClock(101,2)", "CloseClientSocket(101)"},
                                      openedTcp("102", "127.0.0.3", "8000", "3"),
                                      {"SetClockTime(102,*)", "CloseClientSocket(102)"}});
        std::vector<std::string> trace = f.fake.trace();
        for (const auto &call : f.fake.callsOf("SetClockTime")) {
            const double sent = std::stod(call.args[1]);
            // The slack of 0.000001 day is about a tenth of a second and absorbs what is lost when
            // the time is written as text and read back.
            QVERIFY(sent >= before - 1e-6 && sent <= after + 1e-6);
        }
        // The time differs from run to run, so it is replaced by a star after it has been checked.
        // The cut at the first comma keeps the handle, and the whole trace can then be compared
        // exactly.
        for (auto &t : trace)
            if (t.rfind("SetClockTime(", 0) == 0)
                t = t.substr(0, t.find(',')) + ",*)";
        QCOMPARE(trace, expected);
        QCOMPARE(f.status(), QStringLiteral("03机设置时间完毕"));
        // The current device stays the last one of the run, while its handle is back to 0 because
        // it has been closed.
        QCOMPARE(f.window->FClock.ClockID, 3);
        QCOMPARE(f.window->FClock.Handle, 0);
        // One beep ends the whole run, however many devices took part.
        QCOMPARE(f.beeps, (std::vector<std::pair<int, int>>{{2500, 100}}));
    }

    void setTimeReportsAnUnansweredLastDevice()
    {
        PageFixture f({"01,127.0.0.1,8000=1", "0A,127.0.0.2,8000=1"});
        // The first device succeeds and the last does not answer. The status line keeps only the
        // later message, so the failure is what remains to be seen.
        f.fake.script("CallClock", {1, 0});
        f.control<QPushButton>("Button27")->click();
        QCOMPARE(f.status(), QStringLiteral("不能联接到 0A 机"));
    }

    void setTimeReportsARefusedTime()
    {
        PageFixture f({"0A,127.0.0.1,8000=1"});
        // The device answers the call but rejects the time, which has a message of its own,
        // distinct from the one for a device that cannot be reached.
        f.fake.script("SetClockTime", {0});
        f.control<QPushButton>("Button27")->click();
        QCOMPARE(f.status(), QStringLiteral("0A机设置时间失败"));
    }

    void batchWithNothingTickedOnlyBeeps()
    {
        PageFixture f({"01,127.0.0.1,8000=0"});
        // The entry is in the list but not ticked, so the run has no device to visit. The text set
        // beforehand shows that the status line is left untouched.
        f.window->showStatus("before");
        f.control<QPushButton>("Button29")->click();
        QVERIFY(f.fake.calls().empty());
        QCOMPARE(f.status(), QStringLiteral("before"));
        QCOMPARE(f.beeps.size(), size_t(1));
    }

    // Both card buttons follow the same course and differ only in the field they read, the library
    // call and the two result texts, so one test body serves both rows.
    void cardCommandsSendTheFieldReadOnceAndThenTheirResultText_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("ok");
        QTest::addColumn<QString>("failed");
        QTest::newRow("manager card") << "Button29" << "Edit9" << "SetManagerCard" << "设管理卡成功"
                                      << "不能读管理卡";
        QTest::newRow("super-administrator card") << "Button4" << "Edit1" << "SetClockParamManagerCard"
                                                  << "设置成功" << "设置失败";
    }
    void cardCommandsSendTheFieldReadOnceAndThenTheirResultText()
    {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, call);
        QFETCH(QString, ok);
        QFETCH(QString, failed);
        const std::string callName = call.toStdString();
        PageFixture f({"01,127.0.0.1,8000=1", "02,127.0.0.2,8000=1"});
        auto *edit = f.window->findChild<QLineEdit *>(field);
        auto *press = f.window->findChild<QPushButton *>(button);
        edit->setText("卡12345");
        // The first device accepts and the second refuses. Each result is written into the field
        // the card came from, so what is left there at the end is the failure text.
        f.fake.script(callName, {1, 0});
        press->click();
        QCOMPARE(f.fake.callsOf(callName).size(), size_t(2));
        // The text has to be read before the first device is visited, because the result then
        // overwrites the field. Read anew for each device, the second would be sent the first
        // one's result.
        QCOMPARE(f.fake.callsOf(callName)[0].args[1], std::string("卡12345"));
        // The second device gets the text typed, not the first result.
        QCOMPARE(f.fake.callsOf(callName)[1].args[1], std::string("卡12345"));
        QCOMPARE(edit->text(), failed);

        // A second run without retyping sends what the field now holds.
        f.fake.clear();
        press->click();
        QCOMPARE(f.fake.callsOf(callName)[0].args[1], failed.toStdString());
        // No refusal is scripted for this run, so it ends with the success text, although what was
        // sent was the failure text of the run before.
        QCOMPARE(edit->text(), ok);
        QCOMPARE(f.beeps.size(), size_t(2));
    }

    void cardOpenFailureGoesToTheStatusLine()
    {
        PageFixture f({"0A,127.0.0.1,8000=1"});
        f.fake.script("CallClock", {0});
        f.control<QLineEdit>("Edit9")->setText("123");
        f.control<QPushButton>("Button29")->click();
        // A device that cannot be opened is reported in the status line, not in the field, so the
        // typed card number survives and can be sent again.
        QCOMPARE(f.status(), QStringLiteral("不能打开设备0A"));
        QCOMPARE(f.control<QLineEdit>("Edit9")->text(), QStringLiteral("123"));
    }

    void emptyCardFieldSendsAnEmptyText()
    {
        PageFixture f({"01,127.0.0.1,8000=1"});
        f.control<QPushButton>("Button4")->click();
        // An empty field does not cancel the command: the call is made with an empty text.
        QCOMPARE(f.fake.callsOf("SetClockParamManagerCard").at(0).args[1], std::string());
    }

    // The text is read as an integer that may have leading blanks, a sign or a dollar sign for
    // hexadecimal, so $0C is sent as 12. An empty field stands for 6. The last row is what the
    // field holds after a successful run, so pressing the button again without retyping is
    // refused.
    void customerCode_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // empty: nothing is sent
        QTest::addColumn<QString>("error");
        QTest::newRow("number") << "12" << "12" << "";
        QTest::newRow("leading blank") << " 12" << "12" << "";
        QTest::newRow("negative") << "-5" << "-5" << "";
        QTest::newRow("hexadecimal") << "$0C" << "12" << "";
        QTest::newRow("empty sends the default") << "" << "6" << "";
        QTest::newRow("not a number") << "abc" << "" << "'abc' is not a valid integer value.";
        QTest::newRow("the result text of a run") << "设置成功" << ""
                                                   << "'设置成功' is not a valid integer value.";
    }
    void customerCode()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QFETCH(QString, error);
        PageFixture f({"01,127.0.0.1,8000=1", "02,127.0.0.2,8000=1"});
        f.control<QLineEdit>("Edit8")->setText(typed);
        f.control<QPushButton>("Button13")->click();
        const auto calls = f.fake.callsOf("SetClientCode");
        // An empty expected value marks the rows that must be refused. They end in the return
        // below, so the checks after it apply to accepted numbers only.
        if (sent.isEmpty()) {
            // A text that is no number is refused before any device is
            // contacted; the field keeps it for the user to mend.
            QVERIFY(f.fake.calls().empty());
            QCOMPARE(f.dialogs.boxes.size(), size_t(1));
            QCOMPARE(f.dialogs.last().text, error);
            QCOMPARE(f.control<QLineEdit>("Edit8")->text(), typed);
            QVERIFY(f.beeps.empty());
            return;
        }
        // The number is converted once for the run, so both devices receive the same value even
        // though the field is overwritten with the result text.
        QCOMPARE(calls.size(), size_t(2));
        QCOMPARE(QString::fromStdString(calls[0].args[1]), sent);
        QCOMPARE(QString::fromStdString(calls[1].args[1]), sent);
        QCOMPARE(f.control<QLineEdit>("Edit8")->text(), QStringLiteral("设置成功"));
        QVERIFY(f.dialogs.boxes.empty());
    }

    void changeNumberNeedsAHighlightedEntry()
    {
        // The entry is ticked but not highlighted. This command goes by the highlight alone, so a
        // tick does not spare the user the message.
        PageFixture f({"01,127.0.0.1,8000=1"});
        f.control<QPushButton>("btnChgDevNo")->click();
        QCOMPARE(f.dialogs.boxes.size(), size_t(1));
        QCOMPARE(f.dialogs.last().text,
                 QStringLiteral("  请先在要修改的机号上面点一下。联机成功后才可以更改机号。"));
        QVERIFY(f.fake.calls().empty());
        QVERIFY(f.beeps.empty());
    }

    void changeNumberSendsTheHexadecimalNumber()
    {
        // The ticks are set the other way round from the highlight: 05 is ticked, 01 is
        // highlighted. Only 01 may be contacted.
        PageFixture f({"01,127.0.0.1,8000=0", "05,127.0.0.5,8000=1"});
        f.highlight("01,127.0.0.1,8000");
        // Calls recorded so far are dropped, so the trace below holds only what the button causes.
        f.fake.clear();
        f.control<QLineEdit>("Edit13")->setText("0a");
        f.control<QPushButton>("btnChgDevNo")->click();
        // The typed 0a is read as hexadecimal and sent as 10.
        QCOMPARE(f.fake.trace(), concat({openedTcp("100", "127.0.0.1", "8000", "1"),
                                         {"SetClockID(100,10)", "CloseClientSocket(100)"}}));
        QCOMPARE(f.status(), QStringLiteral("设备机号修改成功！"));
        // The current device keeps its old number 1 after the change, just as the list does.
        QCOMPARE(f.window->FClock.ClockID, 1);
        QCOMPARE(f.beeps.size(), size_t(1));
        // The list keeps the old entry.
        QCOMPARE(f.window->deviceList()->item(0)->text(), QStringLiteral("01,127.0.0.1,8000"));

        f.fake.script("SetClockID", {0});
        f.control<QLineEdit>("Edit13")->setText("1FF");
        f.control<QPushButton>("btnChgDevNo")->click();
        // 1FF is 511, more than two hexadecimal digits can hold. The page passes it on unchanged
        // and leaves it to the device to refuse.
        QCOMPARE(f.fake.callsOf("SetClockID").back().args[1], std::string("511"));
        QCOMPARE(f.status(), QStringLiteral("设备机号修改失败！"));
    }

    void changeNumberThatIsNoNumberClosesTheDeviceWithTheConversionError()
    {
        PageFixture f({"01,127.0.0.1,8000=0"});
        f.highlight("01,127.0.0.1,8000");
        f.control<QLineEdit>("Edit13")->setText("zz");
        f.control<QPushButton>("btnChgDevNo")->click();
        QVERIFY(f.fake.callsOf("SetClockID").empty());
        // The number is converted only after the device has been opened. The failed conversion
        // must therefore still lead to the close, or the handle would stay open behind the message
        // box.
        QCOMPARE(f.fake.callNames().back(), std::string("CloseClientSocket"));
        QCOMPARE(f.window->FClock.Handle, 0);
        QCOMPARE(f.dialogs.boxes.size(), size_t(1));
        // The message shows a dollar sign that was not typed: it is put in front of the text so
        // that the conversion reads it as hexadecimal.
        QCOMPARE(f.dialogs.last().text, QStringLiteral("'$zz' is not a valid integer value."));
        QVERIFY(f.beeps.empty());
    }

    void changeNumberOfADeviceThatDoesNotAnswer()
    {
        PageFixture f({"0A,127.0.0.1,8000=0"});
        f.highlight("0A,127.0.0.1,8000");
        f.fake.script("CallClock", {0});
        f.control<QPushButton>("btnChgDevNo")->click();
        QCOMPARE(f.status(), QStringLiteral("不能打开设备0A"));
        // Without an answer the command stops before the new number is sent. The run still ends
        // with its beep, unlike the one stopped by a conversion error.
        QVERIFY(f.fake.callsOf("SetClockID").empty());
        QCOMPARE(f.beeps.size(), size_t(1));
    }

    void selectingADeviceShowsItsSnapshotOnEveryPage()
    {
        PageFixture f({"01,127.0.0.1,8000=0", "02,127.0.0.2,8000=0"});
        f.fake.setReal("ReadClockTime", OleDate::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))));
        f.fake.setText("GetClockVersion", "V3.2 中文");
        f.fake.setText("ReadManagerCard", "0012345678");
        f.fake.setInts("ReadClientCode", {77});
        // These raw mode numbers reach the pages as the index of the chosen item in each group,
        // checked further down.
        f.fake.setInts("ReadClockModeEx", {0x07, 0xE0, 0x10, 0x40});
        // No read fills this field, so the typed text must outlast both the successful read and
        // the failed one.
        f.control<QLineEdit>("Edit1")->setText("typed");
        f.highlight("02,127.0.0.2,8000");
        f.window->devchlistClick();

        QCOMPARE(f.status(), QStringLiteral("联机正常"));
        QCOMPARE(f.control<QLineEdit>("Edit10")->text(), QStringLiteral("2024-03-05 14:07:09"));
        QCOMPARE(f.control<QLineEdit>("Edit2")->text(), QStringLiteral("V3.2 中文"));
        QCOMPARE(f.control<QLineEdit>("Edit9")->text(), QStringLiteral("0012345678"));
        QCOMPARE(f.control<QLineEdit>("Edit8")->text(), QStringLiteral("77"));
        QCOMPARE(f.control<RadioGroup>("grpDevFunc")->itemIndex(), 5);
        QCOMPARE(f.control<RadioGroup>("rgp_relay")->itemIndex(), 3);
        QCOMPARE(f.control<RadioGroup>("rgp_overalarm")->itemIndex(), 1);
        QCOMPARE(f.control<RadioGroup>("rgp_reader")->itemIndex(), 1);
        // The current device is the selection, closed, its mode fields zero.
        QCOMPARE(f.window->FClock.ClockID, 2);
        // The read opens and closes the device within the click. The mode values go to the page
        // only, which is why WorkMode remains 0 although a mode was read.
        QCOMPARE(f.window->FClock.Handle, 0);
        QCOMPARE(f.window->FClock.WorkMode, 0u);
        QCOMPARE(f.beeps.size(), size_t(1));

        // A device that does not answer empties what a read fills and leaves
        // the mode pages and the typed super-administrator card alone.
        f.fake.script("CallClock", {0});
        f.highlight("01,127.0.0.1,8000");
        f.window->devchlistClick();
        QCOMPARE(f.status(), QStringLiteral("不能联机"));
        for (const char *name : {"Edit10", "Edit9", "Edit2", "Edit8"})
            QCOMPARE(f.control<QLineEdit>(name)->text(), QString());
        QCOMPARE(f.control<QLineEdit>("Edit1")->text(), QStringLiteral("typed"));
        // The radio groups still show the modes of device 2 although the current device is now 1.
        QCOMPARE(f.control<RadioGroup>("grpDevFunc")->itemIndex(), 5);
        QCOMPARE(f.window->FClock.ClockID, 1);
        QCOMPARE(f.beeps.size(), size_t(2));
    }

    void clickingAnEntryReadsItEveryTimeButOnce()
    {
        PageFixture f({"01,127.0.0.1,8000=0", "02,127.0.0.2,8000=0"});
        f.window->show();
        // The real mouse clicks below need a window that is shown and laid out; otherwise the
        // entry's rectangle could not be relied on.
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QListWidget *list = f.window->deviceList();
        const QPoint second = list->visualItemRect(list->item(1)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
        QCOMPARE(f.fake.callsOf("CallClock").size(), size_t(1));
        // The entry is already highlighted, so this click changes no selection. It must read the
        // device again all the same, exactly once.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
        QCOMPARE(f.fake.callsOf("CallClock").size(), size_t(2));
        QCOMPARE(f.beeps.size(), size_t(2));
        QCOMPARE(f.window->FClock.ClockID, 2);
    }

    // What a screen reader reads: the status line's accessible name is its
    // message and "状态" says what the line is; the read-only clock gives its
    // text as its value. (The change events themselves reach only an active
    // assistive technology, which the offscreen platform never has.)
    void statusLineAndReadOnlyFieldsSpeakTheirText()
    {
        PageFixture f({"01,127.0.0.1,8000=1", "02,127.0.0.2,8000=0"});
        f.fake.setReal("ReadClockTime", OleDate::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))));
        // The interface is fetched once and kept, so the later checks show that its name follows
        // the message as it changes.
        QAccessibleInterface *status = QAccessible::queryAccessibleInterface(f.window->statusLine());
        QVERIFY(status);
        QCOMPARE(status->text(QAccessible::Description), QStringLiteral("状态"));

        f.control<QPushButton>("Button27")->click();
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("01机设置时间完毕"));

        f.highlight("02,127.0.0.2,8000");
        f.window->devchlistClick();
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("联机正常"));

        // For this field the name is its fixed label and the text is the value, whereas the status
        // line gives its message as the name.
        QAccessibleInterface *clock = QAccessible::queryAccessibleInterface(f.control<QLineEdit>("Edit10"));
        QCOMPARE(clock->text(QAccessible::Name), QStringLiteral("日期与时间"));
        QCOMPARE(clock->text(QAccessible::Value), QStringLiteral("2024-03-05 14:07:09"));
    }

    void noClickNoRead()
    {
        PageFixture f({"01,127.0.0.1,8000=1"});
        // The page's click handler is called directly, with an entry that is ticked but not
        // highlighted. It must return without contacting a device and without a beep.
        f.window->devchlistClick(); // nothing highlighted
        QVERIFY(f.fake.calls().empty());
        QVERIFY(f.beeps.empty());
    }
};

// Supplies the program's main function with an application object, which widgets need before they
// can be created. The include after it brings in the generated code for the Q_OBJECT class
// declared in this source file.
QTEST_MAIN(DevicePageTest)
#include "DevicePageTest.moc"
