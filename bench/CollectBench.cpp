// clockctl collect measured against clocksim over loopback: the rate of a
// collection into SQLite and into a private PostgreSQL beside a download that
// stores nothing (same run, same terminal) and beside the same records stored
// from memory (what the archive alone allows), the memory a collection of a
// million records takes, and a site of 40 terminals on 20 endpoints with
// 20 ms added to every reply, --jobs 8 against --jobs 1. Prints ratios.
//
// collect_bench [--skip-postgres] [--skip-million] [--skip-site]
#include "archive/Collection.h"
#include "archive/RecordArchive.h"
#include "device/ClockInfo.h"
#include "device/CommonU.h"
#include "device/Halvex.h"
#include "platform/AppDir.h"
#include "tests/cli/ChildProcess.h"
#include "tests/sim/ControlClient.h"
#include "tests/support/PgTestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <malloc.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kDir = fs::temp_directory_path() / ("collect-bench-" + std::to_string(::getpid()));

std::unique_ptr<Process> startSim(std::vector<std::string> args, const std::string &readyText)
{
    auto sim = std::make_unique<Process>(CLOCKSIM_PATH, std::move(args));
    if (!sim->readUntilAny(readyText)) {
        std::fprintf(stderr, "clocksim did not start: %s\n", sim->errText.c_str());
        std::exit(1);
    }
    return sim;
}

// Resident and peak memory of this process, in KiB.
long statusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

struct Opened {
    TClockInfo info;
    explicit Opened(const std::string &entry)
    {
        ParseClockAddress(entry, info);
        if (!OpenClock(info)) {
            std::fprintf(stderr, "cannot reach %s\n", entry.c_str());
            std::exit(1);
        }
    }
    ~Opened()
    {
        hx().UnCallClock(info.Handle);
        CloseClock(&info);
    }
};

int32_t convertOnly(void *count, HxClockRecord *rec)
{
    // What a collection does with a record short of storing it.
    const auto record = Archive::ArchivedRecord::fromClockRecord(1, *rec);
    *static_cast<int64_t *>(count) += static_cast<int64_t>(record.fingerprint() & 1U);
    return 1;
}
void noFirstBatch(intptr_t, intptr_t) {}

double downloadOnlySeconds(const std::string &entry)
{
    Opened device(entry);
    int64_t sink = 0;
    QElapsedTimer timer;
    timer.start();
    const int32_t n = hx().ReadAllRecord(device.info.Handle, &sink, &convertOnly, &noFirstBatch);
    const double s = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (n <= 0)
        std::exit(1);
    return s;
}

double collectSeconds(const std::string &entry, const QString &location, int64_t *taken = nullptr)
{
    QString error;
    auto archive = Archive::RecordArchive::open(location, &error);
    if (!archive) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(1);
    }
    Opened device(entry);
    QElapsedTimer timer;
    timer.start();
    const auto r = Archive::collect(*archive, device.info, QString::fromStdString(entry), false, 1000);
    const double s = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (r.result != Archive::Collected::Done) {
        std::fprintf(stderr, "collect failed: %s\n", qPrintable(r.error));
        std::exit(1);
    }
    if (taken)
        *taken = r.taken;
    return s;
}

int32_t keepRecord(void *records, HxClockRecord *rec)
{
    static_cast<std::vector<Archive::ArchivedRecord> *>(records)->push_back(
        Archive::ArchivedRecord::fromClockRecord(1, *rec));
    return 1;
}

// The same records taken into memory first, then stored through an intake
// alone: the rate the archive allows whatever the download's pace.
std::vector<Archive::ArchivedRecord> downloadedRecords(const std::string &entry)
{
    Opened device(entry);
    std::vector<Archive::ArchivedRecord> records;
    if (hx().ReadAllRecord(device.info.Handle, &records, &keepRecord, &noFirstBatch) <= 0)
        std::exit(1);
    return records;
}

