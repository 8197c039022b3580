// clockctl status: how each terminal fares, as clockd keeps it in the
// archive's table terminal_status; offline terminals first, and an exit code
// a monitoring check can act on.
#include "cli/CliSupport.h"

#include "app/DeviceEntries.h"
#include "archive/ArchiveTimes.h"
#include "archive/RecordArchive.h"
#include "archive/TerminalStatus.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <vector>

namespace ClockCtl {
namespace {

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

int commandStatus(const Common &c)
{
    QString error;
    std::vector<TerminalStatus> rows;
    const auto store =
        Archive::TerminalStatusStore::openExisting(Archive::chooseLocation(fromArg(c.db)), &error);
    if (!store || !store->readAll(rows, &error)) {
        // One line, as a monitoring check shows it (libpq's texts span lines).
        printErr("clockctl: " + error.simplified());
        return Failed;
    }
    std::sort(rows.begin(), rows.end(), shownBefore);
    const auto offline =
        static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const auto &s) { return !s.online; }));
    const int total = static_cast<int>(rows.size());
    if (c.json) {
        QJsonArray terminals;
        for (const TerminalStatus &s : rows)
            terminals.append(statusObject(s));
        printJson(QJsonObject{
            {"terminals", terminals},
            {"summary",
             QJsonObject{{"terminals", total}, {"online", total - offline}, {"offline", offline}}}});
    } else if (rows.empty()) {
        printOut(QStringLiteral("no terminal status yet: is clockd running?"));
    } else {
        for (const TerminalStatus &s : rows)
            printOut(statusLine(s));
        printOut(QStringLiteral("%1 terminal%2: %3 online, %4 offline")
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
                        "minus the collector's), records held and the last error; then a summary line\n"
                        "(\"3 terminals: 2 online, 1 offline\"). No status at all says so (is clockd\n"
                        "running?). --json: one object, {\"terminals\": [...], \"summary\": {...}}, fields\n"
                        "named as the table terminal_status's columns, times as \"yyyy-MM-dd hh:mm:ss\"\n"
                        "(the collector's local time). Contacts no terminal.\n"
                        "Exit: 0 every terminal online (also when there is no status yet); 3 a terminal\n"
                        "offline; 1 the archive cannot be opened or read.",
                        [&c] { return commandStatus(c); });
    line.addDb(status);
    line.addJson(status);
}

} // namespace ClockCtl
