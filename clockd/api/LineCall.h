// An operator's request on a terminal's line: its command queued on the
// collection (LineCommands) and waited for at most the API's lineWait, so that
// a busy line or a silent terminal never holds the request longer; the work
// itself gives the answer.
#pragma once

#include "clockd/HttpServer.h"
#include "clockd/LineCommands.h"
#include "clockd/api/ApiCore.h"

#include <atomic>
#include <functional>

namespace Clockd::Api {

struct LineWork {
    // The answer made by the work on the terminal, run on the worker that
    // holds its line; a poll after it reads the clock when readClock is set.
    std::function<HttpResponse(const std::atomic<bool> &stop)> run;
    bool readClock = false;
    // Or the answer made of the poll that the command brings forward.
    std::function<HttpResponse(const PollOutcome &outcome)> polled;
};

// The work's answer; else 503 (no collection of the entry now, or the
// command dropped: said why), 504 when the wait ended first: the command
// taken back unsent while the line stayed busy, or one that had begun and
// whose end is not known yet.
HttpResponse answerOnLine(ApiCore &core, const QString &entry, LineWork work);

} // namespace Clockd::Api
