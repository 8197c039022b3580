// The pages "记录读取" and "实时读记录" against the recording fake: downloads,
// their questions and error texts, cancelling, the real-time command sequence,
// collecting and clearing the ticked devices, the record archive behind them
// (stored beside the download) and its query, and commands held back while the
// device is held.
#include "tests/pages/PageTestSupport.h"
#include "tests/records/RecordSamples.h"
#include "tests/records/ArchivedCards.h"

#include "archive/ArchiveTesting.h"
#include "archive/RecordArchive.h"
#include "platform/RadioGroup.h"
#include "platform/Tick.h"
#include "records/Progress.h"
#include "records/RecordExport.h"
#include "records/RecordListModel.h"
#include "search/SearchPort.h"

#include <QAction>
#include <QClipboard>
#include <QDateTimeEdit>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTimer>

#include <deque>

using namespace samples;
using Dialogs::Answer;

namespace {

// One unticked device, number 01, for the tests that work with the current device and not with
// ticked ones.
const QStringList kOneTcp = {"01,127.0.0.1,8000=0"};

// Reads a column through data() with the display role, the way a view does. A row that has no cell
// there gives an empty string, as column 5 does for a plain swipe.
QStringList column(const RecordListModel &model, int col)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row, col), Qt::DisplayRole).toString());
    return values;
}

// Makes n records that share one swipe time and differ in card and position: the cards are "1" to
// "n", recordNo counts from 1 and recordCount is n. The progress line takes its "1/5" from these
// two numbers, and the card tells a test which records arrived.
std::vector<TClockRecord> numbered(int n)
{
    std::vector<TClockRecord> records;
    for (int i = 1; i <= n; ++i) {
        TClockRecord r = swipe(std::to_string(i), "20240305140709");
        r.recordCount = n;
        r.recordNo = i;
        records.push_back(r);
    }
    return records;
}

// Returns the library calls that follow the opening of the device, so tests can compare an exact
// sequence without repeating the opening.
std::vector<std::string> namesAfterOpen(const FakeHalvex &fake)
{
    std::vector<std::string> names = fake.callNames();
    const auto open = std::find(names.begin(), names.end(), "ReadClientCode");
    // Skips up to and including the first "ReadClientCode". If that call was not made, the
    // complete list comes back, and a comparison then shows how far the opening got.
    return {open == names.end() ? names.begin() : open + 1, names.end()};
}

// Collects the second argument of each real-time call, which is the command the loop sent.
std::vector<std::string> realReadCommands(const FakeHalvex &fake)
{
    std::vector<std::string> commands;
    for (const auto &call : fake.callsOf("RealReadRecordEx"))
        commands.push_back(call.args[1]);
    return commands;
}

// The entry of the fixture selected as the current device, as a click does.
void selectFirst(PageFixture &f)
{
    // Highlights the entry and runs the click handler, which opens the device once.
    f.highlight(f.window->deviceList()->item(0)->text());
    f.window->devchlistClick();
    // Forgets the calls made by the selection, so a test sees what its own action sent. Results
    // for "CallClock" are scripted after this helper for the same reason: the selection would use
    // them up.
    f.fake.clear();
}

// The archive's write lock held by a connection of the test's own, as another
// program's long transaction would hold it: the page's store waits behind it,
// up to its busy time-out.
class ArchiveWriteLock {
public:
    // Registers the connection without opening it; take() does that. The connection name is fixed,
    // so one such lock can exist at a time.
    explicit ArchiveWriteLock(const QString &path)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        m_db.setDatabaseName(path);
    }
    ~ArchiveWriteLock()
    {
        // The order matters: the transaction ends, the connection closes, and the member lets go
        // of it before removeDatabase(). Qt warns that a connection is still in use when a
        // QSqlDatabase object refers to it at that point.
        release();
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(kName);
    }
    // A copy would roll back and remove the same named connection a second time.
    ArchiveWriteLock(const ArchiveWriteLock &) = delete;
    ArchiveWriteLock &operator=(const ArchiveWriteLock &) = delete;

    // Called from the fake's callback in the middle of a download, so a failure ends the program
    // with qFatal(); a test macro there would leave just the callback.
    void take()
    {
        // EXCLUSIVE takes the lock at once, whereas a plain BEGIN in SQLite waits for the first
        // statement that needs it.
        if (!m_db.open() || !QSqlQuery(m_db).exec(QStringLiteral("BEGIN EXCLUSIVE")))
            qFatal("cannot lock the archive");
        m_held = true;
    }
    // May be called repeatedly: m_held lets the first call roll back and makes the later ones do
    // nothing. The tests depend on this, since they release in the watch, after the click and in
    // the destructor.
    void release()
    {
        // Nothing was written in this transaction; it is there for its lock, so rolling back loses
        // nothing.
        if (m_held)
            QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        m_held = false;
    }

private:
    static inline const QString kName = QStringLiteral("test-archive-lock");
    QSqlDatabase m_db;
    bool m_held = false;
};

// What the page showed at the first moment the progress dialog said that the
// download's records were being stored: the download over, the store not.
struct WhileStoring {
    // Stays false when the store was never observed. The tests check it first, because the other
    // values mean something only when it is true.
    bool seen = false;
    int rows = 0;
    std::size_t boxes = 0;
    // Starts as true, the opposite of what is expected, so a watch that did not fire cannot pass
    // for a disabled button.
    bool cancellable = true;
    QStringList archived;
};

// Looks at every turn of the event loop until the store shows, records what
// the page shows then and runs act once.
class StoringWatch {
public:
    // The zero timer runs in the event loop that the page turns while it waits for the store. The
    // fixture is captured by reference and has to outlive the watch; act is copied.
    StoringWatch(PageFixture &f, std::function<void()> act)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, &f, act] {
            TdlgProgress *dialog = TdlgProgress::instance();
            // The dialog may not exist yet, or may be hidden, or may still show the download's own
            // text. The watch fires when it is visible and its line speaks of storing into the
            // archive.
            if (!dialog || !dialog->isVisible() ||
                !dialog->msg->text().startsWith(QStringLiteral("正在存入存档")))
                return;
            // Stopped before anything else, so that act runs once even if it turns the event loop
            // itself.
            m_timer.stop();
            // The values follow the order of the fields of WhileStoring, so a change of that order
            // has to be made here too. They are taken before act, which may release the lock and
            // let the store go on.
            shown = {true, f.window->recordList()->rowCount(), f.dialogs.boxes.size(),
                     dialog->btnOk->isEnabled(), archivedCards()};
            act();
        });
        m_timer.start(0);
    }
    WhileStoring shown;

private:
    QTimer m_timer;
};

} // namespace

// The tests share one shape: build a PageFixture from device lines, select a device or leave it to
// "Button15", script the fake library and the dialog answers, then click a button. The click
// returns when the page is done, after which the calls, list, status line, boxes and archive are
// compared. Whatever has to happen during a download is posted through a timer or hooked to a
// library call beforehand.
class RecordPagesTest : public QObject {
    Q_OBJECT

private:
    // Each test has an archive of its own; no test touches the user's.
    std::unique_ptr<QTemporaryDir> m_archiveDir;
    QString archivePath() const { return m_archiveDir->filePath("records.sqlite"); }

private slots:
    void init()
    {
        m_archiveDir = std::make_unique<QTemporaryDir>();
        // Set here, before a test creates its PageFixture, so the page and archivedCards() agree
        // on the file.
        qputenv("CLOCKTOOL_DB", archivePath().toUtf8());
    }
    void cleanup()
    {
        // The SQLite limits and the tick source are global to the program. They are reset here and
        // not at the end of a test, since a failed check leaves the test early. The tick source
        // may also refer to variables of the test that has just ended.
        Archive::Testing::setSqliteLimits({});
        Tick::setSource({});
        qunsetenv("CLOCKTOOL_DB");
        m_archiveDir.reset();
    }

