// clockctl cards and segments: a site's card list pushed to terminals and
// compared with what they hold (from a CSV file or the archive's table
// "cards"), time-segment tables pushed and read back. The texts, limits and
// checks are the card and segment pages' own (rights/).
#include "cli/CliSupport.h"

#include "archive/CardTable.h"
#include "archive/RecordArchive.h"
#include "device/Batch.h"
#include "device/Halvex.h"
#include "rights/CardList.h"
#include "rights/CardSync.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <mutex>
#include <thread>

namespace ClockCtl {
namespace {

using CardList::ListKind;

struct CardsOptions {
    std::string kind;
    bool replace = false;
    bool allowEmpty = false;
};

// The list and the terminals a cards command works on, its source said as
// the command to run again names it.
struct CardsJob {
    ListKind kind = ListKind::Door;
    CardList::List list;
    QString source; // "cards.csv" or "--db LOCATION"
    QStringList devices;
};

// Reads and checks the whole list before any terminal is contacted; a bad
// entry ends the command here (exit 2), naming where it is and why.
std::optional<CardsJob> loadCards(const Common &c, const CardsOptions &o)
{
    CardsJob job;
    job.kind = *CardList::kindNamed(fromArg(o.kind));
    QStringList named;
    for (const std::string &word : c.words)
        named << fromArg(word);
    QString sourceName;
    if (!c.db.empty()) {
        const QString location = Archive::chooseLocation(fromArg(c.db));
        job.source = "--db " + fromArg(c.db);
        sourceName = Archive::displayLocation(location);
        std::vector<CardList::Row> rows;
        QString error;
        if (!Archive::readCardRows(location, job.kind, rows, &error)) {
            printErr("clockctl: " + error);
            return std::nullopt;
        }
        job.list = CardList::fromRows(rows, job.kind);
    } else {
        if (named.isEmpty() || named.front().contains(QLatin1Char(',')))
            throw UsageError{"cards wants FILE.csv (or --db FILE|URI) before the devices"};
        const QString path = named.takeFirst();
        job.source = path;
        sourceName = path;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            printErr("clockctl: cannot read " + path + ": " + file.errorString());
            return std::nullopt;
        }
        job.list = CardList::readCsv(file.readAll(), job.kind);
    }
    if (!job.list.problem.isEmpty()) {
        printErr("clockctl: " + sourceName + ": " + job.list.problem + "; nothing was sent");
        return std::nullopt;
    }
    for (const QString &word : named)
        if (!word.contains(QLatin1Char(',')))
            throw UsageError{"unexpected " + word + " (a device entry is such as 01,127.0.0.1,8000)"};
    job.devices = requireDevices(c, named, false);
    return job;
}

// Prints one terminal's lines at a time, whichever thread has it.
class Output {
public:
    void say(const std::function<void()> &lines)
    {
        std::lock_guard lock(m_mutex);
        lines();
    }

private:
    std::mutex m_mutex;
};

QString resultText(int32_t result) { return QStringLiteral("result %1").arg(result); }

QJsonArray failuresJson(const std::vector<CardSync::Failure> &failed)
{
    QJsonArray out;
    for (const CardSync::Failure &f : failed)
        out.append(QJsonObject{{"where", f.where}, {"key", f.key}, {"result", f.result}});
    return out;
}

// A terminal that could not be opened: said once, as text or JSON.
int notReached(const Common &c, const QString &entry, const OpenDevice &device, Output &out)
{
    out.say([&] {
        printErr(entry + ": " + connectFailedText(device.id()));
        if (c.json)
            printJson(QJsonObject{{"device", entry}, {"reached", false}, {"error", "no answer"}});
        else
            printOut(entry + "\tnot reached");
    });
    return NoAnswer;
}

int pushTerminal(const Common &c, const CardsOptions &o, const CardsJob &job, const QString &entry,
                 const std::atomic<bool> &stop, Output &out)
{
    OpenDevice device(entry, true);
    if (!device.ok())
        return notReached(c, entry, device, out);
    const std::size_t n = job.list.entries.size();
    const CardSync::PushReport r =
        CardSync::push(device.handle(), job.kind, job.list.entries, o.replace, &stop);
    const bool complete = r.complete(n);
    const QString kindName = QString::fromStdString(o.kind);
    const QString again =
        QStringLiteral("clockctl cards push %1 %2 --kind %3%4")
            .arg(job.source, entry, kindName,
                 o.replace ? QStringLiteral(" --replace") + (n == 0 ? " --allow-empty" : "") : QString());
    int code = Ok;
    if (r.stopped)
        code = r.interrupted ? Failed : NoAnswer;
    else if (!r.failed.empty())
        code = Refused;
    else if (!complete)
        code = Failed;

    out.say([&] {
        for (const CardSync::Failure &f : r.failed)
            printErr(
                QStringLiteral("%1: %2 (%3): refused, %4").arg(entry, f.where, f.key, resultText(f.result)));
        if (r.stopped) {
            const QString what =
                r.interrupted
                    ? QStringLiteral("interrupted")
                    : QStringLiteral("the terminal stopped answering (%1)").arg(resultText(r.stopResult));
            QString state;
            if (o.replace && !r.emptied)
                state = QStringLiteral("whether its %1 list was emptied is not known; nothing was registered")
                            .arg(kindName);
            else if (o.replace)
                state = QStringLiteral("its %1 list was emptied and holds %2 of the file's %3 entries")
                            .arg(kindName)
                            .arg(r.registered)
                            .arg(n);
            else
                state = QStringLiteral("%1 entries were not done").arg(r.notDone);
            printErr(QStringLiteral("%1: %2%3: %4. To finish, run: %5")
                         .arg(entry, what, r.stoppedAt.isEmpty() ? QString() : " at " + r.stoppedAt, state,
                              again));
        } else if (o.replace && !complete && r.failed.empty()) {
            printErr(QStringLiteral("%1: the terminal counts %2 %3 entries where the file has %4")
                         .arg(entry, r.counted ? QString::number(*r.counted) : QStringLiteral("no"), kindName)
                         .arg(n));
        }
        if (c.json) {
            QJsonObject j{{"device", entry},
                          {"reached", true},
                          {"kind", kindName},
                          {"entries", static_cast<qint64>(n)},
                          {"failed", failuresJson(r.failed)},
                          {"complete", complete}};
            if (o.replace) {
                j["emptied"] = r.emptied;
                j["registered"] = r.registered;
                if (r.counted)
                    j["count"] = static_cast<qint64>(*r.counted);
            } else {
                j["added"] = r.added;
                j["changed"] = r.changed;
                j["unchanged"] = r.unchanged;
            }
            if (r.stopped) {
                j["stopped_at"] = r.stoppedAt;
                j["not_done"] = r.notDone;
                j["interrupted"] = r.interrupted;
                j["again"] = again;
            }
            printJson(j);
            return;
        }
        QString line;
        if (o.replace)
            line =
                QStringLiteral("%1\t%2, registered %3 of %4, failed %5%6")
                    .arg(entry, r.emptied ? QStringLiteral("emptied") : QStringLiteral("not emptied"))
                    .arg(r.registered)
                    .arg(n)
                    .arg(r.failed.size())
                    .arg(r.counted ? QStringLiteral(", the terminal counts %1").arg(*r.counted) : QString());
        else
            line = QStringLiteral("%1\tadded %2, changed %3, unchanged %4, failed %5")
                       .arg(entry)
                       .arg(r.added)
                       .arg(r.changed)
                       .arg(r.unchanged)
                       .arg(r.failed.size());
        if (r.stopped)
            line += QStringLiteral(", not done %1").arg(r.notDone);
        printOut(line);
    });
    return code;
}

int diffTerminal(const Common &c, const CardsJob &job, const QString &entry, Output &out)
{
    OpenDevice device(entry, true);
    if (!device.ok())
        return notReached(c, entry, device, out);
    const CardSync::DiffReport r = CardSync::diff(device.handle(), job.kind, job.list.entries);
    out.say([&] {
        if (r.failed)
            printErr(QStringLiteral("%1: the comparison stopped%2 (%3)")
                         .arg(entry, r.failedAt.isEmpty() ? QString() : " at " + r.failedAt,
                              resultText(r.failResult)));
        if (c.json) {
            QJsonArray missing, different;
            for (const CardSync::Difference &d : r.missing)
                missing.append(QJsonObject{{"where", d.entry->where}, {"key", d.entry->key}});
            for (const CardSync::Difference &d : r.different)
                different.append(QJsonObject{{"where", d.entry->where},
                                             {"key", d.entry->key},
                                             {"file", d.entry->text},
                                             {"terminal", d.stored}});
            QJsonObject j{{"device", entry},
                          {"reached", true},
                          {"missing", missing},
                          {"different", different},
                          {"agrees", r.agrees()}};
            if (r.counted) {
                j["count"] = static_cast<qint64>(*r.counted);
                j["more"] = static_cast<qint64>(r.more);
            }
            if (r.failed)
                j["error"] = resultText(r.failResult);
            printJson(j);
            return;
        }
        printOut(QStringLiteral("%1\tmissing %2, different %3, more on the terminal %4%5")
                     .arg(entry)
                     .arg(r.missing.size())
                     .arg(r.different.size())
                     .arg(r.counted ? QString::number(r.more) : QStringLiteral("unknown"))
                     .arg(r.failed ? QStringLiteral(", comparison incomplete") : QString()));
        for (const CardSync::Difference &d : r.missing)
            printOut(QStringLiteral("%1\tmissing\t%2\t%3").arg(entry, d.entry->where, d.entry->key));
        for (const CardSync::Difference &d : r.different)
            printOut(QStringLiteral("%1\tdifferent\t%2\t%3\tfile %4\tterminal %5")
                         .arg(entry, d.entry->where, d.entry->key, d.entry->text, d.stored));
    });
    if (r.failed)
        return CardSync::lineLost(r.failResult) ? NoAnswer : exitFor(r.failResult);
    return r.agrees() ? Ok : Failed;
}

int commandCards(const Common &c, const CardsOptions &o, bool pushing)
{
    const std::optional<CardsJob> job = loadCards(c, o);
    if (!job)
        return BadArguments;
    if (pushing && o.replace && job->list.entries.empty() && !o.allowEmpty)
        throw UsageError{"the list is empty: --replace would empty the terminals' " + fromArg(o.kind) +
                         " list; add --allow-empty to mean that"};
    StopWatch watch;
    Output out;
    std::atomic<int> code{Ok};
    const auto raise = [&code](int c) {
        int now = code.load();
        while (c > now && !code.compare_exchange_weak(now, c)) {
        }
    };
    forEachByLine(job->devices, c.jobs, [&]() -> EntryWork {
        return [&](const QString &entry) {
            raise(pushing ? pushTerminal(c, o, *job, entry, watch.stop, out)
                          : diffTerminal(c, *job, entry, out));
        };
    });
    return code.load();
}

} // namespace

