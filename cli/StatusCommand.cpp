// clockctl status: how each terminal fares, as clockd keeps it in the
// archive's table terminal_status, offline terminals first, with an exit code
// a monitoring check can act on; and how far behind each destination of
// clockd's events is in the outbox.
#include "cli/CliSupport.h"

#include "app/DeviceEntries.h"
#include "archive/ArchiveTimes.h"
#include "archive/Outbox.h"
#include "archive/RecordArchive.h"
#include "archive/TerminalStatus.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <vector>

namespace ClockCtl {
namespace {

using Archive::DestinationState;
using Archive::TerminalStatus;

// Offline ones first, then in the device list's order.
bool shownBefore(const TerminalStatus &a, const TerminalStatus &b)
{
    if (a.online != b.online)
        return !a.online;
    if (!DeviceEntries::sameEntry(a.entry, b.entry))
        return DeviceEntries::entryLess(a.entry, b.entry);
    return a.terminal < b.terminal;
}

QString driftText(double seconds)
{
    return (seconds > 0 ? QStringLiteral("+") : QString()) + QString::number(seconds, 'g', 10) +
           QStringLiteral(" s");
}

// entry, terminal, online or offline since, last seen, drift, records held,
// then the last error when there is one; tab-separated like collect's lines.
QString statusLine(const TerminalStatus &s)
{
    QStringList fields{s.entry, s.terminal,
                       s.online ? QStringLiteral("online")
                                : QStringLiteral("offline since ") + Archive::timestampText(s.since)};
    fields << (s.lastSeen ? QStringLiteral("last seen ") + Archive::timestampText(*s.lastSeen)
                          : QStringLiteral("never seen"));
    fields << (s.clockDriftS ? QStringLiteral("drift ") + driftText(*s.clockDriftS)
                             : QStringLiteral("drift unknown"));
    fields << (s.recordsHeld ? QStringLiteral("%1 records held").arg(*s.recordsHeld)
                             : QStringLiteral("records held unknown"));
    if (!s.lastError.isEmpty())
        fields << s.lastError;
    return fields.join(QLatin1Char('\t'));
}

// The row as the table's columns.
QJsonObject statusObject(const TerminalStatus &s)
{
    const auto time = [](const std::optional<QDateTime> &t) {
        return t ? QJsonValue(Archive::timestampText(*t)) : QJsonValue(QJsonValue::Null);
    };
    return QJsonObject{
        {"terminal", s.terminal},
        {"entry", s.entry},
        {"online", s.online},
        {"since", Archive::timestampText(s.since)},
        {"last_seen", time(s.lastSeen)},
        {"last_error", s.lastError},
        {"records_held",
         s.recordsHeld ? QJsonValue(static_cast<qint64>(*s.recordsHeld)) : QJsonValue(QJsonValue::Null)},
        {"clock_drift_s", s.clockDriftS ? QJsonValue(*s.clockDriftS) : QJsonValue(QJsonValue::Null)},
        {"version", s.version},
        {"updated_at", Archive::timestampText(s.updatedAt)},
        {"collector", s.collector},
    };
}

// "45 s", "12 min", "3 h 5 min", "2 d 4 h": how long an event has waited.
QString waitedText(int64_t seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
    return QStringLiteral("%1 d %2 h").arg(seconds / 86400).arg(seconds % 86400 / 3600);
}

// How long the oldest event has waited, never below 0 (a collector's clock
// ahead of this machine's).
std::optional<int64_t> waitedSeconds(const DestinationState &d, const QDateTime &now)
{
    if (!d.oldestWaiting)
        return std::nullopt;
    return std::max<int64_t>(0, d.oldestWaiting->secsTo(now));
}

// "events", the destination, its events waiting and since when, its parked
// ones; tab-separated like the terminals' lines.
QString destinationLine(const DestinationState &d, const QDateTime &now)
{
    const auto waited = waitedSeconds(d, now);
    return QStringList{QStringLiteral("events"), d.destination,
                       waited ? QStringLiteral("%1 waiting since %2 (%3)")
                                    .arg(d.depth)
                                    .arg(Archive::timestampText(*d.oldestWaiting), waitedText(*waited))
                              : QStringLiteral("%1 waiting").arg(d.depth),
                       QStringLiteral("%1 parked").arg(d.parked)}
        .join(QLatin1Char('\t'));
}

QJsonObject destinationObject(const DestinationState &d, const QDateTime &now)
{
    const auto waited = waitedSeconds(d, now);
    return QJsonObject{
        {"destination", d.destination},
        {"position", static_cast<qint64>(d.lastId)},
        {"depth", static_cast<qint64>(d.depth)},
        {"parked", static_cast<qint64>(d.parked)},
        {"oldest_waiting", d.oldestWaiting ? QJsonValue(Archive::timestampText(*d.oldestWaiting))
                                           : QJsonValue(QJsonValue::Null)},
        {"oldest_waiting_age_s",
         waited ? QJsonValue(static_cast<qint64>(*waited)) : QJsonValue(QJsonValue::Null)},
    };
}

int commandStatus(const Common &c)
{
    QString error;
    std::vector<TerminalStatus> rows;
    std::vector<DestinationState> destinations;
    const QString location = Archive::chooseLocation(fromArg(c.db));
    const auto store = Archive::TerminalStatusStore::openExisting(location, &error);
    const bool read = store && store->readAll(rows, &error);
    const auto outbox = read ? Archive::Outbox::openExisting(location, &error) : nullptr;
    if (!outbox || !outbox->destinations(destinations, &error)) {
        // One line, as a monitoring check shows it (libpq's texts span lines).
        printErr("clockctl: " + error.simplified());
        return Failed;
    }
    const QDateTime now = QDateTime::currentDateTime();
    std::sort(rows.begin(), rows.end(), shownBefore);
    const auto offline =
        static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const auto &s) { return !s.online; }));
    const int total = static_cast<int>(rows.size());
    if (c.json) {
        QJsonArray terminals;
        for (const TerminalStatus &s : rows)
            terminals.append(statusObject(s));
        QJsonArray events;
        for (const DestinationState &d : destinations)
            events.append(destinationObject(d, now));
        printJson(QJsonObject{
            {"terminals", terminals},
            {"events", events},
            {"summary",
             QJsonObject{{"terminals", total}, {"online", total - offline}, {"offline", offline}}}});
    } else {
        for (const TerminalStatus &s : rows)
            printOut(statusLine(s));
        for (const DestinationState &d : destinations)
            printOut(destinationLine(d, now));
        printOut(rows.empty() ? QStringLiteral("no terminal status yet: is clockd running?")
                              : QStringLiteral("%1 terminal%2: %3 online, %4 offline")
                                    .arg(total)
                                    .arg(total == 1 ? QString() : QStringLiteral("s"))
                                    .arg(total - offline)
                                    .arg(offline));
    }
    return offline > 0 ? NoAnswer : Ok;
}

} // namespace

