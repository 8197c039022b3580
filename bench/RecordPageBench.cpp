// The record pages against the in-process emulator, on the offscreen platform:
//  - a read-all download of 100,000 records over loopback TCP into the page
//    with the progress dialog shown, beside the library alone in the same run
//    (goal: at least 100,000 records per second into the list);
//  - the same into a new SQLite archive each time: the list filled (goal: at
//    least 100,000 records per second) and the whole download with its store
//    (goal: within 1.1 times the same records stored alone, in the same run);
//  - the same over a pseudo-terminal paced at 115200 baud (goal: at least 95 %
//    of the line rate while the records stream);
//  - the record list at a million rows: bytes per row beyond the records' own
//    texts (goal: at most 200), sorting and scrolling;
//  - the real-time loop against an idle terminal: CPU use and how late a
//    click on "停止" from outside is handled (goal: within 100 ms).
#include "app/MainU.h"
#include "archive/RecordArchive.h"
#include "device/Halvex.h"
#include "halvex/halvex.h"
#include "halvex/wire/Frame.h"
#include "halvex/wire/Payloads.h"
#include "platform/AppDir.h"
#include "platform/Beep.h"
#include "platform/Tick.h"
#include "platform/testing/DialogRecorder.h"
#include "records/Progress.h"
#include "records/RecordListModel.h"
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>

#include "records/RecordForms.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The paced run uses far fewer records, because its line carries only 11,520 bytes per second.
constexpr int kRecords = 100000;
constexpr int kPacedRecords = 400;
constexpr int kPacedBaud = 115200;
constexpr int kMillion = 1000000;

using Clock = std::chrono::steady_clock;

// Bytes on the wire for n records: the records themselves plus the framing of each frame, with the
// frame count rounded up. 400 records at 64 a frame give (400 + 63) / 64 = 7 frames. No records
// still cost one frame.
std::size_t streamBytes(std::size_t n, std::size_t perFrame)
{
    const std::size_t frames = n == 0 ? 1 : (n + perFrame - 1) / perFrame;
    return n * hxwire::kRecordSize +
           frames * (hxwire::kHeaderSize + hxwire::kTrailerSize + hxwire::kBatchHeaderSize);
}

// Fixtures that benchmarks share from one run to the next; they go in main,
// before the application and its windows do.
std::vector<std::shared_ptr<void>> &keptFixtures()
{
    static std::vector<std::shared_ptr<void>> fixtures;
    return fixtures;
}

template <class T, class... Args>
T &kept(Args &&...args)
{
    auto fixture = std::make_shared<T>(std::forward<Args>(args)...);
    keptFixtures().push_back(fixture);
    return *fixture;
}

// An emulated terminal 01 with records, and a main window whose current device it is.
struct Site {
    // Members are destroyed in reverse order, so the directory outlives the window and the
    // emulator that work with files in it.
    QTemporaryDir dir;
    sim::Simulator sim;
    DialogRecorder dialogs{Dialogs::Answer::No}; // keep the records for the next run
    std::unique_ptr<TfrmMain> window;
    std::unique_ptr<TdlgProgress> dlgProgress;
    int port = 0;

    // archiveInConfig: Config.ini names a scratch archive; else CLOCKTOOL_DB does.
    Site(int records, int paceBaud, bool archiveInConfig = true)
    {
        QString entry;
        if (paceBaud > 0) {
            qputenv("HALVEX_COM_DIR", dir.path().toUtf8());
            sim.addPty("COM9", {1}, dir.path().toStdString(), paceBaud);
            entry = QStringLiteral("01,COM9,%1").arg(paceBaud);
        } else {
            port = sim.addTcp("127.0.0.1", 0, {1});
            entry = QStringLiteral("01,127.0.0.1,%1").arg(port);
        }
        sim.fill(1, records);
        QFile f(dir.filePath("Config.ini"));
        if (!f.open(QIODevice::WriteOnly))
            std::abort();
        // The page stores every download: in a scratch archive of its own.
        QString config = "[Clock]\n" + entry + "=0\n";
        if (archiveInConfig)
            config += "[Archive]\nLocation=" + dir.filePath("records.sqlite") + "\n";
        f.write(config.toUtf8());
        f.close();
        openWindow();
    }
    ~Site() { dlgProgress.reset(); }

