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
    bool collect = true;
    if (settings.storedCount) {
        out.total = recordTotal(info.Handle);
        collect = !out.total || *out.total != *settings.storedCount;
        out.skipped = !collect;
    }
    if (collect) {
        Archive::CollectHooks hooks;
        hooks.stop = &stop;
        out.collect = Archive::collect(archive, info, entry, settings.clear, settings.lockWaitMs, hooks);
        out.collected = true;
        out.busy = out.collect.result == Archive::Collected::ArchiveBusy;
        out.watch.terminal = out.collect.terminal;
    } else {
        out.watch.terminal = Archive::terminalIdentity(info.Handle, entry);
    }
    if (settings.checkVersion)
        out.watch.version = versionText(info.Handle);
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
    if (settings.countRecords && !out.total)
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
