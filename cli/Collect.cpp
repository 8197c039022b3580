// clockctl collect and export: every terminal's records into the record
// archive (cleared on the terminal only once stored), and archived swipes out
// as a CSV file.
#include "cli/CliSupport.h"

#include "archive/ArchiveRows.h"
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

constexpr int kDefaultJobs = 4;
constexpr int kMostJobs = 64;
// How long a terminal waits for another collector taking its records.
constexpr int kTerminalWaitMs = 60000;

// "30s", "10m", "2h" or plain seconds; nullopt when it is none of these.
std::optional<int64_t> parseDuration(const QString &text)
{
    QString number = text.trimmed();
    int64_t unit = 1;
    if (number.endsWith('s'))
        number.chop(1);
    else if (number.endsWith('m'))
        number.chop(1), unit = 60;
    else if (number.endsWith('h'))
        number.chop(1), unit = 3600;
    bool ok = false;
    const qlonglong n = number.toLongLong(&ok);
    if (!ok || n < 1 || n > 7 * 24 * 3600 / unit)
        return std::nullopt;
    return n * unit;
}

// The line a terminal sits on: one serial port, or one TCP address and port.
// Terminals on one line are taken one after another.
QString lineOf(const QString &entry)
{
    TClockInfo info;
    ParseClockAddress(entry.toStdString(), info);
    if (info.CommStyle == HX_STYLE_SERIAL)
        return QStringLiteral("COM%1").arg(info.Port);
    return QString::fromStdString(info.IPAddress.str()).toLower() + ':' + QString::number(info.IPPort);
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
        OpenDevice device(entry, true);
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
    case Archive::Collected::Done:
        return Ok;
    case Archive::Collected::ClearNotConfirmed:
        return NoAnswer;
    case Archive::Collected::DownloadFailed:
        return r.result.download == HX_READ_INCOMPLETE ? Failed : NoAnswer;
    case Archive::Collected::ArchiveBusy:
    case Archive::Collected::Damaged:
    case Archive::Collected::StoreFailed:
        return Failed;
    }
    return Failed;
}

QString clearText(const TerminalReport &r, bool clear)
{
    using Archive::ClearOutcome;
    if (!clear)
        return QStringLiteral("not cleared");
    if (r.result.result == Archive::Collected::StoreFailed || r.result.result == Archive::Collected::ArchiveBusy)
        return QStringLiteral("not cleared: not stored");
    switch (r.result.clear) {
    case ClearOutcome::Confirmed:
        return r.putRight ? QStringLiteral("cleared (after a lost clear reply)") : QStringLiteral("cleared");
    case ClearOutcome::Unconfirmed:
        return QStringLiteral("clear not confirmed: the records are stored; the next run settles it");
    case ClearOutcome::Refused:
        return QStringLiteral("clear refused");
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
    case Archive::Collected::StoreFailed:
        return QStringLiteral("archive: ") + r.result.error;
    case Archive::Collected::DownloadFailed:
        return RecordRows::readAllErrorText(r.result.download);
    case Archive::Collected::Damaged:
        return QStringLiteral("记录校验错误 - the damaged record and those after it stay on the terminal");
    case Archive::Collected::Done:
    case Archive::Collected::ClearNotConfirmed:
        break;
    }
    return {};
}

QString clearJson(Archive::ClearOutcome outcome)
{
    switch (outcome) {
    case Archive::ClearOutcome::Confirmed:
        return QStringLiteral("confirmed");
    case Archive::ClearOutcome::Unconfirmed:
        return QStringLiteral("unconfirmed");
    case Archive::ClearOutcome::Refused:
        return QStringLiteral("refused");
    case Archive::ClearOutcome::NotSent:
        break;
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
    std::vector<QStringList> lines;
    std::map<QString, std::size_t> lineIndex;
    for (const QString &entry : entries) {
        const QString line = lineOf(entry);
        const auto [it, added] = lineIndex.emplace(line, lines.size());
        if (added)
            lines.emplace_back();
        lines[it->second].append(entry);
    }

    std::atomic<std::size_t> next{0};
    std::atomic<int> code{Ok};
    const auto raise = [&code](int c) {
        int now = code.load();
        while (c > now && !code.compare_exchange_weak(now, c)) {
        }
    };
    const auto worker = [&] {
        QString error;
        const std::unique_ptr<Archive::RecordArchive> archive = Archive::RecordArchive::open(location, &error);
        if (!archive) {
            // Every line this worker would have taken stays untouched.
            for (std::size_t i = next++; i < lines.size(); i = next++)
                for (const QString &entry : lines[i]) {
                    TerminalReport r;
                    r.entry = entry;
                    r.reached = true;
                    r.result.result = Archive::Collected::StoreFailed;
                    r.result.error = error;
                    reporter.report(r);
                    raise(Failed);
                }
            return;
        }
        for (std::size_t i = next++; i < lines.size() && !stop.load(); i = next++) {
            for (const QString &entry : lines[i]) {
                if (stop.load())
                    break;
                const TerminalReport r = collectTerminal(*archive, entry, clear, stop);
                reporter.report(r);
                raise(exitOf(r));
            }
        }
    };
    const int threads = std::min<int>(jobs, static_cast<int>(lines.size()));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread &t : pool)
        t.join();
    return code.load();
}

} // namespace