    void readAllAddsEachRecordThenAsksWhetherToClear_data()
    {
        // The columns are the answer to the question, what "ClearAllReadCard" returns, the call
        // expected before the close, and the text added to the status line.
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("cleared");
        QTest::addColumn<QString>("lastCall");
        QTest::addColumn<QString>("clearText");
        QTest::newRow("yes clears") << int(Answer::Yes) << 1 << "ClearAllReadCard"
                                    << QStringLiteral("；机内记录已清除");
        // A result of 0 means that the clear was sent but not confirmed. The status then says so,
        // and that the records are in the archive.
        QTest::newRow("yes, the clear unconfirmed") << int(Answer::Yes) << 0 << "ClearAllReadCard"
                                                    << QStringLiteral("；清记录未得到确认（记录已存档）");
        QTest::newRow("no releases") << int(Answer::No) << 1 << "UnCallClock" << QString();
    }
    void readAllAddsEachRecordThenAsksWhetherToClear()
    {
        QFETCH(int, answer);
        QFETCH(int, cleared);
        QFETCH(QString, lastCall);
        QFETCH(QString, clearText);
        // Number 0A, so that the hexadecimal form is seen in the first column of the list.
        PageFixture f({"0A,127.0.0.1,8000=0"});
        selectFirst(f);
        // The start lies 256 ticks before the 32-bit counter wraps and the end is 356 after it.
        // The difference is 612, shown as 0.6 seconds. A subtraction that ignored the wrap would
        // give a wildly wrong time.
        std::deque<uint32_t> ticks = {0xFFFFFF00u, 0x164u};
        Tick::setSource([&ticks] {
            const uint32_t t = ticks.front();
            // The last value stays, so further reads of the clock return the end time instead of
            // running out of values.
            if (ticks.size() > 1)
                ticks.pop_front();
            return t;
        });
        // The total of 5 differs on purpose from the two records delivered, so the question must
        // show the two numbers from their own sources: 5 in the terminal, 2 taken.
        f.fake.setInts("ReadClockRecordTotal", {5});
        // The 4500 announced for the first batch appears in the dialog as 4 seconds, not 5.
        f.fake.setRecords({swipe("111", "20240305140709", 3, 7), purchase("222", 125, 3000, 2)}, 4500);
        f.fake.script("ClearAllReadCard", {cleared});
        f.dialogs.script({Answer(answer)});
        f.control<QPushButton>("Button14")->click();

        // The complete sequence is compared: the clear or the release comes after the download and
        // before the close, on the same connection.
        QCOMPARE(namesAfterOpen(f.fake),
                 (std::vector<std::string>{"ReadClockRecordTotal", "ClockConfig", "ReadAllRecord",
                                           lastCall.toStdString(), "CloseClientSocket"}));
        // The first argument is 101 because the selection in selectFirst() already had a
        // connection of its own before this one.
        QCOMPARE(f.fake.callsOf("ReadAllRecord")[0].args, (std::vector<std::string>{"101", "ptr", "ptr", "ptr"}));
        const RecordListModel &model = *f.window->recordList();
        QCOMPARE(column(model, 0), (QStringList{"0A", "0A"}));
        QCOMPARE(column(model, 1), (QStringList{"111", "222"}));
        // Column 5 is the amount: empty for the swipe, and 12.5 for the purchase of 125 tenths.
        QCOMPARE(column(model, 5), (QStringList{"", "12.5"}));
        QCOMPARE(f.status(),
                 QStringLiteral("数据采集完毕，共耗时 0.6 秒；取出2条，新存2条，已存0条") + clearText);
        QCOMPARE(archivedCards(), (QStringList{"111", "222"}));
        QCOMPARE(f.dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(f.dialogs.last().caption, QStringLiteral("提示"));
        QCOMPARE(f.dialogs.last().text, QStringLiteral("机内总共有5条，取出了2条。是否要清除数据？"));
        QCOMPARE(f.dialogs.last().icon, Dialogs::Icon::Error);
        TdlgProgress *dialog = TdlgProgress::instance();
        QVERIFY(dialog && dialog->isHidden());
        QCOMPARE(dialog->msg2->text(), QStringLiteral("正在读取第一批数据,大约需 4 秒."));
        // The value the page leaves in each record tells the library what to do: 0 takes the
        // record and goes on, 1 leaves it and stops.
        QCOMPARE(f.fake.recordStatusesAfterCallback(), (std::vector<uint8_t>{0, 0}));
    }

    void readAllEndingWithoutRecordsShowsItsTextAndLeavesTheDevice_data()
    {
        // Results that bring no record. -1 and -2 share one text, and a code without a text of its
        // own, here -77, gets the text about resources.
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << QStringLiteral("机内没有数据！");
        QTest::newRow("line") << -1 << QStringLiteral("机串行通信错误");
        QTest::newRow("no reply") << -2 << QStringLiteral("机串行通信错误");
        QTest::newRow("check") << -3 << QStringLiteral("机命令字异或校验错误");
        QTest::newRow("incomplete") << -4 << QStringLiteral("机用户中止或接收未完成");
        QTest::newRow("other") << -77 << QStringLiteral("机资源分配错误");
    }
    void readAllEndingWithoutRecordsShowsItsTextAndLeavesTheDevice()
    {
        QFETCH(int, result);
        QFETCH(QString, text);
        PageFixture f(kOneTcp);
        selectFirst(f);
        // A known text in the status line, to show further down that a download without records
        // does not touch it.
        f.window->showStatus("before");
        f.fake.script("ReadAllRecord", {result});
        f.control<QPushButton>("Button14")->click();
        // After such a result the connection is closed directly, with neither a clear nor an
        // "UnCallClock" in between.
        QCOMPARE(namesAfterOpen(f.fake), (std::vector<std::string>{"ReadClockRecordTotal", "ClockConfig",
                                                                   "ReadAllRecord", "CloseClientSocket"}));
        QCOMPARE(f.dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(f.dialogs.last().text, text);
        QCOMPARE(f.status(), QStringLiteral("before"));
        QVERIFY(TdlgProgress::instance()->isHidden());
    }

    void aDeviceThatDoesNotAnswerEndsTheDownloadSilently()
    {
        PageFixture f(kOneTcp);
        // A result of 0 means that the terminal did not answer. The page gives up before it asks
        // for the number of records, and shows no box.
        f.fake.script("CallClock", {0});
        f.control<QPushButton>("Button14")->click();
        QCOMPARE(f.fake.callsOf("ReadClockRecordTotal").size(), std::size_t(0));
        QVERIFY(f.dialogs.boxes.empty());
        // The dialog may not have been created at all in this case, so a missing one is accepted
        // as well as a hidden one.
        QVERIFY(!TdlgProgress::instance() || TdlgProgress::instance()->isHidden());
    }

    // The record in hand when "取消(&C)" is handled is still added and taken;
    // the next one is answered stop and left in the device.
    void cancelKeepsTheRecordInHandAndStopsAtTheNext()
    {
        PageFixture f(kOneTcp);
        selectFirst(f);
        f.fake.setRecords(numbered(5));
        f.fake.script("ReadAllRecord", {1}); // what the library reports: one taken
        bool shownWhileRunning = false;
        // Queued before the click, the lambda runs in the first event loop turn of the download,
        // which is while record 1 is being handled.
        QTimer::singleShot(0, [&] {
            TdlgProgress *dialog = TdlgProgress::instance();
            shownWhileRunning = dialog->isVisible();
            QCOMPARE(dialog->PB->maximum(), 5);
            QCOMPARE(dialog->msg->text(), QStringLiteral("正在保存第 1/5 条记录..."));
            dialog->btnOk->click();
        });
        f.control<QPushButton>("Button14")->click();
        // Also fails when the lambda never ran, in which case its checks would have been skipped
        // unnoticed.
        QVERIFY(shownWhileRunning);
        QCOMPARE(column(*f.window->recordList(), 1), QStringList{"1"});
        // Two entries for five records: record 1 was taken, record 2 was answered with stop, and
        // records 3 to 5 were not offered any more.
        QCOMPARE(f.fake.recordStatusesAfterCallback(), (std::vector<uint8_t>{0, 1}));
        // The total is 0 because no result was scripted for it. The number taken comes from the
        // download.
        QCOMPARE(f.dialogs.last().text, QStringLiteral("机内总共有0条，取出了1条。是否要清除数据？"));
    }

    // Closing the dialog window has to give the same result as its button: one record kept, the
    // second one refused.
    void closingTheDialogCancelsLikeTheButton()
    {
        PageFixture f(kOneTcp);
        selectFirst(f);
        f.fake.setRecords(numbered(3));
        QTimer::singleShot(0, [] { TdlgProgress::instance()->close(); });
        f.control<QPushButton>("Button14")->click();
        QCOMPARE(f.window->recordList()->rowCount(), 1);
        QCOMPARE(f.fake.recordStatusesAfterCallback(), (std::vector<uint8_t>{0, 1}));
    }

    // A record that failed its check, between two good ones: the two answers
    // decide whether it is saved and whether the download goes on.
    void checkErrorAnswers_data()
    {
        QTest::addColumn<int>("save");
        QTest::addColumn<int>("goOn");
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<std::vector<uint8_t>>("statuses");
        // Record 2 is neither saved nor taken. It gets the stop answer itself, so it stays in the
        // device and record 3 is not offered.
        QTest::newRow("no, no: nothing added, stop") << int(Answer::No) << int(Answer::No) << QStringList{"1"}
                                                     << std::vector<uint8_t>{0, 1};
        // Record 2 is saved, so it must be answered with 0 like a good one. The stop can then be
        // given no earlier than at record 3, hence three statuses.
        QTest::newRow("yes, no: added, stop") << int(Answer::Yes) << int(Answer::No) << QStringList{"1", "2"}
                                              << std::vector<uint8_t>{0, 0, 1};
        // The skipped record is answered with 0 as well, since the library would otherwise stop.
        // It is missing from the list although the download went past it.
        QTest::newRow("no, yes: skipped, go on") << int(Answer::No) << int(Answer::Yes) << QStringList{"1", "3"}
                                                 << std::vector<uint8_t>{0, 0, 0};
        QTest::newRow("yes, yes: added, go on") << int(Answer::Yes) << int(Answer::Yes)
                                                << QStringList{"1", "2", "3"} << std::vector<uint8_t>{0, 0, 0};
    }
    void checkErrorAnswers()
    {
        QFETCH(int, save);
        QFETCH(int, goOn);
        QFETCH(QStringList, cards);
        QFETCH(std::vector<uint8_t>, statuses);
        PageFixture f(kOneTcp);
        selectFirst(f);
        std::vector<TClockRecord> records = numbered(3);
        // The damaged record is the middle one, so the tests see what happens to the good records
        // before and after it.
        records[1].checkStatus = 1;
        f.fake.setRecords(records);
        f.fake.script("ReadAllRecord", {1});
        // The two answers for the damaged record in the order they are asked, then a No for the
        // clearing question.
        f.dialogs.script({Answer(save), Answer(goOn), Answer::No});
        f.control<QPushButton>("Button14")->click();
        QCOMPARE(column(*f.window->recordList(), 1), cards);
        // A damaged record saved into the list is handed over: the archive
        // keeps exactly what the list got.
        QCOMPARE(archivedCards(), cards);
        QCOMPARE(f.fake.recordStatusesAfterCallback(), statuses);
        // At least two boxes, because the clearing question may follow the two about the damaged
        // record.
        QVERIFY(f.dialogs.boxes.size() >= 2);
        QCOMPARE(f.dialogs.boxes[0].caption, QStringLiteral("错误"));
        QCOMPARE(f.dialogs.boxes[0].text, QStringLiteral("记录校验错误, 是否保存? "));
        QCOMPARE(f.dialogs.boxes[1].text, QStringLiteral("是否继续接收? "));
        QCOMPARE(f.dialogs.boxes[1].icon, Dialogs::Icon::Error);
    }

    void countsFromABrokenLibraryKeepTheBarValid()
    {
        PageFixture f(kOneTcp);
        selectFirst(f);
        std::vector<TClockRecord> records = numbered(2);
        // Record 1 claims to be number 2147483647 of -3, and record 2 number -1 of 2147483647: a
        // negative count, a position far above the count, and a position below zero.
        records[0].recordCount = -3;
        records[0].recordNo = INT32_MAX;
        records[1].recordCount = INT32_MAX;
        records[1].recordNo = -1;
        f.fake.setRecords(records);
        QString line;
        bool barValid = false;
        QTimer::singleShot(0, [&] {
            const QProgressBar *bar = TdlgProgress::instance()->PB;
            // The range is read while record 1 is in hand. The value has to lie between minimum
            // and maximum in spite of the count of -3, while the text shows the numbers as they
            // came.
            barValid = bar->minimum() <= bar->value() && bar->value() <= bar->maximum();
            line = TdlgProgress::instance()->msg->text();
        });
        f.control<QPushButton>("Button14")->click();
        QVERIFY(barValid);
        QCOMPARE(line, QStringLiteral("正在保存第 2147483647/-3 条记录..."));
        // Odd numbers in the progress fields are no reason to lose a record: both are listed.
        QCOMPARE(f.window->recordList()->rowCount(), 2);
    }

    // The callback is called directly here with one pointer missing at a time. It has to return 0
    // and leave the list as it was.
    void callbackCalledWithNullAddsNothing()
    {
        PageFixture f(kOneTcp);
        TClockRecord record = swipe("1", "t");
        QCOMPARE(TfrmMain::RecordCallback(nullptr, &record), 0);
        QCOMPARE(TfrmMain::RecordCallback(&f.window->FClock, nullptr), 0);
        TfrmMain::FirstBatchCallback(0, 1000); // no dialog yet: nothing to show it in
        // Published first, so that a row appended by mistake would be counted below.
        f.window->recordList()->publish();
        QCOMPARE(f.window->recordList()->rowCount(), 0);
    }

    void batchReadAsksFor49UntilTheDeviceHasNoMore_data()
    {
        QTest::addColumn<int>("records");
        // The device is asked until it returns 0. Sixty records come as 49, 11 and 0, which makes
        // three asks; an empty device returns 0 at the first one. A batch smaller than 49 is thus
        // not taken as the end.
        QTest::addColumn<std::vector<std::string>>("asks");
        QTest::newRow("empty device") << 0 << std::vector<std::string>{"BatchReadRecord"};
        QTest::newRow("sixty records")
            << 60 << std::vector<std::string>{"BatchReadRecord", "BatchReadRecord", "BatchReadRecord"};
    }
    void batchReadAsksFor49UntilTheDeviceHasNoMore()
    {
        QFETCH(int, records);
        QFETCH(std::vector<std::string>, asks);
        PageFixture f(kOneTcp);
        selectFirst(f);
        // Switches the page from read-all to batch mode.
        f.control<RadioGroup>("RadioGroup6")->setItemIndex(1);
        std::vector<TBatchRecord> batchRecords;
        // Even records have no amount and odd ones have 120 tenths, so both row forms occur.
        for (int i = 0; i < records; ++i)
            batchRecords.push_back(batch(std::to_string(i), '1', i % 2 ? 120 : 0));
        f.fake.setBatchRecords(batchRecords);
        f.control<QPushButton>("Button14")->click();

        // The close follows directly on the last batch: in this mode there is neither a clear nor
        // an "UnCallClock".
        std::vector<std::string> expected = {"ReadClockRecordTotal", "ClockConfig"};
        expected.insert(expected.end(), asks.begin(), asks.end());
        expected.push_back("CloseClientSocket");
        QCOMPARE(namesAfterOpen(f.fake), expected);
        for (const auto &call : f.fake.callsOf("BatchReadRecord"))
            QCOMPARE(call.args[2], std::string("49"));
        QCOMPARE(f.window->recordList()->rowCount(), records);
        // The run with the empty device has no rows to look at. Record 0 gives four cells; record
        // 1 has an amount, so three more follow, with 120 shown as 12.
        if (records > 1) {
            QCOMPARE(f.window->recordList()->rowCells(0), (QStringList{"01", "0", "20240305140709", "1"}));
            QCOMPARE(f.window->recordList()->rowCells(1),
                     (QStringList{"01", "1", "20240305140709", "1", "0", "12", "0"}));
        }
        // Beginning and end are compared separately, because the clock is real here and the
        // seconds between them vary.
        QVERIFY(f.status().startsWith(QStringLiteral("数据采集完毕，共耗时 ")));
        QVERIFY(f.status().endsWith(QStringLiteral("；取出%1条，新存%1条，已存0条").arg(records)));
        QCOMPARE(archivedCards().size(), records);
        QVERIFY(f.dialogs.boxes.empty());
        QVERIFY(!TdlgProgress::instance() || TdlgProgress::instance()->isHidden());
    }

    // A failed batch is asked again; three failures in a row end the
    // download, and the status line says so with what was taken.
    void batchReadFailures_data()
    {
        // Each result is what one ask returns: a positive number of records, 0 for no more, or a
        // negative failure code.
        QTest::addColumn<std::vector<int>>("results");
        QTest::addColumn<int>("asks");
        QTest::addColumn<QString>("status");
        // The first ask brings 49 records and the next three fail, so the page gives up after the
        // fourth. The 49 are stored and counted all the same.
        QTest::newRow("three in a row give up")
            << std::vector<int>{49, -1, -1, -1} << 4
            << QStringLiteral("批读记录中断（连续读取失败）；取出49条，新存49条，已存0条");
        // Three different codes in a row add up just like three equal ones.
        QTest::newRow("any failure code counts")
            << std::vector<int>{-5, -2, -1} << 3
            << QStringLiteral("批读记录中断（连续读取失败）；取出0条，新存0条，已存0条");
        // 49 and 11 make 60: the failed ask between them neither loses records nor counts them
        // twice, and the download ends normally at 0.
        QTest::newRow("one lost reply is asked again")
            << std::vector<int>{49, -1, 11, 0} << 4
            << QStringLiteral("数据采集完毕，共耗时 0.0 秒；取出60条，新存60条，已存0条");
    }
    void batchReadFailures()
    {
        QFETCH(std::vector<int>, results);
        QFETCH(int, asks);
        QFETCH(QString, status);
        PageFixture f(kOneTcp);
        selectFirst(f);
        // A clock that stands still makes the elapsed time exactly 0.0, so the status line can be
        // compared as a whole.
        Tick::setSource([] { return 1000u; });
        f.control<RadioGroup>("RadioGroup6")->setItemIndex(1);
        std::vector<TBatchRecord> records;
        for (int i = 0; i < 60; ++i)
            records.push_back(batch(std::to_string(i), '1', 0));
        f.fake.setBatchRecords(records);
        f.fake.script("BatchReadRecord", std::vector<int64_t>(results.begin(), results.end()));
        // Asks beyond the scripted results fail too, so a page that does not stop in time shows in
        // the number of asks.
        f.fake.setDefault("BatchReadRecord", -1);
        f.control<QPushButton>("Button14")->click();
        QCOMPARE(f.fake.callsOf("BatchReadRecord").size(), std::size_t(asks));
        QCOMPARE(f.status(), status);
    }

    // 0 after nothing, 1 after a record, unchanged after a failure, exactly
    // one call with 2 after "停止", then the close.
    void realTimeLoopSendsItsCommandsAndStops()
    {
        PageFixture f(kOneTcp);
        selectFirst(f);
        // Wraps a text as the output of one real-time call, leaving the other outputs unset.
        auto out = [](const char *text) { return FakeHalvex::Out{{}, {}, std::string(text), {}}; };
        // One output for each of the six calls, to be read together with the six results below.
        // The third call fails with result 1, so its "x" must not reach the memo; "0" and the
        // empty text mean that there is no record.
        f.fake.scriptOuts("RealReadRecordEx", {out("0"), out("1,01,111,20240305140709,0,0,0"), out("x"), out(""),
                                               out("1,01,222,20240305140709,0,0,0"), out("0")});
        f.fake.script("RealReadRecordEx", {0, 0, 1, 0, 0, 0});
        auto *start = f.control<QPushButton>("Button5");
        auto *stop = f.control<QPushButton>("Button6");
        bool runningState = false;
        // The number passed to the hook counts the calls from 1. The second call is used to look
        // at the page in mid-loop, the fifth to stop it.
        f.fake.onCall("RealReadRecordEx", [&](int n) {
            if (n == 2)
                runningState = !start->isEnabled() && stop->isEnabled() && !f.window->deviceList()->isEnabled() &&
                               f.window->FRealReading;
            // Posted instead of clicked directly, so the click is handled when the loop turns its
            // events after this call, as a user's click would be.
            if (n == 5)
                QTimer::singleShot(0, stop, &QPushButton::click);
        });
        start->click();

        // Traced: call 1 sends 0 and gets nothing, call 2 sends 0 and gets 111. Call 3 confirms
        // with 1 but fails, so call 4 repeats the 1 and gets nothing. Call 5 sends 0 and gets 222.
        // The stop was pressed by then, so call 6 sends 2 instead of another 1.
        QCOMPARE(realReadCommands(f.fake), (std::vector<std::string>{"0", "0", "1", "1", "0", "2"}));
        QCOMPARE(f.fake.callsOf("RealReadRecordEx")[0].args[2], std::string("1"));
        // The loop starts by releasing the terminal from the call that opened it, before its first
        // real-time command.
        QCOMPARE(namesAfterOpen(f.fake).front(), std::string("UnCallClock"));
        QCOMPARE(f.fake.callNames().back(), std::string("CloseClientSocket"));
        // Two lines from six calls: the empty answers and the text of the failed call leave no
        // trace.
        QCOMPARE(f.control<QPlainTextEdit>("Memo1")->toPlainText(),
                 QStringLiteral("1,01,111,20240305140709,0,0,0\n1,01,222,20240305140709,0,0,0"));
        QVERIFY(runningState);
        QVERIFY(start->isEnabled());
        QVERIFY(!stop->isEnabled());
        QVERIFY(f.window->deviceList()->isEnabled());
        QVERIFY(!f.window->FRealReading);
        QCOMPARE(f.status(), QStringLiteral("操作成功,0"));

        // "Button23" empties the memo.
        f.control<QPushButton>("Button23")->click();
        QVERIFY(f.control<QPlainTextEdit>("Memo1")->toPlainText().isEmpty());
    }

    void realTimeStartOnADeviceThatCannotBeOpenedChangesNothing()
    {
        PageFixture f(kOneTcp);
        selectFirst(f);
        // The terminal does not answer the opening, so the loop must not start and the two buttons
        // keep the state they had.
        f.fake.script("CallClock", {0});
        f.control<QPushButton>("Button5")->click();
        QCOMPARE(f.fake.callsOf("UnCallClock").size(), std::size_t(0));
        QCOMPARE(f.fake.callsOf("RealReadRecordEx").size(), std::size_t(0));
        QVERIFY(f.control<QPushButton>("Button5")->isEnabled());
        QVERIFY(!f.control<QPushButton>("Button6")->isEnabled());
    }

    // Each ticked device is opened, downloaded into the list and the archive,
    // and cleared on the same connection once stored; its own line says how
    // that ended.
    void clearCollectsEachTickedDeviceThenClearsIt()
    {
        // Three ticked devices of which the second will not answer, to show that one failure does
        // not end the run.
        PageFixture f({"01,127.0.0.1,8000=1", "02,127.0.0.2,8000=1", "03,127.0.0.3,8000=1"});
        f.fake.script("CallClock", {1, 0, 1});
        f.fake.setRecords(numbered(2));
        // The clear is confirmed on the first device and unconfirmed on the third. There is no
        // result for the second, since no clear may be sent there.
        f.fake.script("ClearAllReadCard", {1, 0});
        QStringList shown;
        // What each device left in the status line, read as the next one starts.
        f.fake.onCall("SelectCommStyle", [&](int n) {
            if (n > 1)
                shown.append(f.status());
        });
        // The run goes through all ticked devices inside this click. The hook above catches the
        // status lines of the first two, and the third is read after it returns.
        f.control<QPushButton>("Button15")->click();
        shown.append(f.status());

        QCOMPARE(shown,
                 (QStringList{QStringLiteral("01机清记录完毕：取出2条，新存2条，已存0条"),
                              QStringLiteral("不能联接到 02 机"),
                              QStringLiteral("03机清记录未确认：取出2条，新存2条，已存0条，记录已存档，"
                                             "清记录的回答没有收到")}));
        // On each connection: the download, then the clear of what it took.
        std::vector<std::string> onDevices;
        // Calls are listed with the handle they used, which shows that a clear goes out on the
        // connection of its own download. Handle 101 is missing because it belonged to the device
        // that did not answer.
        for (const auto &call : f.fake.calls())
            if (call.name == "ReadAllRecord" || call.name == "ClearAllReadCard")
                onDevices.push_back(call.name + "(" + call.args[0] + ")");
        QCOMPARE(onDevices, (std::vector<std::string>{"ReadAllRecord(100)", "ClearAllReadCard(100)",
                                                      "ReadAllRecord(102)", "ClearAllReadCard(102)"}));
        // The fake hands the same two records to both devices, and the rows of the second are
        // added to those of the first.
        QCOMPARE(column(*f.window->recordList(), 1), (QStringList{"1", "2", "1", "2"}));
        QCOMPARE(archivedCards(), (QStringList{"1", "2", "1", "2"})); // one terminal, then the other
        QCOMPARE(f.window->FClock.ClockID, 3);
        // One sound for the complete run, not one for each device.
        QCOMPARE(f.beeps, (std::vector<std::pair<int, int>>{{2500, 100}}));
        QVERIFY(TdlgProgress::instance()->isHidden());
    }

    void clearOfATerminalWithoutRecordsIsDoneAndSendsNoClear()
    {
        PageFixture f({"01,127.0.0.1,8000=1"});
        // No records were given to the fake, so the download finds nothing. That counts as done,
        // and no clear is sent.
        f.control<QPushButton>("Button15")->click();
        QCOMPARE(f.status(), QStringLiteral("01机清记录完毕：机内没有记录"));
        QCOMPARE(f.fake.callsOf("ClearAllReadCard").size(), std::size_t(0));
    }

    // What a failed collection says: the numbers taken and that nothing
    // unstored was cleared.
    void clearThatFailsSaysWhatHappened_data()
    {
        QTest::addColumn<int>("download");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("clears");
        // Two records were handed over before the reply was lost. They are stored and then
        // cleared, though the collection as such is reported as failed.
        QTest::newRow("reply lost after two")
            << int(HX_READ_NO_REPLY) << false
            << QStringLiteral("01机清记录失败：读记录中断（01机串行通信错误），取出2条，新存2条，已存0条，机"
                              "内记录已清除")
            << 1;
        // The collection does not ask about a damaged record as "读取" does. It stops there and
        // leaves that record and the later ones in the device; the two good ones are stored and
        // cleared.
        QTest::newRow("damaged third record")
            << 2 << true
            << QStringLiteral(
                   "01机清记录失败：记录校验错误，出错的记录及其后的留在机内；取出2条，新存2条，已存0条，"
                   "机内记录已清除")
            << 1;
    }
    void clearThatFailsSaysWhatHappened()
    {
        QFETCH(int, download);
        QFETCH(bool, damaged);
        QFETCH(QString, status);
        QFETCH(int, clears);
        PageFixture f({"01,127.0.0.1,8000=1"});
        std::vector<TClockRecord> records = numbered(damaged ? 3 : 2);
        // The third record is the damaged one, so two good ones come before it.
        if (damaged)
            records[2].checkStatus = 1;
        f.fake.setRecords(records);
        f.fake.script("ReadAllRecord", {download});
        f.control<QPushButton>("Button15")->click();
        QCOMPARE(f.status(), status);
        QCOMPARE(f.fake.callsOf("ClearAllReadCard").size(), std::size_t(clears));
        // In both rows the archive holds exactly the two good records, the ones the clear was for.
        QCOMPARE(archivedCards(), (QStringList{"1", "2"}));
    }

    // "取消(&C)" during a collection: the record in hand is taken, stored
    // and cleared; the rest stay, and the ticked devices after it are not
    // visited.
    void cancelDuringClearStopsTheRun()
    {
        PageFixture f({"01,127.0.0.1,8000=1", "02,127.0.0.2,8000=1"});
        f.fake.setRecords(numbered(5));
        // Runs while the first of the five records is in hand.
        QTimer::singleShot(0, [] { TdlgProgress::instance()->btnOk->click(); });
        f.control<QPushButton>("Button15")->click();
        QCOMPARE(f.status(),
                 QStringLiteral("01机清记录中止：取出1条，新存1条，已存0条，机内记录已清除，其余留在机内"));
        QCOMPARE(f.fake.recordStatusesAfterCallback().size(), std::size_t(2)); // the second answered stop
        // A single opening: the second ticked device was not contacted after the cancel.
        QCOMPARE(f.fake.callsOf("CallClock").size(), std::size_t(1));
        QCOMPARE(f.fake.callsOf("ClearAllReadCard").size(), std::size_t(1));
        QCOMPARE(archivedCards(), QStringList{"1"});
    }

    // An archive that cannot be opened (a folder where its file should be,
    // named by Config.ini or by CLOCKTOOL_DB): the download still fills the
    // list, nothing is offered for clearing, and "清记录" contacts no device.
    void anArchiveThatCannotBeOpenedClearsNothing_data()
    {
        // Two ways to name the unusable location, each tried with both buttons.
        QTest::addColumn<bool>("inConfig");
        QTest::addColumn<bool>("clearButton");
        QTest::newRow("读取, CLOCKTOOL_DB") << false << false;
        QTest::newRow("读取, Config.ini") << true << false;
        QTest::newRow("清记录, CLOCKTOOL_DB") << false << true;
        QTest::newRow("清记录, Config.ini") << true << true;
    }
    void anArchiveThatCannotBeOpenedClearsNothing()
    {
        QFETCH(bool, inConfig);
        QFETCH(bool, clearButton);
        const QString folder = m_archiveDir->filePath("folder");
        // A folder exists under the name the archive file should have, so SQLite cannot open it.
        QVERIFY(QDir().mkpath(folder));
        if (!inConfig)
            qputenv("CLOCKTOOL_DB", folder.toUtf8());
        // The setting wins over CLOCKTOOL_DB, which names a good file here.
        QStringList lines = {"01,127.0.0.1,8000=1"};
        if (inConfig)
            lines << "[Archive]"
                  << "Location=" + folder;
        // The device is ticked as well as selected, so the same fixture serves "清记录" and "读取".
        PageFixture f(lines);
        selectFirst(f);
        f.fake.setRecords(numbered(2));
        f.control<QPushButton>(clearButton ? "Button15" : "Button14")->click();

        QCOMPARE(f.fake.callsOf("ClearAllReadCard").size(), std::size_t(0));
        // One box in either case, and it is the error: the clearing question would have made it
        // two.
        QCOMPARE(f.dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(f.dialogs.last().icon, Dialogs::Icon::Error);
        const QString said = f.dialogs.last().text;
        if (clearButton) {
            // The archive is opened before a device is contacted, so not a single library call may
            // have been made.
            QVERIFY(f.fake.calls().empty());
            QVERIFY2(said.startsWith(QStringLiteral("存档打不开（")), qPrintable(said));
            QVERIFY2(said.endsWith(QStringLiteral("），没有清除任何记录.")), qPrintable(said));
            // The status line and the box carry the same message; errorText() turns the one form
            // into the other.
            QCOMPARE(Dialogs::errorText(f.status()), said);
        } else {
            QCOMPARE(f.window->recordList()->rowCount(), 2);
            QCOMPARE(f.fake.callNames().back(), std::string("CloseClientSocket"));
            // Without an archive the device is released with "UnCallClock", in the place where a
            // clear might have gone.
            QCOMPARE(f.fake.callsOf("UnCallClock").size(), std::size_t(1));
            QVERIFY2(said.startsWith(QStringLiteral("取出2条，记录没有存入存档（")), qPrintable(said));
            QVERIFY2(said.endsWith(QStringLiteral("），机内记录不清除.")), qPrintable(said));
            QVERIFY(Dialogs::errorText(f.status()).endsWith(said));
        }
    }

    // The list holds every record while the store still writes them beside
    // it, the progress dialog says how far it is and can no longer cancel;
    // the clearing question comes only once the store committed, and never
    // when it did not (another program held the archive past the store's
    // wait).
    void theClearQuestionComesOnlyAfterTheStoreCommitted_data()
    {
        QTest::addColumn<bool>("lockOutlastsTheWait");
        QTest::newRow("committed once the lock is gone") << false;
        QTest::newRow("the commit gives up behind the lock") << true;
    }
    void theClearQuestionComesOnlyAfterTheStoreCommitted()
    {
        QFETCH(bool, lockOutlastsTheWait);
        PageFixture f(kOneTcp);
        selectFirst(f);
        // Keeps the elapsed time at 0.0 for the comparison of the complete status line.
        Tick::setSource([] { return 1000u; });
        f.fake.setRecords(numbered(3));
        f.fake.script("ClearAllReadCard", {1});
        // Yes is scripted in both runs. If the question came in spite of the failed store, the
        // answer would send a clear, and the count of clears would show it.
        f.dialogs.script({Answer::Yes});
        if (lockOutlastsTheWait)
            Archive::Testing::setSqliteLimits({200, 0});
        // Not taken yet. The lock is taken when "ReadAllRecord" is called, since the page needs
        // the archive before that, when the download begins.
        ArchiveWriteLock lock(archivePath());
        // The terminal is the download's in the archive by then.
        f.fake.onCall("ReadAllRecord", [&lock](int) { lock.take(); });
        // Releases the lock once the page is seen waiting for the store. In the other run it stays
        // held, so the store reaches the end of its shortened wait.
        StoringWatch watch(f, [&] {
            if (!lockOutlastsTheWait)
                lock.release();
        });
        f.control<QPushButton>("Button14")->click();
        // Does nothing if the watch released the lock already. Otherwise it frees the archive
        // before the test reads it.
        lock.release();

        QVERIFY(watch.shown.seen);
        QCOMPARE(watch.shown.rows, 3);
        // No box had been shown while the store was waiting, although the three records were
        // already in the list.
        QCOMPARE(watch.shown.boxes, std::size_t(0));
        QVERIFY(!watch.shown.cancellable);
        // The archive was still empty at that moment, so a clear then would have removed records
        // that were stored nowhere.
        QCOMPARE(watch.shown.archived, QStringList{});
        // One box in both runs: the question after a commit, or the error after a failed one.
        QCOMPARE(f.dialogs.boxes.size(), std::size_t(1));
        if (!lockOutlastsTheWait) {
            QCOMPARE(f.dialogs.last().text, QStringLiteral("机内总共有0条，取出了3条。是否要清除数据？"));
            QCOMPARE(f.fake.callsOf("ClearAllReadCard").size(), std::size_t(1));
            QCOMPARE(
                f.status(),
                QStringLiteral("数据采集完毕，共耗时 0.0 秒；取出3条，新存3条，已存0条；机内记录已清除"));
            QCOMPARE(archivedCards(), (QStringList{"1", "2", "3"}));
        } else {
            const QString said = f.dialogs.last().text;
            QCOMPARE(f.dialogs.last().icon, Dialogs::Icon::Error);
            QVERIFY2(said.startsWith(QStringLiteral("取出3条，记录没有存入存档（")), qPrintable(said));
            // SQLite's own message has to reach the user inside the page's text.
            QVERIFY2(said.contains(QStringLiteral("database is locked")), qPrintable(said));
            QVERIFY2(said.endsWith(QStringLiteral("），机内记录不清除.")), qPrintable(said));
            QCOMPARE(f.fake.callsOf("ClearAllReadCard").size(), std::size_t(0));
            // The device is released instead of cleared.
            QCOMPARE(f.fake.callsOf("UnCallClock").size(), std::size_t(1));
            QVERIFY(archivedCards().isEmpty());
        }
        QVERIFY(TdlgProgress::instance()->isHidden());
    }

    // A full disk (a page limit) at the store's first transaction, while
    // records still come: the download ends, no question is asked, nothing is
    // cleared, and the text says how many the list took and why none is
    // stored, as a store that fails at once does.
    void aStoreFailingMidwaySaysSoAndClearsNothing_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("read all") << 0;
        QTest::newRow("batch") << 1;
    }
    void aStoreFailingMidwaySaysSoAndClearsNothing()
    {
        QFETCH(int, mode);
        // More than one transaction's worth, so the store writes for the first time, and fails,
        // while records are still arriving.
        const int records = Archive::kRowsPerTransaction + 5000;
        PageFixture f(kOneTcp);
        selectFirst(f);
        Tick::setSource([] { return 1000u; });
        f.control<RadioGroup>("RadioGroup6")->setItemIndex(mode);
        if (mode == 0) {
            f.fake.setRecords(numbered(records));
        } else {
            std::vector<TBatchRecord> batchRecords;
            for (int i = 0; i < records; ++i)
                batchRecords.push_back(batch(std::to_string(i), '1'));
            f.fake.setBatchRecords(batchRecords);
        }
        QVERIFY(archivedCards().isEmpty()); // the tables made before the disk is full
        // The second number limits the pages of the file, which SQLite reports like a full disk.
        // The first one is the wait for locks, kept long so that it plays no part here.
        Archive::Testing::setSqliteLimits({10000, 300});
        // No question is expected. Should one come, this Yes would cause a clear, and the check
        // for zero clears below would fail.
        f.dialogs.script({Answer::Yes});
        f.control<QPushButton>("Button14")->click();
        // Lifted before the archive is read again.
        Archive::Testing::setSqliteLimits({});

        const int taken = f.window->recordList()->rowCount();
        // The failure cannot show before one transaction is filled, hence the lower bound. How
        // many more records arrive until the page notices depends on timing, so the exact number
        // is left open up to the total.
        QVERIFY2(taken >= Archive::kRowsPerTransaction && taken <= records,
                 qPrintable(QString::number(taken)));
        const QString head =
            QStringLiteral("数据采集完毕，共耗时 0.0 秒；取出%1条，记录没有存入存档（").arg(taken);
        QVERIFY2(f.status().startsWith(head), qPrintable(f.status()));
        QVERIFY2(f.status().contains(QStringLiteral("database or disk is full")), qPrintable(f.status()));
        QVERIFY2(f.status().endsWith(QStringLiteral("），机内记录不清除")), qPrintable(f.status()));
        if (mode == 0) {
            QCOMPARE(f.dialogs.boxes.size(), std::size_t(1));
            // The box repeats the status line from "取出" on, without the part about the elapsed
            // time.
            QCOMPARE(f.dialogs.last().text,
                     Dialogs::errorText(f.status().mid(f.status().indexOf(QStringLiteral("取出")))));
            QCOMPARE(f.fake.callsOf("UnCallClock").size(), std::size_t(1));
            // The library counts exactly the listed records as handed over.
            const std::vector<uint8_t> statuses = f.fake.recordStatusesAfterCallback();
            // A status of 0 counts a record as handed over, and their number must equal the rows
            // in the list. A record that is not listed must not be reported as taken.
            QCOMPARE(static_cast<int>(std::count(statuses.begin(), statuses.end(), 0)), taken);
        } else {
            QVERIFY(f.dialogs.boxes.empty());
        }
        QCOMPARE(f.fake.callsOf("ClearAllReadCard").size(), std::size_t(0));
        // The failed transaction leaves nothing behind, not even part of its records.
        QVERIFY(archivedCards().isEmpty());
    }

    // The window closed while the store still writes: the store ends first
    // (it commits once the lock is gone, or gives up behind it), then the
    // window goes, without a question or a clear; nothing waits for ever.
    void closingTheWindowWhileStoringWaitsForTheStore_data()
    {
        // In the first row the lock is released and the four records are committed; in the second
        // the store gives up behind the lock and the archive stays empty.
        QTest::addColumn<bool>("lockOutlastsTheWait");
        QTest::addColumn<QStringList>("archived");
        QTest::newRow("stored") << false << QStringList{"1", "2", "3", "4"};
        QTest::newRow("the store gives up") << true << QStringList{};
    }
    void closingTheWindowWhileStoringWaitsForTheStore()
    {
        QFETCH(bool, lockOutlastsTheWait);
        QFETCH(QStringList, archived);
        PageFixture f(kOneTcp);
        selectFirst(f);
        // The window has to be really shown, as the test is about when it disappears.
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        f.fake.setRecords(numbered(4));
        if (lockOutlastsTheWait)
            Archive::Testing::setSqliteLimits({200, 0});
        ArchiveWriteLock lock(archivePath());
        f.fake.onCall("ReadAllRecord", [&lock](int) { lock.take(); });
        bool stillShown = false;
        StoringWatch watch(f, [&] {
            // Looks at the window right after close(): it must still be there, because the store
            // has not ended. The lock is released after that look, so the store cannot finish in
            // between.
            f.window->close();
            stillShown = f.window->isVisible();
            if (!lockOutlastsTheWait)
                lock.release();
        });
        f.control<QPushButton>("Button14")->click();
        lock.release();

        QVERIFY(watch.shown.seen);
        QVERIFY(stillShown); // it waits for the store
        QVERIFY(f.dialogs.boxes.empty());
        // Even when the records were stored, closing sends no clear: the device is released and
        // the connection closed.
        QCOMPARE(namesAfterOpen(f.fake),
                 (std::vector<std::string>{"ReadClockRecordTotal", "ClockConfig", "ReadAllRecord",
                                           "UnCallClock", "CloseClientSocket"}));
        QCOMPARE(f.window->recordList()->rowCount(), 4);
        QCOMPARE(archivedCards(), archived);
        // The window goes at some later turn of the event loop, so this check waits for it instead
        // of looking once.
        QTRY_VERIFY(!f.window->isVisible());
    }

    void aSecondDownloadOfTheSameRecordsFindsThemStored()
    {
        PageFixture f(kOneTcp);
        selectFirst(f);
        Tick::setSource([] { return 1000u; });
        f.fake.setRecords(numbered(3));
        // One No for each of the two downloads, so the records stay in the device and are offered
        // again.
        f.dialogs.script({Answer::No, Answer::No});
        f.control<QPushButton>("Button14")->click();
        QCOMPARE(f.status(), QStringLiteral("数据采集完毕，共耗时 0.0 秒；取出3条，新存3条，已存0条"));
        f.control<QPushButton>("Button14")->click();
        // The three records are recognised: none is new, three were stored before. The archive
        // below still has each card once, while the page reports three records taken both times.
        QCOMPARE(f.status(), QStringLiteral("数据采集完毕，共耗时 0.0 秒；取出3条，新存0条，已存3条"));
        QCOMPARE(archivedCards(), (QStringList{"1", "2", "3"}));
    }

    // "记录查询" lists what the archive holds for a time range, one device
    // number and one card.
    void queryFillsTheListFromTheArchive_data()
    {
        // The two ends of the time range, the device number and the card as typed, and the swipe
        // times that must be found. An empty device or card does not restrict the query.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QStringList>("times");
        QTest::newRow("a card and a day") << "2024-03-05 00:00:00"
                                          << "2024-03-05 23:59:59"
                                          << ""
                                          << "111" << QStringList{"20240305140709"};
        QTest::newRow("a day") << "2024-03-05 00:00:00"
                               << "2024-03-05 23:59:59"
                               << ""
                               << "" << QStringList{"20240305140709", "20240305150000"};
        // The end is 15:00:00 and the second swipe was made at exactly 15:00:00. It must be found,
        // so the end counts as part of the range.
        QTest::newRow("the last second included") << "2024-03-05 00:00:00"
                                                  << "2024-03-05 15:00:00"
                                                  << ""
                                                  << "" << QStringList{"20240305140709", "20240305150000"};
        // The number is typed as "0a" and the device is 0A: the case of the digits does not
        // matter. Only card 111 is asked for, so the swipe of 222 on the same day is left out.
        QTest::newRow("its device number") << "2024-03-01 00:00:00"
                                           << "2024-03-31 00:00:00"
                                           << "0a"
                                           << "111" << QStringList{"20240305140709", "20240306090000"};
        QTest::newRow("another device number") << "2024-03-01 00:00:00"
                                               << "2024-03-31 00:00:00"
                                               << "01"
                                               << "" << QStringList{};
    }
    void queryFillsTheListFromTheArchive()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, device);
        QFETCH(QString, card);
        QFETCH(QStringList, times);
        // The records are put into the archive by a real download from device 0A, not by writing
        // to the archive directly.
        PageFixture f({"0A,127.0.0.1,8000=0"});
        selectFirst(f);
        f.fake.setRecords(
            {swipe("111", "20240305140709"), swipe("222", "20240305150000"), swipe("111", "20240306090000")});
        f.dialogs.script({Answer::No});
        f.control<QPushButton>("Button14")->click();
        // Empties the list, so the rows seen later can come from the query alone.
        f.control<QPushButton>("Button16")->click();
        // Forgets the download's calls, so the check below shows that the query contacts no
        // device.
        f.fake.clear();

        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        f.control<QDateTimeEdit>("dtpQueryFrom")->setDateTime(QDateTime::fromString(from, format));
        f.control<QDateTimeEdit>("dtpQueryTo")->setDateTime(QDateTime::fromString(to, format));
        f.control<QLineEdit>("edtQueryDevice")->setText(device);
        f.control<QLineEdit>("edtQueryCard")->setText(card);
        f.control<QPushButton>("btnQuery")->click();

        QCOMPARE(column(*f.window->recordList(), 2), times);
        for (int row = 0; row < times.size(); ++row)
            QCOMPARE(f.window->recordList()->rowCells(row).at(0), QStringLiteral("0A"));
        QCOMPARE(f.status(), QStringLiteral("记录查询：共%1条").arg(times.size()));
        QVERIFY(f.fake.calls().empty());
        // The one box is the clearing question of the download; the query adds none.
        QVERIFY(f.dialogs.boxes.size() == 1);
    }

