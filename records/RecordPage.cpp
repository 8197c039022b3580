// The page "记录读取": read-all and batch downloads into the record list and
// the record archive, the collection and clearing of the ticked devices'
// records, the archive query, emptying, exporting and copying the list; and
// how a download that lets input in keeps other commands off FClock.
#include "app/MainU.h"

#include "archive/Collection.h"
#include "archive/RecordArchive.h"
#include "device/Batch.h"
#include "device/CommonU.h"
#include "device/Halvex.h"
#include "device/OpenedClock.h"
#include "platform/AppError.h"
#include "platform/Convert.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/RadioGroup.h"
#include "platform/Tick.h"
#include "platform/WaitCursor.h"
#include "records/ArchiveTexts.h"
#include "records/Progress.h"
#include "records/RecordExport.h"
#include "records/RecordForms.h"
#include "records/RecordIntake.h"
#include "records/RecordListModel.h"
#include "records/RecordTiming.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <atomic>

namespace {

constexpr int kRecordPage = 10;
constexpr int kRealReadPage = 7;
// The download lets input in and shows its progress at most this often, so
// that a fast line costs a repaint per frame, not per record.
int64_t g_frameMs = 16;
// Showing new rows costs the view time in proportion to the rows it holds; a
// long list is shown less often, so that it never takes more than about a
// fifth of a download's time.
int64_t g_lastPublishMs = -1;
int64_t g_lastFrameMs = -1;
int64_t g_publishCostMs = 0;
// A failed batch (a lost reply, a line error) is asked again from the same
// record; this many failures in a row end the download.
constexpr int kBatchFailuresToGiveUp = 3;
constexpr int32_t kBatchAsk = 49; // one less than the buffer holds
// How long a download waits for another collector (clockctl collect) taking
// the same terminal's records.
constexpr int kTerminalWaitMs = 5000;
// Where Config.ini names the archive; without it CLOCKTOOL_DB, then the
// default file.
const char *const kArchiveSection = "Archive";
const char *const kArchiveKey = "Location";

QElapsedTimer &frameClock()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock;
}

void fillSheet(QWidget *sheet, QWidget *form)
{
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
}

// Marks FClock as held by a command that lets input in, for as long as it runs.
class DeviceHold {
public:
    DeviceHold(QString &heldBy, const QString &reason) : m_heldBy(heldBy) { m_heldBy = reason; }
    ~DeviceHold() { m_heldBy.clear(); }
    DeviceHold(const DeviceHold &) = delete;
    DeviceHold &operator=(const DeviceHold &) = delete;

private:
    QString &m_heldBy;
};

// The device entry that reaches a device record, as the archive notes it.
QString entryOf(const TClockInfo &info)
{
    if (info.CommStyle == HX_STYLE_TCP)
        return clockIdHex(info.ClockID) + ',' + QString::fromStdString(info.IPAddress.str()) + ',' +
               QString::number(info.IPPort);
    return clockIdHex(info.ClockID) + QStringLiteral(",COM%1,%2").arg(info.Port).arg(info.BaudRate);
}

} // namespace

int64_t RecordTiming::frameMs() { return g_frameMs; }
void RecordTiming::setFrameMs(int64_t ms) { g_frameMs = ms; }