    // A new window over the same terminal: one that has opened no archive yet.
    void openWindow()
    {
        dlgProgress.reset();
        window = std::make_unique<TfrmMain>(dir.filePath("Config.ini"));
        dlgProgress = std::make_unique<TdlgProgress>(window.get());
        window->resize(1000, 700);
        window->show();
        window->pageControl()->setCurrentIndex(10);
        window->deviceList()->setCurrentRow(0);
        window->devchlistClick();
    }
};

// The page's own start and end of ReadAllRecord: the two tick counts it takes.
struct DownloadTimes {
    std::vector<Clock::time_point> ticks;
    // Replaces the tick source: each call notes the real time and returns 1, 2, 3 and so on. The
    // page therefore sees call numbers, not milliseconds, while this object lives. The source
    // captures this, so the destructor must put an empty one back.
    DownloadTimes()
    {
        Tick::setSource([this] {
            ticks.push_back(Clock::now());
            return static_cast<uint32_t>(ticks.size());
        });
    }
    ~DownloadTimes() { Tick::setSource({}); }
    double seconds() const
    {
        // Only the first two calls count, as the start and the end of the download. With fewer
        // than two the result is 0.
        return ticks.size() < 2 ? 0 : std::chrono::duration<double>(ticks[1] - ticks[0]).count();
    }
};

// info is the int counter that the caller passed to ReadAllRecord.
int32_t countRecord(void *info, HxClockRecord *)
{
    ++*static_cast<int *>(info);
    return 1;
}
void noEstimate(intptr_t, intptr_t) {}

