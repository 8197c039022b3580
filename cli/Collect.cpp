// clockctl collect and export: every terminal's records into the record
// archive (cleared on the terminal only once stored), and archived swipes out
// as a CSV file.
#include "cli/CliSupport.h"

#include "archive/Collection.h"
#include "archive/RecordArchive.h"
#include "device/Batch.h"
#include "device/CommonU.h"
#include "device/Halvex.h"
#include "platform/Convert.h"
#include "records/RecordCsv.h"
#include "records/RecordRows.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ClockCtl {
namespace {

// How long a terminal waits for another collector taking its records.
constexpr int kTerminalWaitMs = 60000;

// "30s", "10m", "2h" or plain seconds, whole seconds up to a week, in seconds;
// nullopt when it is none of these.
std::optional<int64_t> parseDuration(const QString &text)
{
    using namespace std::chrono;
    const auto duration = Convert::tryDuration(text);
    if (!duration || *duration < 1s || *duration > hours(7 * 24) || *duration % 1s != 0ms)
        return std::nullopt;
    return duration_cast<seconds>(*duration).count();
}

struct TerminalReport {
    QString entry;
    bool reached = false;
    Archive::CollectResult result;
    bool putRight = false; // a lost clear reply that a second round settled
};

// One terminal: opened, collected, and when its clear went unconfirmed,
// downloaded and cleared once more on a new connection (which hands over the
// same records again, or the ones behind them if the first clear took effect).
TerminalReport collectTerminal(Archive::RecordArchive &archive, const QString &entry, bool clear,
                               const std::atomic<bool> &stop)
{
    TerminalReport report;
    report.entry = entry;
    Archive::CollectHooks hooks;
    hooks.stop = &stop;
    for (int round = 0; round < 2; ++round) {
        // The collection needs no snapshot of the terminal: three round trips
        // fewer a terminal.
        OpenDevice device(entry, false, OpenDevice::Connect::CallOnly);
        if (!device.ok())
            return report;
        report.reached = true;
        const Archive::CollectResult r =
            Archive::collect(archive, device.info(), entry, clear, kTerminalWaitMs, hooks);
        if (!clear)
            hx().UnCallClock(device.handle());
        if (round == 0) {
            report.result = r;
        } else {
            // Each record counted once: the second round brings again what
            // the first stored (when its clear had not taken effect) and the
            // swipes that came since. The outcome is the second round's; one
            // that found the terminal empty shows the first clear took effect.
            const Archive::CollectResult first = report.result;
            report.result = r;
            report.result.taken = first.taken + r.storedNew;
            report.result.storedNew = first.storedNew + r.storedNew;
            report.result.alreadyStored = first.alreadyStored;
            if (r.result == Archive::Collected::Done && r.taken == 0)
                report.result.clear = Archive::ClearOutcome::Confirmed;
        }
        if (r.result != Archive::Collected::ClearNotConfirmed || stop.load())
            break;
        report.putRight = true;
    }
    if (report.result.result != Archive::Collected::Done)
        report.putRight = false;
    return report;
}

int exitOf(const TerminalReport &r)
{
    if (!r.reached)
        return NoAnswer;
    switch (r.result.result) {
    case Archive::Collected::Done: return Ok;
    case Archive::Collected::ClearNotConfirmed: return NoAnswer;
    case Archive::Collected::DownloadFailed:
        return r.result.download == HX_READ_INCOMPLETE ? Failed : NoAnswer;
    case Archive::Collected::ArchiveBusy:
    case Archive::Collected::ArchiveFailed:
    case Archive::Collected::Damaged:
    case Archive::Collected::StoreFailed: return Failed;
    }
    return Failed;
}

QString clearText(const TerminalReport &r, bool clear)
{
    using Archive::ClearOutcome;
    if (!clear)
        return QStringLiteral("not cleared");
    if (r.result.result == Archive::Collected::StoreFailed ||
        r.result.result == Archive::Collected::ArchiveBusy ||
        r.result.result == Archive::Collected::ArchiveFailed)
        return QStringLiteral("not cleared: not stored");
    switch (r.result.clear) {
    case ClearOutcome::Confirmed:
        return r.putRight ? QStringLiteral("cleared (after a lost clear reply)") : QStringLiteral("cleared");
    case ClearOutcome::Unconfirmed:
        return QStringLiteral("clear not confirmed: the records are stored; the next run settles it");
    case ClearOutcome::Refused: return QStringLiteral("clear refused");
    case ClearOutcome::NotSent:
        return r.result.taken == 0 ? QStringLiteral("nothing to clear") : QStringLiteral("not cleared");
    }
    return {};
}

QString failureText(const TerminalReport &r)
{
    if (!r.reached)
        return {}; // the connection's own text is said when it fails
    switch (r.result.result) {
    case Archive::Collected::ArchiveBusy:
    case Archive::Collected::ArchiveFailed:
    case Archive::Collected::StoreFailed: return QStringLiteral("archive: ") + r.result.error;
    case Archive::Collected::DownloadFailed: return RecordRows::readAllErrorText(r.result.download);
    case Archive::Collected::Damaged:
        return QStringLiteral("记录校验错误 - the damaged record and those after it stay on the terminal");
    case Archive::Collected::Done:
    case Archive::Collected::ClearNotConfirmed: break;
    }
    return {};
}

QString clearJson(Archive::ClearOutcome outcome)
{
    switch (outcome) {
    case Archive::ClearOutcome::Confirmed: return QStringLiteral("confirmed");
    case Archive::ClearOutcome::Unconfirmed: return QStringLiteral("unconfirmed");
    case Archive::ClearOutcome::Refused: return QStringLiteral("refused");
    case Archive::ClearOutcome::NotSent: break;
    }
    return QStringLiteral("none");
}

// Prints one terminal's summary as soon as it is known; lines of parallel
// workers never interleave.
class Reporter {
public:
    Reporter(bool json, bool clear) : m_json(json), m_clear(clear) {}

