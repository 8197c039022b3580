// clockctl cards and segments: a site's card list pushed to terminals and
// compared with what they hold (from a CSV file or the archive's table
// "cards"), time-segment tables pushed and read back. The texts, limits and
// checks are the card and segment pages' own (rights/).
#include "cli/CliSupport.h"

#include "archive/RecordArchive.h"
#include "device/Batch.h"
#include "device/Halvex.h"
#include "platform/Cp936.h"
#include "rights/CardList.h"
#include "rights/CardListTable.h"
#include "rights/CardSync.h"
#include "rights/CardSyncJson.h"
#include "rights/ListText.h"
#include "rights/SegmentFile.h"
#include "rights/SegmentTexts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <mutex>
#include <vector>

namespace ClockCtl {
namespace {

using CardList::ListKind;

// Pushes card lists and time-segment tables to several terminals, and compares or reads back what
// they hold. Each command first checks its whole input, then hands the device entries to
// forEachByLine, whose work function opens one terminal, does the transfer and reports it. The
// work functions share the input, which they only read, an Output that keeps one terminal's lines
// together, and an ExitCode that keeps the highest code raised. Pushes also look at a stop flag,
// and one that ends early prints the command that finishes it.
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
        if (!CardList::readTable(location, job.kind, rows, &error)) {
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
    // Holds the mutex for the whole callback, so the error lines and the result line of one
    // terminal are not mixed with another's. The callback must not call say again: the mutex is
    // not recursive. Slow work such as talking to a terminal belongs outside it, or the other
    // threads wait.
    void say(const std::function<void()> &lines)
    {
        std::lock_guard lock(m_mutex);
        lines();
    }

private:
    std::mutex m_mutex;
};

// Says a terminal was not reached, as each terminal command does.
int notReached(const Common &c, const QString &entry, const OpenDevice &device, Output &out)
{
    // The JSON form still prints an object, with reached false, so a reader of the output gets one
    // for the terminal that did not answer too.
    out.say([&] {
        printErr(entry + ": " + connectFailedText(device.id()));
        if (c.json)
            printJson(QJsonObject{{"device", entry}, {"reached", false}, {"error", "no answer"}});
        else
            printOut(entry + "\tnot reached");
    });
    return NoAnswer;
}

// The same raise of the command's exit code from every thread.
class ExitCode {
public:
    // Stores c only if it is higher than the current code. When another thread gets in between,
    // compare_exchange_weak puts the new value into now and the loop compares again. Raising 4 and
    // 3 from two threads leaves 4 in either order.
    void raise(int c)
    {
        int now = m_code.load();
        while (c > now && !m_code.compare_exchange_weak(now, c)) {
        }
    }
    // Final only once every work function has returned, so the commands read it after
    // forEachByLine.
    int value() const { return m_code.load(); }

private:
    std::atomic<int> m_code{Ok};
};

QString resultText(int32_t result) { return QStringLiteral("result %1").arg(result); }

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
            QJsonObject j = CardSync::pushJson(r, job.kind, n, o.replace);
            j["device"] = entry;
            j["reached"] = true;
            if (r.stopped)
                j["again"] = again;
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
            QJsonObject j = CardSync::diffJson(r);
            j["device"] = entry;
            j["reached"] = true;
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
    // loadCards has already printed the reason. A file or database that cannot be read gives the
    // same exit code as a bad list.
    if (!job)
        return BadArguments;
    // Tested after the list is loaded, as only then is it known to be empty, and before any
    // terminal is opened. An empty list without --replace passes, since it asks for nothing to be
    // emptied.
    if (pushing && o.replace && job->list.entries.empty() && !o.allowEmpty)
        throw UsageError{"the list is empty: --replace would empty the terminals' " + fromArg(o.kind) +
                         " list; add --allow-empty to mean that"};
    // The work functions hold references to these three and to job, so they are declared out here,
    // where they outlast forEachByLine.
    StopWatch watch;
    Output out;
    ExitCode code;
    // The outer lambda makes a work function and the inner one handles one device entry. c.jobs is
    // passed on to forEachByLine, so the inner one has to be fit to run on several threads at
    // once.
    forEachByLine(job->devices, c.jobs, [&]() -> EntryWork {
        return [&](const QString &entry) {
            code.raise(pushing ? pushTerminal(c, o, *job, entry, watch.stop, out)
                               : diffTerminal(c, *job, entry, out));
        };
    });
    return code.value();
}

struct SegmentsOptions {
    std::string kind;
    // Empty when --key was not given; commandSegmentsGet then builds the default key for the kind.
    std::string key;
};

// Names a table in messages by its place in the file, its kind and its head, so that its block can
// be found again.
QString tableName(const SegmentFile::Table &t)
{
    return QStringLiteral("%1 %2 %3").arg(t.where, QLatin1String(SegmentFile::kindName(t.kind)), t.head);
}

// Sends every table of the file to one terminal, in the file's order, as the
// page's "设置" sends one.
int pushSegments(const Common &c, const SegmentFile::File &file, const QString &source, const QString &entry,
                 const std::atomic<bool> &stop, Output &out)
{
    OpenDevice device(entry, true, OpenDevice::Connect::CallOnly);
    if (!device.ok())
        return notReached(c, entry, device, out);
    // Points into file.tables instead of copying the table. That holds because the caller owns the
    // file and keeps it unchanged until every terminal is done.
    struct Refusal {
        const SegmentFile::Table *table;
        int32_t result;
    };
    std::vector<Refusal> refused;
    int sent = 0;
    // Declared outside the loop because its last value tells where the push ended: the index of
    // the table it stopped at, or the number of tables if it went through.
    std::size_t next = 0;
    bool lost = false, interrupted = false;
    int32_t lostResult = 0;
    for (; next < file.tables.size(); ++next) {
        // Looked at between tables only, so a table already being sent is finished and its result
        // kept.
        if (stop.load()) {
            interrupted = true;
            break;
        }
        const SegmentFile::Table &t = file.tables[next];
        const int32_t r = hx().SetTimerAndRight(device.handle(), t.kind, t.bytes.c_str());
        // There are three outcomes. Zero counts the table as sent, a lost line ends the push
        // because the later tables need the same line, and any other result is a refusal of this
        // table alone, so the rest are still sent.
        if (r == 0) {
            ++sent;
        } else if (CardSync::lineLost(r)) {
            lost = true;
            lostResult = r;
            break;
        } else {
            refused.push_back({&t, r});
        }
    }
    const bool stopped = lost || interrupted;
    // A break skips the increment, so the table at next counts as not done. With 5 tables and the
    // line lost at index 2, two were handled and 5 - 2 = 3 remain. After a full run next equals
    // the size and this is 0.
    const int notDone = static_cast<int>(file.tables.size() - next);
    const QString again = QStringLiteral("clockctl segments push %1 %2").arg(source, entry);
    out.say([&] {
        for (const Refusal &f : refused)
            printErr(
                QStringLiteral("%1: %2: refused, %3").arg(entry, tableName(*f.table), resultText(f.result)));
        // file.tables[next] may be read only when stopped is true: both breaks leave next below
        // the size, while a full run leaves it one past the last table.
        if (stopped)
            printErr(QStringLiteral("%1: %2 at %3: %4 tables were not sent. To finish, run: %5")
                         .arg(entry,
                              interrupted ? QStringLiteral("interrupted")
                                          : QStringLiteral("the terminal stopped answering (%1)")
                                                .arg(resultText(lostResult)),
                              tableName(file.tables[next]))
                         .arg(notDone)
                         .arg(again));
        if (c.json) {
            QJsonArray failed;
            for (const Refusal &f : refused)
                failed.append(QJsonObject{{"where", f.table->where},
                                          {"kind", SegmentFile::kindName(f.table->kind)},
                                          {"key", f.table->key},
                                          {"result", f.result}});
            // "complete" compares the number sent, so a refusal makes it false as well. With 3
            // tables and one refused, sent is 2 and complete is false, yet there is no
            // "stopped_at", because the push reached its end.
            QJsonObject j{{"device", entry},
                          {"reached", true},
                          {"tables", static_cast<qint64>(file.tables.size())},
                          {"sent", sent},
                          {"failed", failed},
                          {"complete", sent == static_cast<int>(file.tables.size())}};
            if (stopped) {
                j["stopped_at"] = file.tables[next].where;
                j["not_done"] = notDone;
                j["interrupted"] = interrupted;
                j["again"] = again;
            }
            printJson(j);
            return;
        }
        printOut(QStringLiteral("%1\tsent %2 of %3 tables, failed %4%5")
                     .arg(entry)
                     .arg(sent)
                     .arg(file.tables.size())
                     .arg(refused.size())
                     .arg(stopped ? QStringLiteral(", not done %1").arg(notDone) : QString()));
    });
    // A stop outranks refusals here too, as in pushTerminal.
    if (stopped)
        return interrupted ? Failed : NoAnswer;
    return refused.empty() ? Ok : Refused;
}

int commandSegmentsPush(const Common &c)
{
    QStringList named;
    for (const std::string &word : c.words)
        named << fromArg(word);
    // The same comma rule as in loadCards: a first word that looks like a device entry means the
    // file was left out.
    if (named.isEmpty() || named.front().contains(QLatin1Char(',')))
        throw UsageError{"segments push wants FILE before the devices"};
    const QString path = named.takeFirst();
    // Checked before the file is opened, so a stray word is reported even when the file cannot be
    // read.
    for (const QString &word : named)
        if (!word.contains(QLatin1Char(',')))
            throw UsageError{"unexpected " + word + " (a device entry is such as 01,127.0.0.1,8000)"};
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        printErr("clockctl: cannot read " + path + ": " + in.errorString());
        return BadArguments;
    }
    const SegmentFile::File file = SegmentFile::read(in.readAll());
    // The whole file has to be good before the first terminal is opened; otherwise a terminal
    // could be left with some of its tables replaced and others not.
    if (!file.problem.isEmpty()) {
        printErr("clockctl: " + path + ": " + file.problem + "; nothing was sent");
        return BadArguments;
    }
    const QStringList devices = requireDevices(c, named, false);
    StopWatch watch;
    Output out;
    ExitCode code;
    // All work functions read the one parsed file, which is const and needs no lock; only out and
    // code are written from several threads, and both guard themselves.
    forEachByLine(devices, c.jobs, [&]() -> EntryWork {
        return [&](const QString &entry) { code.raise(pushSegments(c, file, path, entry, watch.stop, out)); };
    });
    return code.value();
}

