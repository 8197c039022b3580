/*
 * Builds systemd's notification messages as newline-separated assignments and sends them through
 * sd_notify, and works out the keep-alive interval from the watchdog's setting.
 */
#include "clockd/SystemdNotify.h"

#include <systemd/sd-daemon.h>

namespace Clockd::Systemd {
namespace {

void notify(const QByteArray &state) { sd_notify(0, state.constData()); }

QByteArray statusLine(const QString &text)
{
    QString flat = text;
    // A newline would end the status and start another assignment.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return "STATUS=" + flat.toUtf8();
}

} // namespace

void ready(const QString &text) { notify("READY=1\n" + statusLine(text)); }
void status(const QString &text) { notify(statusLine(text)); }
void reloading() { notify("RELOADING=1"); }
void stopping() { notify("STOPPING=1"); }
void alive() { notify("WATCHDOG=1"); }

std::optional<std::chrono::milliseconds> watchdogPeriod()
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return std::nullopt;
    // Microseconds to milliseconds, halved: 30,000,000 becomes 15,000, so one late keep-alive
    // still fits.
    return std::chrono::milliseconds(usec / 2000);
}

} // namespace Clockd::Systemd
