#include "archive/Collection.h"

#include "device/Halvex.h"
#include "platform/Cp936.h"

#include <array>
#include <cstring>

namespace Archive {
namespace {

struct Download {
    Intake *intake = nullptr;
    const CollectHooks *hooks = nullptr;
    int32_t clockId = 0;
    bool damaged = false;
    bool storeFailed = false;
};

int32_t onRecord(void *context, HxClockRecord *rec)
{
    auto *d = static_cast<Download *>(context);
    if (!d || !rec)
        return 0;
    if (d->hooks->stop && d->hooks->stop->load())
        return 0;
    if (rec->checkStatus != 0) {
        // Unattended, nobody can judge a damaged record: it is not taken, so
        // it stays stored on the terminal and no clear can remove it.
        d->damaged = true;
        return 0;
    }
    if (!d->intake->add(ArchivedRecord::fromClockRecord(d->clockId, *rec))) {
        d->storeFailed = true;
        return 0;
    }
    if (d->hooks->onRecord)
        d->hooks->onRecord(*rec);
    return 1;
}

void onFirstBatch(intptr_t, intptr_t) {}

} // namespace

QString terminalIdentity(HxHandle handle, const QString &entry)
{
    std::array<char, HX_REPLY_SIZE> answer{};
    if (hx().ClockConfig(handle, 1, nullptr, answer.data())) {
        const QString serial =
            Cp936::decode(std::string_view(answer.data(), strnlen(answer.data(), answer.size()))).trimmed();
        if (!serial.isEmpty())
            return serial;
    }
    return entry;
}

ClearOutcome clearHandedOver(HxHandle handle)
{
    // The library clears exactly what it handed over on this connection.
    return hx().ClearAllReadCard(handle) ? ClearOutcome::Confirmed : ClearOutcome::Unconfirmed;
}

CollectResult collect(RecordArchive &archive, const TClockInfo &info, const QString &entry, bool clear,
                      int waitMs, const CollectHooks &hooks)
{
    CollectResult r;
    r.terminal = terminalIdentity(info.Handle, entry);
    QString error;
    NotBegun why = NotBegun::Failed;
    const std::unique_ptr<Intake> intake = archive.begin(r.terminal, entry, waitMs, &error, &why);
    if (!intake) {
        r.result = why == NotBegun::Taken ? Collected::ArchiveBusy : Collected::ArchiveFailed;
        r.error = error;
        return r;
    }
    Download d{intake.get(), &hooks, info.ClockID};
    r.download = hx().ReadAllRecord(info.Handle, &d, &onRecord, &onFirstBatch);

    const bool clearing = clear && intake->taken() > 0;
    bool committed = !d.storeFailed;
    bool finished = false;
    const auto commitStarted = std::chrono::steady_clock::now();
    if (committed && !clearing) {
        // No clear waits for the commit: the records go in the transaction
        // that writes the download's row.
        finished = intake->finish(ClearOutcome::NotSent);
        committed = intake->storedNew() + intake->alreadyStored() == intake->taken();
    } else if (committed) {
        committed = intake->commit();
    }
    r.commitTime = std::chrono::steady_clock::now() - commitStarted;
    r.taken = intake->taken();
    r.storedNew = intake->storedNew();
    r.alreadyStored = intake->alreadyStored();
    if (!committed) {
        // Nothing is cleared: what a batch already wrote stays stored, and
        // the next download lines up with it.
        r.result = Collected::StoreFailed;
        r.error = intake->error();
        return r;
    }
    if (clearing) {
        // The archive remembers an unconfirmed clear: the front may have moved.
        r.clear = clearHandedOver(info.Handle);
        finished = intake->finish(r.clear);
    }
    if (!finished)
        r.error = intake->error();
    if (d.damaged)
        r.result = Collected::Damaged;
    else if (r.download < 0 && !(hooks.stop && hooks.stop->load()))
        r.result = Collected::DownloadFailed;
    else if (r.clear == ClearOutcome::Unconfirmed)
        r.result = Collected::ClearNotConfirmed;
    return r;
}

QString figuresText(const CollectResult &r)
{
    return QStringLiteral("%1 taken, %2 new, %3 already stored")
        .arg(r.taken)
        .arg(r.storedNew)
        .arg(r.alreadyStored);
}

} // namespace Archive
