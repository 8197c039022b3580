// The record pages end to end: the main window, the real device library and
// the emulator over loopback TCP and a pseudo-terminal, over a temporary
// record archive. Downloads are compared field by field with the terminal's
// store; a stopped download and a cut line leave in the terminal exactly what
// the list did not get; a collection empties a terminal only into the archive.
#include "archive/RecordArchive.h"
#include "platform/RadioGroup.h"
#include "records/Progress.h"
#include "records/RecordListModel.h"
#include "records/RecordTiming.h"
#include "sim/Control.h"
#include "tests/pages/EmulatedPages.h"
#include "tests/records/ArchivedCards.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>

namespace {

// Builds the row the list must show for one simulator record, so a whole row is checked with a
// single comparison. The number of cells is part of the check: a batch row has 4 cells, or 7 with
// an amount; a read-all row has 5 without an amount and 9 or 10 with one.
QStringList expectedCells(int clockId, const sim::SwipeRecord &r, bool batch)
{
    // The terminal number is shown in hexadecimal with at least two digits: 5 becomes "05" and 10
    // would become "0A".
    QStringList cells = {QString::asprintf("%.2X", clockId), QString::fromStdString(r.cardNo),
                         QString::fromStdString(r.swipeTime)};
    // Amounts are whole tenths. 125 gives "12.5", and 3000 gives "300" because the 'g' format
    // drops trailing zeros.
    const auto tenths = [](int64_t v) { return QString::number(static_cast<double>(v) / 10.0, 'g', 15); };
    if (batch) {
        // In a batch row the flag is a single character: 0 to 9 show as their digit, a larger
        // value as '*'. Read-all rows print the number itself.
        cells << QString(QChar(r.flag <= 9 ? '0' + r.flag : '*'));
        if (r.amount != 0)
            cells << QString::number(r.rechargeCount) << tenths(r.amount) << tenths(r.balance);
        return cells;
    }
    cells << QString::number(r.flag);
    // Without an amount the extra value takes the fifth cell, the same place where a row with an
    // amount has its recharge count.
    if (r.amount == 0)
        return cells << QString::number(r.extraValue);
    cells << QString::number(r.rechargeCount) << tenths(r.amount) << tenths(r.balance)
          << QString::fromStdString(r.version) << QString::number(r.serialNo);
    // Just the trade types 2 and 4 have a word. For another type no cell is added, not even an
    // empty one, so such a row ends at nine cells.
    if (r.tradeType == 2 || r.tradeType == 4)
        cells << (r.tradeType == 2 ? QStringLiteral("消费") : QStringLiteral("补贴"));
    return cells;
}

// Card numbers in the order of the terminal's store, in the form archivedCards() returns, so the
// two lists can be compared directly.
QStringList cardsOf(const std::deque<sim::SwipeRecord> &records)
{
    QStringList cards;
    for (const sim::SwipeRecord &r : records)
        cards.append(QString::fromStdString(r.cardNo));
    return cards;
}

} // namespace

// Drives the real window against a simulator. init() and cleanup() run around each data row, so
// every row gets its own archive, simulator and window. The tests click the page's buttons and
// then compare three places: the list, the archive read back by archivedCards(), and what the
// simulated terminal still holds.
class RecordPagesE2eTest : public QObject {
    Q_OBJECT

private:
    EmulatedPages m_pages;
    QString m_tcpEntry1, m_tcpEntry3, m_serialEntry;
    // The system chooses this port in init(). It is kept because the fault plan of the cut-line
    // test addresses the endpoint by it.
    int m_port1 = 0;
    std::unique_ptr<QTemporaryDir> m_archiveDir; // each test's own archive

    // Makes the entry the current device; it must answer.
    void select(const QString &entry)
    {
        m_pages.select(entry);
        QCOMPARE(m_pages.status(), QStringLiteral("联机正常"));
    }
    // Returns a copy, so a test can take the terminal's records before a download and compare them
    // with what is left afterwards.
    std::deque<sim::SwipeRecord> stored(int id) const { return m_pages.terminal(id).records; }
    RecordListModel &list() const { return *m_pages.window->recordList(); }
    // Maps 5 to the serial entry and any other number to the entry of terminal 1; terminal 3 is
    // not reachable through it.
    QString entryOf(int id) const { return id == 5 ? m_serialEntry : m_tcpEntry1; }

private slots:
    void initTestCase() { m_pages.initTestCase(); }
    void cleanupTestCase() { m_pages.cleanupTestCase(); }

