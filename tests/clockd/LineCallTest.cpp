// An operator's request on a terminal's line, against lines that do what the
// case needs: the work's own answer when the command runs (or its poll comes)
// within the wait; 503 when nothing collects the terminal or the command is
// dropped; 504 after the wait, taken back unsent when no worker had it, or
// not known when one had, whose late end then harms nothing.
#include "clockd/api/LineCall.h"

#include "clockd/api/ApiAnswers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

namespace {

using namespace std::chrono_literals;
using Clockd::HttpResponse;
using Clockd::LineCommand;

enum class Line { None, Refuses, Runs, Polls, Drops, NeverTakes, TakesAndHolds };

// Lines that do with each command what the case says, at once on the
// caller's thread, or keep it.
class ScriptedLines : public Clockd::LineCommands {
public:
    explicit ScriptedLines(Line does) : m_does(does) {}

    std::optional<uint64_t> queue(const QString &, LineCommand command) override
    {
        static const std::atomic<bool> running{false};
        switch (m_does) {
        case Line::None:
        case Line::Refuses: return std::nullopt;
        case Line::Runs: command.run(running); break;
        case Line::Polls: {
            Clockd::PollOutcome outcome;
            outcome.watch.answered = true;
            outcome.total = 7;
            command.polled(outcome);
            break;
        }
        case Line::Drops: command.dropped(QStringLiteral("the collection stopped")); break;
        case Line::NeverTakes:
        case Line::TakesAndHolds: m_kept = std::move(command); break;
        }
        return 1;
    }
    bool withdraw(uint64_t) override
    {
        withdrawn = m_does == Line::NeverTakes;
        return withdrawn;
    }
    // The command a worker took, ending after its request was answered.
    void endLate()
    {
        static const std::atomic<bool> running{false};
        if (m_kept.run)
            m_kept.run(running);
    }

    bool withdrawn = false;

private:
    Line m_does;
    LineCommand m_kept;
};

struct CallCase {
    const char *name;
    Line line;
    bool byPoll; // the work's answer is made of the poll
    int status;
    std::string body;
};

void PrintTo(const CallCase &c, std::ostream *os) { *os << c.name; }

const CallCase kCallCases[] = {
    {"no_collection", Line::None, false, 503, R"({"error":"this clockd does not collect the terminal now"})"},
    {"terminal_not_collected", Line::Refuses, false, 503,
     R"({"error":"this clockd does not collect the terminal now"})"},
    {"command_runs", Line::Runs, false, 200, R"({"ran":true})"},
    {"poll_comes", Line::Polls, true, 200, R"({"held":7})"},
    {"command_dropped", Line::Drops, false, 503,
     R"({"error":"the command was not run: the collection stopped"})"},
    {"line_stays_busy", Line::NeverTakes, false, 504,
     R"({"error":"the terminal's line stayed busy; nothing was sent"})"},
    {"command_begun_does_not_end", Line::TakesAndHolds, false, 504,
     R"({"error":"the terminal has not finished yet; what it did is not known"})"},
};

class LineCall : public testing::TestWithParam<CallCase> {};

TEST_P(LineCall, AnswersWithinItsWait)
{
    const CallCase &c = GetParam();
    Clockd::Api::ApiSettings settings;
    settings.lineWait = 50ms;
    Clockd::Api::ApiCore core(settings, {});
    ScriptedLines lines(c.line);
    if (c.line != Line::None)
        core.setLines(&lines);
    Clockd::Api::LineWork work;
    if (c.byPoll)
        work.polled = [](const Clockd::PollOutcome &o) {
            return Clockd::Api::jsonAnswer(200, "{\"held\":" + QByteArray::number(*o.total) + "}");
        };
    else
        work.run = [](const std::atomic<bool> &) { return Clockd::Api::jsonAnswer(200, R"({"ran":true})"); };
    const auto asked = std::chrono::steady_clock::now();
    const HttpResponse answer = Clockd::Api::answerOnLine(core, QStringLiteral("01,127.0.0.1,8000"), work);
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body.toStdString(), c.body);
    EXPECT_EQ(lines.withdrawn, c.line == Line::NeverTakes);
    if (c.status == 504) {
        EXPECT_GE(answered - asked, 50ms);
    }
    lines.endLate();
}

INSTANTIATE_TEST_SUITE_P(Api, LineCall, testing::ValuesIn(kCallCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
