// The lock, state and parameter pages end to end: the main window, the real
// device library and the emulator, over loopback TCP and a pseudo-terminal.
#include "config/NumberedGroup.h"
#include "platform/Cp936.h"
#include "platform/RadioGroup.h"
#include "sim/Control.h"
#include "tests/pages/EmulatedPages.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>

// Drives the pages by pressing their buttons and compares three views: what the widgets show, what
// the status text or message boxes say, and what the emulated terminal holds. Each test runs once
// per row of links(), so it first calls selectTerminal() to pick the terminal of that row. State
// is planted either directly in the emulator or through control(), then a button press makes the
// page fetch or send it. init() builds a fresh emulator and window before each run, so no lock
// state or parameter carries over to the next.
class StateParamsE2eTest : public QObject {
    Q_OBJECT

private:
    EmulatedPages m_pages;
    // The entries without the "=1" that openWindow() gets; select() is given this bare form.
    // init() must fill them first, because the TCP port is new for each run.
    QString m_tcpEntry, m_serialEntry;

    QLineEdit *edit(const char *name) const { return m_pages.control<QLineEdit>(name); }
    int chosen(const char *group) const { return m_pages.control<RadioGroup>(group)->itemIndex(); }
    // Makes the entry of terminal id the current device.
    int selectTerminal()
    {
        // QFETCH reads the column "id" of the current row, so a test that calls this needs a _data
        // slot that calls links().
        QFETCH(int, id);
        m_pages.select(id == 1 ? m_tcpEntry : m_serialEntry);
        return id;
    }
    // A line of the emulator's control interface, as a tester types it.
    void control(const std::string &line)
    {
        sim::ControlContext context;
        const std::string answer = sim::runControlCommand(*m_pages.sim, line, context);
        // QVERIFY2 returns from this helper alone. After a refused line the test is marked failed,
        // but the calling slot runs on.
        QVERIFY2(answer == "ok\n", answer.c_str());
    }
    // Reads the state anew and returns what the page shows for the lock selected in SpinEdit9. It
    // does not move that selector, so it stands for lock 1 just while the selector is there.
    int readLockOne()
    {
        m_pages.control<QPushButton>("Button7")->click();
        return chosen("RadioGroup7");
    }
    void links()
    {
        // The ids must match the terminals that init() adds: 1 behind the TCP port and 5 behind
        // COM9.
        QTest::addColumn<int>("id");
        QTest::newRow("tcp") << 1;
        QTest::newRow("serial") << 5;
    }

private slots:
    void initTestCase() { m_pages.initTestCase(); }
    void cleanupTestCase() { m_pages.cleanupTestCase(); }

    void init()
    {
        sim::Simulator &sim = m_pages.newSimulator();
        // Port 0 asks for a free port, so runs side by side do not collide. The port returned is
        // the one that goes into the entry.
        const int port = sim.addTcp("127.0.0.3", 0, {1});
        sim.addPty("COM9", {5}, m_pages.comDir());
        m_tcpEntry = QStringLiteral("01,127.0.0.3,%1").arg(port);
        m_serialEntry = QStringLiteral("05,COM9,9600");
        // The window opens last, when both terminals exist and the port is known.
        m_pages.openWindow({m_tcpEntry + "=1", m_serialEntry + "=1"});
    }
    void cleanup() { m_pages.cleanup(); }

