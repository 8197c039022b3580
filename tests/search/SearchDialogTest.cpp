// The search dialog over the main window with the recording fake of the
// library: controls and defaults, the calls of a probe, Start, Stop, Esc and
// Exit while a worker runs, the report and the adding of the finds.
#include "SearchSupport.h"
#include "tests/pages/PageTestSupport.h"

#include "device/Halvex.h"
#include "search/LibraryTurn.h"

#include <QCheckBox>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <system_error>
#include <thread>

namespace {

// A file that cannot be opened reads as an empty array, just like an empty file, so a comparison
// of two results means something only where the file was written first.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One string per row, in the form the fixture takes its devices in: the row's text, then "=1" for
// a ticked row and "=0" for any other state. An unticked row "01,COM3,9600" becomes
// "01,COM3,9600=0", so number, address and tick are compared in one go, and in list order.
QStringList listed(const TfrmMain &window)
{
    QStringList out;
    for (int row = 0; row < window.deviceList()->count(); ++row) {
        const QListWidgetItem *item = window.deviceList()->item(row);
        out << item->text() + (item->checkState() == Qt::Checked ? "=1" : "=0");
    }
    return out;
}

} // namespace

class SearchDialogTest : public QObject {
    Q_OBJECT

    // Opened as Button20Click opens it, but without the modal loop.
    static TdlgSearchPort *open(PageFixture &f)
    {
        // Few tests delete the dialog themselves; closingTheMainWindowStopsARunningScan checks
        // that CurrentSearchDialog is null once the window has gone.
        auto *d = new TdlgSearchPort(*f.window);
        d->show();
        return d;
    }
    // An idle dialog does not mean an ended worker: after Stop the controls are free at once while
    // the worker still finishes its library call. Tests that count calls or boxes after a Stop
    // therefore wait here as well. On a time-out the macro records the failure and returns from
    // this helper only, so the calling test runs on.
    static void waitForWorkerEnd(TdlgSearchPort *d)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!d->hasRunningWorker(), 10000);
    }