// Clicks "读取" once per iteration with the list emptied before; returns the
// seconds the downloads themselves took.
double pageReadAll(benchmark::State &state, Site &site, int records)
{
    double downloadSeconds = 0;
    for (auto _ : state) {
        // Emptying the list is kept out of the measured time, and it makes the row count below
        // prove that this iteration's download delivered every record.
        state.PauseTiming();
        site.window->Button16Click();
        state.ResumeTiming();
        // Made anew for each iteration, so that ticks[0] and ticks[1] belong to this download; it
        // must exist before the click that reads the ticks.
        DownloadTimes times;
        site.window->Button14Click();
        downloadSeconds += times.seconds();
        if (site.window->recordList()->rowCount() != records)
            state.SkipWithError("the list did not get every record");
    }
    const double n = static_cast<double>(records) * static_cast<double>(state.iterations());
    state.counters["records_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    // The counter above divides by the whole measured time of the loop, this one only by the time
    // between the page's two ticks. A gap between the two is work the page does outside them.
    state.counters["download_records_per_s"] = n / downloadSeconds;
    return downloadSeconds;
}

void BM_LibraryReadAll100k_Tcp(benchmark::State &state)
{
    static Site &site = kept<Site>(kRecords, 0);
    SelectCommStyle(HX_STYLE_TCP);
    const HxHandle h = OpenClientSocket("127.0.0.1", site.port);
    if (h <= 0 || !CallClock(h, 1)) {
        state.SkipWithError("no terminal");
        return;
    }
    for (auto _ : state) {
        int count = 0;
        if (ReadAllRecord(h, &count, countRecord, noEstimate) != kRecords)
            state.SkipWithError("incomplete");
    }
    UnCallClock(h);
    CloseClientSocket(h);
    state.counters["records_per_s"] = benchmark::Counter(
        static_cast<double>(kRecords) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibraryReadAll100k_Tcp)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PageReadAll100k_Tcp(benchmark::State &state)
{
    static Site &site = kept<Site>(kRecords, 0);
    pageReadAll(state, site, kRecords);
}
BENCHMARK(BM_PageReadAll100k_Tcp)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// --- into a new archive ----------------------------------------------------------

int32_t keepRecord(void *records, HxClockRecord *rec)
{
    static_cast<std::vector<Archive::ArchivedRecord> *>(records)->push_back(
        Archive::ArchivedRecord::fromClockRecord(1, *rec));
    return 1;
}

// The terminal's records as the page hands them to the archive.
std::vector<Archive::ArchivedRecord> terminalRecords(int port)
{
    std::vector<Archive::ArchivedRecord> records;
    SelectCommStyle(HX_STYLE_TCP);
    const HxHandle h = OpenClientSocket("127.0.0.1", port);
    if (h <= 0 || !CallClock(h, 1) || ReadAllRecord(h, &records, keepRecord, noEstimate) != kRecords)
        records.clear();
    UnCallClock(h);
    CloseClientSocket(h);
    return records;
}

// A new archive file (its tables made), in a folder of its own.
QString newArchive(QTemporaryDir &dir, const QString &name)
{
    const QString folder = dir.filePath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/records.sqlite");
    QString error;
    if (!Archive::RecordArchive::open(file, &error))
        qFatal("cannot make the archive: %s", qPrintable(error));
    return file;
}

// The records through an intake alone, as the page's store handles them:
// the archive opened, the terminal begun, the records added, committed and
// finished without a clear, the connections closed.
double storeOnlySeconds(const std::vector<Archive::ArchivedRecord> &records, const QString &file)
{
    const auto start = Clock::now();
    QString error;
    auto archive = Archive::RecordArchive::open(file, &error);
    auto intake =
        archive ? archive->begin(QStringLiteral("store-only"), QStringLiteral("e"), 1000, &error) : nullptr;
    bool stored = intake != nullptr;
    for (const auto &record : records)
        stored = stored && intake->add(record);
    stored = stored && intake->commit() && intake->finish(Archive::ClearOutcome::NotSent);
    if (!stored)
        qFatal("store failed: %s", qPrintable(intake ? intake->error() : error));
    intake.reset();
    archive.reset();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "读取" with every record stored into a new file: when the list is filled and
// when the click returns (the store committed, the clearing question
// answered), beside the same records stored alone in each iteration.
void BM_PageReadAllIntoNewArchive100k_Tcp(benchmark::State &state)
{
    static Site &site = kept<Site>(kRecords, 0, false);
    const std::vector<Archive::ArchivedRecord> records = terminalRecords(site.port);
    if (records.empty()) {
        state.SkipWithError("no terminal");
        return;
    }
    const QString stored = QStringLiteral("新存%1条").arg(kRecords);
    double listSeconds = 0, wholeSeconds = 0, storeSeconds = 0;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++run;
        qputenv("CLOCKTOOL_DB", newArchive(site.dir, QStringLiteral("page-%1").arg(run)).toUtf8());
        site.openWindow();
        state.ResumeTiming();
        DownloadTimes times;
        const auto start = Clock::now();
        site.window->Button14Click();
        const auto end = Clock::now();
        state.PauseTiming();
        if (times.ticks.size() < 2 || site.window->recordList()->rowCount() != kRecords ||
            !site.window->statusLine()->text().contains(stored))
            state.SkipWithError("the list or the archive did not get every record");
        listSeconds += std::chrono::duration<double>(times.ticks[1] - start).count();
        wholeSeconds += std::chrono::duration<double>(end - start).count();
        storeSeconds += storeOnlySeconds(records, newArchive(site.dir, QStringLiteral("store-%1").arg(run)));
        state.ResumeTiming();
    }
    qunsetenv("CLOCKTOOL_DB");
    const double n = static_cast<double>(kRecords) * static_cast<double>(state.iterations());
    state.counters["list_records_per_s"] = n / listSeconds;
    state.counters["whole_records_per_s"] = n / wholeSeconds;
    state.counters["store_only_records_per_s"] = n / storeSeconds;
    state.counters["whole_vs_store_only"] = wholeSeconds / storeSeconds;
}
BENCHMARK(BM_PageReadAllIntoNewArchive100k_Tcp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PageReadAllPaced115200(benchmark::State &state)
{
    // Not static, unlike the TCP sites: the iteration count is fixed, so there are no trial calls
    // that would repeat the setup.
    Site site(kPacedRecords, kPacedBaud);
    const double downloadSeconds = pageReadAll(state, site, kPacedRecords);
    // The library asks for frames of 64 records on a serial line.
    const double bytes = static_cast<double>(streamBytes(kPacedRecords, 64)) * static_cast<double>(state.iterations());
    // A byte takes ten bits on a serial line, counting start and stop bit, so 115200 baud carries
    // 11,520 bytes per second. A stream of 23,040 bytes that took 2.5 s ran at 9,216 bytes per
    // second, which is 80 percent.
    state.counters["line_share_percent"] = 100.0 * bytes / downloadSeconds / (kPacedBaud / 10.0);
}
BENCHMARK(BM_PageReadAllPaced115200)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// --- a million rows ------------------------------------------------------------

long residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        // The second field of statm is the resident set, counted in pages, hence the
        // multiplication by the page size. If it can't be read the result is 0.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// The date and time follow from i alone, and the day stops at 28 so that it exists in every month.
// For i = 100 the text is 20240517044001: month 1 + 4, day 1 + 16, hour 4, minute 40, second 1.
// Every third record also carries amounts, a serial number and a version.
HxClockRecord sampleRecord(std::mt19937 &rng, int i)
{
    HxClockRecord r{};
    std::snprintf(r.cardNo, sizeof r.cardNo, "%010u", static_cast<unsigned>(rng()));
    std::snprintf(r.swipeTime, sizeof r.swipeTime, "2024%02d%02d%02d%02d%02d", 1 + i % 12, 1 + i % 28, i % 24,
                  i % 60, (i / 60) % 60);
    if (i % 3 == 0) {
        r.amount = static_cast<int32_t>(rng() % 5000);
        r.balance = static_cast<int32_t>(rng() % 100000);
        r.tradeType = 2;
        r.serialNo = i;
        std::snprintf(r.version, sizeof r.version, "V3.10");
    }
    return r;
}

// The page's own list control over the model.
struct MillionList {
    // Declared before the form, so that the view is destroyed before the model it shows.
    RecordListModel model;
    RecordPageForm form;
    QTableView &view = *form.lvBrushData;
    double bytesPerRow = 0;
    double fillSeconds = 0;
    double worstShowMs = 0;

    MillionList()
    {
        view.setModel(&model);
        form.resize(900, 600);
        form.show();
        // The empty form is shown and painted before the first memory reading, which keeps its own
        // cost out of the bytes per row.
        QCoreApplication::processEvents();
        // A fixed seed gives the same million records in every run.
        std::mt19937 rng(7);
        std::size_t textBytes = 0;
        const long before = residentBytes();
        const auto start = Clock::now();
        for (int i = 0; i < kMillion; ++i) {
            const HxClockRecord r = sampleRecord(rng, i);
            // Adds up the characters of the texts themselves, to be subtracted from the memory
            // growth below.
            textBytes += strnlen(r.cardNo, 20) + strnlen(r.swipeTime, 20) + (r.amount ? strnlen(r.version, 20) : 0);
            model.appendClockRecord(1, r);
            // Rows become visible in 50 batches, at i = 0, 20,000 and so on up to 980,000. The
            // last 19,999 rows are left for the publish after the loop.
            if (i % 20000 == 0) { // as a fast download shows its rows
                const auto shown = Clock::now();
                model.publish();
                QCoreApplication::processEvents();
                // The time covers the publish and the events it causes, so painting the new rows
                // is included.
                worstShowMs = std::max(worstShowMs, std::chrono::duration<double, std::milli>(Clock::now() - shown).count());
            }
        }
        model.publish();
        QCoreApplication::processEvents();
        fillSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Growth of the resident set less the texts, per row: a growth of 180 MB with 24 MB of
        // texts would give 156 bytes.
        bytesPerRow = static_cast<double>(residentBytes() - before - static_cast<long>(textBytes)) / kMillion;
    }
};

MillionList &millionList()
{
    static MillionList &list = kept<MillionList>();
    return list;
}

void BM_ListMillionRows_Memory(benchmark::State &state)
{
    MillionList &list = millionList();
    // The figures were taken while the list was built; this loop only gives the benchmark
    // something to run.
    for (auto _ : state)
        benchmark::DoNotOptimize(list.model.rowCount());
    state.counters["bytes_per_row_beyond_text"] = list.bytesPerRow;
    state.counters["fill_and_show_s"] = list.fillSeconds;
    state.counters["worst_show_new_rows_ms"] = list.worstShowMs;
}
BENCHMARK(BM_ListMillionRows_Memory)->Iterations(1);

void BM_ListMillionRows_Sort(benchmark::State &state)
{
    MillionList &list = millionList();
    const int column = static_cast<int>(state.range(0));
    Qt::SortOrder order = Qt::AscendingOrder;
    for (auto _ : state) {
        // The order flips after each pass, so no pass finds the rows already sorted as it wants
        // them. repaint() draws at once, which puts the painting into the measured time.
        list.model.sort(column, order);
        list.view.viewport()->repaint();
        order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    }
}
BENCHMARK(BM_ListMillionRows_Sort)->Arg(1)->Arg(5)->ArgName("column")->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_ListMillionRows_ScrollAndPaint(benchmark::State &state)
{
    MillionList &list = millionList();
    std::mt19937 rng(3);
    QScrollBar *bar = list.view.verticalScrollBar();
    for (auto _ : state) {
        // The + 1 lets the last position be drawn too, and keeps the divisor from being 0 when
        // there is nothing to scroll.
        bar->setValue(static_cast<int>(rng() % static_cast<unsigned>(bar->maximum() + 1)));
        list.view.viewport()->repaint();
    }
}
BENCHMARK(BM_ListMillionRows_ScrollAndPaint)->Unit(benchmark::kMicrosecond);

// --- the real-time loop ---------------------------------------------------------

double threadCpuSeconds()
{
    timespec ts{};
    // This clock counts the calling thread only, so CPU time spent by other threads of the process
    // stays out.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void BM_RealTimeLoopIdle(benchmark::State &state)
{
    Site site(0, 0);
    QPushButton *stop = site.window->findChild<QPushButton *>(QStringLiteral("Button6"));
    QPushButton *start = site.window->findChild<QPushButton *>(QStringLiteral("Button5"));
    double cpu = 0, wall = 0, worstLateMs = 0;
    for (auto _ : state) {
        Clock::time_point posted, handled;
        // The lambda refers to a local of this iteration, so the connection has to be cut before
        // the iteration ends.
        const QMetaObject::Connection seen =
            QObject::connect(stop, &QPushButton::clicked, [&handled] { handled = Clock::now(); });
        // The click comes from outside the loop, as the window system's would.
        std::thread user([&posted, stop] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            posted = Clock::now();
            QMetaObject::invokeMethod(stop, &QPushButton::click, Qt::QueuedConnection);
        });
        const double cpu0 = threadCpuSeconds();
        const auto wall0 = Clock::now();
        // The real-time loop runs inside this click, which returns once the posted click on the
        // stop button has ended it. CPU and wall time are therefore taken around the call.
        start->click();
        cpu += threadCpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(Clock::now() - wall0).count();
        // posted is written on the other thread; after the join it can be read here.
        user.join();
        QObject::disconnect(seen);
        worstLateMs = std::max(worstLateMs, std::chrono::duration<double, std::milli>(handled - posted).count());
    }
    state.counters["ui_thread_cpu_percent"] = 100.0 * cpu / wall;
    state.counters["stop_handled_after_ms"] = worstLateMs;
}
BENCHMARK(BM_RealTimeLoopIdle)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string missing = Halvex::load(AppDir::programDir().toStdString());
    if (!missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 1;
    }
    Sound::setBeeper([](int, int) {});
    SetPortTimeOut(2000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    keptFixtures().clear();
    return 0;
}
