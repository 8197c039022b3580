// A job's terminals each get one command on their line; the command's end (or
// its drop) is written into the job under the job's own lock, which the
// commands hold a share of: a job forgotten while its commands run goes when
// the last one ends.
#include "clockd/api/CardJobs.h"

#include "clockd/JsonText.h"
#include "clockd/api/ApiAnswers.h"
#include "clockd/api/CalledTerminal.h"
#include "rights/CardSync.h"
#include "rights/CardSyncJson.h"

#include <QJsonDocument>
#include <QRandomGenerator>

namespace Clockd::Api {

// Runs a card list's push or comparison on several terminals in the background and reports its
// progress as JSON. start() builds a Job, keeps it in m_jobs and queues one command per terminal;
// each command calls begin(), connects, works through pushTo() or compareWith(), and hands the
// WorkEnd to end(). json() can be asked at any moment and shows how far the terminals have come.
// Two locks are involved: m_mutex for the list of jobs, and each job's own for its progress.
struct CardJobs::Job {
    enum class State { Queued, Running, Done, Failed };
    struct Terminal {
        ListedTerminal terminal;
        State state = State::Queued;
        QString error;
        QByteArray result; // JSON; empty: none
    };

    // The fields from here to startedAt are set by start() before any command is queued and stay
    // unchanged after, so the commands read them without the lock.
    QString id;
    bool push = false;
    CardList::ListKind kind = CardList::ListKind::Door;
    bool replace = false;
    std::size_t entries = 0;
    QString by;
    std::function<QDateTime()> now;
    QDateTime startedAt;

    mutable std::mutex mutex; // the fields below
    std::vector<Terminal> terminals;
    std::size_t finished = 0;
    std::size_t failed = 0;
    QDateTime endedAt;

    // Moves on from Queued only, so a terminal that has already ended is not shown as running
    // again.
    void begin(std::size_t i)
    {
        std::lock_guard lock(mutex);
        if (terminals[i].state == State::Queued)
            terminals[i].state = State::Running;
    }

    // The first end of a terminal counts and later ones are ignored. A command both dropped and
    // refused by the queue would otherwise raise finished twice, and the job would seem ended
    // while another terminal still runs.
    void end(std::size_t i, bool ok, const QString &error, const QByteArray &result)
    {
        std::lock_guard lock(mutex);
        Terminal &t = terminals[i];
        if (t.state == State::Done || t.state == State::Failed)
            return;
        t.state = ok ? State::Done : State::Failed;
        t.error = error;
        t.result = result;
        ++finished;
        failed += ok ? 0 : 1;
        if (finished == terminals.size())
            endedAt = now();
    }

    bool ended() const
    {
        std::lock_guard lock(mutex);
        return finished == terminals.size();
    }

