// The lock, state and parameter pages end to end: the main window, the real
// device library and the emulator, over loopback TCP and a pseudo-terminal.
#include "app/MainU.h"
#include "config/NumberedGroup.h"
#include "device/Halvex.h"
#include "platform/AppDir.h"
#include "platform/Beep.h"
#include "platform/Cp936.h"
#include "platform/RadioGroup.h"
#include "platform/testing/DialogRecorder.h"
#include "sim/Control.h"
#include "sim/Simulator.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class StateParamsE2eTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<sim::Simulator> m_sim;
    std::unique_ptr<TfrmMain> m_window;
    std::unique_ptr<DialogRecorder> m_dialogs;
    Sound::Beeper m_previousBeeper;
    QString m_tcpEntry, m_serialEntry;

    template <class T>
    T *control(const char *name) const
    {
        T *c = m_window->findChild<T *>(QString::fromLatin1(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    QLineEdit *edit(const char *name) const { return control<QLineEdit>(name); }
    int chosen(const char *group) const { return control<RadioGroup>(group)->itemIndex(); }
    QString status() const { return m_window->statusLine()->text(); }
    // Makes the entry of terminal id the current device.
    int selectTerminal()
    {
        QFETCH(int, id);
        const QString entry = id == 1 ? m_tcpEntry : m_serialEntry;
        const auto found = m_window->deviceList()->findItems(entry, Qt::MatchExactly);
        if (found.isEmpty())
            qFatal("no entry");
        m_window->deviceList()->setCurrentItem(found.first());
        m_window->devchlistClick();
        return id;
    }
    sim::TerminalState terminal(int id)
    {
        sim::TerminalState copy;
        if (!m_sim->withTerminal(id, [&](sim::TerminalState &t) { copy = t; }))
            qFatal("no terminal %d", id);
        return copy;
    }
    // A line of the emulator's control interface, as a tester types it.
    void control(const std::string &line)
    {
        sim::ControlContext context;
        const std::string answer = sim::runControlCommand(*m_sim, line, context);
        QVERIFY2(answer == "ok\n", answer.c_str());
    }
    int readLockOne()
    {
        control<QPushButton>("Button7")->click();
        return chosen("RadioGroup7");
    }
    void links()
    {
        QTest::addColumn<int>("id");
        QTest::newRow("tcp") << 1;
        QTest::newRow("serial") << 5;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const std::string missing = Halvex::load(AppDir::programDir().toStdString());
        QVERIFY2(missing.empty(), missing.c_str());
        qputenv("HALVEX_COM_DIR", m_dir.filePath("com").toUtf8());
        QDir().mkpath(m_dir.filePath("com"));
        m_previousBeeper = Sound::setBeeper([](int, int) {});
    }
    void cleanupTestCase() { Sound::setBeeper(m_previousBeeper); }

    void init()
    {
        m_sim = std::make_unique<sim::Simulator>();
        const int port = m_sim->addTcp("127.0.0.3", 0, {1});
        m_sim->addPty("COM9", {5}, m_dir.filePath("com").toStdString());
        m_tcpEntry = QStringLiteral("01,127.0.0.3,%1").arg(port);
        m_serialEntry = QStringLiteral("05,COM9,9600");
        QFile f(m_dir.filePath("Config.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("[Clock]\n%1=1\n%2=1\n").arg(m_tcpEntry, m_serialEntry).toUtf8());
        f.close();
        m_dialogs = std::make_unique<DialogRecorder>();
        m_window = std::make_unique<TfrmMain>(m_dir.filePath("Config.ini"));
    }
    void cleanup()
    {
        m_window.reset();
        m_dialogs.reset();
        m_sim.reset();
    }

    void aTimedReleaseOpensAndClosesAgain_data() { links(); }
    void aTimedReleaseOpensAndClosesAgain()
    {
        const int id = selectTerminal();
        m_sim->withTerminal(id, [](sim::TerminalState &t) {
            t.lockOpenSeconds = 1;
            t.live.doors = "33";
            t.live.locks = "11";
        });
        QCOMPARE(readLockOne(), 1);
        edit("Edit11")->setText(QStringLiteral("02"));
        control<RadioGroup>("RadioGroup5")->setItemIndex(2);
        control<QPushButton>("Button8")->click();
        QCOMPARE(status(), QStringLiteral("操作成功,0"));

        control<QPushButton>("Button7")->click();
        QCOMPARE(status(), QStringLiteral("操作成功,0"));
        QCOMPARE(control<NumberSelector>("SpinEdit9")->maximum(), 2);
        QCOMPARE(chosen("RadioGroup7"), 1);    // lock 1 stays closed
        control<NumberSelector>("SpinEdit9")->setValue(2);
        QCOMPARE(chosen("RadioGroup7"), 0);    // "电锁打开"
        control<NumberSelector>("SpinEdit4")->setValue(2);
        QCOMPARE(chosen("RadioGroup4"), 2);    // "正常打开"
        // After the lock-open time the terminal closes the lock again; each
        // try reads the state once, within the bounded wait.
        QTRY_COMPARE_WITH_TIMEOUT((control<QPushButton>("Button7")->click(),
                                   control<NumberSelector>("SpinEdit9")->setValue(2), chosen("RadioGroup7")),
                                  1, 5000);
        QCOMPARE(terminal(id).live.locks, std::string("11"));

        // Release and stay open, then close: the page follows each command.
        control<RadioGroup>("RadioGroup5")->setItemIndex(0);
        control<QPushButton>("Button8")->click();
        control<QPushButton>("Button7")->click();
        control<NumberSelector>("SpinEdit9")->setValue(2);
        QCOMPARE(chosen("RadioGroup7"), 0);
        control<RadioGroup>("RadioGroup5")->setItemIndex(1);
        control<QPushButton>("Button8")->click();
        control<QPushButton>("Button7")->click();
        control<NumberSelector>("SpinEdit9")->setValue(2);
        QCOMPARE(chosen("RadioGroup7"), 1);

        // A lock the terminal does not have: its refusal is shown.
        edit("Edit11")->setText(QStringLiteral("9"));
        control<QPushButton>("Button8")->click();
        QCOMPARE(status(), QStringLiteral("参数错误,2"));
    }

    void statesSetThroughTheControlInterfaceAreShown_data() { links(); }
    void statesSetThroughTheControlInterfaceAreShown()
    {
        const int id = selectTerminal();
        const std::string n = id == 1 ? "01" : "05";
        control("set " + n + " memory 0102");
        control("set " + n + " storage 1");
        control("set " + n + " clock 2");
        control("set " + n + " lock 101");
        control("set " + n + " reader 0001");
        control("set " + n + " input -");
        control<QPushButton>("Button7")->click();
        QCOMPARE(status(), QStringLiteral("操作成功,0"));
        QCOMPARE(control<QCheckBox>("CheckBox19")->checkState(), Qt::Unchecked);
        QCOMPARE(control<QCheckBox>("CheckBox20")->checkState(), Qt::Checked);
        QCOMPARE(control<QCheckBox>("CheckBox21")->checkState(), Qt::Unchecked);
        QCOMPARE(control<QCheckBox>("CheckBox22")->checkState(), Qt::Checked);
        QCOMPARE(chosen("RadioGroup2"), 1);
        QCOMPARE(chosen("RadioGroup3"), 2);
        QCOMPARE(control<NumberSelector>("SpinEdit9")->maximum(), 3);
        QCOMPARE(control<NumberSelector>("SpinEdit10")->maximum(), 4);
        control<NumberSelector>("SpinEdit10")->setValue(4);
        QCOMPARE(chosen("RadioGroup8"), 1); // "被撬"
        QVERIFY(!control<NumberSelector>("SpinEdit11")->isEnabled());

        control("set " + n + " clock 3");
        control("set " + n + " memory 0000");
        control<QPushButton>("Button7")->click();
        QCOMPARE(chosen("RadioGroup3"), 3);
        QCOMPARE(control<QCheckBox>("CheckBox22")->checkState(), Qt::Unchecked);
    }

    void everyItemIsWrittenAndReadBackIdentical_data() { links(); }
    void everyItemIsWrittenAndReadBackIdentical()
    {
        const int id = selectTerminal();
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
        control<QPushButton>("Button21")->click();
        QCOMPARE(control<QPlainTextEdit>("Memo2")->toPlainText(), QString());
        QCOMPARE(Cp936::decode(terminal(id).params.at(2)), QStringLiteral("华信电子有限公司"));
        QCOMPARE(terminal(id).params.at(13), std::string("0810031500"));

        for (const auto &[name, text] : texts)
            edit(name)->clear();
        control<QPushButton>("Button19")->click();
        QCOMPARE(control<QPlainTextEdit>("Memo2")->toPlainText(), QString());
        for (const auto &[name, text] : texts)
            QCOMPARE(edit(name)->text(), text);

        // A text too long for its field is refused and the terminal keeps its own.
        edit("Edit15")->setText(QStringLiteral("华信电子有限公司A"));
        control<QPushButton>("Button21")->click();
        QVERIFY(control<QPlainTextEdit>("Memo2")->toPlainText().startsWith(QStringLiteral("第 2 号未设置")));
        QCOMPARE(Cp936::decode(terminal(id).params.at(2)), QStringLiteral("华信电子有限公司"));
    }

    void testButtonSetsLockTimeAndCardLengths_data() { links(); }
    void testButtonSetsLockTimeAndCardLengths()
    {
        const int id = selectTerminal();
        m_sim->withTerminal(id, [](sim::TerminalState &t) {
            t.lockOpenSeconds = 5;
            t.cardLength1 = 8;
            t.cardLength2 = 6;
        });
        m_dialogs->boxes.clear();
        control<QPushButton>("Button18")->click();
        QStringList shown;
        for (const Dialogs::Box &box : m_dialogs->boxes)
            shown << box.text;
        QCOMPARE(shown, (QStringList{"Read OK", "Set OK", "Set Card Length OK"}));
        const sim::TerminalState t = terminal(id);
        QCOMPARE(t.lockOpenSeconds, 20);
        QCOMPARE(t.cardLength1, 10);
        QCOMPARE(t.cardLength2, 10);
    }
};

QTEST_MAIN(StateParamsE2eTest)
#include "StateParamsE2eTest.moc"