    void init()
    {
        m_archiveDir = std::make_unique<QTemporaryDir>();
        // Set before the window opens, so that the page and archivedCards() use the same file in
        // this test's directory.
        qputenv("CLOCKTOOL_DB", m_archiveDir->filePath("records.sqlite").toUtf8());
        sim::Simulator &sim = m_pages.newSimulator();
        // Port 0 lets the system pick a free port. The port actually taken comes back and goes
        // into the device entry below, so runs side by side do not collide.
        m_port1 = sim.addTcp("127.0.0.1", 0, {1});
        const int port3 = sim.addTcp("127.0.0.3", 0, {3});
        sim.addPty("COM7", {5}, m_pages.comDir());
        m_tcpEntry1 = QStringLiteral("01,127.0.0.1,%1").arg(m_port1);
        m_tcpEntry3 = QStringLiteral("03,127.0.0.3,%1").arg(port3);
        m_serialEntry = QStringLiteral("05,COM7,115200");
        // "=0" leaves the three entries unticked. The No answers questions for which a test
        // scripts no answer of its own.
        m_pages.openWindow({m_tcpEntry1 + "=0", m_tcpEntry3 + "=0", m_serialEntry + "=0"}, Dialogs::Answer::No);
    }
    void cleanup()
    {
        // The frame time outlives a test, and the stop test sets it to 0, so it is put back before
        // the next one.
        RecordTiming::setFrameMs(16);
        m_pages.cleanup();
        qunsetenv("CLOCKTOOL_DB");
        // The directory goes last, after the pages that use the archive in it were cleaned up.
        m_archiveDir.reset();
    }

    void downloadsEveryRecordFieldByField_data()
    {
        // The mode is the index set in RadioGroup6: 0 reads all records one by one, 1 reads them
        // in batches. Both run over TCP and over the serial line.
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("mode");
        QTest::newRow("tcp read all") << 1 << 0;
        QTest::newRow("tcp batch") << 1 << 1;
        QTest::newRow("serial read all") << 5 << 0;
        QTest::newRow("serial batch") << 5 << 1;
    }
    void downloadsEveryRecordFieldByField()
    {
        QFETCH(int, id);
        QFETCH(int, mode);
        QVERIFY(m_pages.sim->fill(id, 1000));
        // Taken before the download, as the reference the list's rows are compared with.
        const std::deque<sim::SwipeRecord> want = stored(id);
        select(entryOf(id));
        m_pages.control<RadioGroup>("RadioGroup6")->setItemIndex(mode);
        // click() returns when the whole download is over, its question included, so the checks
        // below need no waiting.
        m_pages.control<QPushButton>("Button14")->click();

        QCOMPARE(list().rowCount(), 1000);
        // Row n must be the terminal's record n: this checks the order as well as the cells.
        for (int row = 0; row < 1000; ++row)
            QCOMPARE(list().rowCells(row), expectedCells(id, want[static_cast<std::size_t>(row)], mode == 1));
        QVERIFY(m_pages.window->statusLine()->text().startsWith(QStringLiteral("数据采集完毕")));
        if (mode == 0)
            QCOMPARE(m_pages.dialogs->last().text, QStringLiteral("机内总共有1000条，取出了1000条。是否要清除数据？"));
        else
            QVERIFY(m_pages.dialogs->boxes.empty());
        QCOMPARE(stored(id).size(), std::size_t(1000)); // "否", and batch mode never clears
    }

    // "取消(&C)" once the list holds 300 rows, then "是": the terminal keeps
    // exactly the records that did not reach the list.
    void stopThenYesLeavesExactlyWhatTheListDidNotGet_data()
    {
        QTest::addColumn<int>("id");
        QTest::newRow("tcp") << 1;
        QTest::newRow("serial") << 5;
    }
    void stopThenYesLeavesExactlyWhatTheListDidNotGet()
    {
        QFETCH(int, id);
        QVERIFY(m_pages.sim->fill(id, 1000));
        const std::deque<sim::SwipeRecord> before = stored(id);
        select(entryOf(id));
        RecordTiming::setFrameMs(0); // input at every record
        // With interval 0 the timer fires at the turns of the event loop that the download itself
        // runs, which is how it gets to press the button in the middle of it.
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [this, &watch] {
            if (list().storedRows() >= 300) {
                // Stopped before the click, so that the button is pressed once.
                watch.stop();
                TdlgProgress::instance()->btnOk->click();
            }
        });
        watch.start(0);
        // Scripted beforehand, because the question is asked and answered inside the click below.
        m_pages.dialogs->script({Dialogs::Answer::Yes});
        m_pages.control<QPushButton>("Button14")->click();