    void queryWithAWrongFieldSaysWhy_data()
    {
        // toDays moves the end of the range relative to its start: 1 gives a valid range, -1 an
        // end that lies before the start.
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("toDays");
        QTest::addColumn<QString>("text");
        QTest::newRow("device number not hexadecimal")
            << "G1" << 1 << QStringLiteral("机号 'G1' 不是 00 到 FF 的十六进制数");
        QTest::newRow("end before start") << "" << -1 << QStringLiteral("查询的结束时间早于开始时间");
    }
    void queryWithAWrongFieldSaysWhy()
    {
        QFETCH(QString, device);
        QFETCH(int, toDays);
        QFETCH(QString, text);
        PageFixture f(kOneTcp);
        // One row is put into the list first, to show that a refused query does not empty it.
        f.window->recordList()->appendClockRecord(1, swipe("1", "t"));
        f.window->recordList()->publish();
        auto *from = f.control<QDateTimeEdit>("dtpQueryFrom");
        // Counted from the start the page proposes, so the test does not depend on today's date.
        f.control<QDateTimeEdit>("dtpQueryTo")->setDateTime(from->dateTime().addDays(toDays));
        f.control<QLineEdit>("edtQueryDevice")->setText(device);
        f.control<QPushButton>("btnQuery")->click();
        QCOMPARE(f.dialogs.boxes.size(), std::size_t(1));
        QCOMPARE(f.dialogs.last().text, Dialogs::errorText(text));
        QCOMPARE(f.window->recordList()->rowCount(), 1); // the list stays
    }

