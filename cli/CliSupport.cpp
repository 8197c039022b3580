// The shared pieces of clockctl's commands: the command line with its shared
// options and help, device entries, output, the opened terminal, the lines
// worked side by side and the stop signals.
#include "cli/CliSupport.h"

#include "ClocktoolVersion.h"
#include "app/DeviceEntries.h"
#include "app/DeviceListFile.h"
#include "device/Batch.h"
#include "device/CommonU.h"
#include "device/EntryLine.h"
#include "device/Halvex.h"
#include "platform/Convert.h"
#include "platform/IniFile.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sstream>
#include <thread>

namespace ClockCtl {

// Gives clockctl's commands their common ground: parsing and help on top of CLI11, lists of device
// entries, an opened terminal, threads for several lines and stop signals. CommandLine collects
// the commands with their run functions, and its run() parses the words into m_common, refuses
// what is left over, sets the reply time-out and calls the chosen function. For that function
// there are requireDevices() to make entries of the words and forEachByLine() to work them side by
// side. A wrong command line is thrown as UsageError where it is found and becomes a message and
// an exit code in run().
void printErr(const QString &text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }
void printOut(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
    // Flushed line by line, so that a program reading a pipe gets each line when it is printed,
    // not when the buffer fills.
    std::fflush(stdout);
}

// A value that is neither array nor object prints as {}, because toObject() gives an empty object
// for it. The text stays UTF-8, unlike printOut(), which writes the local encoding.
void printJson(const QJsonValue &value)
{
    const QByteArray text = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                            : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    std::fprintf(stdout, "%s\n", text.constData());
    std::fflush(stdout);
}

QString fromArg(const std::string &word)
{
    return QString::fromLocal8Bit(word.data(), qsizetype(word.size()));
}

CLI::Option *withRule(CLI::Option *option, const std::string &typeName, const std::string &why,
                      std::function<bool(const QString &)> ok)
{
    // CLI11 takes an empty string from a validator as accepted and any other as the error text.
    // Both ok and why are kept inside the validator, as it is called during parsing, long after
    // this function has returned.
    return option->type_name(typeName)->check(CLI::Validator(
        [why, ok = std::move(ok)](std::string &text) { return ok(fromArg(text)) ? std::string() : why; },
        std::string()));
}

QDateTime commandTime(const QString &text)
{
    // The longer form is tried first; a date alone means midnight at its start. Text of neither
    // form gives an invalid QDateTime, which withTimeRule() relies on to refuse it.
    QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!when.isValid())
        when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd"));
    return when;
}

CLI::Option *withTimeRule(CLI::Option *option)
{
    return withRule(option, "TIME", "wants \"yyyy-MM-dd\" or \"yyyy-MM-dd hh:mm:ss\"",
                    [](const QString &text) { return commandTime(text).isValid(); });
}

// --- help ----------------------------------------------------------------------

