// What every clockctl command shares: the parsed command line, the device
// entries it names, output, exit codes, the terminal opened for a command and
// the stop signals.
#pragma once

#include "cli/ClockCtl.h"
#include "device/ClockInfo.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdint>
#include <map>

namespace ClockCtl {

struct UsageError {
    QString what;
};

void printErr(const QString &text);
void printOut(const QString &text);
void printJson(const QJsonValue &value);

// The parsed command line: the command words, the device entries and the
// options; each command says which options it takes.
struct Args {
    QStringList words;   // "time", "get"
    QStringList devices; // device entries
    std::map<QString, QString> values;
    QStringList flags;
    bool json = false;
    bool help = false;
    int timeoutMs = 0; // 0: the command's default

    bool has(const QString &flag) const { return flags.contains(flag); }
    QString value(const QString &name) const
    {
        const auto it = values.find(name);
        return it == values.end() ? QString() : it->second;
    }
    bool hasValue(const QString &name) const { return values.count(name) != 0; }
};

Args parse(const QStringList &argv);
// Refuses every option that is not in allowed.
void allowOnly(const Args &a, const QStringList &allowed);
// The device entries named on the line and, with --config, those of the
// device list file (its ticked ones with --ticked), each once.
QStringList deviceEntries(const Args &a);
QStringList requireDevices(const Args &a, bool justOne);

// The exit code of a library result code.
int exitFor(int32_t result);
// The worse of two exit codes, for commands over several devices: a
// refusal or silence outweighs success, bad arguments everything.
int worse(int a, int b);

// One terminal opened and called for a command; closed (released) when it
// goes out of scope.
class OpenDevice {
public:
    // Just connected and called (no snapshot of its model and modes) when
    // connectOnly.
    explicit OpenDevice(const QString &entry, bool connectOnly = false);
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

// SIGINT and SIGTERM are blocked and taken with sigtimedwait, so that a long
// command ends at a point of its choosing and releases the terminal.
sigset_t stopSignals();
// Waits up to ms for a stop signal; true when one came.
bool stopRequested(int ms);

// The commands of the record archive (cli/Collect.cpp).
int commandCollect(const Args &a);
int commandExport(const Args &a);

} // namespace ClockCtl