    void report(const TerminalReport &r)
    {
        std::lock_guard lock(m_mutex);
        const QString failure = failureText(r);
        if (!failure.isEmpty())
            printErr(r.entry + ": " + failure);
        if (m_json) {
            QJsonObject o{{"device", r.entry}, {"reached", r.reached}};
            if (r.reached) {
                o["terminal"] = r.result.terminal;
                o["taken"] = static_cast<qint64>(r.result.taken);
                o["new"] = static_cast<qint64>(r.result.storedNew);
                o["already_stored"] = static_cast<qint64>(r.result.alreadyStored);
                o["clear"] = clearJson(r.result.clear);
                o["put_right"] = r.putRight;
            }
            if (!r.reached)
                o["error"] = QStringLiteral("no answer");
            else if (!failure.isEmpty())
                o["error"] = failure;
            printJson(o);
            return;
        }
        if (!r.reached) {
            printOut(r.entry + "\tnot reached");
            return;
        }
        printOut(r.entry + '\t' + r.result.terminal + '\t' + Archive::figuresText(r.result) + ", " +
                 clearText(r, m_clear));
    }

private:
    std::mutex m_mutex;
    bool m_json;
    bool m_clear;
};

// One collection over every terminal: the lines side by side (at most jobs
// at once), the terminals of one line in turn. Each worker has its own
// archive connection. Returns the worst exit code.
int collectOnce(const QString &location, const QStringList &entries, bool clear, int jobs,
                const std::atomic<bool> &stop, Reporter &reporter)
{
    std::atomic<int> code{Ok};
    const auto raise = [&code](int c) {
        int now = code.load();
        while (c > now && !code.compare_exchange_weak(now, c)) {
        }
    };
    forEachByLine(
        entries, jobs,
        [&]() -> EntryWork {
            QString error;
            std::shared_ptr<Archive::RecordArchive> archive = Archive::RecordArchive::open(location, &error);
            if (!archive) {
                // Every terminal this worker would have taken stays untouched.
                return [&reporter, &raise, error](const QString &entry) {
                    TerminalReport r;
                    r.entry = entry;
                    r.reached = true;
                    r.result.result = Archive::Collected::StoreFailed;
                    r.result.error = error;
                    reporter.report(r);
                    raise(Failed);
                };
            }
            return [&reporter, &raise, &stop, archive, clear](const QString &entry) {
                const TerminalReport r = collectTerminal(*archive, entry, clear, stop);
                reporter.report(r);
                raise(exitOf(r));
            };
        },
        &stop);
    return code.load();
}

struct CollectOptions {
    bool clear = false;
    std::string every;
};

struct ExportOptions {
    std::string from;
    std::string to;
    std::string card;
    std::string device;
    std::string out;
};

int commandCollect(const Common &c, const CollectOptions &o)
{
    const bool clear = o.clear;
    const int jobs = c.jobs;
    std::optional<int64_t> every;
    if (!o.every.empty())
        every = parseDuration(fromArg(o.every));
    const QStringList entries = requireDevices(c, namedDevices(c), false);
    const QString location = Archive::chooseLocation(fromArg(c.db));

    // The archive is opened once up front, so that a wrong location or
    // password is said once, before any terminal is contacted.
    {
        QString error;
        if (!Archive::RecordArchive::open(location, &error)) {
            printErr("clockctl: " + error);
            return Failed;
        }
    }

    // Stop signals are taken by one thread and end the run after the
    // terminal in hand: its records stored and its clear sent and recorded.
    StopWatch watch;
    const std::atomic<bool> &stop = watch.stop;

    Reporter reporter(c.json, clear);
    int code = Ok;
    for (;;) {
        code = collectOnce(location, entries, clear, jobs, stop, reporter);
        if (!every || stop.load())
            break;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(*every);
        while (!stop.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (stop.load())
            break;
    }
    return code;
}

int commandExport(const Common &c, const ExportOptions &o)
{
    Archive::Query query;
    query.from = commandTime(fromArg(o.from));
    query.to = commandTime(fromArg(o.to));
    if (query.to <= query.from)
        throw UsageError{"--to must come after --from"};
    if (!o.card.empty())
        query.card = fromArg(o.card);
    if (!o.device.empty())
        query.clockId = static_cast<int32_t>(*Convert::tryHex(fromArg(o.device)));
    const QString outFile = fromArg(o.out);

    QString error;
    const auto archive = Archive::RecordArchive::open(Archive::chooseLocation(fromArg(c.db)), &error);
    if (!archive) {
        printErr("clockctl: " + error);
        return Failed;
    }
    RecordExport::CsvFile file(outFile);
    if (!file.open(&error)) {
        printErr("clockctl: " + error);
        return Failed;
    }
    int64_t rows = 0;
    std::string texts;
    const bool ok = archive->query(
        query,
        [&](const Archive::StoredRecord &stored) {
            file.addLine(RecordExport::archivedCsvLine(stored.record, texts));
            ++rows;
            return true;
        },
        &error);
    if (!ok || !file.commit(&error)) {
        printErr("clockctl: " + error);
        return Failed;
    }
    if (c.json)
        printJson(QJsonObject{{"file", outFile}, {"records", static_cast<qint64>(rows)}});
    else
        printOut(QStringLiteral("%1 records written to %2").arg(rows).arg(outFile));
    return Ok;
}

} // namespace

void addCollectCommands(CommandLine &line)
{
    const Common &c = line.common();
    auto co = std::make_shared<CollectOptions>();
    CLI::App *collect =
        line.addCommand(line.program(), "collect",
                        "collect DEVICE... [--db FILE|URI] [--clear] [--every DURATION]\n"
                        "                 [--jobs N] [--json]",
                        "Takes every record of each terminal into the record archive: by default the\n"
                        "SQLite file $XDG_DATA_HOME/clocktool/records.sqlite (~/.local/share/...);\n"
                        "--db, else CLOCKTOOL_DB, names another file or a PostgreSQL database\n"
                        "(postgresql://user@host:port/dbname[?schema=NAME]; the password from\n"
                        "PGPASSWORD or ~/.pgpass). Each swipe is stored once however often it is\n"
                        "downloaded. Every record is committed before any clear; with --clear each\n"
                        "terminal then clears exactly the records it handed over on that connection,\n"
                        "and a clear whose reply was lost is put right by downloading and clearing\n"
                        "once more. Terminals behind different endpoints are taken side by side\n"
                        "(--jobs, default 4), those behind one endpoint one after another.\n"
                        "--every 10m (s, m or h) collects again on that interval until SIGTERM or\n"
                        "SIGINT, which end the run once the terminal in hand is stored and its clear\n"
                        "recorded. One line per terminal: taken, new, already stored, cleared or why not.\n"
                        "Exit: 0 all stored (and cleared); 1 the archive failed (nothing cleared) or a\n"
                        "damaged record; 3 a terminal not reached or a clear still not confirmed.",
                        [&c, co] { return commandCollect(c, *co); });
    collect->add_flag("--clear", co->clear, "then clear exactly what was stored");
    withRule(collect->add_option("--every", co->every, "collect again on this interval: 30s, 10m, 2h"),
             "DURATION", "wants a duration such as 30s, 10m or 2h",
             [](const QString &text) { return parseDuration(text).has_value(); });
    line.addJobs(collect);
    line.addDevices(collect);
    line.addDb(collect);
    line.addJson(collect);
    line.addTimeout(collect);

    auto eo = std::make_shared<ExportOptions>();
    CLI::App *exportCommand =
        line.addCommand(line.program(), "export",
                        "export --from TIME --to TIME [--card CARD] [--device NN] [--db FILE|URI]\n"
                        "                --out FILE.csv [--json]",
                        "Writes the archived swipes from --from up to (not including) --to, times as\n"
                        "\"yyyy-MM-dd\" or \"yyyy-MM-dd hh:mm:ss\", optionally of one card or one device\n"
                        "number, oldest first, in the CSV format of clockctl records.",
                        [&c, eo] { return commandExport(c, *eo); });
    withTimeRule(exportCommand->add_option("--from", eo->from, "the first time taken")->required());
    withTimeRule(
        exportCommand->add_option("--to", eo->to, "the time up to which swipes are taken")->required());
    exportCommand->add_option("--card", eo->card, "only this card's swipes");
    withRule(exportCommand->add_option("--device", eo->device, "only this device number's swipes"), "NN",
             "wants a device number 00..FF", [](const QString &text) {
                 const auto id = Convert::tryHex(text);
                 return id && *id >= 0 && *id <= 255;
             });
    exportCommand->add_option("--out", eo->out, "the CSV file to write")->required()->type_name("FILE.csv");
    line.addDb(exportCommand);
    line.addJson(exportCommand);
}

} // namespace ClockCtl