int commandCollect(const Args &a)
{
    allowOnly(a, {"--db", "--clear", "--every", "--jobs", "--config", "--ticked", "--timeout"});
    const bool clear = a.has("--clear");
    int jobs = kDefaultJobs;
    if (a.hasValue("--jobs")) {
        const auto n = Convert::tryDecimal(a.value("--jobs"));
        if (!n || *n < 1 || *n > kMostJobs)
            throw UsageError{QStringLiteral("--jobs wants a number 1..%1").arg(kMostJobs)};
        jobs = static_cast<int>(*n);
    }
    std::optional<int64_t> every;
    if (a.hasValue("--every")) {
        every = parseDuration(a.value("--every"));
        if (!every)
            throw UsageError{"--every wants a duration such as 30s, 10m or 2h"};
    }
    const QStringList entries = requireDevices(a, false);
    const QString location = Archive::chooseLocation(a.value("--db"));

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
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        while (!finished.load())
            if (stopRequested(200))
                stop = true;
    });

    Reporter reporter(a.json, clear);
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
    finished = true;
    watcher.join();
    return code;
}

int commandExport(const Args &a)
{
    allowOnly(a, {"--db", "--from", "--to", "--card", "--device", "--out"});
    if (!a.hasValue("--out") || a.value("--out").isEmpty())
        throw UsageError{"export wants --out FILE.csv"};
    const auto readTime = [&a](const QString &option) {
        const QString text = a.value(option);
        QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!when.isValid())
            when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd"));
        if (!when.isValid())
            throw UsageError{option + " wants \"yyyy-MM-dd\" or \"yyyy-MM-dd hh:mm:ss\""};
        return when;
    };
    if (!a.hasValue("--from") || !a.hasValue("--to"))
        throw UsageError{"export wants --from and --to"};
    Archive::Query query;
    query.from = readTime("--from");
    query.to = readTime("--to");
    if (query.to <= query.from)
        throw UsageError{"--to must come after --from"};
    if (a.hasValue("--card"))
        query.card = a.value("--card");
    if (a.hasValue("--device")) {
        const auto id = Convert::tryHex(a.value("--device"));
        if (!id || *id < 0 || *id > 255)
            throw UsageError{"--device wants a device number 00..FF"};
        query.clockId = static_cast<int32_t>(*id);
    }

    QString error;
    const auto archive = Archive::RecordArchive::open(Archive::chooseLocation(a.value("--db")), &error);
    if (!archive) {
        printErr("clockctl: " + error);
        return Failed;
    }
    RecordExport::CsvFile file(a.value("--out"));
    if (!file.open(&error)) {
        printErr("clockctl: " + error);
        return Failed;
    }
    int64_t rows = 0;
    std::string texts;
    const bool ok = archive->query(
        query,
        [&](const Archive::StoredRecord &stored) {
            texts.clear();
            file.addRow(RecordRows::cellTexts(Archive::toRow(stored.record, texts), texts));
            ++rows;
            return true;
        },
        &error);
    if (!ok || !file.commit(&error)) {
        printErr("clockctl: " + error);
        return Failed;
    }
    if (a.json)
        printJson(QJsonObject{{"file", a.value("--out")}, {"records", static_cast<qint64>(rows)}});
    else
        printOut(QStringLiteral("%1 records written to %2").arg(rows).arg(a.value("--out")));
    return Ok;
}

} // namespace ClockCtl
