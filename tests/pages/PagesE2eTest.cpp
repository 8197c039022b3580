// The device page and the mode pages end to end: the main window, the real
// device library and the emulator, over loopback TCP and a pseudo-terminal.
#include "app/MainU.h"
#include "device/Halvex.h"
#include "device/OleDate.h"
#include "platform/AppDir.h"
#include "platform/Beep.h"
#include "platform/Cp936.h"
#include "platform/RadioGroup.h"
#include "platform/testing/DialogRecorder.h"
#include "sim/Simulator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class PagesE2eTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<sim::Simulator> m_sim;
    std::unique_ptr<TfrmMain> m_window;
    std::unique_ptr<DialogRecorder> m_dialogs;
    Sound::Beeper m_previousBeeper;
    QString m_tcpEntry1, m_tcpEntry2, m_serialEntry;

    template <class T>
    T *control(const char *name) const
    {
        T *c = m_window->findChild<T *>(QString::fromLatin1(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    void select(const QString &entry)
    {
        const auto found = m_window->deviceList()->findItems(entry, Qt::MatchExactly);
        QVERIFY2(!found.isEmpty(), qPrintable(entry));
        m_window->deviceList()->setCurrentItem(found.first());
        m_window->devchlistClick();
    }
    void tickOnly(const QStringList &entries)
    {
        QListWidget *list = m_window->deviceList();
        for (int row = 0; row < list->count(); ++row)
            list->item(row)->setCheckState(entries.contains(list->item(row)->text()) ? Qt::Checked
                                                                                      : Qt::Unchecked);
    }
    QString status() const { return m_window->statusLine()->text(); }
    sim::TerminalState terminal(int id)
    {
        sim::TerminalState copy;
        if (!m_sim->withTerminal(id, [&](sim::TerminalState &t) { copy = t; }))
            qFatal("no terminal %d", id);
        return copy;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The library beside the test program, as the program finds it.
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
        const int port1 = m_sim->addTcp("127.0.0.1", 0, {1, 2});
        const int port2 = m_sim->addTcp("127.0.0.2", 0, {3});
        m_sim->addPty("COM7", {5}, m_dir.filePath("com").toStdString());
        m_tcpEntry1 = QStringLiteral("01,127.0.0.1,%1").arg(port1);
        m_tcpEntry2 = QStringLiteral("03,127.0.0.2,%1").arg(port2);
        m_serialEntry = QStringLiteral("05,COM7,9600");
        QFile f(m_dir.filePath("Config.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("[Clock]\n%1=0\n%2=0\n%3=0\n02,127.0.0.1,%4=0\n")
                    .arg(m_tcpEntry1, m_tcpEntry2, m_serialEntry)
                    .arg(port1)
                    .toUtf8());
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

    void selectingShowsTheTerminal_data()
    {
        QTest::addColumn<int>("id");
        QTest::newRow("tcp") << 1;
        QTest::newRow("serial") << 5;
    }
    void selectingShowsTheTerminal()
    {
        QFETCH(int, id);
        const QString entry = id == 1 ? m_tcpEntry1 : m_serialEntry;
        // Terminals hold their texts in code page 936.
        std::string version;
        QVERIFY(Cp936::encode(QStringLiteral("HX620 V3.10 测试"), version));
        m_sim->withTerminal(id, [&version](sim::TerminalState &t) {
            t.version = version;
            t.managerCard = "1234567890";
            t.clientCode = 4321;
            t.clockOffsetSeconds = -3600;
            t.workMode = 0x07;
            t.extraMode = 0xE0;
            t.systemMode = 0x10;
            t.ringMode = 0x80;
        });
        select(entry);
        QCOMPARE(status(), QStringLiteral("联机正常"));
        QCOMPARE(control<QLineEdit>("Edit2")->text(), QStringLiteral("HX620 V3.10 测试"));
        QCOMPARE(control<QLineEdit>("Edit9")->text(), QStringLiteral("1234567890"));
        QCOMPARE(control<QLineEdit>("Edit8")->text(), QStringLiteral("4321"));
        const QDateTime shown =
            QDateTime::fromString(control<QLineEdit>("Edit10")->text(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(shown.isValid());
        QVERIFY(qAbs(shown.secsTo(QDateTime::currentDateTime().addSecs(-3600))) <= 5);
        QCOMPARE(control<RadioGroup>("grpDevFunc")->itemIndex(), 5);
        QCOMPARE(control<RadioGroup>("rgp_relay")->itemIndex(), 3);
        QCOMPARE(control<RadioGroup>("rgp_overalarm")->itemIndex(), 1);
        QCOMPARE(control<RadioGroup>("rgp_reader")->itemIndex(), 2);
    }

    void anAbsentDeviceNumberDoesNotAnswer()
    {
        select(QStringLiteral("02,127.0.0.1,%1").arg(m_tcpEntry1.section(',', 2)));
        QCOMPARE(status(), QStringLiteral("联机正常")); // 02 is on that line
        m_sim->withTerminal(2, [](sim::TerminalState &t) { t.id = 9; });
        select(QStringLiteral("02,127.0.0.1,%1").arg(m_tcpEntry1.section(',', 2)));
        QCOMPARE(status(), QStringLiteral("不能联机"));
    }

    void setTimeOnTheTickedDevices()
    {
        for (int id : {1, 3, 5})
            m_sim->withTerminal(id, [](sim::TerminalState &t) { t.clockOffsetSeconds = 86400 * 30; });
        tickOnly({m_tcpEntry2, m_serialEntry});
        control<QPushButton>("Button27")->click();
        QCOMPARE(status(), QStringLiteral("05机设置时间完毕"));
        QCOMPARE(m_window->FClock.ClockID, 5);
        QVERIFY(qAbs(terminal(3).clockOffsetSeconds) <= 2);
        QVERIFY(qAbs(terminal(5).clockOffsetSeconds) <= 2);
        QCOMPARE(terminal(1).clockOffsetSeconds, int64_t(86400 * 30)); // not ticked
    }

    void changedNumberAnswersUnderItsNewNumber()
    {
        select(m_tcpEntry2);
        control<QLineEdit>("Edit13")->setText("0B");
        control<QPushButton>("btnChgDevNo")->click();
        QCOMPARE(status(), QStringLiteral("设备机号修改成功！"));
        select(m_tcpEntry2);
        QCOMPARE(status(), QStringLiteral("不能联机"));
        const QString renamed = QStringLiteral("0B,%1").arg(m_tcpEntry2.section(',', 1));
        m_window->addFoundEntries({renamed});
        select(renamed);
        QCOMPARE(status(), QStringLiteral("联机正常"));
    }

    void eachModeByteIsWrittenAndReadBack_data()
    {
        QTest::addColumn<int>("id");
        QTest::newRow("tcp") << 1;
        QTest::newRow("serial") << 5;
    }
    void eachModeByteIsWrittenAndReadBack()
    {
        QFETCH(int, id);
        const QString entry = id == 1 ? m_tcpEntry1 : m_serialEntry;
        m_sim->withTerminal(id, [](sim::TerminalState &t) {
            t.workMode = 0x00;
            t.extraMode = 0x00;
            t.systemMode = 0x00;
            t.ringMode = 0x00;
        });
        select(entry);
        control<RadioGroup>("grpDevFunc")->setItemIndex(4);
        control<RadioGroup>("rgp_relay")->setItemIndex(2);
        control<RadioGroup>("rgp_cardperiod")->setItemIndex(1);
        control<RadioGroup>("rgp_reader")->setItemIndex(3);
        for (const char *button : {"btn_SetMode", "btn_SetExtraMode", "btn_SetSystemMode", "btn_SetRingMode"}) {
            control<QPushButton>(button)->click();
            QCOMPARE(status(), QStringLiteral("设备工作模式修改成功！"));
        }
        const sim::TerminalState t = terminal(id);
        QCOMPARE(int(t.workMode), 0x04);
        QCOMPARE(int(t.extraMode), 0x40);
        QCOMPARE(int(t.systemMode), 0x80);
        QCOMPARE(int(t.ringMode), 0xC0);
        // And the program reads them back.
        select(entry);
        QCOMPARE(control<RadioGroup>("grpDevFunc")->itemIndex(), 4);
        QCOMPARE(control<RadioGroup>("rgp_reader")->itemIndex(), 3);
    }

    void cardsAndCustomerCodeReachTheTickedDevices()
    {
        tickOnly({m_tcpEntry1, m_serialEntry});
        control<QLineEdit>("Edit9")->setText("管理卡01");
        control<QPushButton>("Button29")->click();
        control<QLineEdit>("Edit1")->setText("99887766");
        control<QPushButton>("Button4")->click();
        control<QLineEdit>("Edit8")->setText("12");
        control<QPushButton>("Button13")->click();
        for (int id : {1, 5}) {
            const sim::TerminalState t = terminal(id);
            QCOMPARE(Cp936::decode(t.managerCard), QStringLiteral("管理卡01"));
            QCOMPARE(t.superAdminCard, std::string("99887766"));
            QCOMPARE(t.clientCode, 12);
        }
        QCOMPARE(control<QLineEdit>("Edit9")->text(), QStringLiteral("设管理卡成功"));
        select(m_serialEntry);
        QCOMPARE(control<QLineEdit>("Edit9")->text(), QStringLiteral("管理卡01"));
    }
};

QTEST_MAIN(PagesE2eTest)
#include "PagesE2eTest.moc"