double storeOnlySeconds(const std::vector<Archive::ArchivedRecord> &records, const QString &location)
{
    QString error;
    auto archive = Archive::RecordArchive::open(location, &error);
    auto intake =
        archive ? archive->begin(QStringLiteral("store-only"), QStringLiteral("e"), 1000, &error) : nullptr;
    if (!intake) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(1);
    }
    QElapsedTimer timer;
    timer.start();
    for (const auto &record : records)
        intake->add(record);
    if (!intake->finish(Archive::ClearOutcome::NotSent)) {
        std::fprintf(stderr, "store failed: %s\n", qPrintable(intake->error()));
        std::exit(1);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// 100,000 records: download only, into SQLite, into PostgreSQL; three rounds
// each in turn, medians.
void rates(bool postgres)
{
    constexpr int kRecords = 100000;
    auto sim =
        startSim({"--tcp", "127.0.0.1:0", "--ids", "01", "--records", std::to_string(kRecords)}, "ready tcp");
    const std::string entry =
        "01,127.0.0.1," + std::to_string(numberAfter(sim->errText + sim->outText, "ready tcp 127.0.0.1:"));
    std::string error;
    if (postgres && !PgTest::server().ensureStarted(&error)) {
        std::fprintf(stderr, "PostgreSQL: %s\n", error.c_str());
        std::exit(1);
    }
    std::vector<double> download, sqlite, pg, sqliteStore, pgStore;
    const std::vector<Archive::ArchivedRecord> records = downloadedRecords(entry);
    for (int round = 0; round < 3; ++round) {
        download.push_back(downloadOnlySeconds(entry));
        const QString file =
            QString::fromStdString((kDir / ("rate" + std::to_string(round) + ".sqlite")).string());
        sqlite.push_back(collectSeconds(entry, file));
        if (postgres) {
            const QString db = QStringLiteral("rate%1").arg(round);
            PgTest::server().createDatabase(db, &error);
            pg.push_back(collectSeconds(entry, PgTest::server().uri(db)));
        }
        sqliteStore.push_back(storeOnlySeconds(
            records,
            QString::fromStdString((kDir / ("store" + std::to_string(round) + ".sqlite")).string())));
        if (postgres) {
            const QString db = QStringLiteral("store%1").arg(round);
            PgTest::server().createDatabase(db, &error);
            pgStore.push_back(storeOnlySeconds(records, PgTest::server().uri(db)));
        }
    }
    const double d = median(download);
    std::printf("download only:         %8.0f records/s (%.3f s)\n", kRecords / d, d);
    std::printf("collect into SQLite:   %8.0f records/s (%.3f s)  %.0f %% of the download rate\n",
                kRecords / median(sqlite), median(sqlite), 100.0 * d / median(sqlite));
    if (postgres)
        std::printf("collect into PostgreSQL: %6.0f records/s (%.3f s)  %.0f %% of the download rate\n",
                    kRecords / median(pg), median(pg), 100.0 * d / median(pg));
    // What bounds the collection: the same records stored from memory.
    std::printf("store only, SQLite:    %8.0f records/s (%.3f s)  %.0f %% of the download rate\n",
                kRecords / median(sqliteStore), median(sqliteStore), 100.0 * d / median(sqliteStore));
    if (postgres)
        std::printf("store only, PostgreSQL: %7.0f records/s (%.3f s)  %.0f %% of the download rate\n",
                    kRecords / median(pgStore), median(pgStore), 100.0 * d / median(pgStore));
}

// A million records from five terminals of 200,000 into one SQLite file, one
// after another in this process: how much its memory grows.
void million()
{
    auto sim =
        startSim({"--tcp", "127.0.0.1:0", "--ids", "01,02,03,04,05", "--records", "200000"}, "ready tcp");
    const int port = numberAfter(sim->errText + sim->outText, "ready tcp 127.0.0.1:");
    const QString file = QString::fromStdString((kDir / "million.sqlite").string());
    // What the rates above freed goes back to the system first, so that it
    // is not counted as room this collection found already resident.
    ::malloc_trim(0);
    // The peak so far is reset, so that VmHWM is this collection's.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKb("VmRSS:");
    int64_t total = 0;
    QElapsedTimer timer;
    timer.start();
    for (int id = 1; id <= 5; ++id) {
        int64_t taken = 0;
        collectSeconds("0" + std::to_string(id) + ",127.0.0.1," + std::to_string(port), file, &taken);
        total += taken;
    }
    const long peak = statusKb("VmHWM:");
    std::printf("1,000,000 records: %lld collected in %.1f s, resident memory grew by %.1f MB at most "
                "(goal <= 100 MB)\n",
                static_cast<long long>(total), static_cast<double>(timer.elapsed()) / 1000.0,
                static_cast<double>(peak - before) / 1024.0);
}

// 40 terminals on 20 loopback hosts, 20 ms added to every reply, collected by
// clockctl with --jobs 1 and --jobs 8 (each into a fresh file, nothing cleared).
void site()
{
    std::vector<std::string> args;
    for (int host = 1; host <= 20; ++host) {
        args.insert(args.end(), {"--tcp", "127.0.0." + std::to_string(host) + ":0", "--ids", "01,02"});
    }
    args.insert(args.end(), {"--records", "200", "--control", "127.0.0.1:0"});
    auto sim = startSim(args, "ready control");
    const std::string ready = sim->errText + sim->outText;
    std::vector<std::string> entries;
    for (int host = 1; host <= 20; ++host) {
        const std::string address = "127.0.0." + std::to_string(host);
        const int port = numberAfter(ready, "ready tcp " + address + ":");
        for (const char *id : {"01", "02"})
            entries.push_back(std::string(id) + "," + address + "," + std::to_string(port));
    }
    control(numberAfter(ready, "ready control 127.0.0.1:"), "fault * late 20\n");

    const auto run = [&](int jobs) {
        std::vector<std::string> a{"collect"};
        a.insert(a.end(), entries.begin(), entries.end());
        a.insert(a.end(), {"--jobs", std::to_string(jobs), "--db",
                           (kDir / ("site" + std::to_string(jobs) + ".sqlite")).string()});
        QElapsedTimer timer;
        timer.start();
        Process p(CLOCKCTL_PATH, a);
        if (p.finish(600s) != 0) {
            std::fprintf(stderr, "clockctl collect failed:\n%s", p.errText.c_str());
            std::exit(1);
        }
        return static_cast<double>(timer.elapsed()) / 1000.0;
    };
    const double one = run(1);
    const double eight = run(8);
    std::printf("site of 40 terminals on 20 endpoints, 20 ms a reply: --jobs 1 %.1f s, --jobs 8 %.1f s: "
                "%.1fx faster (goal >= 5x)\n",
                one, eight, one / eight);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::string missing = Halvex::load(AppDir::programDir().toStdString());
    if (!missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 1;
    }
    const QStringList args = QCoreApplication::arguments();
    fs::create_directories(kDir);
    rates(!args.contains(QStringLiteral("--skip-postgres")));
    if (!args.contains(QStringLiteral("--skip-million")))
        million();
    if (!args.contains(QStringLiteral("--skip-site")))
        site();
    PgTest::server().stop();
    fs::remove_all(kDir);
    return 0;
}
