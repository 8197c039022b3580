// The request's thread waits on a condition the command's callbacks fulfil;
// they hold the shared state, so a command that ends after the request gave
// up writes into it harmlessly.
#include "clockd/api/LineCall.h"

#include "clockd/api/ApiAnswers.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace Clockd::Api {

namespace {

struct Waiting {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<HttpResponse> answer; // the first one given counts

    void give(HttpResponse answer)
    {
        std::lock_guard lock(mutex);
        if (!this->answer)
            this->answer = std::move(answer);
        ended.notify_all();
    }
};

const QString kNotCollected = QStringLiteral("this clockd does not collect the terminal now");

} // namespace

HttpResponse answerOnLine(ApiCore &core, const QString &entry, LineWork work)
{
    LineCommands *lines = core.lines();
    if (!lines)
        return apiError(503, kNotCollected);
    auto waiting = std::make_shared<Waiting>();
    LineCommand command;
    if (work.run)
        command.run = [waiting, run = std::move(work.run)](const std::atomic<bool> &stop) {
            waiting->give(run(stop));
        };
    command.poll = work.polled || work.readClock;
    command.readClock = work.readClock;
    if (work.polled)
        command.polled = [waiting, polled = std::move(work.polled)](const PollOutcome &outcome) {
            waiting->give(polled(outcome));
        };
    command.dropped = [waiting](const QString &why) {
        waiting->give(apiError(503, QStringLiteral("the command was not run: ") + why));
    };
    const std::optional<uint64_t> id = lines->queue(entry, std::move(command));
    if (!id)
        return apiError(503, kNotCollected);
    std::unique_lock lock(waiting->mutex);
    if (waiting->ended.wait_for(lock, core.settings().lineWait, [&] { return waiting->answer.has_value(); }))
        return *waiting->answer;
    lock.unlock();
    if (lines->withdraw(*id))
        return apiError(504, QStringLiteral("the terminal's line stayed busy; nothing was sent"));
    lock.lock();
    // Taken by its worker meanwhile: it may have just ended.
    if (waiting->answer)
        return *waiting->answer;
    return apiError(504, QStringLiteral("the terminal has not finished yet; what it did is not known"));
}

} // namespace Clockd::Api
