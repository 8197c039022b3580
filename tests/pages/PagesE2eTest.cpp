// The device page and the mode pages end to end: the main window, the real
// device library and the emulator, over loopback TCP and a pseudo-terminal.
#include "device/OleDate.h"
#include "platform/Cp936.h"
#include "platform/RadioGroup.h"
#include "tests/pages/EmulatedPages.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

// Drives the window's controls against emulated terminals and checks both ends: what the window
// shows and what the terminal then holds. Before each test or data row, init sets up terminals 1
// and 2 on one TCP port, 3 on another and 5 on a pseudo-terminal, then opens a window that lists
// them, so changes made to a terminal do not carry over. A test prepares a terminal through
// withTerminal, acts by select or a button click, and compares the controls, the status line or
// the state that terminal returns.
class PagesE2eTest : public QObject {
    Q_OBJECT

private:
    EmulatedPages m_pages;
    // Entries as the list shows them, "number,address,port" or "number,line,speed". The TCP ones
    // are rebuilt by init because their ports are known only once addTcp has returned them.
    QString m_tcpEntry1, m_tcpEntry2, m_serialEntry;

    // Unticks the rows that are not named, so a tick left by an earlier step cannot add a device
    // to a command. A name must match the row's text exactly; one that matches no row ticks
    // nothing and raises no failure.
    void tickOnly(const QStringList &entries)
    {
        QListWidget *list = m_pages.window->deviceList();
        for (int row = 0; row < list->count(); ++row)
            list->item(row)->setCheckState(entries.contains(list->item(row)->text()) ? Qt::Checked
                                                                                      : Qt::Unchecked);
    }

private slots:
    void initTestCase() { m_pages.initTestCase(); }
    void cleanupTestCase() { m_pages.cleanupTestCase(); }