// Help as clockctl has always written it: "usage:" lines of the command's own
// forms, its text, then what CLI11 lists (positionals, options, commands).
class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter()
    {
        label("OPTIONS", "options");
        label("Options", "options");
        label("Positionals", "arguments");
        label("SUBCOMMAND", "COMMAND");
        label("Subcommands", "commands");
        label("REQUIRED", "(required)");
        column_width(34);
    }

    // Several forms are given as one text with a line break between them. The app's address is the
    // key, so a lookup needs the same object, not one of the same name.
    void setUsage(const CLI::App *app, const std::string &usage) { m_usage[app] = usage; }

    std::string make_usage(const CLI::App *app, std::string name) const override
    {
        const auto it = m_usage.find(app);
        if (it == m_usage.end())
            return CLI::Formatter::make_usage(app, name);
        std::ostringstream out;
        const char *lead = "usage: ";
        std::istringstream forms(it->second);
        for (std::string form; std::getline(forms, form);) {
            out << lead << "clockctl " << form << '\n';
            lead = "       ";
        }
        return out.str();
    }

    std::string make_description(const CLI::App *app) const override
    {
        // The text follows the usage lines (make_help is rearranged below).
        (void)app;
        return {};
    }

    // Puts the pieces together itself so that the description comes after the usage and the root's
    // footer ends the text, whichever command was asked about. Mode Sub is for a command listed
    // inside another's help and gets no footer here.
    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const override
    {
        if (mode == CLI::AppFormatMode::Sub)
            return make_expanded(app);
        std::ostringstream out;
        out << make_usage(app, name);
        if (!app->get_description().empty())
            out << app->get_description() << '\n';
        out << make_positionals(app);
        out << make_groups(app, mode);
        out << make_subcommands(app, mode);
        // The program's notes (device entries, exit codes) close every help.
        const CLI::App *root = app;
        while (root->get_parent())
            root = root->get_parent();
        const std::string footer = make_footer(root);
        if (!footer.empty())
            out << '\n' << footer;
        return out.str();
    }

    // A command in its parent's list: its usage lines and the first sentence
    // of its text.
    std::string make_subcommand(const CLI::App *sub) const override
    {
        std::ostringstream out;
        const auto it = m_usage.find(sub);
        std::istringstream forms(it == m_usage.end() ? sub->get_name() : it->second);
        for (std::string form; std::getline(forms, form);)
            out << "  " << form << '\n';
        QString sentence =
            QString::fromStdString(sub->get_description()).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Cut after the first full stop that a space follows: "Sets the clock. Needs a device."
        // leaves "Sets the clock." A text with no such stop is kept whole.
        if (const qsizetype end = sentence.indexOf(QLatin1String(". ")); end >= 0)
            sentence.truncate(end + 1);
        QString lineText;
        for (const QString &word : sentence.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // Lines hold up to 72 characters after the six of indent; the 1 is the space before
            // the word. The test for an empty line keeps a word longer than that from printing a
            // blank line first.
            if (!lineText.isEmpty() && lineText.size() + 1 + word.size() > 72) {
                out << "      " << lineText.toStdString() << '\n';
                lineText.clear();
            }
            lineText += (lineText.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        if (!lineText.isEmpty())
            out << "      " << lineText.toStdString() << '\n';
        return out.str();
    }

private:
    std::map<const CLI::App *, std::string> m_usage;
};

// --- the command line ------------------------------------------------------------

namespace {

const char *const kProgramHelp =
    "The terminals from the command line, for unattended collection and field support.";

const char *const kProgramFooter =
    "DEVICE is a device entry as in the device list: 01,COM3,9600 or\n"
    "01,127.0.0.1,8000. --config FILE takes the entries of a device list file\n"
    "(Config.ini), --ticked only its ticked ones.\n"
    "\n"
    "Every command takes --help (its own text: clockctl COMMAND --help); most take\n"
    "--json (machine-readable output on standard output) and --timeout MS (reply\n"
    "time-out, default 1000; scan: the probe time-out, default 120).\n"
    "\n"
    "exit codes: 0 success, 1 other failure (a file not written, an archive not\n"
    "read), 2 bad arguments, 3 no answer (terminal not reached; status: a terminal\n"
    "offline), 4 refused by the terminal.\n"
    "A trace of every frame: HALVEX_TRACE=FILE clockctl ...";

bool isDeviceEntry(const QString &text) { return text.contains(QLatin1Char(',')); }

} // namespace

CommandLine::CommandLine() : m_app(kProgramHelp, "clockctl"), m_formatter(std::make_shared<HelpFormatter>())
{
    // Set before any command is added, so that every command inherits them.
    m_app.formatter(m_formatter);
    m_app.allow_extras(); // leftovers are said by refuseLeftovers, in clockctl's words
    m_app.footer(kProgramFooter);
    m_app.set_version_flag("--version", "clockctl " CLOCKTOOL_VERSION,
                           "Print the program's name and version and exit");
    m_formatter->setUsage(&m_app, "COMMAND [OPTIONS] [DEVICE...]");
}

CommandLine::~CommandLine() = default;

CLI::App *CommandLine::addCommand(CLI::App &parent, const std::string &name, const std::string &usage,
                                  const std::string &help, std::function<int()> run)
{
    CLI::App *command = parent.add_subcommand(name, help);
    m_formatter->setUsage(command, usage);
    // A command without a run function is a group such as time; run() finds no entry for it in
    // m_runs and asks for the second word.
    if (run)
        m_runs[command] = std::move(run);
    return command;
}

void CommandLine::addJson(CLI::App *command)
{
    command->add_flag("--json", m_common.json, "machine-readable output on standard output");
}

void CommandLine::addTimeout(CLI::App *command, bool probe)
{
    // The dereference in the setter rests on the rule added below: CLI11 checks a word before it
    // calls the setter, so only numbers from 1 to 60000 get there.
    CLI::Option *timeout = command->add_option_function<std::string>(
        "--timeout",
        [this](const std::string &text) { m_common.timeoutMs = *Convert::tryDecimal(fromArg(text)); },
        probe ? "probe time-out in milliseconds (default 120)"
              : "reply time-out in milliseconds (default 1000)");
    withRule(timeout, "MS", "wants milliseconds 1..60000", [](const QString &text) {
        const auto ms = Convert::tryDecimal(text);
        return ms && *ms >= 1 && *ms <= 60000;
    });
    // Remembered so that run() leaves the port's reply time-out alone for this command, whose
    // value is a probe time-out.
    if (probe)
        m_probeTimeouts.push_back(command);
}

void CommandLine::addDevices(CLI::App *command, const std::string &help)
{
    command->add_option("DEVICE", m_common.words, help)->type_name("");
    command->add_option("--config", m_common.config, "the entries of this device list file (Config.ini)")
        ->type_name("FILE");
    command->add_flag("--ticked", m_common.ticked, "with --config: only its ticked entries");
}

void CommandLine::addDb(CLI::App *command)
{
    command
        ->add_option("--db", m_common.db,
                     "the record archive: an SQLite file or postgresql://user@host:port/dbname "
                     "(default: CLOCKTOOL_DB, else the file in the user's data directory)")
        ->type_name("FILE|URI");
}

// "records wants --out": the required options the chosen command lacks.
QString CommandLine::missingOptions() const
{
    // get_subcommands() without an argument gives only those found on the command line, so the
    // walk ends at the innermost command typed.
    const CLI::App *chosen = &m_app;
    while (!chosen->get_subcommands().empty())
        chosen = chosen->get_subcommands().front();
    QStringList names;
    for (const CLI::Option *option : chosen->get_options())
        if (option->get_required() && option->count() == 0)
            names << QString::fromStdString(option->get_name());
    return QString::fromStdString(chosen->get_name()) + " wants " + names.join(QStringLiteral(" and "));
}

void CommandLine::addJobs(CLI::App *command)
{
    constexpr int kMostJobs = 64;
    CLI::Option *jobs = command->add_option_function<std::string>(
        "--jobs", [this](const std::string &text) { m_common.jobs = *Convert::tryDecimal(fromArg(text)); },
        "terminals behind different endpoints taken side by side (default 4)");
    withRule(jobs, "N", QStringLiteral("wants a number 1..%1").arg(kMostJobs).toStdString(),
             [](const QString &text) {
                 const auto n = Convert::tryDecimal(text);
                 return n && *n >= 1 && *n <= kMostJobs;
             });
}

// The words no command took, said in clockctl's words: an unknown command,
// an option of another command, an unknown option, a word too many.
void CommandLine::refuseLeftovers()
{
    const CLI::App *chosen = &m_app;
    while (!chosen->get_subcommands().empty())
        chosen = chosen->get_subcommands().front();
    const std::vector<std::string> left = m_app.remaining(true);
    // Still at the root, so no command was recognised. This branch always throws, and run()
    // depends on that: the root has no function to call.
    if (chosen == &m_app) {
        if (left.empty())
            throw UsageError{"no command given"};
        const QString first = fromArg(left.front());
        throw UsageError{(first.startsWith(QLatin1Char('-')) ? "unknown option " : "unknown command ") +
                         first};
    }
    if (left.empty())
        return;
    const QString first = fromArg(left.front());
    if (!first.startsWith(QLatin1Char('-')))
        throw UsageError{"unexpected " + first};
    // An option some other command takes.
    std::vector<const CLI::App *> all{&m_app};
    // The list grows while it is walked, so it is walked by index: push_back() may move the
    // elements. The {} filter gives the subcommands that exist, not only those typed, so commands
    // inside groups are reached too.
    for (std::size_t i = 0; i < all.size(); ++i)
        for (const CLI::App *sub : all[i]->get_subcommands({}))
            all.push_back(sub);
    const std::string name = left.front().substr(0, left.front().find('='));
    for (const CLI::App *app : all)
        for (const CLI::Option *option : app->get_options())
            if (option->check_name(name))
                throw UsageError{first + " does not belong to this command"};
    throw UsageError{"unknown option " + first};
}

int CommandLine::run(const QStringList &argv)
{
    std::vector<std::string> args;
    // CLI11's parse() of a vector takes the words from the back, so they go in reversed: "time get
    // X" becomes X, get, time. argv must not hold the program's name, which would be parsed as a
    // word.
    for (auto it = argv.rbegin(); it != argv.rend(); ++it)
        args.push_back(it->toLocal8Bit().toStdString());
    // Two levels, because an exception thrown in a catch clause is not caught by its neighbours:
    // the inner clauses turn CLI11's errors into UsageError, and the outer one prints it.
    // ParseError is the base of the other CLI11 types here and has to come last.
    try {
        try {
            m_app.parse(args);
        } catch (const CLI::CallForHelp &) {
            const CLI::App *chosen = &m_app;
            while (!chosen->get_subcommands().empty())
                chosen = chosen->get_subcommands().front();
            std::string name = chosen->get_name();
            for (const CLI::App *p = chosen->get_parent(); p; p = p->get_parent())
                name = p->get_name() + ' ' + name;
            std::fputs(m_formatter->make_help(chosen, name, CLI::AppFormatMode::Normal).c_str(), stdout);
            return Ok;
        } catch (const CLI::CallForVersion &e) {
            std::printf("%s\n", e.what());
            return Ok;
        } catch (const CLI::RequiredError &) {
            throw UsageError{missingOptions()};
        } catch (const CLI::ValidationError &e) {
            // "--mode: wants 0, 1 or 2" reads "--mode wants 0, 1 or 2".
            throw UsageError{
                fromArg(e.what()).replace(QStringLiteral(": wants "), QStringLiteral(" wants "))};
        } catch (const CLI::ParseError &e) {
            throw UsageError{fromArg(e.what())};
        }
        const CLI::App *chosen = &m_app;
        while (!chosen->get_subcommands().empty())
            chosen = chosen->get_subcommands().front();
        const auto run = m_runs.find(chosen);
        if (run == m_runs.end() && chosen != &m_app) {
            // A command group without its second word: "time" without get or set.
            QStringList names;
            for (const CLI::App *sub : chosen->get_subcommands({}))
                names << QString::fromStdString(sub->get_name());
            throw UsageError{QString::fromStdString(chosen->get_name()) + " wants " + names.join(" or ")};
        }
        // Has to come before run->second below: for the root, run is m_runs.end(), and this call
        // always throws then.
        refuseLeftovers();
        // Set before the command's function is called, so it already holds when that opens a
        // terminal.
        if (m_common.timeoutMs > 0 &&
            std::find(m_probeTimeouts.begin(), m_probeTimeouts.end(), chosen) == m_probeTimeouts.end())
            hx().SetPortTimeOut(m_common.timeoutMs);
        return run->second();
    } catch (const UsageError &e) {
        printErr("clockctl: " + e.what);
        printErr(QStringLiteral("Try 'clockctl --help'."));
        return BadArguments;
    }
}

// --- device entries --------------------------------------------------------------

QStringList namedDevices(const Common &c)
{
    QStringList entries;
    for (const std::string &word : c.words) {
        const QString entry = fromArg(word);
        if (!isDeviceEntry(entry))
            throw UsageError{"unexpected " + entry + " (a device entry is such as 01,127.0.0.1,8000)"};
        entries << entry;
    }
    return entries;
}

QStringList deviceEntries(const Common &c, const QStringList &named)
{
    // Named entries come first, then those of the file. An empty result is no error here;
    // requireDevices() refuses it.
    QStringList entries = named;
    if (!c.config.empty()) {
        const IniFile ini(fromArg(c.config));
        if (const auto why = ini.readProblem())
            throw UsageError{*why};
        for (const DeviceListEntry &e : DeviceListFile::read(ini))
            if (e.ticked || !c.ticked)
                entries.append(e.text);
    } else if (c.ticked) {
        throw UsageError{"--ticked goes with --config FILE"};
    }
    // One terminal on two connections at once would clear, on the second,
    // records only the first one handed over: each entry is taken once.
    QStringList unique;
    for (const QString &entry : entries)
        if (std::none_of(unique.begin(), unique.end(),
                         [&](const QString &u) { return DeviceEntries::sameEntry(u, entry); }))
            unique.append(entry);
    return unique;
}

QStringList requireDevices(const Common &c, const QStringList &named, bool justOne)
{
    const QStringList entries = deviceEntries(c, named);
    if (entries.isEmpty())
        throw UsageError{"no device given (an entry such as 01,127.0.0.1,8000, or --config FILE)"};
    // Counted after duplicates are gone, so the same terminal given twice passes as one.
    if (justOne && entries.size() != 1)
        throw UsageError{"this command takes exactly one device"};
    return entries;
}

int exitFor(int32_t result)
{
    if (result == 0)
        return Ok;
    // Results 1 to 9 are taken as the terminal's refusal; other values, negative ones included,
    // count as no answer.
    return result >= 1 && result <= 9 ? Refused : NoAnswer;
}

// The higher exit code wins, so over several terminals a refusal (4) hides a missing answer (3),
// and either hides success.
int worse(int a, int b) { return std::max(a, b); }

OpenDevice::OpenDevice(const QString &entry, bool quiet, Connect how) : m_entry(entry)
{
    ParseClockAddress(entry.toStdString(), m_info);
    // m_open is all that records a failure when quiet is set, and the destructor closes only what
    // was opened.
    m_open = how == Connect::CallOnly ? ConnectClock(m_info) : OpenClock(m_info);
    if (!m_open && !quiet)
        printErr(m_entry + ": " + connectFailedText(m_info.ClockID));
}

OpenDevice::~OpenDevice()
{
    if (m_open)
        CloseClock(&m_info);
}

// --- lines side by side --------------------------------------------------------------

void forEachByLine(const QStringList &entries, int jobs, const std::function<EntryWork()> &makeWorker,
                   const std::atomic<bool> *stop)
{
    // Entries with the same line go into one list and are worked by one thread in the order given,
    // so a line is never used by two of these threads at once. Lines keep the order of their first
    // entry.
    std::vector<QStringList> lines;
    std::map<QString, std::size_t> lineIndex;
    for (const QString &entry : entries) {
        const auto [it, added] = lineIndex.emplace(EntryLine::lineOf(entry), lines.size());
        if (added)
            lines.emplace_back();
        lines[it->second].append(entry);
    }
    const auto stopped = [stop] { return stop && stop->load(); };
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        // Made once in each thread, so a worker can keep state of its own there without a lock;
        // makeWorker itself may be called from several threads at once.
        const EntryWork work = makeWorker();
        // next++ hands each index to exactly one thread. The stop flag is looked at between
        // entries, so an entry already begun is finished.
        for (std::size_t i = next++; i < lines.size() && !stopped(); i = next++)
            for (const QString &entry : lines[i]) {
                if (stopped())
                    break;
                work(entry);
            }
    };
    // Not more threads than lines: 4 jobs over 2 lines use 2. At least 1, also for an empty list
    // or jobs of 0; the calling thread is that one.
    const int threads = std::max(1, std::min<int>(jobs, static_cast<int>(lines.size())));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    // The threads use this function's locals by reference, so it must not return before they end.
    for (std::thread &t : pool)
        t.join();
}

// --- stop signals ------------------------------------------------------------------

sigset_t stopSignals()
{
    // sigtimedwait() needs these signals blocked in all threads, else one could take its default
    // action and end the process.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

bool stopRequested(int ms)
{
    const sigset_t set = stopSignals();
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    for (;;) {
        // Takes the pending signal away, so that it is reported once. A time-out gives false; an
        // interruption by another signal (EINTR) starts the full wait again.
        const int sig = ::sigtimedwait(&set, nullptr, &wait);
        if (sig > 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

StopWatch::StopWatch()
    : m_thread([this] {
          while (!m_finished.load())
              if (stopRequested(200))
                  stop = true;
      })
{
}

StopWatch::~StopWatch()
{
    // Set before the signal below: the thread it wakes must find the flag, or it would wait again
    // and delay the join by up to 200 ms.
    m_finished = true;
    // A stop signal sent to the thread itself ends its wait at once (the
    // signals are blocked in every thread, so it only wakes sigtimedwait).
    ::pthread_kill(m_thread.native_handle(), SIGTERM);
    m_thread.join();
}

} // namespace ClockCtl