    void recordPageControlsReadInOrder()
    {
        PageFixture f(kOneTcp);
        const QStringList order = {"Button14",     "Button15",   "Button16",       "btnExport",
                                   "dtpQueryFrom", "dtpQueryTo", "edtQueryDevice", "edtQueryCard",
                                   "btnQuery",     "lvBrushData"};
        QStringList seen;
        QWidget *widget = f.control<QWidget>("Button14");
        // The focus chain is a ring, so the walk is limited to 400 steps in case a control is
        // missing from it. It ends early when all ten names have been seen.
        for (int i = 0; i < 400 && seen.size() < order.size(); ++i, widget = widget->nextInFocusChain()) {
            // Other widgets between the named ones are passed over, and a name counts once; what
            // is checked is the order of the first visits.
            if (order.contains(widget->objectName()) && !seen.contains(widget->objectName()))
                seen << widget->objectName();
        }
        QCOMPARE(seen, order);
        // These four fields have no text of their own as the buttons do, so each needs an
        // accessible name.
        for (const char *name : {"dtpQueryFrom", "dtpQueryTo", "edtQueryDevice", "edtQueryCard"})
            QVERIFY2(!f.control<QWidget>(name)->accessibleName().isEmpty(), name);
        QCOMPARE(f.control<QPushButton>("btnQuery")->text(), QStringLiteral("记录查询"));
    }

