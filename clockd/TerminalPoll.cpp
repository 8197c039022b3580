#include "clockd/TerminalPoll.h"

#include "device/Batch.h"
#include "device/CommonU.h"
#include "device/Halvex.h"
#include "device/LiveReply.h"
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

LiveSwipe liveSwipe(const LiveReply &reply, const QString &entry)
{
    LiveSwipe s;
    s.entry = entry;
    s.clockId = reply.clockId;
    s.card = reply.card;
    s.swipeTime = reply.time;
    s.swipedAt = QDateTime::fromString(reply.time, QStringLiteral("yyyyMMddHHmmss"));
    s.flag = reply.flag;
    s.amount = reply.amount;
    s.balance = reply.balance;
    s.readAt = QDateTime::currentDateTime();
    return s;
}

// Each request acknowledges the swipe the one before it was handed, so reading
// on to "none" leaves nothing to be shown again; a swipe still in hand when
// reading ends early (the bound, a stop) is acknowledged by the stop command.
// A request that fails ends the reading: its swipe, acknowledged or not, is
// the terminal's head again at the next poll's first request.
void readLive(HxHandle handle, int32_t clockId, const QString &entry, int most, const std::atomic<bool> &stop,
              PollOutcome &out)
{
    std::array<char, HX_REPLY_SIZE> buffer{};
    bool inHand = false;
    for (int i = 0; i < most && !stop; ++i) {
        buffer.front() = '\0';
        if (const int32_t r = hx().RealReadRecordEx(handle, 1, clockId, buffer.data()); r != 0) {
            out.liveFailed = r;
            return;
        }
        const LiveReply reply = readLiveReply(buffer.data(), buffer.size());
        inHand = reply.kind != LiveReply::Kind::None;
        if (!inHand)
            return;
        // A text of another form is acknowledged and passed over: it names no swipe.
        if (reply.kind == LiveReply::Kind::Swipe)
            out.live.push_back(liveSwipe(reply, entry));
    }
    if (inHand) {
        buffer.front() = '\0';
        if (const int32_t r = hx().RealReadRecordEx(handle, 2, clockId, buffer.data()); r != 0)
            out.liveFailed = r;
    }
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
    // Before the count: a live swipe is for the security desk, now.
    if (settings.readLive)
        readLive(info.Handle, info.ClockID, entry, settings.liveMost, stop, out);
    if (!out.live.empty() && !settings.terminal.isEmpty() && settings.liveNow) {
        for (LiveSwipe &s : out.live)
            s.terminal = settings.terminal;
        settings.liveNow(out.live);
        out.live.clear();
    }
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
                    out.clockSet = hx().SetClockTime(
                                       info.Handle, OleDate::fromDateTime(QDateTime::currentDateTime())) != 0;
            }
        }
    }
    if (!out.live.empty()) {
        // A swipe is stored as well, so its poll downloads and so names the
        // terminal; this is for a poll that did not.
        if (out.watch.terminal.isEmpty())
            out.watch.terminal = Archive::terminalIdentity(info.Handle, entry);
        for (LiveSwipe &s : out.live)
            s.terminal = out.watch.terminal;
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
