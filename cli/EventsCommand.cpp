// clockctl events replay: the events of clockd's outbox since a time sent
// again, as copies for one destination or for each, which clockd delivers in
// its normal loop.
#include "cli/CliSupport.h"

#include "archive/ArchiveTimes.h"
#include "archive/Outbox.h"
#include "archive/RecordArchive.h"

#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <optional>

namespace ClockCtl {
namespace {

struct ReplayOptions {
    std::string since;
    std::string destination;
};

int commandReplay(const Common &c, const ReplayOptions &o)
{
    const QDateTime since = commandTime(fromArg(o.since));
    std::optional<QString> destination;
    if (!o.destination.empty())
        destination = fromArg(o.destination);
    QString error;
    int64_t queued = 0;
    QStringList to;
    const auto outbox = Archive::Outbox::openExisting(Archive::chooseLocation(fromArg(c.db)), &error);
    if (!outbox || !outbox->replay(since, destination, &queued, &error, &to)) {
        printErr("clockctl: " + error.simplified());
        return Failed;
    }
    if (c.json) {
        QJsonArray each;
        for (const QString &name : to)
            each.append(QJsonObject{{"destination", name}, {"events", static_cast<qint64>(queued)}});
        printJson(QJsonObject{{"since", Archive::timestampText(since)}, {"queued", each}});
        return Ok;
    }
    for (const QString &name : to) {
        printOut(QStringLiteral("queued %1 event%2 for %3 again; clockd sends them")
                     .arg(queued)
                     .arg(queued == 1 ? QString() : QStringLiteral("s"))
                     .arg(name));
    }
    return Ok;
}

} // namespace

void addEventsCommands(CommandLine &line)
{
    const Common &c = line.common();
    const std::string usage = "events replay --since TIME [--destination NAME] [--db FILE|URI] [--json]";
    CLI::App *events =
        line.addCommand(line.program(), "events", usage,
                        "Works on the events clockd delivers from the record archive's outbox.");
    auto o = std::make_shared<ReplayOptions>();
    CLI::App *replay = line.addCommand(
        *events, "replay", usage,
        "Sends the outbox's events since a time to clockd's destinations again. Every\n"
        "event of the archive's outbox written at or after --since (a swipe stored, a\n"
        "terminal's change; \"yyyy-MM-dd\" or \"yyyy-MM-dd hh:mm:ss\", this machine's local\n"
        "time, as the archive keeps it) is queued once more, in one transaction, for the\n"
        "destination --destination names (mqtt, webhook.NAME), else for each one clockd\n"
        "delivers to. clockd sends the copies after what each destination has already,\n"
        "marked \"replay\": true, also those it parked (refused for good); a copy is never\n"
        "replayed again. The archive: --db, else CLOCKTOOL_DB, else the default file; it\n"
        "is never created. One line a destination: \"queued 120 events for mqtt again;\n"
        "clockd sends them\". --json: {\"since\": TIME, \"queued\": [{\"destination\": NAME,\n"
        "\"events\": N}, ...]}. Contacts no terminal.\n"
        "Exit: 0 queued (also none); 1 the archive cannot be opened or written, or has no\n"
        "such destination (the message names those it has).",
        [&c, o] { return commandReplay(c, *o); });
    withTimeRule(
        replay->add_option("--since", o->since, "the first time whose events are sent again")->required());
    replay->add_option("--destination", o->destination, "only to this destination (default: to each)")
        ->type_name("NAME");
    line.addDb(replay);
    line.addJson(replay);
}

} // namespace ClockCtl