        const int got = list().rowCount();
        // A count of 1000 would mean that the stop came too late and that the rest of the test
        // checked nothing.
        QVERIFY2(got >= 300 && got < 1000, qPrintable(QString::number(got)));
        QCOMPARE(m_pages.dialogs->last().text, QStringLiteral("机内总共有1000条，取出了%1条。是否要清除数据？").arg(got));
        const std::deque<sim::SwipeRecord> after = stored(id);
        // Listed and remaining records must add up: with 312 rows in the list, 688 records stay in
        // the terminal.
        QCOMPARE(after.size(), std::size_t(1000 - got));
        for (int row = 0; row < got; ++row)
            QCOMPARE(list().rowCells(row).at(1), QString::fromStdString(before[static_cast<std::size_t>(row)].cardNo));
        // What is left must be the old store without its first "got" records. The size check above
        // keeps this comparison within both ranges.
        QVERIFY(std::equal(after.begin(), after.end(), before.begin() + got));
    }

    void aLineCutMidDownloadKeepsTheRowsAndClearsNothing_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("read all") << 0;
        QTest::newRow("batch") << 1;
    }
    void aLineCutMidDownloadKeepsTheRowsAndClearsNothing()
    {
        QFETCH(int, mode);
        QVERIFY(m_pages.sim->fill(1, 1000));
        select(m_tcpEntry1);
        m_pages.control<RadioGroup>("RadioGroup6")->setItemIndex(mode);
        sim::FaultPlan plan;
        sim::Faults cut;
        // The open's four replies, the total and the serial number pass, then
        // two record frames.
        cut.dropAfterFrames = 8;
        plan.perEndpoint[QStringLiteral("127.0.0.1:%1").arg(m_port1).toStdString()] = cut;
        // Set after select(), whose own exchange with the terminal has to succeed.
        m_pages.sim->setFaults(plan);
        m_pages.control<QPushButton>("Button14")->click();

        const int got = list().rowCount();
        QVERIFY(got < 1000);
        if (mode == 0) {
            QCOMPARE(m_pages.dialogs->boxes.size(), std::size_t(1));
            // Two texts are accepted, since the cut may be reported as a line error or as an
            // incomplete reception.
            QVERIFY2(m_pages.dialogs->last().text == QStringLiteral("机串行通信错误") ||
                         m_pages.dialogs->last().text == QStringLiteral("机用户中止或接收未完成"),
                     qPrintable(m_pages.dialogs->last().text));
        } else {
            // Never the completion text: the status line says it gave up,
            // with what it took.
            QVERIFY(got > 0);
            QCOMPARE(m_pages.status(),
                     QStringLiteral("批读记录中断（连续读取失败）；取出%1条，新存%1条，已存0条").arg(got));
        }
        // Rows that arrived before the cut are archived, as many as the list shows, while the
        // terminal below still has all 1000.
        QCOMPARE(archivedCards().size(), got);
        QCOMPARE(stored(1).size(), std::size_t(1000));
        QVERIFY(!TdlgProgress::instance() || TdlgProgress::instance()->isHidden());
    }

    // Swipes are made from a timer that runs inside the real-time loop, because the click on
    // "Button5" does not return until "Button6" ends that loop.
    void liveSwipesAppearInTheMemoInOrder()
    {
        select(m_tcpEntry1);
        sim::ControlContext context;
        const QStringList cards = {"10000001", "10000002", "10000003"};
        QPlainTextEdit *memo = m_pages.control<QPlainTextEdit>("Memo1");
        QElapsedTimer deadline;
        deadline.start();
        int swiped = 0;
        QTimer driver;
        connect(&driver, &QTimer::timeout, this, [&] {
            // Waits until the loop is running, so the swipes happen while the page is really
            // reading live.
            if (!m_pages.window->FRealReading)
                return;
            // One card for each tick of the timer; the early return leaves the decision to stop to
            // a later tick.
            if (swiped < cards.size()) {
                const std::string line = "swipe 01 " + cards[swiped++].toStdString();
                QCOMPARE(sim::runControlCommand(*m_pages.sim, line, context), std::string("ok\n"));
                return;
            }
            // Bounded: stop when all three are shown, or after thirty seconds
            // (a wait that only a failing run reaches).
            if (memo->blockCount() >= cards.size() || deadline.hasExpired(30000))
                m_pages.control<QPushButton>("Button6")->click();
        });
        driver.start(20);
        m_pages.control<QPushButton>("Button5")->click();
        driver.stop();

        const QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), cards.size());
        for (int i = 0; i < cards.size(); ++i)
            QVERIFY2(lines[i].startsWith(QStringLiteral("1,01,%1,").arg(cards[i])), qPrintable(lines[i]));
        QVERIFY(m_pages.control<QPushButton>("Button5")->isEnabled());
        // A handle of 0 shows that the loop gave up its connection when it ended.
        QCOMPARE(m_pages.window->FClock.Handle, 0);
        QCOMPARE(stored(1).size(), std::size_t(3)); // live reading removes nothing
    }

    // "清记录" takes every record of each ticked terminal into the archive
    // and then clears exactly those: the terminal is empty, the archive holds
    // all it had; a terminal without records is done too.
    void clearEmptiesEachTickedTerminalIntoTheArchive()
    {
        // Terminal 1 gets ten records and terminal 3 stays empty, so one run covers both outcomes.
        QVERIFY(m_pages.sim->fill(1, 10));
        const QStringList cards = cardsOf(stored(1));
        // Ticks the two TCP entries and leaves the serial one out of the run.
        for (int row = 0; row < m_pages.window->deviceList()->count(); ++row) {
            QListWidgetItem *item = m_pages.window->deviceList()->item(row);
            item->setCheckState(item->text() == m_serialEntry ? Qt::Unchecked : Qt::Checked);
        }
        m_pages.control<QPushButton>("Button15")->click();
        // The status line keeps the text of the terminal visited last. That terminal 1 was emptied
        // is checked by its store and the archive.
        QCOMPARE(m_pages.status(), QStringLiteral("03机清记录完毕：机内没有记录"));
        QCOMPARE(m_pages.window->FClock.ClockID, 3);
        QCOMPARE(stored(1).size(), std::size_t(0));
        QCOMPARE(archivedCards(), cards);
        QCOMPARE(list().rowCount(), 10);
    }

    // The clear's reply is lost: what became of the records on the terminal
    // is unknown, and the status line says so; they are stored either way.
    void aLostClearReplyIsSaidAndTheRecordsAreStored_data()
    {
        QTest::addColumn<bool>("readButton");
        QTest::addColumn<QString>("status");
        QTest::newRow("清记录") << false
                                << QStringLiteral(
                                       "01机清记录未确认：取出10条，新存10条，已存0条，记录已存档，"
                                       "清记录的回答没有收到");
        QTest::newRow("读取, then 是")
            << true << QStringLiteral("；取出10条，新存10条，已存0条；清记录未得到确认（记录已存档）");
    }
    void aLostClearReplyIsSaidAndTheRecordsAreStored()
    {
        QFETCH(bool, readButton);
        QFETCH(QString, status);
        QVERIFY(m_pages.sim->fill(1, 10));
        const QStringList cards = cardsOf(stored(1));
        sim::ControlContext context;
        // The answer is compared so that a refused control line fails here, instead of letting the
        // test go on without its fault.
        QCOMPARE(sim::runControlCommand(*m_pages.sim, "fault * noanswer cmd 43 limit 1", context),
                 std::string("ok\n"));
        if (readButton) {
            select(m_tcpEntry1);
            m_pages.dialogs->script({Dialogs::Answer::Yes});
            m_pages.control<QPushButton>("Button14")->click();
            // Just the end is compared, since the text starts with a download time that differs
            // from run to run.
            QVERIFY2(m_pages.status().endsWith(status), qPrintable(m_pages.status()));
        } else {
            m_pages.window->deviceList()->item(0)->setCheckState(Qt::Checked);
            // Makes sure the row just ticked is terminal 1, the one that was filled.
            QCOMPARE(m_pages.window->deviceList()->item(0)->text(), m_tcpEntry1);
            m_pages.control<QPushButton>("Button15")->click();
            QCOMPARE(m_pages.status(), status);
        }
        QCOMPARE(archivedCards(), cards);
    }
};

// The .moc file is included below because the Q_OBJECT class is declared in this .cpp and not in a
// header.
QTEST_MAIN(RecordPagesE2eTest)
#include "RecordPagesE2eTest.moc"