    void aTimedReleaseOpensAndClosesAgain_data() { links(); }
    void aTimedReleaseOpensAndClosesAgain()
    {
        const int id = selectTerminal();
        // The lock-open time is longer than any test runs, so the open lock is
        // read however slowly the machine goes; its end is brought forward
        // below instead of waited for.
        m_pages.sim->withTerminal(id, [](sim::TerminalState &t) {
            t.lockOpenSeconds = 3600;
            // One character stands for one door or lock, so this terminal has two of each, and '1'
            // in locks is a closed lock.
            t.live.doors = "33";
            t.live.locks = "11";
        });
        QCOMPARE(readLockOne(), 1);
        // Edit11 names the lock to act on. It keeps "02" until the refusal at the end, so the
        // later commands go to lock 2 as well.
        edit("Edit11")->setText(QStringLiteral("02"));
        m_pages.control<RadioGroup>("RadioGroup5")->setItemIndex(2);
        m_pages.control<QPushButton>("Button8")->click();
        QCOMPARE(m_pages.status(), QStringLiteral("操作成功,0"));

        m_pages.control<QPushButton>("Button7")->click();
        QCOMPARE(m_pages.status(), QStringLiteral("操作成功,0"));
        // The selector's limit follows the number of locks read: "11" gives 2.
        QCOMPARE(m_pages.control<NumberSelector>("SpinEdit9")->maximum(), 2);
        QCOMPARE(chosen("RadioGroup7"), 1);    // lock 1 stays closed
        m_pages.control<NumberSelector>("SpinEdit9")->setValue(2);
        QCOMPARE(chosen("RadioGroup7"), 0);    // "电锁打开"
        m_pages.control<NumberSelector>("SpinEdit4")->setValue(2);
        QCOMPARE(chosen("RadioGroup4"), 2);    // "正常打开"
        // After the lock-open time the terminal closes the lock again: the
        // timed close is set, and once it is due the next read shows it.
        bool timed = false;
        // relockAt counts locks from 0, so lock 2 has key 1. The time is replaced just when the
        // key exists, since operator[] would otherwise create it and hide a missing timed close.
        // The result leaves through timed because a QVERIFY in the lambda would return from the
        // lambda, not from the test.
        m_pages.sim->withTerminal(id, [&timed](sim::TerminalState &t) {
            timed = t.relockAt.count(1) == 1; // lock 2
            if (timed)
                t.relockAt[1] = std::chrono::steady_clock::now();
        });
        QVERIFY(timed);
        m_pages.control<QPushButton>("Button7")->click();
        // Lock 2 is selected again after each read, so the check does not depend on where the read
        // leaves the selector.
        m_pages.control<NumberSelector>("SpinEdit9")->setValue(2);
        QCOMPARE(chosen("RadioGroup7"), 1);
        // The terminal's own state must agree with the page: both locks are closed again.
        QCOMPARE(m_pages.terminal(id).live.locks, std::string("11"));

        // Release and stay open, then close: the page follows each command.
        m_pages.control<RadioGroup>("RadioGroup5")->setItemIndex(0);
        m_pages.control<QPushButton>("Button8")->click();
        m_pages.control<QPushButton>("Button7")->click();
        m_pages.control<NumberSelector>("SpinEdit9")->setValue(2);
        QCOMPARE(chosen("RadioGroup7"), 0);
        m_pages.control<RadioGroup>("RadioGroup5")->setItemIndex(1);
        m_pages.control<QPushButton>("Button8")->click();
        m_pages.control<QPushButton>("Button7")->click();
        m_pages.control<NumberSelector>("SpinEdit9")->setValue(2);
        QCOMPARE(chosen("RadioGroup7"), 1);

        // A lock the terminal does not have: its refusal is shown.
        edit("Edit11")->setText(QStringLiteral("9"));
        m_pages.control<QPushButton>("Button8")->click();
        QCOMPARE(m_pages.status(), QStringLiteral("参数错误,2"));
    }

    void statesSetThroughTheControlInterfaceAreShown_data() { links(); }
    void statesSetThroughTheControlInterfaceAreShown()
    {
        const int id = selectTerminal();
        // The control interface is given the terminal number with two digits.
        const std::string n = id == 1 ? "01" : "05";
        // One digit for each of CheckBox19 to CheckBox22: 0 leaves a box clear, while 1 and 2 both
        // tick it. So 0102 gives clear, ticked, clear, ticked.
        control("set " + n + " memory 0102");
        control("set " + n + " storage 1");
        control("set " + n + " clock 2");
        control("set " + n + " lock 101");
        control("set " + n + " reader 0001");
        // "-" stands for no inputs at all, which must leave the selector SpinEdit11 disabled.
        control("set " + n + " input -");
        m_pages.control<QPushButton>("Button7")->click();
        QCOMPARE(m_pages.status(), QStringLiteral("操作成功,0"));
        QCOMPARE(m_pages.control<QCheckBox>("CheckBox19")->checkState(), Qt::Unchecked);
        QCOMPARE(m_pages.control<QCheckBox>("CheckBox20")->checkState(), Qt::Checked);
        QCOMPARE(m_pages.control<QCheckBox>("CheckBox21")->checkState(), Qt::Unchecked);
        QCOMPARE(m_pages.control<QCheckBox>("CheckBox22")->checkState(), Qt::Checked);
        QCOMPARE(chosen("RadioGroup2"), 1);
        QCOMPARE(chosen("RadioGroup3"), 2);
        // Three digits in "101" make three locks, and four in "0001" make four readers. The 1 for
        // reader 4 then shows as index 1.
        QCOMPARE(m_pages.control<NumberSelector>("SpinEdit9")->maximum(), 3);
        QCOMPARE(m_pages.control<NumberSelector>("SpinEdit10")->maximum(), 4);
        m_pages.control<NumberSelector>("SpinEdit10")->setValue(4);
        QCOMPARE(chosen("RadioGroup8"), 1); // "被撬"
        QVERIFY(!m_pages.control<NumberSelector>("SpinEdit11")->isEnabled());

        // A second read must replace what the first one showed: the clock moves from 2 to 3, and
        // the box ticked before is cleared.
        control("set " + n + " clock 3");
        control("set " + n + " memory 0000");
        m_pages.control<QPushButton>("Button7")->click();
        QCOMPARE(chosen("RadioGroup3"), 3);
        QCOMPARE(m_pages.control<QCheckBox>("CheckBox22")->checkState(), Qt::Unchecked);
    }