void addRightsCommands(CommandLine &line)
{
    const Common &c = line.common();
    CLI::App *cards =
        line.addCommand(line.program(), "cards",
                        "cards push FILE.csv DEVICE... --kind KIND [--replace [--allow-empty]] [--json]\n"
                        "cards diff FILE.csv DEVICE... --kind KIND [--json]",
                        "Puts a site's card list of one kind into terminals, or compares it with theirs.");
    auto o = std::make_shared<CardsOptions>();
    CLI::App *push =
        line.addCommand(*cards, "push",
                        "cards push FILE.csv DEVICE... --kind KIND [--replace [--allow-empty]] [--json]\n"
                        "cards push --db FILE|URI DEVICE... --kind KIND [--replace [--allow-empty]] [--json]",
                        "Makes each terminal hold the file's card list of one kind. The CSV file (UTF-8,\n"
                        "its first line the kind's header) is read and checked whole by the card page's\n"
                        "rules first: a bad line ends the command before any terminal is contacted.\n"
                        "Each entry is then queried and registered only when missing or different; one\n"
                        "line per terminal: added, changed, unchanged, failed. A range is stored beside\n"
                        "other ranges: one that differs is added.\n"
                        "--replace: the terminal ends holding exactly the file's list: its list is\n"
                        "emptied (door cards and door ranges go together, as do attendance and black\n"
                        "list cards with their ranges), every entry registered, and the count query\n"
                        "confirms it. An empty file is refused unless --allow-empty.\n"
                        "--db takes the list from the table cards of the record archive's database\n"
                        "(docs/records-db.md). A terminal that stops answering, or SIGINT or SIGTERM,\n"
                        "ends its push at that entry; it is said with the command that finishes it.\n"
                        "Kinds and their headers: door card,pwd6,pwd4,right2,readers; attendance\n"
                        "card,name; black card; super nn,pwd8,pwd8,readers; door-range,\n"
                        "attendance-range, black-range first,last.\n"
                        "Exit: 0 done; 2 a bad list; 3 a terminal not reached or stopped answering;\n"
                        "4 an entry refused; 1 interrupted, or a count that does not confirm --replace.",
                        [&c, o] { return commandCards(c, *o, true); });
    push->add_flag("--replace", o->replace, "empty the list first: the terminal holds exactly the file's");
    push->add_flag("--allow-empty", o->allowEmpty, "with --replace: an empty file empties the list");
    CLI::App *diff =
        line.addCommand(*cards, "diff",
                        "cards diff FILE.csv DEVICE... --kind KIND [--json]\n"
                        "cards diff --db FILE|URI DEVICE... --kind KIND [--json]",
                        "Compares each terminal's card list of one kind with the file's: the entries it\n"
                        "lacks, those whose stored text differs, and how many entries it holds beyond\n"
                        "the file's (the terminal can count them but not list them).\n"
                        "Exit: 0 every terminal agrees; 1 they differ; 2 a bad list; 3 not reached.",
                        [&c, o] { return commandCards(c, *o, false); });
    for (CLI::App *command : {push, diff}) {
        const std::string kinds = CardList::kindNames().join(QLatin1Char('|')).toStdString();
        withRule(command->add_option("--kind", o->kind, "the list: " + kinds)->required(), "KIND",
                 "wants one of " + kinds,
                 [](const QString &text) { return CardList::kindNamed(text).has_value(); });
        line.addDevices(command, "the CSV file (unless --db), then device entries");
        line.addDb(command);
        line.addJobs(command);
        line.addJson(command);
        line.addTimeout(command);
    }
}

} // namespace ClockCtl