    void emptyingTheListTouchesNoDevice()
    {
        PageFixture f(kOneTcp);
        f.window->recordList()->appendClockRecord(1, swipe("1", "t"));
        f.window->recordList()->publish();
        // "Button16" empties the list of the page. It must not be confused with clearing a
        // terminal, so no library call may follow.
        f.control<QPushButton>("Button16")->click();
        QCOMPARE(f.window->recordList()->rowCount(), 0);
        QVERIFY(f.fake.calls().empty());
    }

    // While a read-all or the loop holds FClock, "设时间", a click on a
    // device entry and "自动搜索" neither open another device, nor replace
    // FClock, nor open the search dialog, whose probes would wait for the
    // download to end while it stood still.
    void commandsWaitWhileTheDeviceIsHeld_data()
    {
        QTest::addColumn<bool>("loop");
        QTest::addColumn<QString>("command");
        QTest::newRow("set time during read-all") << false << "set time";
        QTest::newRow("entry click during read-all") << false << "entry click";
        QTest::newRow("search during read-all") << false << "search";
        QTest::newRow("set time during the loop") << true << "set time";
        QTest::newRow("entry click during the loop") << true << "entry click";
        QTest::newRow("search during the loop") << true << "search";
    }
    void commandsWaitWhileTheDeviceIsHeld()
    {
        QFETCH(bool, loop);
        QFETCH(QString, command);
        // Both devices are ticked, so "设时间" concerns two devices. The last check of this test
        // counts on that.
        PageFixture f({"01,127.0.0.1,8000=1", "02,127.0.0.2,8000=1"});
        selectFirst(f);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        bool searchOpened = false;
        auto act = [&] {
            if (command == "entry click") {
                QListWidget *list = f.window->deviceList();
                // A real mouse event on the second entry, so that a disabled list ignores it as it
                // would ignore a user's click.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->visualItemRect(list->item(1)).center());
            } else if (command == "search") {
                // A dialog that opens anyway is closed again, so that the
                // test goes on to say so.
                QTimer::singleShot(0, [&] {
                    if (CurrentSearchDialog) {
                        searchOpened = true;
                        CurrentSearchDialog->reject();
                    }
                });
                f.window->searchButton()->click();
            } else {
                f.control<QPushButton>("Button27")->click();
            }
        };
        if (loop) {
            // The command is posted at the first call and the stop at the second, so the command
            // is handled while the loop is running, and the loop then ends.
            f.fake.onCall("RealReadRecordEx", [&](int n) {
                if (n == 1)
                    QTimer::singleShot(0, act);
                if (n == 2)
                    QTimer::singleShot(0, f.control<QPushButton>("Button6"), &QPushButton::click);
            });
            f.fake.setText("RealReadRecordEx", "0");
            f.control<QPushButton>("Button5")->click();
        } else {
            // In read-all mode the command runs in the event loop turn of the first record, when
            // the download holds the device.
            f.fake.setRecords(numbered(2));
            QTimer::singleShot(0, act);
            f.dialogs.script({Answer::No}); // the clearing question; the hold message takes OK
            f.control<QPushButton>("Button14")->click();
        }
        // The selection's calls were forgotten, so the one opening is that of the download or the
        // loop. A second one would mean that the command had got through.
        QCOMPARE(f.fake.callsOf("OpenClientSocket").size(), std::size_t(1));
        QCOMPARE(f.fake.callsOf("SetClockTime").size(), std::size_t(0));
        // FClock still describes device 1 although the entry of device 2 may have been clicked.
        QCOMPARE(f.window->FClock.ClockID, 1);
        QVERIFY(!searchOpened);
        // The loop disables the device list, so a click there does not even
        // reach a command; everything else is told why it waits, in the same
        // words.
        const QString reason = loop ? QStringLiteral("正在实时读记录，请先按“停止”再操作")
                                    : QStringLiteral("正在读取记录，请等读取结束后再操作");
        const bool told = std::any_of(f.dialogs.boxes.begin(), f.dialogs.boxes.end(),
                                      [&](const Dialogs::Box &b) { return b.text == reason; });
        // Five of the six rows expect the message. The exception is the entry click during the
        // loop.
        QCOMPARE(told, !(loop && command == "entry click"));
        // Afterwards the commands work again.
        f.control<QPushButton>("Button27")->click();
        // Two calls, one for each ticked device. None had been counted before, so both belong to
        // this click.
        QCOMPARE(f.fake.callsOf("SetClockTime").size(), std::size_t(2));
    }

