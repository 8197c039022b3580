// The pages "授权卡登记" and "时间段与权限" end to end: the main window, the
// real device library and the emulator, over loopback TCP and a
// pseudo-terminal.
#include "device/CommonU.h"
#include "platform/Cp936.h"
#include "platform/RadioGroup.h"
#include "tests/pages/EmulatedPages.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

// Qt Test runs init and cleanup around each test function and data row, so a test starts with a
// new emulator and a new window and finds nothing registered by an earlier one.
class RightsE2eTest : public QObject {
    Q_OBJECT

private:
    EmulatedPages m_pages;
    // Filled by init, because the port is known only once the emulator listens. useTransport needs
    // it for the TCP rows.
    QString m_tcpEntry;

    void click(const char *button) { m_pages.control<QPushButton>(button)->click(); }
    void setText(const char *field, const QString &text) { m_pages.control<QLineEdit>(field)->setText(text); }

    // The transport of the current data row: device 01 on TCP, or on a
    // pseudo-terminal device 05 on COM7, or device 06 on COM8, which answers
    // at the pace of a real 9600-baud line.
    int useTransport(bool paced = false)
    {
        // Comes from initTestCase_data, which makes Qt Test run the whole set of tests once per
        // transport.
        QFETCH_GLOBAL(bool, serial);
        if (!serial) {
            ParseClockAddress(m_tcpEntry.toStdString(), m_pages.window->FClock);
            return 1;
        }
        // The number returned must match the device in the address, since the tests use it to look
        // into the right terminal of the emulator. On TCP the pace makes no difference.
        ParseClockAddress(paced ? "06,COM8,9600" : "05,COM7,9600", m_pages.window->FClock);
        return paced ? 6 : 5;
    }

    QString query(int item, const QString &key = {})
    {
        m_pages.control<RadioGroup>("rg_query")->setItemIndex(item);
        // Without a key the field keeps what an earlier query typed, which does no harm for the
        // count items 4 to 7.
        if (!key.isEmpty())
            setText("Edit4", key);
        click("Button3");
        return m_pages.control<QLabel>("lab_QryMsg")->text();
    }
    void chooseCardKind(int kind)
    {
        m_pages.control<RadioGroup>("rg_rightcard")->setItemIndex(kind);
        // Called directly, so the page reacts even when the index was already the chosen one.
        m_pages.window->rg_rightcardClick();
    }
    // Chooses a segment kind; choosing it again still empties the list.
    void chooseSegmentKind(int kind)
    {
        m_pages.control<RadioGroup>("RadioGroup1")->setItemIndex(kind);
        m_pages.window->RadioGroup1Click();
    }
    QStringList segmentLines() const
    {
        QStringList all;
        auto *list = m_pages.control<QListWidget>("ListBox1");
        for (int row = 0; row < list->count(); ++row)
            all << list->item(row)->text();
        return all;
    }

private slots:
    void initTestCase() { m_pages.initTestCase(); }
    void cleanupTestCase() { m_pages.cleanupTestCase(); }

