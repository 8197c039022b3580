// clockd's life as a process: the configuration read and checked, the
// service started, then the main thread waits for signals (SIGTERM and SIGINT
// stop it, SIGHUP reads the configuration again) and keeps systemd told
// (ready, a one-line status, the watchdog).
#pragma once

#include <QString>

namespace Clockd {

// Exit codes: 0 stopped by a signal, 1 could not start, 2 a bad configuration.
enum Exit { Stopped = 0, CannotStart = 1, BadConfig = 2 };

// Blocks the signals the main thread waits for; must run before any thread
// is started, so that every thread inherits the mask.
void blockStopSignals();
// Lets them through again, at their default action, for a command that is
// no service (a stop signal ends it at once).
void unblockStopSignals();

// --check-config: every problem of the file (and of the device list) on
// standard error, a summary on standard output; 0 when it would start, 2
// when not. Contacts nothing.
int checkConfig(const QString &path);

// Runs the service until SIGTERM or SIGINT.
int runService(const QString &path, const QString &programDir);

} // namespace Clockd