    void closingTheWindowEndsTheDownloadAndReleasesTheDevice()
    {
        PageFixture f(kOneTcp);
        selectFirst(f);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        f.fake.setRecords(numbered(4));
        f.fake.script("ReadAllRecord", {1});
        // The window is closed while the first record is in hand.
        QTimer::singleShot(0, [&] { f.window->close(); });
        f.control<QPushButton>("Button14")->click();
        // Same order as after a No to the question: release, then close the connection. No clear
        // is sent.
        QCOMPARE(namesAfterOpen(f.fake),
                 (std::vector<std::string>{"ReadClockRecordTotal", "ClockConfig", "ReadAllRecord",
                                           "UnCallClock", "CloseClientSocket"}));
        QVERIFY(f.dialogs.boxes.empty()); // no clearing question on the way out
        // Closing works like a cancel: the record in hand is kept and the rest are left in the
        // device.
        QCOMPARE(f.window->recordList()->rowCount(), 1);
        QCOMPARE(archivedCards(), QStringList{"1"}); // what the list took is stored all the same
        QTRY_VERIFY(!f.window->isVisible());
    }

    void closingTheWindowStopsTheLoop()
    {
        PageFixture f(kOneTcp);
        selectFirst(f);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        f.fake.setText("RealReadRecordEx", "0");
        f.fake.onCall("RealReadRecordEx", [&](int n) {
            // The close is posted during the second call, so it is handled once that call has
            // returned.
            if (n == 2)
                QTimer::singleShot(0, [&] { f.window->close(); });
        });
        f.control<QPushButton>("Button5")->click();
        // The command 2 must still be sent after the close was asked for, so that the real-time
        // reading is ended on the device before the connection goes.
        QCOMPARE(realReadCommands(f.fake), (std::vector<std::string>{"0", "0", "2"}));
        QCOMPARE(f.fake.callNames().back(), std::string("CloseClientSocket"));
        QTRY_VERIFY(!f.window->isVisible());
    }