    QByteArray json() const;
};

namespace {

const char *stateName(CardJobs::Job::State state)
{
    using State = CardJobs::Job::State;
    switch (state) {
    case State::Queued: return "queued";
    case State::Running: return "running";
    case State::Done: return "done";
    // Failed leaves the switch for the last return, so the function returns a text on every path.
    case State::Failed: break;
    }
    return "failed";
}

QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// What a terminal's work came to.
struct WorkEnd {
    bool ok = false;
    QString error;
    QByteArray result;
};

// Why a push is not complete; empty when it is.
QString pushProblem(const CardSync::PushReport &r, std::size_t entries, bool replace)
{
    // The checks go from the earliest failure to the latest: list not emptied, push stopped,
    // entries refused, count wrong. This one comes before the general stop because the terminal's
    // old list was not cleared and nothing new was registered.
    if (r.stopped && replace && !r.emptied)
        return QStringLiteral("its list was not emptied (result %1); nothing was registered")
            .arg(r.stopResult);
    if (r.stopped) {
        QString text = r.interrupted ? QStringLiteral("interrupted by the collection's stop")
                                     : QStringLiteral("the terminal stopped answering");
        // With no entry named and none left undone, the stop came after the last entry, while the
        // terminal was being counted.
        if (!r.stoppedAt.isEmpty())
            text += QStringLiteral(" at ") + r.stoppedAt;
        else if (r.notDone == 0)
            text += QStringLiteral(" at its count");
        if (!r.interrupted)
            text += QStringLiteral(" (result %1)").arg(r.stopResult);
        return text + QStringLiteral("; %1 of the %2 entries were not done").arg(r.notDone).arg(entries);
    }
    if (!r.failed.empty())
        return QStringLiteral("the terminal refused %1 of the %2 entries").arg(r.failed.size()).arg(entries);
    // Every entry was accepted, yet the report is not complete: with 118 counted for a list of 120
    // the text names both numbers. A missing count reads as "counts no entries".
    if (!r.complete(entries))
        return QStringLiteral("the terminal counts %1 entries where the list has %2")
            .arg(r.counted ? QString::number(*r.counted) : QStringLiteral("no"))
            .arg(entries);
    return {};
}

WorkEnd pushTo(HxHandle handle, const CardJobs::Job &job, const CardList::List &list,
               const std::atomic<bool> &stop)
{
    const CardSync::PushReport r = CardSync::push(handle, job.kind, list.entries, job.replace, &stop);
    QJsonObject result = CardSync::pushJson(r, job.kind, job.entries, job.replace, CardJobs::kMostListed);
    // The full number of refused entries, taken from the report itself and so independent of
    // kMostListed.
    result[QStringLiteral("failed_count")] = static_cast<qint64>(r.failed.size());
    const QString problem = pushProblem(r, job.entries, job.replace);
    return {problem.isEmpty(), problem, compact(result)};
}

// Fails only when the comparison could not be carried through. Missing or different entries are
// its findings: the terminal still ends as done, with their numbers in the result.
WorkEnd compareWith(HxHandle handle, const CardJobs::Job &job, const CardList::List &list)
{
    const CardSync::DiffReport r = CardSync::diff(handle, job.kind, list.entries);
    QJsonObject result = CardSync::diffJson(r, CardJobs::kMostListed);
    result[QStringLiteral("missing_count")] = static_cast<qint64>(r.missing.size());
    result[QStringLiteral("different_count")] = static_cast<qint64>(r.different.size());
    QString problem;
    if (r.failed)
        problem = r.failedAt.isEmpty()
                      ? QStringLiteral("the count query failed (result %1)").arg(r.failResult)
                      : QStringLiteral("the comparison stopped at %1 (result %2)")
                            .arg(r.failedAt)
                            .arg(r.failResult);
    return {!r.failed, problem, compact(result)};
}

QString newJobId()
{
    // 64 random bits as exactly 16 hex digits, padded on the left: 0x1a2b gives
    // "0000000000001a2b".
    return QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
}

} // namespace

// Holds the job's lock throughout, so the counts and the terminals' states belong to the same
// moment.
QByteArray CardJobs::Job::json() const
{
    std::lock_guard lock(mutex);
    std::vector<QByteArray> listed;
    for (const Terminal &t : terminals) {
        JsonObject json;
        json.add("terminal", t.terminal.terminal)
            .add("entry", t.terminal.entry)
            .add("state", stateName(t.state));
        json.add("error", t.error).raw("result", t.result.isEmpty() ? QByteArray("null") : t.result);
        listed.push_back(json.done());
    }
    const bool running = finished < terminals.size();
    JsonObject progress;
    progress.add("terminals", static_cast<int64_t>(terminals.size()))
        .add("finished", static_cast<int64_t>(finished));
    progress.add("failed", static_cast<int64_t>(failed));
    JsonObject json;
    json.add("id", id).add("action", push ? "push" : "diff").add("kind", CardList::info(kind).name);
    json.add("replace", replace).add("entries", static_cast<int64_t>(entries));
    // Running wins over failed: with 2 of 3 terminals finished and one of them failed the job is
    // still "running", and turns "failed" once the third ends.
    json.add("state", running ? "running" : failed > 0 ? "failed" : "done").add("by", by);
    json.add("started_at", momentText(startedAt))
        .add("ended_at", running ? std::nullopt : momentText(endedAt));
    return json.raw("progress", progress.done()).raw("terminals", jsonArray(listed)).done();
}

CardJobs::CardJobs(std::function<QDateTime()> now) : m_now(std::move(now)) {}

// Returns as soon as the commands are queued, without waiting for a terminal. On nullopt *refusal
// is set and nothing was queued.
std::optional<CardJobs::Started> CardJobs::start(CardOrder order, LineCommands *lines, HttpResponse *refusal)
{
    auto job = std::make_shared<Job>();
    job->push = order.push;
    job->kind = order.kind;
    job->replace = order.push && order.replace;
    job->entries = order.list.entries.size();
    job->by = order.by;
    job->now = m_now;
    job->startedAt = m_now();
    for (ListedTerminal &t : order.terminals)
        job->terminals.push_back({std::move(t), Job::State::Queued, {}, {}});
    {
        std::lock_guard lock(m_mutex);
        if (m_jobs.size() >= kMostJobs) {
            // Jobs are appended in order of their start, so the first ended one is the oldest.
            // ended() takes the job's lock while m_mutex is held; code holding a job's lock must
            // therefore never take m_mutex, or the two could deadlock.
            const auto oldest =
                std::find_if(m_jobs.begin(), m_jobs.end(), [](const auto &j) { return j->ended(); });
            if (oldest == m_jobs.end()) {
                *refusal = apiError(
                    503, QStringLiteral("%1 card jobs are running; start this one when one has ended")
                             .arg(kMostJobs));
                return std::nullopt;
            }
            m_jobs.erase(oldest);
        }
        // Drawn again while a kept job has the same id. The check and the push_back share one hold
        // of m_mutex, so two starts cannot settle on the same id.
        do
            job->id = newJobId();
        while (std::any_of(m_jobs.begin(), m_jobs.end(), [&](const auto &j) { return j->id == job->id; }));
        m_jobs.push_back(job);
    }
    // One read-only list shared by all the commands, freed with the last of them. It is moved out
    // of the order here, after its size was taken above.
    auto list = std::make_shared<const CardList::List>(std::move(order.list));
    for (std::size_t i = 0; i < job->terminals.size(); ++i) {
        LineCommand command;
        command.run = [job, list, i](const std::atomic<bool> &stop) {
            job->begin(i);
            CalledTerminal called(job->terminals[i].terminal.entry);
            if (!called.ok()) {
                job->end(i, false, QStringLiteral("the terminal does not answer"), {});
                return;
            }
            const WorkEnd end = job->push ? pushTo(called.handle(), *job, *list, stop)
                                          : compareWith(called.handle(), *job, *list);
            job->end(i, end.ok, end.error, end.result);
        };
        command.dropped = [job, i](const QString &why) {
            job->end(i, false, QStringLiteral("not run: ") + why, {});
        };
        // A terminal whose command was not accepted is ended at once; left queued, it would keep
        // the job running forever and its place in m_jobs taken.
        if (!lines || !lines->queue(job->terminals[i].terminal.entry, std::move(command)))
            job->end(i, false, QStringLiteral("not run: this clockd does not collect the terminal now"), {});
    }
    // The commands may already be at work, so this first JSON can show terminals running or ended.
    return Started{job->id, job->json()};
}

std::optional<QByteArray> CardJobs::json(const QString &id) const
{
    // The share taken under m_mutex keeps the job alive if start() forgets it meanwhile, and lets
    // the JSON be built after m_mutex is released.
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &j : m_jobs)
            if (j->id == id)
                job = j;
    }
    if (!job)
        return std::nullopt;
    return job->json();
}

} // namespace Clockd::Api
