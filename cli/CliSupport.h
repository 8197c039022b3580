// What every clockctl command shares: the command line (CLI11) with the
// options several commands take, each defined once, the device entries a
// command names, output, exit codes, the terminal opened for a command and the
// stop signals.
#pragma once

#include "cli/ClockCtl.h"
#include "device/ClockInfo.h"

#include <CLI/CLI.hpp>

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ClockCtl {

// A command line a command cannot run with; said with exit code 2.
struct UsageError {
    QString what;
};

void printErr(const QString &text);
void printOut(const QString &text);
void printJson(const QJsonValue &value);

// The options several commands take. Each is defined once, by the add
// function of CommandLine that names it, and lands here.
struct Common {
    bool json = false;
    int timeoutMs = 0;              // --timeout MS; 0: the command's default
    std::string config;             // --config FILE: a device list file
    bool ticked = false;            // --ticked: only its ticked entries
    std::vector<std::string> words; // DEVICE... (cards push: FILE.csv first)
    std::string db;                 // --db FILE|URI
    int jobs = 4;                   // --jobs N: terminals behind different endpoints side by side
};

class HelpFormatter;

// The whole command line: the program's CLI11 application, every command
// registered by its group's add function (cli/*.cpp), and the one that was
// chosen. A command's run function returns its exit code.
class CommandLine {
public:
    CommandLine();
    ~CommandLine();
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    // A command under parent (the program, or a command group such as
    // "time"): its usage lines (what follows "clockctl "), its help text, and
    // what it runs. A group is a command without run.
    CLI::App *addCommand(CLI::App &parent, const std::string &name, const std::string &usage,
                         const std::string &help, std::function<int()> run = {});
    CLI::App &program() { return m_app; }
    const Common &common() const { return m_common; }

    // The shared options, each defined here once.
    void addJson(CLI::App *command);
    // Reply time-out of the terminal's answers, or (scan) the probe time-out.
    void addTimeout(CLI::App *command, bool probe = false);
    // DEVICE... positionals, --config FILE and --ticked; help says what the
    // positionals are when it is more than device entries.
    void addDevices(CLI::App *command, const std::string &help = "device entries");
    void addDb(CLI::App *command);
    void addJobs(CLI::App *command);

    // Parses the arguments (without the program name) and runs the chosen
    // command; usage errors are said on standard error with exit code 2.
    int run(const QStringList &argv);

private:
    void refuseLeftovers();
    QString missingOptions() const;

    CLI::App m_app;
    std::shared_ptr<HelpFormatter> m_formatter;
    Common m_common;
    std::map<const CLI::App *, std::function<int()>> m_runs;
    std::vector<const CLI::App *> m_probeTimeouts;
};

// The command groups, each in its own file.
void addTimeCommands(CommandLine &line);    // cli/TimeCommands.cpp
void addInfoCommands(CommandLine &line);    // cli/InfoCommands.cpp: info, state
void addLockCommand(CommandLine &line);     // cli/LockCommand.cpp
void addRecordCommands(CommandLine &line);  // cli/RecordCommands.cpp: records, live
void addCollectCommands(CommandLine &line); // cli/Collect.cpp: collect, export
void addRightsCommands(CommandLine &line);  // cli/RightsCommands.cpp: cards, segments
void addScanCommand(CommandLine &line);     // cli/ScanCommand.cpp
void addStatusCommand(CommandLine &line);   // cli/StatusCommand.cpp
void addEventsCommands(CommandLine &line);  // cli/EventsCommand.cpp: events replay

// Gives an option its value's name in the help and a check of its text: why
// says what the option wants ("wants 0, 1 or 2"), ok whether a text will do.
CLI::Option *withRule(CLI::Option *option, const std::string &typeName, const std::string &why,
                      std::function<bool(const QString &)> ok);
// The text of a command-line word (the local 8-bit encoding, as argv holds it).
QString fromArg(const std::string &word);
// A time as the commands over the archive take it (export --from, events
// replay --since): "yyyy-MM-dd hh:mm:ss" or "yyyy-MM-dd" (its midnight), in
// this machine's local time; invalid when it is neither.
QDateTime commandTime(const QString &text);
// Gives an option of such a time its value's name TIME and its check.
CLI::Option *withTimeRule(CLI::Option *option);

// The device entries named on the line and, with --config, those of the
// device list file (its ticked ones with --ticked), each once.
QStringList deviceEntries(const Common &c, const QStringList &named);
QStringList requireDevices(const Common &c, const QStringList &named, bool justOne);
// The words of the line as device entries.
QStringList namedDevices(const Common &c);

// The exit code of a library result code.
int exitFor(int32_t result);
// The worse of two exit codes, for commands over several devices: a
// refusal or silence outweighs success, bad arguments everything.
int worse(int a, int b);

// One terminal opened and called for a command; closed (released) when it
// goes out of scope.
class OpenDevice {
public:
    // WithSnapshot reads the model, modes and customer code as the window
    // does; CallOnly connects and calls, for commands that need none of it.
    enum class Connect { WithSnapshot, CallOnly };
    explicit OpenDevice(const QString &entry, bool quiet = false, Connect how = Connect::WithSnapshot);
    ~OpenDevice();
    OpenDevice(const OpenDevice &) = delete;
    OpenDevice &operator=(const OpenDevice &) = delete;

    bool ok() const { return m_open; }
    TClockInfo &info() { return m_info; }
    HxHandle handle() const { return m_info.Handle; }
    int32_t id() const { return m_info.ClockID; }
    const QString &entry() const { return m_entry; }

private:
    QString m_entry;
    TClockInfo m_info;
    bool m_open = false;
};

// Works through the entries with the lines (EntryLine::lineOf) side by side
// (at most jobs threads) and the entries of one line in turn, in the order
// given. Each thread asks makeWorker once for its work (a thread's own
// archive connection, for instance), then calls it for each of its entries;
// stop (when given) ends the run before the next entry.
using EntryWork = std::function<void(const QString &entry)>;
void forEachByLine(const QStringList &entries, int jobs, const std::function<EntryWork()> &makeWorker,
                   const std::atomic<bool> *stop = nullptr);

// SIGINT and SIGTERM are blocked and taken with sigtimedwait, so that a long
// command ends at a point of its choosing and releases the terminal.
sigset_t stopSignals();
// Waits up to ms for a stop signal; true when one came.
bool stopRequested(int ms);

// A thread that takes the stop signals for a long command and sets stop,
// which the command reads between entries. It ends as soon as the command
// does, not at its next look.
class StopWatch {
public:
    StopWatch();
    ~StopWatch();
    StopWatch(const StopWatch &) = delete;
    StopWatch &operator=(const StopWatch &) = delete;

    std::atomic<bool> stop{false};

private:
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

} // namespace ClockCtl