    void exportWritesCsvAndCopyPutsTabSeparatedRowsOnTheClipboard()
    {
        PageFixture f(kOneTcp);
        RecordListModel *model = f.window->recordList();
        // The comma inside the card number forces the CSV writer to quote the field.
        model->appendClockRecord(1, swipe("1,5", "20240305140709", 3, 9));
        // The two bytes after the V must come out in the file as one Chinese character, "测".
        model->appendClockRecord(1, purchase("22", 125, 3000, 2, "V\xB2\xE2"));
        model->appendClockRecord(1, swipe("333", "t"));
        model->publish();

        QTemporaryDir dir;
        const QString path = dir.filePath("records.csv");
        // Replaces the file dialog with a fixed path. The chooser is shared by the program, so the
        // previous one is put back directly after the export.
        const auto previous = RecordExport::setChooser([&path](QWidget *) { return path; });
        f.control<QPushButton>("btnExport")->click();
        RecordExport::setChooser(previous);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file starts with a byte order mark and its lines end in CR LF. Each row is filled up
        // to the ten columns of the heading, so a swipe of five cells ends in empty fields.
        QCOMPARE(file.readAll(), QStringLiteral("\uFEFF机号,卡号,刷卡时间,标识,充次,消费额,余额,版本号,流水号,类型\r\n"
                                                "01,\"1,5\",20240305140709,3,9,,,,,\r\n"
                                                "01,22,20240305140709,1,2,12.5,300,V测,7,消费\r\n"
                                                "01,333,t,0,0,,,,,\r\n")
                                     .toUtf8());

        QTableView *list = f.control<QTableView>("lvBrushData");
        // The last row is selected before the first, to show that the copy follows the order of
        // the list and not that of the selecting.
        list->selectionModel()->select(model->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list->selectionModel()->select(model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        f.control<QAction>("actCopyRecords")->trigger();
        // Copied rows carry just the cells they have, separated by tabs, without quotes around
        // "1,5" and without padding to ten columns. Row 1 was not selected and is missing.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("01\t1,5\t20240305140709\t3\t9\n"
                                                                      "01\t333\tt\t0\t0\n"));
        QVERIFY(f.fake.calls().empty());
    }