    void init()
    {
        sim::Simulator &sim = m_pages.newSimulator();
        // Port 0 lets the system pick a free port, which addTcp returns. The window has to be
        // opened after this, since the ports are part of its entries.
        const int port1 = sim.addTcp("127.0.0.1", 0, {1, 2});
        const int port2 = sim.addTcp("127.0.0.2", 0, {3});
        sim.addPty("COM7", {5}, m_pages.comDir());
        m_tcpEntry1 = QStringLiteral("01,127.0.0.1,%1").arg(port1);
        m_tcpEntry2 = QStringLiteral("03,127.0.0.2,%1").arg(port2);
        m_serialEntry = QStringLiteral("05,COM7,9600");
        m_pages.openWindow({m_tcpEntry1 + "=0", m_tcpEntry2 + "=0", m_serialEntry + "=0",
                            QStringLiteral("02,127.0.0.1,%1=0").arg(port1)});
    }
    void cleanup() { m_pages.cleanup(); }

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
        m_pages.sim->withTerminal(id, [&version](sim::TerminalState &t) {
            t.version = version;
            t.managerCard = "1234567890";
            t.clientCode = 4321;
            t.clockOffsetSeconds = -3600;
            // 0x07 lies past the last of the six device functions, so the last one, index 5, is
            // expected below. Bits 5 and 6 of 0xE0 give relay option 3, bit 4 of 0x10 gives option
            // 1 of rgp_overalarm, and the top two bits of 0x80 give reader option 2.
            t.workMode = 0x07;
            t.extraMode = 0xE0;
            t.systemMode = 0x10;
            t.ringMode = 0x80;
        });
        m_pages.select(entry);
        QCOMPARE(m_pages.status(), QStringLiteral("联机正常"));
        QCOMPARE(m_pages.control<QLineEdit>("Edit2")->text(), QStringLiteral("HX620 V3.10 测试"));
        QCOMPARE(m_pages.control<QLineEdit>("Edit9")->text(), QStringLiteral("1234567890"));
        QCOMPARE(m_pages.control<QLineEdit>("Edit8")->text(), QStringLiteral("4321"));
        const QDateTime shown =
            QDateTime::fromString(m_pages.control<QLineEdit>("Edit10")->text(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(shown.isValid());
        // The terminal's clock is an hour behind, which tells its time from the computer's own.
        // The five seconds allow for the delay between the read and this comparison.
        QVERIFY(qAbs(shown.secsTo(QDateTime::currentDateTime().addSecs(-3600))) <= 5);
        QCOMPARE(m_pages.control<RadioGroup>("grpDevFunc")->itemIndex(), 5);
        QCOMPARE(m_pages.control<RadioGroup>("rgp_relay")->itemIndex(), 3);
        QCOMPARE(m_pages.control<RadioGroup>("rgp_overalarm")->itemIndex(), 1);
        QCOMPARE(m_pages.control<RadioGroup>("rgp_reader")->itemIndex(), 2);
    }

    void anAbsentDeviceNumberDoesNotAnswer()
    {
        m_pages.select(QStringLiteral("02,127.0.0.1,%1").arg(m_tcpEntry1.section(',', 2)));
        QCOMPARE(m_pages.status(), QStringLiteral("联机正常")); // 02 is on that line
        // Terminal 2 now goes by number 9 while its port stays open, so the same entry finds the
        // line but nobody who answers to 02.
        m_pages.sim->withTerminal(2, [](sim::TerminalState &t) { t.id = 9; });
        m_pages.select(QStringLiteral("02,127.0.0.1,%1").arg(m_tcpEntry1.section(',', 2)));
        QCOMPARE(m_pages.status(), QStringLiteral("不能联机"));
    }

    void setTimeOnTheTickedDevices()
    {
        // Thirty days is far outside the two seconds allowed below, so a clock that was not set
        // cannot pass for one that was.
        for (int id : {1, 3, 5})
            m_pages.sim->withTerminal(id, [](sim::TerminalState &t) { t.clockOffsetSeconds = 86400 * 30; });
        tickOnly({m_tcpEntry2, m_serialEntry});
        m_pages.control<QPushButton>("Button27")->click();
        // The devices are taken in list order, so the status line and the current device are left
        // at 05, the last ticked row.
        QCOMPARE(m_pages.status(), QStringLiteral("05机设置时间完毕"));
        QCOMPARE(m_pages.window->FClock.ClockID, 5);
        QVERIFY(qAbs(m_pages.terminal(3).clockOffsetSeconds) <= 2);
        QVERIFY(qAbs(m_pages.terminal(5).clockOffsetSeconds) <= 2);
        QCOMPARE(m_pages.terminal(1).clockOffsetSeconds, int64_t(86400 * 30)); // not ticked
    }

    void changedNumberAnswersUnderItsNewNumber()
    {
        m_pages.select(m_tcpEntry2);
        m_pages.control<QLineEdit>("Edit13")->setText("0B");
        m_pages.control<QPushButton>("btnChgDevNo")->click();
        QCOMPARE(m_pages.status(), QStringLiteral("设备机号修改成功！"));
        m_pages.select(m_tcpEntry2);
        QCOMPARE(m_pages.status(), QStringLiteral("不能联机"));
        // Keeps the address and port and swaps only the number. The entry is added to the list
        // first, because no row carries the new number yet.
        const QString renamed = QStringLiteral("0B,%1").arg(m_tcpEntry2.section(',', 1));
        m_pages.window->addFoundEntries({renamed});
        m_pages.select(renamed);
        QCOMPARE(m_pages.status(), QStringLiteral("联机正常"));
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
        // All bits start clear, so whatever is set afterwards comes from the options chosen below.
        m_pages.sim->withTerminal(id, [](sim::TerminalState &t) {
            t.workMode = 0x00;
            t.extraMode = 0x00;
            t.systemMode = 0x00;
            t.ringMode = 0x00;
        });
        m_pages.select(entry);
        m_pages.control<RadioGroup>("grpDevFunc")->setItemIndex(4);
        m_pages.control<RadioGroup>("rgp_relay")->setItemIndex(2);
        m_pages.control<RadioGroup>("rgp_cardperiod")->setItemIndex(1);
        m_pages.control<RadioGroup>("rgp_reader")->setItemIndex(3);
        // Each button writes its own byte together with the other three as its own open read them.
        // The choices therefore build up over the four clicks, and a later click must not undo an
        // earlier one.
        for (const char *button : {"btn_SetMode", "btn_SetExtraMode", "btn_SetSystemMode", "btn_SetRingMode"}) {
            m_pages.control<QPushButton>(button)->click();
            QCOMPARE(m_pages.status(), QStringLiteral("设备工作模式修改成功！"));
        }
        const sim::TerminalState t = m_pages.terminal(id);
        // Device function 4 is stored as it is, 0x04. Relay option 2 shifted by 5 gives 0x40, card
        // period option 1 in bit 7 gives 0x80, and reader option 3 shifted by 6 gives 0xC0.
        QCOMPARE(int(t.workMode), 0x04);
        QCOMPARE(int(t.extraMode), 0x40);
        QCOMPARE(int(t.systemMode), 0x80);
        QCOMPARE(int(t.ringMode), 0xC0);
        // And the program reads them back.
        m_pages.select(entry);
        QCOMPARE(m_pages.control<RadioGroup>("grpDevFunc")->itemIndex(), 4);
        QCOMPARE(m_pages.control<RadioGroup>("rgp_reader")->itemIndex(), 3);
    }

    void cardsAndCustomerCodeReachTheTickedDevices()
    {
        tickOnly({m_tcpEntry1, m_serialEntry});
        m_pages.control<QLineEdit>("Edit9")->setText("管理卡01");
        m_pages.control<QPushButton>("Button29")->click();
        m_pages.control<QLineEdit>("Edit1")->setText("99887766");
        m_pages.control<QPushButton>("Button4")->click();
        m_pages.control<QLineEdit>("Edit8")->setText("12");
        m_pages.control<QPushButton>("Button13")->click();
        for (int id : {1, 5}) {
            const sim::TerminalState t = m_pages.terminal(id);
            QCOMPARE(Cp936::decode(t.managerCard), QStringLiteral("管理卡01"));
            QCOMPARE(t.superAdminCard, std::string("99887766"));
            QCOMPARE(t.clientCode, 12);
        }
        // Edit9 is both the input for the manager card and the place where the outcome is
        // reported, so the card's text is gone from it until the next select reads it from the
        // terminal again.
        QCOMPARE(m_pages.control<QLineEdit>("Edit9")->text(), QStringLiteral("设管理卡成功"));
        m_pages.select(m_serialEntry);
        QCOMPARE(m_pages.control<QLineEdit>("Edit9")->text(), QStringLiteral("管理卡01"));
    }
};

QTEST_MAIN(PagesE2eTest)
#include "PagesE2eTest.moc"