void TfrmMain::setupRecordPages()
{
    recordPage = new RecordPageForm(tabSheet(kRecordPage));
    fillSheet(tabSheet(kRecordPage), recordPage);
    realReadPage = new RealReadForm(tabSheet(kRealReadPage));
    fillSheet(tabSheet(kRealReadPage), realReadPage);

    recordModel = new RecordListModel(this);
    QTableView *list = recordPage->lvBrushData;
    list->setModel(recordModel);
    QHeaderView *header = list->horizontalHeader();
    // Room for what each column usually holds, so that all ten fit the page.
    const QStringList widest = {"FFW", "00000000000000000000", "20240101000000W", "WWWW", "000000W",
                                "000000.0", "0000000.0", "V0.00 0000-00-00", "0000000", QStringLiteral("补贴W")};
    for (int column = 0; column < widest.size(); ++column) {
        const int text = list->fontMetrics().horizontalAdvance(widest[column]);
        const int caption = header->fontMetrics().horizontalAdvance(RecordRows::headers().at(column)) + 16;
        header->resizeSection(column, std::max(text, caption) + 8);
    }
    connect(header, &QHeaderView::sectionClicked, this, [header, this](int column) {
        const bool again = header->isSortIndicatorShown() && header->sortIndicatorSection() == column;
        const Qt::SortOrder order = again && header->sortIndicatorOrder() == Qt::AscendingOrder
                                        ? Qt::DescendingOrder
                                        : Qt::AscendingOrder;
        recordModel->sort(column, order);
        header->setSortIndicator(column, order);
        header->setSortIndicatorShown(true);
    });
    connect(recordModel, &RecordListModel::sortBroken, header, [header] { header->setSortIndicatorShown(false); });

    auto *copy = new QAction(QStringLiteral("复制"), list);
    copy->setObjectName(QStringLiteral("actCopyRecords"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    list->addAction(copy);
    connect(copy, &QAction::triggered, this, [this] { copyRecordRows(); });

    connect(recordPage->Button14, &QPushButton::clicked, this, [this] { runGuarded([this] { Button14Click(); }); });
    connect(recordPage->Button15, &QPushButton::clicked, this, [this] { runGuarded([this] { Button15Click(); }); });
    // Neither touches a device: both work while a download runs.
    connect(recordPage->Button16, &QPushButton::clicked, this, [this] { Button16Click(); });
    connect(recordPage->btnExport, &QPushButton::clicked, this, [this] { btnExportClick(); });
    connect(recordPage->btnQuery, &QPushButton::clicked, this,
            [this] { runGuarded([this] { btnQueryClick(); }); });

    connect(realReadPage->Button5, &QPushButton::clicked, this, [this] { runGuarded([this] { Button5Click(); }); });
    connect(realReadPage->Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(realReadPage->Button23, &QPushButton::clicked, this, [this] { Button23Click(); });
}

TdlgProgress *TfrmMain::progressDialog()
{
    // The program creates it at start; a window made without it (tests, tools)
    // gets one on first use.
    if (TdlgProgress *dialog = TdlgProgress::instance())
        return dialog;
    return new TdlgProgress(this);
}

void TfrmMain::showDownloadProgress()
{
    TdlgProgress *dialog = progressDialog();
    g_lastFrameMs = -1;
    g_lastPublishMs = -1;
    dialog->PB->setRange(0, 0);
    dialog->PB->setValue(0);
    dialog->msg->clear();
    dialog->msg2->clear();
    dialog->show();
}

void TfrmMain::downloadFrame(const HxClockRecord &rec, bool force)
{
    // Input and painting once per frame: a click on "取消(&C)" is handled at
    // most one frame late and read at the end of this same record.
    const int64_t elapsed = frameClock().elapsed();
    if (!force && g_lastFrameMs >= 0 && elapsed - g_lastFrameMs < g_frameMs)
        return;
    progressDialog()->showRecord(rec.recordNo, rec.recordCount);
    if (g_lastPublishMs < 0 || elapsed - g_lastPublishMs >= std::max(g_frameMs, 4 * g_publishCostMs)) {
        recordModel->publish();
        QCoreApplication::processEvents();
        g_lastPublishMs = frameClock().elapsed();
        g_publishCostMs = g_lastPublishMs - elapsed;
    } else {
        QCoreApplication::processEvents();
    }
    g_lastFrameMs = frameClock().elapsed();
}

Archive::RecordArchive *TfrmMain::recordArchive(QString *error)
{
    // Opened by this thread on first use and kept; a failed open is tried
    // again next time, so that a database that comes back is used.
    if (!m_archive) {
        const QString location = Archive::chooseLocation(FIni->readString(kArchiveSection, kArchiveKey));
        m_archive = Archive::RecordArchive::open(location, error);
    }
    return m_archive.get();
}

RecordIntake TfrmMain::startIntake()
{
    // The store's thread opens the archive with a connection of its own and
    // takes the terminal before any record is read, as every collector does.
    const QString entry = entryOf(FClock);
    const QString location = Archive::chooseLocation(FIni->readString(kArchiveSection, kArchiveKey));
    QString error;
    std::unique_ptr<StoreThread> store = StoreThread::start(
        location, Archive::terminalIdentity(FClock.Handle, entry), entry, kTerminalWaitMs, &error);
    if (!store)
        return RecordIntake(error);
    return RecordIntake(std::move(store));
}

bool TfrmMain::storeTaken(RecordIntake &intake)
{
    // The list shows every record already; the archive may still be writing
    // them. Input comes in meanwhile as during a download, one frame at a
    // time, and the progress dialog says how far the store is.
    TdlgProgress *dialog = progressDialog();
    return intake.commit(static_cast<int>(g_frameMs), [dialog](int64_t stored, int64_t taken) {
        dialog->showStoring(stored, taken);
        QCoreApplication::processEvents();
    });
}

// --- Download ------------------------------------------------------------------

void TfrmMain::Button14Click()
{
    {
        OpenedClock opened(FClock);
        if (!opened)
            return;
        switch (recordPage->RadioGroup6->itemIndex()) {
        case 0: readAllRecords(); break;
        case 1: batchReadRecords(); break;
        default: break;
        }
    }
    closeWhenReleased();
}

void TfrmMain::readAllRecords()
{
    const HalvexApi &api = hx();
    int32_t total = 0;
    api.ReadClockRecordTotal(FClock.Handle, &total);
    RecordIntake intake = startIntake();

    int32_t taken = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    bool stored = false;
    {
        DeviceHold hold(m_deviceHeldBy, QStringLiteral("正在读取记录，请等读取结束后再操作"));
        m_stopAtNextRecord = false;
        m_intake = &intake;
        showDownloadProgress();
        start = Tick::GetTickCount();
        taken = api.ReadAllRecord(FClock.Handle, &FClock, &TfrmMain::RecordCallback,
                                  &TfrmMain::FirstBatchCallback);
        m_intake = nullptr;
        recordModel->publish();
        end = Tick::GetTickCount();
        // Whatever the list took is stored first, also when the download
        // failed or the window closes; only stored records may be cleared.
        stored = storeTaken(intake);
        progressDialog()->close();
    }

    if (m_closeRequested) {
        // The list goes with the window: nothing may be cleared now.
        if (taken > 0)
            api.UnCallClock(FClock.Handle);
        return;
    }
    if (taken == 0) {
        Dialogs::information(this, QStringLiteral("机内没有数据！"));
        return;
    }
    if (taken < 0) {
        if (intake.taken() > 0)
            showStatus(intake.text());
        Dialogs::information(this, RecordRows::readAllErrorText(taken));
        return;
    }
    const QString status = RecordRows::elapsedText(start, end) + QStringLiteral("；") + intake.text();
    showStatus(status);
    if (!stored) {
        // Never clear what is not stored: no question, the device keeps all.
        api.UnCallClock(FClock.Handle);
        Dialogs::error(this, intake.text());
        return;
    }
    const Dialogs::Answer answer =
        Dialogs::show(this, {QStringLiteral("提示"), RecordRows::clearQuestion(total, taken),
                             Dialogs::Icon::Error, Dialogs::Buttons::YesNo});
    if (answer == Dialogs::Answer::Yes) {
        const Archive::ClearOutcome outcome = Archive::clearHandedOver(FClock.Handle);
        intake.finish(outcome);
        showStatus(status + QStringLiteral("；") + ArchiveTexts::clearOutcome(outcome));
    } else {
        api.UnCallClock(FClock.Handle);
    }
}

int32_t TfrmMain::RecordCallback(void *Info, HxClockRecord *Rec)
{
    TfrmMain *main = instance();
    if (!Info || !Rec || !main)
        return 0;
    return main->recordArrived(*static_cast<const TClockInfo *>(Info), *Rec);
}

void TfrmMain::FirstBatchCallback(intptr_t /*First*/, intptr_t Milliseconds)
{
    TdlgProgress *dialog = TdlgProgress::instance();
    if (!dialog)
        return;
    dialog->msg2->setText(RecordRows::firstBatchText(Milliseconds));
    dialog->repaint();
}

int32_t TfrmMain::recordArrived(const TClockInfo &info, HxClockRecord &rec)
{
    // A stop asked for at the record before: this one is not taken, so the
    // device keeps it and the list and a following clear stay in step.
    if (m_stopAtNextRecord) {
        rec.checkStatus = 1;
        return 0;
    }
    TdlgProgress *dialog = progressDialog();
    dialog->FCancelled = false;

    const bool damaged = rec.checkStatus != 0;
    downloadFrame(rec, damaged);

    bool added = false;
    if (!damaged) {
        takeRecord(info, rec);
        added = true;
    } else {
        // The dialog stays on top: a box owned by the main window could open
        // behind it and leave the download waiting for an answer nobody sees.
        QWidget *owner = dialog->isVisible() ? static_cast<QWidget *>(dialog) : this;
        const Dialogs::Box save{QStringLiteral("错误"), QStringLiteral("记录校验错误, 是否保存? "),
                                Dialogs::Icon::Error, Dialogs::Buttons::YesNo};
        if (Dialogs::show(owner, save) == Dialogs::Answer::Yes) {
            // In the list, it is handed over: the archive keeps it too.
            takeRecord(info, rec);
            added = true;
        }
        const Dialogs::Box goOn{QStringLiteral("错误"), QStringLiteral("是否继续接收? "), Dialogs::Icon::Error,
                                Dialogs::Buttons::YesNo};
        if (Dialogs::show(owner, goOn) == Dialogs::Answer::Yes)
            rec.checkStatus = 0;
    }

    if (rec.checkStatus == 0 && !dialog->FCancelled)
        return 1;
    if (added) {
        // The row is in the list: the library must count the record as
        // handed over, or a clear would keep it and the next download would
        // bring it a second time. The stop goes with the next record.
        rec.checkStatus = 0;
        m_stopAtNextRecord = true;
        return 1;
    }
    rec.checkStatus = 1;
    return 0;
}

void TfrmMain::AddRecordRow(const TClockInfo &Info, const HxClockRecord &Rec)
{
    recordModel->appendClockRecord(Info.ClockID, Rec);
}

void TfrmMain::takeRecord(const TClockInfo &info, const HxClockRecord &rec)
{
    AddRecordRow(info, rec);
    // The archive failed: the download ends after this record, and nothing
    // is offered for clearing.
    if (m_intake && !m_intake->add(Archive::ArchivedRecord::fromClockRecord(info.ClockID, rec)))
        m_stopAtNextRecord = true;
}

void TfrmMain::batchReadRecords()
{
    const HalvexApi &api = hx();
    int32_t total = 0;
    api.ReadClockRecordTotal(FClock.Handle, &total);
    RecordIntake intake = startIntake();
    const uint32_t start = Tick::GetTickCount();
    int failures = 0;
    {
        QTableView *list = recordPage->lvBrushData;
        list->setUpdatesEnabled(false);
        struct Resume {
            QTableView *list;
            RecordListModel *model;
            ~Resume()
            {
                model->publish();
                list->setUpdatesEnabled(true);
                list->viewport()->update();
            }
        } resume{list, recordModel};

        std::array<TBatchRecord, HX_BATCH_MAX> buffer{};
        bool storing = true;
        // 0: the device has no more. A failure leaves the library's count
        // where it was, so the same records are asked for again.
        while (storing && failures < kBatchFailuresToGiveUp) {
            const int32_t n = api.BatchReadRecord(FClock.Handle, buffer.data(), kBatchAsk);
            if (n == 0)
                break;
            if (n < 0) {
                ++failures;
                continue;
            }
            failures = 0;
            // Never past the buffer, whatever count comes back.
            const int32_t count = std::min<int32_t>(n, HX_BATCH_MAX);
            for (int32_t i = 0; i < count; ++i) {
                const TBatchRecord &record = buffer[static_cast<std::size_t>(i)];
                recordModel->appendBatchRecord(FClock.ClockID, record);
                storing =
                    intake.add(Archive::ArchivedRecord::fromBatchRecord(FClock.ClockID, record)) && storing;
            }
        }
    }
    const uint32_t end = Tick::GetTickCount();
    {
        // The store's wait lets input in: nothing may use FClock meanwhile.
        DeviceHold hold(m_deviceHeldBy, QStringLiteral("正在读取记录，请等读取结束后再操作"));
        storeTaken(intake);
        if (TdlgProgress *dialog = TdlgProgress::instance(); dialog && dialog->isVisible())
            dialog->close();
    }
    const QString how = failures >= kBatchFailuresToGiveUp ? ArchiveTexts::batchGaveUp()
                                                           : RecordRows::elapsedText(start, end);
    showStatus(how + QStringLiteral("；") + intake.text());
}

// --- Clearing, emptying, export, copy ---------------------------------------

void TfrmMain::Button15Click()
{
    // Records leave a terminal only once stored: without the archive no
    // terminal is even contacted.
    QString error;
    Archive::RecordArchive *archive = recordArchive(&error);
    if (!archive) {
        showStatus(ArchiveTexts::notOpenedForClear(error));
        Dialogs::error(this, ArchiveTexts::notOpenedForClear(error));
        return;
    }
    {
        DeviceHold hold(m_deviceHeldBy, QStringLiteral("正在清记录，请等清除结束后再操作"));
        // "取消(&C)" ends the terminal in hand after the record in hand, and
        // the run with it.
        std::atomic<bool> stop{false};
        TdlgProgress *dialog = progressDialog();
        Archive::CollectHooks hooks;
        hooks.stop = &stop;
        hooks.onRecord = [&](const HxClockRecord &rec) {
            AddRecordRow(FClock, rec);
            downloadFrame(rec, false);
            if (dialog->FCancelled || m_closeRequested)
                stop = true;
        };
        runBatch(tickedBatch(tickedEntries()), FClock,
                 {[&](TClockInfo &device) {
                      showDownloadProgress();
                      const Archive::CollectResult result =
                          Archive::collect(*archive, device, entryOf(device), true, kTerminalWaitMs, hooks);
                      recordModel->publish();
                      dialog->close();
                      showStatus(ArchiveTexts::collected(device.ClockID, result, stop.load()));
                  },
                  [this](const TClockInfo &device) { showStatus(connectFailedText(device.ClockID)); },
                  [&] { return stop.load() || m_closeRequested; }});
    }
    closeWhenReleased();
}

void TfrmMain::Button16Click()
{
    recordModel->clearRows();
}

void TfrmMain::btnQueryClick()
{
    Archive::Query query;
    query.from = recordPage->dtpQueryFrom->dateTime();
    // "到" names the last second wanted.
    query.to = recordPage->dtpQueryTo->dateTime().addSecs(1);
    if (query.to <= query.from)
        throw AppError(QStringLiteral("查询的结束时间早于开始时间"));
    if (const QString device = recordPage->edtQueryDevice->text().trimmed(); !device.isEmpty()) {
        const std::optional<int> id = Convert::tryHex(device);
        if (!id || *id < 0 || *id > 0xFF)
            throw AppError(QStringLiteral("机号 '%1' 不是 00 到 FF 的十六进制数").arg(device));
        query.clockId = *id;
    }
    if (const QString card = recordPage->edtQueryCard->text().trimmed(); !card.isEmpty())
        query.card = card;

    QString error;
    Archive::RecordArchive *archive = recordArchive(&error);
    if (!archive)
        throw AppError(QStringLiteral("存档打不开（%1）").arg(error));
    WaitCursor waitCursor;
    recordModel->clearRows();
    recordPage->lvBrushData->horizontalHeader()->setSortIndicatorShown(false);
    const bool ok = archive->query(
        query,
        [this](const Archive::StoredRecord &stored) {
            recordModel->appendArchived(stored.record);
            return true;
        },
        &error);
    recordModel->publish();
    if (!ok)
        throw AppError(QStringLiteral("记录查询失败（%1）").arg(error));
    showStatus(QStringLiteral("记录查询：共%1条").arg(recordModel->rowCount()));
}

void TfrmMain::btnExportClick()
{
    const QString path = RecordExport::chooseFile(this);
    if (path.isEmpty())
        return;
    recordModel->publish();
    QString error;
    if (!RecordExport::writeCsv(*recordModel, path, &error))
        Dialogs::error(this, error);
}

void TfrmMain::copyRecordRows()
{
    QList<int> rows;
    for (const QModelIndex &index : recordPage->lvBrushData->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    QString text;
    for (const int row : rows)
        text += RecordRows::tsvLine(recordModel->rowCells(row));
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

// --- Closing while the device is held -----------------------------------------

bool TfrmMain::endDeviceHoldForClose()
{
    if (!deviceHeld())
        return true;
    m_closeRequested = true;
    if (TdlgProgress *dialog = TdlgProgress::instance())
        dialog->FCancelled = true;
    if (FRealReading)
        Button6Click();
    return false;
}

void TfrmMain::closeWhenReleased()
{
    if (!m_closeRequested || deviceHeld())
        return;
    m_closeRequested = false;
    // After the handler has returned to the event loop.
    QTimer::singleShot(0, this, [this] { close(); });
}
