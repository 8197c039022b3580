/*
 * Turns a configuration path into an exit code, either by a dry check that only prints or by a run
 * that lasts until a stop signal. The run loads the device library, reads the configuration and
 * starts the service, and only then reports ready; from there one loop on the calling thread waits
 * for a signal with a timeout and does its periodic work between waits. No signal handler is
 * involved: the signals have to be blocked beforehand, in every thread, so that they stay pending
 * until the loop collects them.
 */
#include "clockd/Daemon.h"

#include "ClocktoolVersion.h"
#include "archive/RecordArchive.h"
#include "clockd/ClockdConfig.h"
#include "clockd/Log.h"
#include "clockd/Service.h"
#include "clockd/SystemdNotify.h"
#include "device/Halvex.h"

#include <QTextStream>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>

namespace Clockd {
namespace {

using namespace std::chrono_literals;

// How often the main thread looks at the archive and the status, at least.
constexpr auto kTick = 2s;

// One set for blocking, unblocking and waiting. A signal that was waited for but not blocked would
// take its default action and end the process before the loop saw it.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// Logs every problem; true when none is an error.
bool logProblems(const QString &path, const LoadedConfig &loaded)
{
    for (const ConfigProblem &p : loaded.problems)
        log(p.warning ? Priority::Warning : Priority::Error, problemText(path, p));
    return loaded.ok();
}

// Counts distinct endpoints: entries on endpoints A, B and A are three terminals on 2 lines.
int lineCount(const LoadedConfig &loaded)
{
    QStringList lines;
    for (const auto &e : loaded.entries)
        if (!lines.contains(e.endpoint))
            lines.append(e.endpoint);
    return static_cast<int>(lines.size());
}

// The listener's address with the port it got (listen=HOST:0 takes any free one).
QString listening(const Config &config, const Service &service)
{
    Config bound = config;
    bound.listenPort = service.httpPort();
    return bound.listenAddress();
}

// Waits up to timeout for a stop or reload signal; 0 when none came.
int waitSignal(std::chrono::milliseconds timeout)
{
    const sigset_t set = stopSignals();
    // 2500 ms becomes 2 s and 500000000 ns; the remainder keeps the nanoseconds below one second,
    // as sigtimedwait requires.
    timespec ts{static_cast<time_t>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000) * 1000000L};
    const int sig = sigtimedwait(&set, nullptr, &ts);
    // A timeout and an interrupted wait both give -1 and become 0, so a tick may come early but is
    // never taken for a signal.
    return sig > 0 ? sig : 0;
}

} // namespace

// SIGPIPE is ignored for the whole process as well, so that a write to a connection the peer has
// closed fails with EPIPE instead of ending it. unblockStopSignals leaves that in place.
void blockStopSignals()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

void unblockStopSignals()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void readTimeZoneOnce()
{
    if (!std::getenv("TZ"))
        ::setenv("TZ", ":/etc/localtime", 1);
}

int checkConfig(const QString &path)
{
    const LoadedConfig loaded = readConfig(path);
    QTextStream err(stderr);
    for (const ConfigProblem &p : loaded.problems)
        err << problemText(path, p) << '\n';
    // Flushed before the summary is written, since the summary speaks of "the problems above" and
    // both streams may go to one terminal.
    err.flush();
    QTextStream out(stdout);
    if (!loaded.ok()) {
        out << path << ": not started as it is: see the problems above\n";
        return BadConfig;
    }
    out << path << ": good: site " << loaded.config.name << ", " << loaded.entries.size() << " terminals on "
        << lineCount(loaded) << " lines, archive " << Archive::displayLocation(loaded.config.archive)
        << ", listening on " << loaded.config.listenAddress() << '\n';
    return Stopped;
}

int runService(const QString &path, const QString &programDir)
{
    const std::string missing = Halvex::load(programDir.toStdString());
    if (!missing.empty()) {
        log(Priority::Error, QString::fromStdString(missing));
        return CannotStart;
    }
    LoadedConfig loaded = readConfig(path);
    if (!logProblems(path, loaded)) {
        log(Priority::Error, path + ": not started: the configuration has problems");
        return BadConfig;
    }
    hx().SetPortTimeOut(static_cast<int32_t>(loaded.config.timeout.count()));
    Service service;
    QString error;
    if (!service.start(loaded, &error)) {
        log(Priority::Error, "not started: " + error);
        return CannotStart;
    }
    // Logged after the start because listening() asks the service for the port it really got.
    log(Priority::Notice, QStringLiteral("clockd %1 started: site %2, %3 terminals on %4 lines, archive %5, "
                                         "listening on %6")
                              .arg(QStringLiteral(CLOCKTOOL_VERSION), loaded.config.name)
                              .arg(loaded.entries.size())
                              .arg(lineCount(loaded))
                              .arg(Archive::displayLocation(loaded.config.archive), listening(loaded.config, service)));
    Systemd::ready(service.statusLine());

    const auto watchdog = Systemd::watchdogPeriod();
    // A watchdog period of 500 ms gives a tick of 500 ms, one of 10 s gives kTick's 2 s.
    const auto tick = watchdog ? std::min<std::chrono::milliseconds>(*watchdog, kTick) : kTick;
    QString lastStatus;
    auto nextCheck = std::chrono::steady_clock::now();
    for (;;) {
        const int sig = waitSignal(tick);
        if (sig == SIGTERM || sig == SIGINT)
            break;
        if (sig == SIGHUP) {
            // Whatever becomes of the new configuration, this branch ends in ready(): systemd
            // regards the unit as reloading until it is told so.
            Systemd::reloading();
            LoadedConfig next = readConfig(path);
            QString why;
            if (!logProblems(path, next)) {
                log(Priority::Error, path + ": the new configuration is refused; the old one runs on");
            } else if (!service.reload(next, &why)) {
                log(Priority::Error, "the new configuration is refused (" + why + "); the old one runs on");
            } else {
                // Only after the service has taken the new configuration, so that a refused one
                // leaves the old timeout in force.
                hx().SetPortTimeOut(static_cast<int32_t>(next.config.timeout.count()));
                log(Priority::Notice, QStringLiteral("configuration read again: %1 terminals on %2 lines")
                                          .arg(next.entries.size())
                                          .arg(lineCount(next)));
            }
            Systemd::ready(service.statusLine());
        }
        if (watchdog)
            Systemd::alive();
        // A tick shorter than kTick does not make the archive checks more frequent. The next one
        // is counted from the end of this one, so slow checks do not follow each other without a
        // pause.
        if (std::chrono::steady_clock::now() >= nextCheck) {
            service.checkArchive();
            nextCheck = std::chrono::steady_clock::now() + kTick;
        }
        const QString status = service.statusLine();
        if (status != lastStatus) {
            Systemd::status(status);
            lastStatus = status;
        }
    }
    // Told before service.stop(), which may take a while to finish the terminals in hand.
    Systemd::stopping();
    log(Priority::Notice, QStringLiteral("stopping: the terminals in hand are finished first"));
    service.stop();
    log(Priority::Notice, QStringLiteral("stopped"));
    return Stopped;
}

} // namespace Clockd
