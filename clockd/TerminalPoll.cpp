#include "clockd/TerminalPoll.h"

#include "device/Batch.h"
#include "device/CommonU.h"
#include "device/Halvex.h"
#include "device/OleDate.h"
#include "platform/Cp936.h"
#include "records/ArchiveTexts.h"

#include <QDateTime>

#include <array>
#include <cstring>

namespace Clockd {
namespace {

std::optional<int64_t> recordTotal(HxHandle handle)
{
    int32_t total = 0;
    if (!hx().ReadClockRecordTotal(handle, &total))
        return std::nullopt;
    return total;
}

QString versionText(HxHandle handle)
{
    std::array<char, HX_VERSION_SIZE> version{};
    if (!hx().GetClockVersion(handle, version.data()))
        return {};
    return Cp936::decode(std::string_view(version.data(), strnlen(version.data(), version.size()))).trimmed();
}

} // namespace

PollOutcome pollTerminal(Archive::RecordArchive &archive, const QString &entry, const PollSettings &settings,
                         const std::atomic<bool> &stop)
{
    PollOutcome out;
    TClockInfo info;
    ParseClockAddress(entry.toStdString(), info);
    if (!ConnectClock(info)) {
        out.watch.error = connectFailedText(info.ClockID);
        return out;
    }
    out.watch.answered = true;
    out.total = recordTotal(info.Handle);
    const bool collect = !out.total || !settings.nothingNewAt || *out.total != *settings.nothingNewAt;
    out.skipped = !collect;
    if (collect) {
        Archive::CollectHooks hooks;
        hooks.stop = &stop;
        out.collect = Archive::collect(archive, info, entry, settings.clear, settings.lockWaitMs, hooks);
        out.collected = true;
        out.busy = out.collect.result == Archive::Collected::ArchiveBusy;
        out.watch.terminal = out.collect.terminal;
    }
    if (settings.checkVersion) {
        out.watch.version = versionText(info.Handle);
        // Known from the first answer on, also for a terminal that has
        // nothing to collect yet.
        if (out.watch.terminal.isEmpty())
            out.watch.terminal = Archive::terminalIdentity(info.Handle, entry);
    }
    if (settings.checkClock) {
        double clock = 0;
        if (hx().ReadClockTime(info.Handle, &clock)) {
            const QDateTime now = QDateTime::currentDateTime();
            const QDateTime terminal = OleDate::toDateTime(clock);
            if (terminal.isValid()) {
                const double drift = static_cast<double>(now.msecsTo(terminal)) / 1000.0;
                out.watch.clockDriftS = drift;
                if (settings.maxDriftS > 0 && std::abs(drift) > settings.maxDriftS)
                    out.clockSet =
                        hx().SetClockTime(info.Handle, OleDate::fromDateTime(QDateTime::currentDateTime())) != 0;
            }
        }
    }
    // After a download with a clear the count before it is out of date.
    if (out.collected && settings.clear && out.collect.taken > 0)
        out.total = recordTotal(info.Handle);
    out.watch.recordsHeld = out.total;
    out.watch.error = pollErrorText(info.ClockID, out);
    if (!settings.clear)
        hx().UnCallClock(info.Handle);
    CloseClock(&info);
    return out;
}

QString pollErrorText(int32_t clockId, const PollOutcome &outcome)
{
    if (!outcome.watch.answered)
        return connectFailedText(clockId);
    // A terminal that another collector has is being collected: nothing failed.
    if (!outcome.collected || outcome.collect.result == Archive::Collected::Done || outcome.busy)
        return {};
    return ArchiveTexts::collected(clockId, outcome.collect, false);
}

} // namespace Clockd