    void aRefusedExportSaysSo()
    {
        PageFixture f(kOneTcp);
        // A path in a folder that does not exist, so the file cannot be created. The box has to
        // name that path.
        const auto previous = RecordExport::setChooser([](QWidget *) { return QStringLiteral("/nonexistent/dir/r.csv"); });
        f.control<QPushButton>("btnExport")->click();
        RecordExport::setChooser(previous);
        QCOMPARE(f.dialogs.boxes.size(), std::size_t(1));
        QVERIFY(f.dialogs.last().text.contains(QStringLiteral("/nonexistent/dir/r.csv")));
    }

    void headerClickSortsAndKeepsTheSelectionOnItsRecord()
    {
        PageFixture f(kOneTcp);
        RecordListModel *model = f.window->recordList();
        // Neither sorted upwards nor downwards, so that both sortings move rows.
        for (const char *card : {"b", "c", "a"})
            model->appendClockRecord(1, swipe(card, "t"));
        model->publish();
        QTableView *list = f.control<QTableView>("lvBrushData");
        // Selects row 1, which holds card "c" before the sorting.
        list->selectionModel()->select(model->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Emits the header's signal directly for column 1, the card, as a click on that heading
        // would.
        emit list->horizontalHeader()->sectionClicked(1);
        QCOMPARE(column(*model, 1), (QStringList{"a", "b", "c"}));
        // Card "c" moved from row 1 to row 2, and the selection has to move with it instead of
        // staying on the row number.
        QCOMPARE(list->selectionModel()->selectedRows().value(0).row(), 2);
        // A second click on the same heading reverses the order.
        emit list->horizontalHeader()->sectionClicked(1);
        QCOMPARE(column(*model, 1), (QStringList{"c", "b", "a"}));
    }
};


QTEST_MAIN(RecordPagesTest)
#include "RecordPagesTest.moc"