void addStatusCommand(CommandLine &line)
{
    const Common &c = line.common();
    CLI::App *status =
        line.addCommand(line.program(), "status", "status [--db FILE|URI] [--json]",
                        "Shows how each terminal fares, as clockd last wrote it into the record archive\n"
                        "(--db, else CLOCKTOOL_DB, else the default file). One line a terminal, those\n"
                        "offline first, then in the device list's order: device entry, terminal,\n"
                        "\"online\" or \"offline since\" when, last seen, clock drift (the terminal's clock\n"
                        "minus the collector's), records held and the last error; then one line a\n"
                        "destination of clockd's events (\"events\", its name, how many wait for it and\n"
                        "since when, how many it parked); then a summary line (\"3 terminals: 2 online,\n"
                        "1 offline\"). No status at all says so (is clockd running?). --json: one object,\n"
                        "{\"terminals\": [...], \"events\": [...], \"summary\": {...}}, a terminal's fields\n"
                        "named as the table terminal_status's columns, times as \"yyyy-MM-dd hh:mm:ss\"\n"
                        "(the collector's local time), a destination's as destination, position, depth,\n"
                        "parked, oldest_waiting and oldest_waiting_age_s (seconds). The events change\n"
                        "no exit code. Contacts no terminal.\n"
                        "Exit: 0 every terminal online (also when there is no status yet); 3 a terminal\n"
                        "offline; 1 the archive cannot be opened or read.",
                        [&c] { return commandStatus(c); });
    line.addDb(status);
    line.addJson(status);
}

} // namespace ClockCtl