    void everyItemIsWrittenAndReadBackIdentical_data() { links(); }
    void everyItemIsWrittenAndReadBackIdentical()
    {
        const int id = selectTerminal();
        // Edit18 has a blank at each end to prove that blanks survive the round trip. Edit22 holds
        // two characters of two bytes each and 1019 letters, 4 + 1019 = 1023 bytes. Edit23 to
        // Edit26 are four fields of a single item.
        const std::vector<std::pair<const char *, QString>> texts = {
            {"Edit14", QStringLiteral("SN-2026-000123")},
            {"Edit15", QStringLiteral("华信电子有限公司")},
            {"Edit16", QStringLiteral("HX-620门禁考勤")},
            {"Edit17", QStringLiteral("智能一卡通终端")},
            {"Edit18", QStringLiteral(" 欢迎光临 ")},
            {"Edit19", QStringLiteral("刷卡成功请通过")},
            {"Edit20", QStringLiteral("门已打开")},
            {"Edit22", QStringLiteral("密组") + QString(1019, 'F')}, // 1023 bytes
            {"Edit23", QStringLiteral("08")},
            {"Edit24", QStringLiteral("10")},
            {"Edit25", QStringLiteral("03")},
            {"Edit26", QStringLiteral("1500")},
        };
        for (const auto &[name, text] : texts)
            edit(name)->setText(text);
        m_pages.control<QPushButton>("Button21")->click();
        // Memo2 lists the items that failed, so an empty one means that all were accepted.
        QCOMPARE(m_pages.control<QPlainTextEdit>("Memo2")->toPlainText(), QString());
        QCOMPARE(Cp936::decode(m_pages.terminal(id).params.at(2)), QStringLiteral("华信电子有限公司"));
        // The four fields are joined without separators: 08, 10, 03 and 1500 become "0810031500".
        QCOMPARE(m_pages.terminal(id).params.at(13), std::string("0810031500"));

        // The fields are emptied first, so the texts compared below can have come from the
        // terminal alone.
        for (const auto &[name, text] : texts)
            edit(name)->clear();
        m_pages.control<QPushButton>("Button19")->click();
        QCOMPARE(m_pages.control<QPlainTextEdit>("Memo2")->toPlainText(), QString());
        for (const auto &[name, text] : texts)
            QCOMPARE(edit(name)->text(), text);

        // A text too long for its field is refused and the terminal keeps its own.
        edit("Edit15")->setText(QStringLiteral("华信电子有限公司A"));
        // Eight characters of two bytes make 16 bytes, which were accepted above; the added "A"
        // makes 17.
        m_pages.control<QPushButton>("Button21")->click();
        QVERIFY(m_pages.control<QPlainTextEdit>("Memo2")->toPlainText().startsWith(QStringLiteral("第 2 号未设置")));
        QCOMPARE(Cp936::decode(m_pages.terminal(id).params.at(2)), QStringLiteral("华信电子有限公司"));
    }

    void testButtonSetsLockTimeAndCardLengths_data() { links(); }
    void testButtonSetsLockTimeAndCardLengths()
    {
        const int id = selectTerminal();
        // The starting values differ from the ones expected below, so the test cannot pass unless
        // the button really writes.
        m_pages.sim->withTerminal(id, [](sim::TerminalState &t) {
            t.lockOpenSeconds = 5;
            t.cardLength1 = 8;
            t.cardLength2 = 6;
        });
        // Boxes recorded earlier would otherwise be counted among those of this button.
        m_pages.dialogs->boxes.clear();
        m_pages.control<QPushButton>("Button18")->click();
        QStringList shown;
        for (const Dialogs::Box &box : m_pages.dialogs->boxes)
            shown << box.text;
        QCOMPARE(shown, (QStringList{"Read OK", "Set OK", "Set Card Length OK"}));
        const sim::TerminalState t = m_pages.terminal(id);
        QCOMPARE(t.lockOpenSeconds, 20);
        QCOMPARE(t.cardLength1, 10);
        QCOMPARE(t.cardLength2, 10);
    }
};

// The class with Q_OBJECT stands in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(StateParamsE2eTest)
#include "StateParamsE2eTest.moc"