private slots:
    void controlsAndDefaults()
    {
        PageFixture f({});
        TdlgSearchPort *d = open(f);
        QCOMPARE(CurrentSearchDialog, d);
        QCOMPARE(d->objectName(), QStringLiteral("dlgSearchPort"));
        QCOMPARE(d->windowTitle(), QStringLiteral("搜索设备"));
        QCOMPARE(d->PageControl1->currentWidget(), d->TabSheet1);
        QCOMPARE(d->PageControl1->tabText(0), QStringLiteral("串口搜索"));
        QCOMPARE(d->PageControl1->tabText(1), QStringLiteral("TCP/IP搜索"));
        QCOMPARE(d->edStartClockID->text(), QStringLiteral("00"));
        QCOMPARE(d->edEndClockID->text(), QStringLiteral("10"));
        QCOMPARE(d->edStartClockID->inputMask(), QStringLiteral("NN")); // blank: space
        QCOMPARE(d->edDelay->currentIndex(), 0);
        QCOMPARE(d->edDelay->currentText(), QStringLiteral("120"));
        QCOMPARE(d->edDelay->count(), 4);
        QCOMPARE(d->edDelay->lineEdit()->maxLength(), 4);
        QVERIFY(d->cbCmdVerify->isChecked());
        // No list entry is chosen, yet the box shows COM1: index and text are separate here, and
        // the same goes for the rate below. Selecting an entry by default would show the same text
        // but break these checks.
        QCOMPARE(d->cbPort->currentIndex(), -1);
        QCOMPARE(d->cbPort->currentText(), QStringLiteral("COM1"));
        QCOMPARE(d->cbRate->currentIndex(), -1);
        QCOMPARE(d->cbRate->currentText(), QStringLiteral("9600"));
        QCOMPARE(d->cbRate->count(), 5);
        QVERIFY(!d->cbTestAllPort->isChecked());
        QCOMPARE(d->edt_ipaddr->text(), QStringLiteral("192.168.23.232"));
        QCOMPARE(d->edt_ipport->text(), QStringLiteral("8000"));
        QVERIFY(!d->chb_allip->isChecked());
        QVERIFY(!d->chb_fastscan->isChecked());
        QCOMPARE(d->chb_fastscan->text(), QStringLiteral("快速搜索"));
        QCOMPARE(
            d->Label7->text(),
            QStringLiteral("超时时间参考数值:\r\n\u3000RS-232 联接 100 - 120 毫秒\u3000RS-485 联接 "
                           "120-200 毫秒\r\n\u3000TCP/IP 联接 500 - 800 毫秒\u3000可靠响应超时 >=1000 毫秒"));
        QCOMPARE(d->btnOK->text(), QStringLiteral("开始(&S)"));
        QCOMPARE(d->btnCancel->text(), QStringLiteral("停止(&P)"));
        QCOMPARE(d->Button1->text(), QStringLiteral("退出(&E)"));
        QVERIFY(d->btnOK->isDefault());
        QVERIFY(idle(*d));
        // Screen readers name each box by its label.
        QCOMPARE(d->edStartClockID->accessibleName(), QStringLiteral("机号由:"));
        QCOMPARE(d->edDelay->accessibleName(), QStringLiteral("响应超时"));
        QCOMPARE(d->edt_ipaddr->accessibleName(), QStringLiteral("IP地址"));
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
        QCOMPARE(d->minimumSize(), d->maximumSize());
        // Deleted by hand, while the window still lives, to show that the dialog's own end clears
        // the global pointer.
        delete d;
        QCOMPARE(CurrentSearchDialog, nullptr);
    }

    void reopeningShowsTheDefaults()
    {
        PageFixture f({});
        QPointer<TdlgSearchPort> first;
        // The click on the search button returns only when the modal dialog has closed, so
        // whatever is to happen inside must be queued before it. The zero timer fires once the
        // modal loop runs, when CurrentSearchDialog is already set.
        QTimer::singleShot(0, [&] {
            first = CurrentSearchDialog;
            first->edt_ipaddr->setText("127.0.0.9");
            first->cbCmdVerify->setChecked(false);
            first->PageControl1->setCurrentIndex(1);
            first->Button1->click();
        });
        f.window->searchButton()->click();
        // The QPointer turns null when its object is destroyed, so the first dialog is really gone
        // and not just hidden; the second opening cannot inherit its fields.
        QVERIFY(first.isNull());
        QCOMPARE(CurrentSearchDialog, nullptr);

        QString address;
        bool verify = false;
        int page = -1;
        // The values are copied out and checked after the loop: the dialog no longer exists by
        // then, and a failing check inside the lambda would leave only the lambda, with the modal
        // loop still running.
        QTimer::singleShot(0, [&] {
            address = CurrentSearchDialog->edt_ipaddr->text();
            verify = CurrentSearchDialog->cbCmdVerify->isChecked();
            page = CurrentSearchDialog->PageControl1->currentIndex();
            CurrentSearchDialog->reject();
        });
        f.window->searchButton()->click();
        QCOMPARE(address, QStringLiteral("192.168.23.232"));
        QVERIFY(verify);
        QCOMPARE(page, 0);
        // Opening, editing and closing the dialog twice must not reach the library at all; only a
        // Start may.
        QVERIFY(f.fake.calls().empty());
    }

    void serialProbeCallsAndAddsTheFindUntickedWithoutSaving()
    {
        PageFixture f({"01,127.0.0.1,8000=1"});
        TdlgSearchPort *d = open(f);
        // Index 1 of the two ports is COM3, and the trace below expects OpenCommPort(3,9600): the
        // port number follows the name, not the place in the list.
        useSerial(*d, {"COM1", "COM3"}, 1, "01", "01");
        d->btnOK->click();
        QTRY_VERIFY(idle(*d));
        waitForWorkerEnd(d);
        // The order matters as much as the calls: the time-out is set before the port opens, the
        // verification after it, and the handle 100 from the opening goes through CallClock,
        // UnCallClock and ClosePortHandle. A device that answered is released before its port is
        // closed.
        QCOMPARE(f.fake.trace(),
                 (std::vector<std::string>{"SelectCommStyle(0)", "SetPortTimeOut(120)",
                                           "OpenCommPort(3,9600)", "SetCmdVerify(1)", "CallClock(100,1)",
                                           "UnCallClock(100)", "ClosePortHandle(100)"}));
        QCOMPARE(f.dialogs.boxes.size(), size_t(1));
        QCOMPARE(f.dialogs.last().caption, QStringLiteral("提示"));
        QCOMPARE(f.dialogs.last().text, QStringLiteral("找到1个设备, 是否加入设备列表? "));
        QVERIFY(f.dialogs.last().icon == Dialogs::Icon::Question);
        // The row that was there keeps its tick, and the find goes to the end unticked, with port
        // and rate in place of address and port.
        QCOMPARE(listed(*f.window), QStringList({"01,127.0.0.1,8000=1", "01,COM3,9600=0"}));
        QVERIFY(!SearchRunning);
    }

    void configFileUnchangedRightAfterTheAdding()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Config.ini");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Clock]\n02,127.0.0.2,8000=0\n");
        file.close();
        // The fake and the recorder are declared before the window, so they are destroyed after it
        // and still stand while the window and its dialog shut down.
        FakeHalvex fake;
        DialogRecorder dialogs;
        TfrmMain window(path);
        // Read after the window has loaded the file, so that only a write made by the scan or the
        // adding could make a difference.
        const QByteArray before = fileBytes(path);
        auto *d = new TdlgSearchPort(window);
        useNet(*d, "127.0.0.9", "8000", "01", "01");
        d->btnOK->click();
        QTRY_VERIFY(idle(*d));
        // One device from the file and one find. Without this check the file comparison would also
        // pass if nothing had been added.
        QCOMPARE(window.deviceList()->count(), 2);
        QCOMPARE(fileBytes(path), before);
    }

    void netProbeCallsAndNoticeWhenNothingFound()
    {
        PageFixture f({});
        // A CallClock that returns 0 counts as no device found.
        f.fake.script("CallClock", {0});
        TdlgSearchPort *d = open(f);
        // The port "abc" is no number; the trace below expects 8000 in its place, so the scan runs
        // on the fallback and is not refused.
        useNet(*d, "127.0.0.9", "abc", "02", "02");
        d->cbCmdVerify->setChecked(false);
        d->btnOK->click();
        QTRY_VERIFY(idle(*d));
        // With no answer there is nothing to release, so UnCallClock is missing, but the socket
        // that was opened is closed all the same.
        QCOMPARE(f.fake.trace(),
                 (std::vector<std::string>{"SelectCommStyle(1)", "SetPortTimeOut(120)",
                                           "OpenClientSocket(127.0.0.9,8000)", "SetCmdVerify(0)",
                                           "CallClock(100,2)", "CloseClientSocket(100)"}));
        QCOMPARE(f.dialogs.boxes.size(), size_t(1));
        QCOMPARE(f.dialogs.last().text, QStringLiteral("没有找到设备. "));
        QCOMPARE(f.dialogs.last().caption, QStringLiteral("提示"));
        QVERIFY(f.dialogs.last().icon == Dialogs::Icon::Information);
        QCOMPARE(f.window->deviceList()->count(), 0);
    }

    // heldAt is the device number whose probe is held while Stop is pressed, in a scan from 00 to
    // 02. At 1 a device is still to come, so the scan is cut short and its finds are dropped; at 2
    // no device is left, so the scan counts as complete and reports despite the Stop.
    void stop_data()
    {
        QTest::addColumn<int>("heldAt");
        QTest::addColumn<bool>("reports");
        QTest::newRow("during a middle probe: no report") << 1 << false;
        QTest::newRow("during the last probe: report and adding") << 2 << true;
    }
    void stop()
    {
        QFETCH(int, heldAt);
        QFETCH(bool, reports);
        PageFixture f({});
        // The gate has to stand before the Start, or the worker could run past the probe that it
        // is to be held in.
        const auto gate = ProbeGate::at(f.fake, heldAt);
        TdlgSearchPort *d = open(f);
        useNet(*d, "127.0.0.9", "8000", "00", "02");
        d->btnOK->click();
        QVERIFY(!d->btnOK->isEnabled());
        QTRY_VERIFY(gate->inside());
        QVERIFY(d->Panel1->isVisible());
        // The progress text shows the number in two digits, so heldAt 1 reads "01". It is awaited
        // because the worker may be inside the probe before the dialog has drawn the text.
        QTRY_COMPARE(d->Panel1->text(), QStringLiteral("正在联接\"127.0.0.9\"-\"8000\"-\"%1\",请稍候......")
                                            .arg(heldAt, 2, 10, QLatin1Char('0')));
        d->btnCancel->click();
        // Idle at once, while the worker is still inside its probe.
        QVERIFY(idle(*d));
        QVERIFY(!SearchRunning);
        gate->release();
        waitForWorkerEnd(d);
        // Numbering starts at 00, so a scan held at 1 has made 2 calls and one held at 2 has made
        // 3. One more call in the first row would mean that the worker went on after the Stop.
        QCOMPARE(f.fake.callsOf("CallClock").size(), size_t(heldAt + 1));
        QCOMPARE(f.dialogs.boxes.size(), size_t(reports ? 1 : 0));
        QCOMPARE(f.window->deviceList()->count(), reports ? 3 : 0);
        QVERIFY(idle(*d));
    }

    void escStopsARunningScanAndOtherwiseDoesNothing()
    {
        PageFixture f({});
        const auto gate = ProbeGate::at(f.fake, 0);
        TdlgSearchPort *d = open(f);
        // With no scan running, Esc must not close the dialog, as it would an ordinary QDialog.
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(d->isVisible());
        QCOMPARE(d->result(), int(QDialog::Rejected));
        useNet(*d, "127.0.0.9", "8000", "00", "01");
        d->btnOK->click();
        QTRY_VERIFY(gate->inside());
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(idle(*d));
        QVERIFY(d->isVisible());
        gate->release();
        waitForWorkerEnd(d);
        // Held at 00 with 01 still to come, the scan was incomplete, so it ends without a report,
        // just as with the Stop button.
        QVERIFY(f.dialogs.boxes.empty());
    }

    void findListedInAnotherCaseIsCountedButNotAdded()
    {
        PageFixture f({"0a,127.0.0.9,8000=1"});
        TdlgSearchPort *d = open(f);
        // Both 0A and 0B answer, so the message counts 2. 0A matches the listed 0a regardless of
        // case and is not added again, and the listed row keeps its spelling and its tick; only 0B
        // is new.
        useNet(*d, "127.0.0.9", "8000", "0A", "0B");
        d->btnOK->click();
        QTRY_VERIFY(idle(*d));
        QCOMPARE(f.dialogs.last().text, QStringLiteral("找到2个设备, 是否加入设备列表? "));
        QCOMPARE(listed(*f.window), QStringList({"0a,127.0.0.9,8000=1", "0B,127.0.0.9,8000=0"}));
    }

    void answerNoAddsNothing()
    {
        PageFixture f({});
        // The other tests script no answer and see their finds added, so the No has to be set here
        // before the Start.
        f.dialogs.script({Dialogs::Answer::No});
        TdlgSearchPort *d = open(f);
        useNet(*d, "127.0.0.9", "8000", "01", "01");
        d->btnOK->click();
        QTRY_VERIFY(idle(*d));
        QCOMPARE(f.dialogs.boxes.size(), size_t(1));
        QCOMPARE(f.window->deviceList()->count(), 0);
    }

    void threadThatCannotBeCreated_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("text");
        QTest::newRow("serial") << 0 << QStringLiteral("Didn\u2019t Create a COM Search Thread");
        QTest::newRow("TCP/IP") << 1 << QStringLiteral("Didn\u2019t Create a IP Search Thread");
    }
    void threadThatCannotBeCreated()
    {
        QFETCH(int, page);
        QFETCH(QString, text);
        PageFixture f({});
        // The factory is static, so it applies to every dialog of the process. The former one is
        // kept and put back straight after the click, before the first check: a failing check
        // returns from the test and would otherwise leave the throwing factory to the tests that
        // follow.
        const auto previous = TdlgSearchPort::setThreadFactory([](std::function<void()>) -> std::thread {
            // The exception that std::thread itself throws when the system cannot start a thread.
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
        TdlgSearchPort *d = open(f);
        d->edt_ipaddr->setText("127.0.0.9");
        d->PageControl1->setCurrentIndex(page);
        d->btnOK->click();
        TdlgSearchPort::setThreadFactory(previous);
        QCOMPARE(f.dialogs.boxes.size(), size_t(1));
        QCOMPARE(f.dialogs.last().text, text);
        // Running with no worker until Stop.
        QVERIFY(!d->btnOK->isEnabled());
        QVERIFY(d->btnCancel->isEnabled());
        QVERIFY(SearchRunning);
        QVERIFY(!d->hasRunningWorker());
        d->btnCancel->click();
        QVERIFY(idle(*d));
        // The style is selected in the Start itself, before a thread exists, so this one call is
        // there although no worker ever ran. Nothing is opened, so nothing needs closing.
        QCOMPARE(f.fake.trace(),
                 (std::vector<std::string>{page == 0 ? "SelectCommStyle(0)" : "SelectCommStyle(1)"}));
    }

    void timeoutThatIsNoNumberIsRefusedOnLeaving()
    {
        PageFixture f({});
        TdlgSearchPort *d = open(f);
        QVERIFY(QTest::qWaitForWindowActive(d));
        d->edDelay->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(d->edDelay->hasFocus());
        d->edDelay->setEditText("abc");
        d->cbCmdVerify->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(f.dialogs.boxes.size(), size_t(1));
        QCOMPARE(f.dialogs.last().text, QStringLiteral("'abc' is not a valid integer value."));
        QVERIFY(f.dialogs.last().icon == Dialogs::Icon::Error);
        QTRY_VERIFY(d->edDelay->hasFocus());
        // A number passes. The check runs queued once the focus has moved; a
        // call queued after it marks when it has run.
        d->edDelay->setEditText("250");
        d->cbCmdVerify->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(d->cbCmdVerify->hasFocus());
        bool checked = false;
        QMetaObject::invokeMethod(
            d, [&checked] { checked = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(checked);
        QCOMPARE(f.dialogs.boxes.size(), size_t(1));
        QVERIFY(d->cbCmdVerify->hasFocus());
    }

    void enterInTheTimeoutBoxStartsWithWhatItHolds()
    {
        PageFixture f({});
        TdlgSearchPort *d = open(f);
        useNet(*d, "127.0.0.9", "8000", "01", "01");
        QVERIFY(QTest::qWaitForWindowActive(d));
        d->edDelay->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(d->edDelay->hasFocus());
        d->edDelay->setEditText("abc");
        // Return presses the default button, Start, while the focus stays in the box, so the check
        // made on leaving does not run.
        QTest::keyClick(d->edDelay, Qt::Key_Return);
        // The dialog is also idle before a scan has begun, so the first library call is awaited
        // before idle can stand for the end.
        QTRY_VERIFY(!f.fake.calls().empty());
        QTRY_VERIFY(idle(*d));
        // Start without leaving the box: no error, the fallback time-out.
        QCOMPARE(f.fake.callsOf("SetPortTimeOut").at(0).args[0], std::string("100"));
        QCOMPARE(f.dialogs.boxes.size(), size_t(1));
        // The single box is the scan's own report: the caption tells it from the error message for
        // a bad number.
        QCOMPARE(f.dialogs.last().caption, QStringLiteral("提示"));
    }

    void incompleteDeviceNumberIsRefusedAndEscBringsItBack()
    {
        PageFixture f({});
        TdlgSearchPort *d = open(f);
        QVERIFY(QTest::qWaitForWindowActive(d));
        d->edStartClockID->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(d->edStartClockID->hasFocus());
        d->edStartClockID->selectAll();
        // Emptying the field and typing one 7 leaves the second place blank, and the mask NN
        // requires a character in both.
        QTest::keyClick(d->edStartClockID, Qt::Key_Delete);
        QTest::keyClicks(d->edStartClockID, "7");
        QVERIFY(!d->edStartClockID->hasAcceptableInput());
        d->edEndClockID->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(f.dialogs.boxes.size(), size_t(1));
        QCOMPARE(f.dialogs.last().text,
                 QStringLiteral("Invalid input value.  Use escape key to abandon changes."));
        // Through the one beep of the program, where a test hears it.
        QCOMPARE(f.beeps, (std::vector<std::pair<int, int>>{{0, 0}}));
        QTRY_VERIFY(d->edStartClockID->hasFocus());
        // Here Esc belongs to the field: it brings back the 00 held before the edit, and the
        // dialog stays open.
        QTest::keyClick(d->edStartClockID, Qt::Key_Escape);
        QCOMPARE(d->edStartClockID->text(), QStringLiteral("00"));
        QVERIFY(d->isVisible());
    }

    void closedDialogsScanReportsToTheMainWindowAndThenGoes()
    {
        PageFixture f({});
        const auto gate = ProbeGate::at(f.fake, 1);
        // The dialog destroys itself once its worker is done, so a plain pointer would dangle; the
        // QPointer also lets the test see the moment it goes.
        QPointer<TdlgSearchPort> d;
        QTimer::singleShot(0, [&] {
            d = CurrentSearchDialog;
            useNet(*d, "127.0.0.9", "8000", "01", "01");
            d->btnOK->click();
            QTRY_VERIFY(gate->inside());
            d->Button1->click(); // Exit does not stop the scan
        });
        f.window->searchButton()->click();
        // The modal loop has ended; the dialog waits for its worker.
        QVERIFY(!d.isNull());
        QVERIFY(!d->isVisible());
        QVERIFY(f.window->isEnabled());
        gate->release();
        QTRY_COMPARE(f.dialogs.boxes.size(), size_t(1));
        QCOMPARE(f.dialogs.last().text, QStringLiteral("找到1个设备, 是否加入设备列表? "));
        QCOMPARE(listed(*f.window), QStringList({"01,127.0.0.9,8000=0"}));
        // The order is report first, then destruction: the finds are already in the list of the
        // main window when the dialog goes.
        QTRY_VERIFY(d.isNull());
        QCOMPARE(CurrentSearchDialog, nullptr);
    }

    void startWhileAStoppedWorkerEndsItsLastProbeRunsOneScanAtATime()
    {
        PageFixture f({});
        // The range is the single device 05, so the held probe is the last one and the scan would
        // be complete. After a Stop alone it would still report, as stop() shows; here the new
        // Start takes that away from it.
        const auto gate = ProbeGate::at(f.fake, 5);
        TdlgSearchPort *d = open(f);
        useNet(*d, "127.0.0.9", "8000", "05", "05");
        d->btnOK->click();
        QTRY_VERIFY(gate->inside());
        d->btnCancel->click();
        d->edt_ipaddr->setText("127.0.0.10");
        d->btnOK->click();
        QVERIFY(!d->btnOK->isEnabled());
        // The new scan waits for the old probe; the old one, though complete,
        // no longer reports: the dialog belongs to the new scan.
        gate->release();
        QTRY_VERIFY(idle(*d));
        waitForWorkerEnd(d);
        // One box for two scans, and only the new address in the list: the find of the old scan is
        // dropped.
        QCOMPARE(f.dialogs.boxes.size(), size_t(1));
        QCOMPARE(listed(*f.window), QStringList({"05,127.0.0.10,8000=0"}));
        const std::vector<std::string> trace = f.fake.trace();
        // std::find gives the first match, and the trace is in call order, so comparing the two
        // iterators tells which call came first: the old socket must be closed before the new one
        // opens.
        const auto oldClose = std::find(trace.begin(), trace.end(), "CloseClientSocket(100)");
        const auto newOpen = std::find(trace.begin(), trace.end(), "OpenClientSocket(127.0.0.10,8000)");
        QVERIFY(oldClose != trace.end() && newOpen != trace.end());
        QVERIFY(oldClose < newOpen);
    }

    // Stop, then Start at once, with the stopped scan's worker held at each
    // point of its loop and let go inside the Start: from the Stop on it calls
    // no device again (it only ends the call it was in and closes what it had
    // opened), shows no progress, reports nothing and leaves the dialog to
    // the new scan.
    void stopThenStartAtOnce_data()
    {
        // call and occurrence name the library call that holds the first worker, an empty name
        // meaning before any call. afterStop lists the calls from the release on, beginning with
        // the held one.
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<QStringList>("afterStop");
        QTest::newRow("before its first probe") << "" << 1 << QStringList{};
        QTest::newRow("setting the time-out") << "SetPortTimeOut" << 1 << QStringList{"SetPortTimeOut(120)"};
        // The opening ends with a handle, so the socket must still be closed, but the verification
        // and the device call that would follow are skipped.
        QTest::newRow("opening") << "OpenClientSocket" << 1
                                 << QStringList{"OpenClientSocket(127.0.0.9,8000)", "CloseClientSocket(100)"};
        QTest::newRow("setting the verification")
            << "SetCmdVerify" << 1 << QStringList{"SetCmdVerify(1)", "CloseClientSocket(100)"};
        // The held call succeeds, so the device has to be released before the socket closes: a
        // stopped worker still undoes what it has done.
        QTest::newRow("calling the device")
            << "CallClock" << 1
            << QStringList{"CallClock(100,1)", "UnCallClock(100)", "CloseClientSocket(100)"};
        QTest::newRow("releasing the device")
            << "UnCallClock" << 1 << QStringList{"UnCallClock(100)", "CloseClientSocket(100)"};
        QTest::newRow("closing") << "CloseClientSocket" << 1 << QStringList{"CloseClientSocket(100)"};
        // The second occurrence falls in the probe of device 2, which got the next handle, 101.
        QTest::newRow("calling the device in the last probe")
            << "CallClock" << 2
            << QStringList{"CallClock(101,2)", "UnCallClock(101)", "CloseClientSocket(101)"};
        QTest::newRow("closing the last probe")
            << "CloseClientSocket" << 2 << QStringList{"CloseClientSocket(101)"};
    }
    void stopThenStartAtOnce()
    {
        QFETCH(QString, call);
        QFETCH(int, occurrence);
        QFETCH(QStringList, afterStop);
        PageFixture f({});
        WorkerGates gates(f.fake);
        gates.holdAt(1, {call.toStdString(), occurrence});
        // The second worker, that of the new scan, is held in its second CallClock, which is
        // device 02, the last of 01 to 02. The test can then look at the dialog while that scan is
        // certain to be running.
        gates.holdAt(2, {"CallClock", 2});
        TdlgSearchPort *d = open(f);
        useNet(*d, "127.0.0.9", "8000", "01", "02");
        d->btnOK->click();
        QTRY_VERIFY(gates.reached(1));

        d->btnCancel->click();
        QVERIFY(idle(*d));
        d->edt_ipaddr->setText("127.0.0.10");
        // Armed before the click, so that the old worker is let go while the Start is under way,
        // when old and new scan are closest to mixing.
        gates.releaseInsideNextStart(1);
        d->btnOK->click();
        QStringList calls;
        for (const std::string &c : gates.callsFromRelease(1))
            calls << QString::fromStdString(c);
        QCOMPARE(calls, afterStop);
        // Ended within the Start: it read nothing more from the dialog.
        QVERIFY(gates.ended(1));

        // The new scan in its last probe: the dialog is its own, and shows it.
        QTRY_VERIFY(gates.reached(2));
        QTRY_COMPARE(d->Panel1->text(),
                     QStringLiteral("正在联接\"127.0.0.10\"-\"8000\"-\"02\",请稍候......"));
        QVERIFY(!d->btnOK->isEnabled());
        QVERIFY(d->btnCancel->isEnabled());
        QVERIFY(SearchRunning);
        // Still no box while the new scan is held: a report here could come only from the stopped
        // one.
        QVERIFY(f.dialogs.boxes.empty());
        gates.release(2);
        QTRY_VERIFY(idle(*d));
        waitForWorkerEnd(d);
        QCOMPARE(f.dialogs.boxes.size(), size_t(1));
        QCOMPARE(f.dialogs.last().text, QStringLiteral("找到2个设备, 是否加入设备列表? "));
        // Two rows, both with the new address; a find of the stopped scan would show up as
        // 127.0.0.9.
        QCOMPARE(listed(*f.window), QStringList({"01,127.0.0.10,8000=0", "02,127.0.0.10,8000=0"}));
    }

    // An address goes to the library as bytes: one with characters outside
    // plain ASCII is refused at Start, with the reason, and nothing probed.
    void addressOutsidePlainAsciiIsRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("Latin-1 letter") << QStringLiteral("127.0.0.\u00e9");
        // These count as digits in Unicode, so a test for digits alone would let them through; the
        // rule is about ASCII.
        QTest::newRow("full-width digits") << QStringLiteral("１２７.0.0.1");
        QTest::newRow("Chinese") << QStringLiteral("本机");
    }
    void addressOutsidePlainAsciiIsRefused()
    {
        QFETCH(QString, address);
        PageFixture f({});
        TdlgSearchPort *d = open(f);
        useNet(*d, address, "8000", "01", "01");
        d->btnOK->click();
        // Checked without waiting: the refusal happens inside the click, before a worker is
        // started or even the style is selected.
        QVERIFY(idle(*d));
        QVERIFY(!SearchRunning);
        QVERIFY(!d->hasRunningWorker());
        QVERIFY(f.fake.calls().empty());
        QCOMPARE(f.dialogs.boxes.size(), size_t(1));
        QVERIFY(f.dialogs.last().text.contains(address));
        QVERIFY(f.dialogs.last().text.contains(QStringLiteral("ASCII")));
        // The serial page does not use the address.
        d->PageControl1->setCurrentWidget(d->TabSheet1);
        d->btnOK->click();
        QTRY_VERIFY(idle(*d));
        waitForWorkerEnd(d);
        QVERIFY(!f.fake.callsOf("OpenCommPort").empty());
    }

    void mainWindowCommandWaitsForTheProbeInProgress()
    {
        PageFixture f({});
        const auto gate = ProbeGate::at(f.fake, 1);
        TdlgSearchPort *d = open(f);
        useNet(*d, "127.0.0.9", "8000", "01", "01");
        // With the box unticked the probe records SetCmdVerify(0), so the SetCmdVerify(1) found in
        // the trace can only be that of the command below.
        d->cbCmdVerify->setChecked(false);
        d->btnOK->click();
        QTRY_VERIFY(gate->inside());
        // The probe goes on only once the command waits for it: the command
        // must not slip in before the probe has closed.
        std::thread releaser([gate] {
            // Released from a second thread because the test's own is blocked in runGuarded. After
            // 10 seconds the gate opens in any case, so a command that never waits gives a failed
            // test and not one that hangs.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!LibraryTurn::commandWaiting() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            gate->release();
        });
        f.window->runGuarded([] { hx().SetCmdVerify(1); });
        // Joined before the checks: one that fails returns at once, and destroying a thread that
        // is still joinable ends the whole program.
        releaser.join();
        const std::vector<std::string> trace = f.fake.trace();
        const auto close = std::find(trace.begin(), trace.end(), "CloseClientSocket(100)");
        const auto command = std::find(trace.begin(), trace.end(), "SetCmdVerify(1)");
        QVERIFY(close != trace.end() && command != trace.end());
        QVERIFY(close < command);
        QTRY_VERIFY(idle(*d));
    }

    void closingTheMainWindowStopsARunningScan()
    {
        auto f = std::make_unique<PageFixture>(QStringList{});
        const auto gate = ProbeGate::at(f->fake, 1);
        TdlgSearchPort *d = open(*f);
        useNet(*d, "127.0.0.9", "8000", "00", "10");
        d->btnOK->click();
        QTRY_VERIFY(gate->inside());
        gate->release();
        // Destroys only the main window; the fake and the recorder live on in the fixture, so the
        // calls and boxes can still be checked afterwards.
        f->window.reset();
        QCOMPARE(CurrentSearchDialog, nullptr);
        QVERIFY(f->dialogs.boxes.empty());
        // Devices 00 and 01 were called and the rest of the range was not, although nobody pressed
        // Stop.
        QCOMPARE(f->fake.callsOf("CallClock").size(), size_t(2));
        // The second probe holds handle 101, and closing it is the very last call: the end of the
        // window leaves no socket open and no worker still calling.
        QCOMPARE(f->fake.trace().back(), std::string("CloseClientSocket(101)"));
    }
};

// The class with Q_OBJECT is declared in this .cpp and not in a header, so the generated moc code
// is included here, after the class it needs to see.
QTEST_MAIN(SearchDialogTest)
#include "SearchDialogTest.moc"
