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

// The machine's time zone read once for the process (TZ=:/etc/localtime
// unless TZ is set): without it glibc looks at /etc/localtime again at every
// conversion to local time, a stat() each, which was nearly half the MQTT
// delivery's time (every event's times, read and written). A change of the
// machine's time zone then takes effect at the next start. Before any
// thread: the environment is no thread's to change under another.
void readTimeZoneOnce();

// --check-config: every problem of the file (and of the device list) on
// standard error, a summary on standard output; 0 when it would start, 2
// when not. Contacts nothing.
int checkConfig(const QString &path);

// Runs the service until SIGTERM or SIGINT.
int runService(const QString &path, const QString &programDir);

} // namespace Clockd
