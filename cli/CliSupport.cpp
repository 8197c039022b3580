// The shared pieces of clockctl's commands.
#include "cli/CliSupport.h"

#include "app/DeviceEntries.h"
#include "app/DeviceListFile.h"
#include "device/Batch.h"
#include "device/CommonU.h"
#include "platform/Convert.h"
#include "platform/IniFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace ClockCtl {

void printErr(const QString &text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }
void printOut(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

namespace {

const QStringList kValueOptions = {"--to",  "--lock",   "--mode",    "--out", "--net",  "--serial",
                                   "--ids", "--baud",   "--config",  "--timeout", "--db", "--every",
                                   "--jobs", "--from", "--card", "--device"};
const QStringList kFlagOptions = {"--clear", "--all", "--fast", "--ticked"};

} // namespace

Args parse(const QStringList &argv)
{
    Args a;
    for (qsizetype i = 0; i < argv.size(); ++i) {
        const QString &arg = argv[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            a.help = true;
        } else if (arg == QLatin1String("--json")) {
            a.json = true;
        } else if (kFlagOptions.contains(arg)) {
            a.flags.append(arg);
        } else if (kValueOptions.contains(arg)) {
            if (i + 1 >= argv.size())
                throw UsageError{arg + " needs a value"};
            a.values[arg] = argv[++i];
        } else if (arg.startsWith(QLatin1String("--"))) {
            throw UsageError{"unknown option " + arg};
        } else if (arg.contains(QLatin1Char(','))) {
            a.devices.append(arg);
        } else {
            a.words.append(arg);
        }
    }
    if (a.hasValue("--timeout")) {
        const auto ms = Convert::tryDecimal(a.value("--timeout"));
        if (!ms || *ms < 1 || *ms > 60000)
            throw UsageError{"--timeout wants milliseconds 1..60000"};
        a.timeoutMs = *ms;
    }
    return a;
}

void allowOnly(const Args &a, const QStringList &allowed)
{
    for (const auto &[name, value] : a.values)
        if (!allowed.contains(name))
            throw UsageError{name + " does not belong to this command"};
    for (const QString &flag : a.flags)
        if (!allowed.contains(flag))
            throw UsageError{flag + " does not belong to this command"};
}

// The device entries named on the line and, with --config, those of the
// device list file (its ticked ones with --ticked).
QStringList deviceEntries(const Args &a)
{
    QStringList entries = a.devices;
    if (a.hasValue("--config")) {
        const IniFile ini(a.value("--config"));
        if (const auto why = ini.readProblem())
            throw UsageError{*why};
        for (const DeviceListEntry &e : DeviceListFile::read(ini))
            if (e.ticked || !a.has("--ticked"))
                entries.append(e.text);
    } else if (a.has("--ticked")) {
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

QStringList requireDevices(const Args &a, bool justOne)
{
    const QStringList entries = deviceEntries(a);
    if (entries.isEmpty())
        throw UsageError{"no device given (an entry such as 01,127.0.0.1,8000, or --config FILE)"};
    if (justOne && entries.size() != 1)
        throw UsageError{"this command takes exactly one device"};
    return entries;
}

int exitFor(int32_t result)
{
    if (result == 0)
        return Ok;
    return result >= 1 && result <= 9 ? Refused : NoAnswer;
}

// The worse of two exit codes, for commands over several devices: a
// refusal or silence outweighs success, bad arguments everything.
int worse(int a, int b) { return std::max(a, b); }

OpenDevice::OpenDevice(const QString &entry, bool connectOnly) : m_entry(entry)
{
    ParseClockAddress(entry.toStdString(), m_info);
    m_open = connectOnly ? ConnectClock(m_info) : OpenClock(m_info);
    if (!m_open)
        printErr(m_entry + ": " + connectFailedText(m_info.ClockID));
}

OpenDevice::~OpenDevice()
{
    if (m_open)
        CloseClock(&m_info);
}

void printJson(const QJsonValue &value)
{
    const QByteArray text = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                            : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    std::fprintf(stdout, "%s\n", text.constData());
    std::fflush(stdout);
}

// SIGINT and SIGTERM are blocked and taken with sigtimedwait, so that a long
// command ends at a point of its choosing and releases the terminal.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits up to ms for a stop signal; true when one came.
bool stopRequested(int ms)
{
    const sigset_t set = stopSignals();
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    for (;;) {
        const int sig = ::sigtimedwait(&set, nullptr, &wait);
        if (sig > 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace ClockCtl
