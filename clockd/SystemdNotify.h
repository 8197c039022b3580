// What clockd tells systemd (Type=notify): ready, a one-line status, and the
// watchdog's keep-alive. Without systemd (NOTIFY_SOCKET unset) each call does
// nothing.
#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace Clockd::Systemd {

void ready(const QString &status);
void status(const QString &status);
void reloading();
void stopping();
// The watchdog's keep-alive.
void alive();
// How often alive() must be called (half WatchdogSec=), when the watchdog is on.
std::optional<std::chrono::milliseconds> watchdogPeriod();

} // namespace Clockd::Systemd