// Reads one table from each terminal, as the page's "读取" does.
int commandSegmentsGet(const Common &c, const SegmentsOptions &o)
{
    // The rule on --kind accepts just what kindNamed knows, a name or a number from 0 to 4, so
    // there is a value to dereference.
    const int kind = *SegmentFile::kindNamed(fromArg(o.kind));
    // Without --key, default fields go through the same key builder, so the form of the key
    // follows the kind.
    const QString key =
        o.key.empty() ? SegmentTexts::key(kind, SegmentTexts::SegmentFields{}) : fromArg(o.key);
    // The key is checked here and not by a rule on the option, because its form depends on the
    // kind.
    if (const auto why = SegmentTexts::checkKey(kind, key))
        throw UsageError{"--key: " + *why};
    // Converted once, before any terminal is opened, so a key that cannot be converted ends the
    // command early. The work functions share the bytes and only read them.
    const std::string keyBytes = ListText::bytesOrThrow(key);
    const QString kindName = QLatin1String(SegmentFile::kindName(kind));
    const QStringList devices = requireDevices(c, namedDevices(c), false);
    Output out;
    ExitCode code;
    forEachByLine(devices, c.jobs, [&]() -> EntryWork {
        return [&](const QString &entry) {
            OpenDevice device(entry, true, OpenDevice::Connect::CallOnly);
            if (!device.ok()) {
                code.raise(notReached(c, entry, device, out));
                return;
            }
            // Each terminal gets its own buffer, so replies that arrive at the same time on
            // different threads cannot overwrite each other.
            std::vector<char> reply(HX_LIST_REPLY_SIZE, '\0');
            const int32_t r = hx().ReadTimerAndRight(device.handle(), kind, keyBytes.c_str(), reply.data());
            // The buffer is decoded only after a result of 0; after a failure the text stays empty
            // and is not printed.
            const QString text = r == 0 ? Cp936::decodeField(reply.data(), reply.size()) : QString();
            code.raise(exitFor(r));
            out.say([&] {
                if (r != 0)
                    printErr(QStringLiteral("%1: the %2 table of key %3: %4")
                                 .arg(entry, kindName, key, resultText(r)));
                if (c.json) {
                    QJsonObject j{{"device", entry},
                                  {"reached", true},
                                  {"kind", kindName},
                                  {"key", key},
                                  {"result", r}};
                    // A failed read leaves out both keys and is told by "result". An answer of
                    // 08000005,12000005 gives two lines; an empty answer gives an array with one
                    // empty string, since split keeps empty parts.
                    if (r == 0) {
                        j["text"] = text;
                        j["lines"] = QJsonArray::fromStringList(text.split(u','));
                    }
                    printJson(j);
                } else if (r == 0) {
                    printOut(entry + u'\t' + text);
                } else {
                    // The failure also gets a line here, beside the error message above, so the
                    // plain output has a line for this terminal as well.
                    printOut(entry + QStringLiteral("\tfailed, ") + resultText(r));
                }
            });
        };
    });
    return code.value();
}

} // namespace