    // The global data table: each row here multiplies with the rows of a test's own table, so five
    // segment kinds make ten runs.
    void initTestCase_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::newRow("tcp") << false;
        QTest::newRow("pty") << true;
    }

    void init()
    {
        sim::Simulator &sim = m_pages.newSimulator();
        // Port 0 lets the system pick a free one, so runs side by side don't collide; the port
        // actually taken is returned.
        const int port = sim.addTcp("127.0.0.2", 0, {1});
        sim.addPty("COM7", {5}, m_pages.comDir());
        // The extra argument makes this line slow. Only the full-table test asks for it, so the
        // other serial tests stay quick.
        sim.addPty("COM8", {6}, m_pages.comDir(), 9600);
        m_tcpEntry = QStringLiteral("01,127.0.0.2,%1").arg(port);
        m_pages.openWindow({m_tcpEntry + "=0", QStringLiteral("05,COM7,9600=0")});
    }
    void cleanup()
    {
        // A message box that a test did not expect, and so did not take away, fails that test
        // here.
        QVERIFY(m_pages.dialogs->boxes.empty());
        m_pages.cleanup();
    }

    void cardsOfEveryKindRegisterQueryAndDelete()
    {
        useTransport();
        const QString ok = QStringLiteral("操作成功,0");
        chooseCardKind(0);
        // Registers the card with the values the form opens with; the first query below shows what
        // they are.
        click("Button24");
        QCOMPARE(m_pages.status(), ok);
        chooseCardKind(1);
        setText("edt_rightcard", QStringLiteral("22222"));
        setText("edt_rightname", QStringLiteral("张三"));
        click("Button24");
        QCOMPARE(m_pages.status(), ok);
        chooseCardKind(2);
        setText("edt_rightcard", QStringLiteral("33333"));
        click("Button24");
        QCOMPARE(m_pages.status(), ok);
        chooseCardKind(3);
        // A super user has no card number to ask by. The right given here, as two digits, is the
        // key of the query "07" below.
        m_pages.control<QSpinBox>("spe_right")->setValue(7);
        click("Button24");
        QCOMPARE(m_pages.status(), ok);
        chooseCardKind(4);
        const std::pair<const char *, QString> ranges[] = {
            {"Button25", QStringLiteral("50000")}, {"Button26", QStringLiteral("60000")}, {"Button28", QStringLiteral("70000")}};
        for (const auto &[button, first] : ranges) {
            setText("edt_begcard", first);
            // The range ends at the same number with 9 as its last digit: 50000 to 50009.
            setText("edt_endcard", first.left(4) + QStringLiteral("9"));
            click(button);
            QCOMPARE(m_pages.status(), ok);
        }

        QCOMPARE(query(0, QStringLiteral("11111")), QStringLiteral("11111,907158,8531,01,0102"));
        QCOMPARE(query(1, QStringLiteral("22222")), QStringLiteral("22222,张三"));
        QCOMPARE(query(2, QStringLiteral("33333")), QStringLiteral("33333"));
        QCOMPARE(query(3, QStringLiteral("07")), QStringLiteral("07,907158FF,8531FFFF,0102"));
        // 50005 was never registered by itself; a number inside a range is answered with the
        // range.
        QCOMPARE(query(0, QStringLiteral("50005")), QStringLiteral("50000,50009"));
        // One single card and one range for each of the three kinds, and a range counts as one: 3
        // x 2 = 6.
        QCOMPARE(query(4), QStringLiteral("6")); // the three kinds; super users are no cards
        QCOMPARE(query(5), QStringLiteral("2"));
        QCOMPARE(query(6), QStringLiteral("2"));
        QCOMPARE(query(7), QStringLiteral("2"));
        QCOMPARE(m_pages.status(), ok);

        chooseCardKind(0);
        // Deletes by kind, so the single card and the range both go: the door count falls from 2
        // to 0 and the total from 6 to 4.
        click("Button22");
        QCOMPARE(m_pages.status(), ok);
        QCOMPARE(query(5), QStringLiteral("0"));
        QCOMPARE(query(4), QStringLiteral("4"));
        // A card that isn't there gives an empty text, and the status changes to failure 1.
        QCOMPARE(query(0, QStringLiteral("11111")), QString());
        QCOMPARE(m_pages.status(), QStringLiteral("操作失败,1"));
        chooseCardKind(3);
        click("Button22");
        QCOMPARE(query(4), QStringLiteral("4")); // deleting the super users leaves the count
    }

    void aTableOfEachKindIsSentReadBackAndDeleted_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("holiday door access") << 0;
        QTest::newRow("weekly door access") << 1;
        QTest::newRow("weekly control") << 2;
        QTest::newRow("multi-card") << 3;
        QTest::newRow("bell") << 4;
    }
    void aTableOfEachKindIsSentReadBackAndDeleted()
    {
        QFETCH(int, kind);
        const int id = useTransport();
        chooseSegmentKind(kind);
        click("Button9");
        // Changes the form between the two additions so that the lines differ; a reply that lost,
        // doubled or swapped a line would then not match.
        setText("Edit5", QStringLiteral("1300"));
        m_pages.control<QSpinBox>("SpinEdit8")->setValue(9);
        click("Button9");
        const QStringList sent = segmentLines();
        click("Button10");
        QCOMPARE(m_pages.status(), QStringLiteral("操作成功,0"));
        bool stored = false;
        // Looks into the emulator itself, so a success status alone is not enough. Using count
        // keeps the check from creating the entry it looks for.
        m_pages.sim->withTerminal(id, [&](sim::TerminalState &t) { stored = t.segments.count(kind) == 1; });
        QVERIFY(stored);

        // Empties the list first, so what is compared next can only have come from the device.
        chooseSegmentKind(kind);
        click("Button11");
        QCOMPARE(m_pages.status(), QStringLiteral("操作成功,0"));
        // Reading back puts the table in a single row, its lines joined by commas, where building
        // it gave one row per line.
        QCOMPARE(segmentLines(), QStringList{sent.join(u',')});

        click("Button12");
        QCOMPARE(m_pages.status(), QStringLiteral("操作成功,0"));
        click("Button11");
        QCOMPARE(m_pages.status(), QStringLiteral("操作失败,1"));
        // A failed read leaves the list alone: the row from the successful read is still there.
        QCOMPARE(segmentLines(), QStringList{sent.join(u',')});
    }

    // 96 lines with the longest reader list: far longer than 1024 bytes both
    // ways, and back whole; on the serial line at the pace of 9600 baud (the
    // reply alone takes about eight seconds there).
    void aFullWeeklyTableMakesTheRoundTripWhole()
    {
        const int id = useTransport(true);
        chooseSegmentKind(1);
        setText("Edit7", QString(64, u'7'));
        for (int i = 0; i < 96; ++i)
            click("Button9");
        // None of the 96 additions was refused with a message.
        QVERIFY(m_pages.dialogs->boxes.empty());
        const QString table = segmentLines().join(u',');
        // The readers make 96 x 64 = 6144 characters and the commas 95; the rest of each line has
        // to carry the text past 7000.
        QVERIFY(table.size() > 7000);
        click("Button10");
        QCOMPARE(m_pages.status(), QStringLiteral("操作成功,0"));

        chooseSegmentKind(1);
        click("Button11");
        QCOMPARE(m_pages.status(), QStringLiteral("操作成功,0"));
        QCOMPARE(segmentLines(), QStringList{table});
        std::string stored;
        // Kind 1, stored under "0", the first digit of the head 001 that the next check expects.
        m_pages.sim->withTerminal(id, [&](sim::TerminalState &t) { stored = t.segments[1]["0"]; });
        // The list shows segment lines alone; the head is put in front when the table is sent.
        QCOMPARE(QString::fromStdString(stored), QStringLiteral("001,") + table);
    }
};

QTEST_MAIN(RightsE2eTest)
#include "RightsE2eTest.moc"