void addRightsCommands(CommandLine &line)
{
    const Common &c = line.common();
    // Only a parent for push and diff: it gets no callback and so does nothing by itself.
    CLI::App *cards =
        line.addCommand(line.program(), "cards",
                        "cards push FILE.csv DEVICE... --kind KIND [--replace [--allow-empty]] [--json]\n"
                        "cards diff FILE.csv DEVICE... --kind KIND [--json]",
                        "Puts a site's card list of one kind into terminals, or compares it with theirs.");
    // Shared by push and diff, whose callbacks each hold a reference count on it, so it lives on
    // after this function returns. --replace and --allow-empty are added to push alone, so for
    // diff both stay false.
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
    // Both commands bind --kind to the same field, so loadCards can serve them alike.
    for (CLI::App *command : {push, diff}) {
        // The names in the help and in the error text come from CardList, as does the check, so a
        // new kind appears in all three without a change here.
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

    const std::string segmentKinds = SegmentFile::kindNames().join(QLatin1Char('|')).toStdString();
    CLI::App *segments = line.addCommand(line.program(), "segments",
                                         "segments push FILE DEVICE... [--json]\n"
                                         "segments get DEVICE... --kind KIND [--key KEY] [--json]",
                                         "Puts time-segment tables into terminals, or reads one back.");
    CLI::App *segmentsPush =
        line.addCommand(*segments, "push", "segments push FILE DEVICE... [--json]",
                        "Sends each table of the file to each terminal, as the time-segment page sends\n"
                        "one; a table replaces the terminal's table of the same kind and key. The file\n"
                        "(UTF-8) is read and checked whole first: a bad line ends the command before\n"
                        "any terminal is contacted, naming the line.\n"
                        "The file holds a block a table, blocks separated by blank lines; '#' starts\n"
                        "a comment line. A block's first line is KIND HEAD, then its segment lines,\n"
                        "one a line, digits only, as the page builds them:\n"
                        "  holiday-door (0), at most 7 lines. HEAD: table number 00-89 and the date,\n"
                        "    nnyyyymmdd (0520240301); key nn. Line: start hhmm, end hhmm, lowest and\n"
                        "    highest right 00-99, readers (up to 64 digits): 0100120001900102\n"
                        "  weekly-door (1), at most 96 lines. HEAD: weekday 0-7 (0 Sunday, 7 common\n"
                        "    time) and table number 00-89 (312); key the weekday. Line: as holiday-door\n"
                        "  weekly-control (2), at most 10 lines. HEAD: class 0-7 and weekday 0-7 (40);\n"
                        "    key the head. Line: start hhmm, end hhmm, readers: 010012000102\n"
                        "  weekly-multicard (3), at most 7 lines. HEAD: weekday 0-7; key the head.\n"
                        "    Line: start, end, lowest, highest right, least staff 2-9, swipe window\n"
                        "    00-31 (units of 4 s), readers: 0100120001902010102\n"
                        "  weekly-bell (4), at most 32 lines. HEAD: weekday 0-7; key the head.\n"
                        "    Line: bell time hhnnss and duration 00-99 s: 07300005\n"
                        "Example:\n"
                        "  weekly-bell 1\n"
                        "  08000005\n"
                        "  12000005\n"
                        "\n"
                        "  holiday-door 0120250101\n"
                        "  0000235901990102\n"
                        "One line per terminal: tables sent, failed. A terminal that stops answering,\n"
                        "or SIGINT or SIGTERM, ends its push at that table; it is said with the command\n"
                        "that finishes it.\n"
                        "Exit: 0 done; 2 a bad file; 3 a terminal not reached or stopped answering;\n"
                        "4 a table refused; 1 interrupted.",
                        [&c] { return commandSegmentsPush(c); });
    // Used by get alone; segments push takes everything it needs from the words of the command
    // line.
    auto so = std::make_shared<SegmentsOptions>();
    CLI::App *get =
        line.addCommand(*segments, "get", "segments get DEVICE... --kind KIND [--key KEY] [--json]",
                        "Reads the table of one kind and key from each terminal, as the page's \"读取\"\n"
                        "does, and prints what the terminal answers: its segment lines joined by\n"
                        "commas, after the device entry and a tab. The key names the table: the table\n"
                        "number (holiday-door), the weekday (weekly-door, weekly-multicard,\n"
                        "weekly-bell) or class and weekday (weekly-control); without --key the page's\n"
                        "first: 01, 0 or 00.\n"
                        "Exit: 0 read; 3 a terminal not reached; 4 no such table (refused).",
                        [&c, so] { return commandSegmentsGet(c, *so); });
    // The names are listed from SegmentFile, but the numbers 0-4 are written out in both texts and
    // must be changed by hand if kinds are added.
    withRule(get->add_option("--kind", so->kind, "the table's kind: " + segmentKinds + " or 0-4")->required(),
             "KIND", "wants one of " + segmentKinds + " or 0-4",
             [](const QString &text) { return SegmentFile::kindNamed(text).has_value(); });
    // No rule is attached: the kind may not be known yet when this option is parsed, so
    // commandSegmentsGet checks the key.
    get->add_option("--key", so->key, "the table's key, as the page builds it");
    // Neither command gets addDb, unlike the cards commands: tables come from a file or from the
    // terminal.
    for (CLI::App *command : {segmentsPush, get}) {
        line.addDevices(command, command == get ? "device entries" : "the segment file, then device entries");
        line.addJobs(command);
        line.addJson(command);
        line.addTimeout(command);
    }
}

} // namespace ClockCtl
