// The operator's routes against the emulator's terminals that the site's
// collector works, on both back ends: a terminal's clock set to a moment
// given or to this machine's, a lock set in each mode, a collection now that
// stores each record once, fields refused with nothing sent, terminals of no
// name, one that does not answer and a line held busy answered in bounded
// time; the card jobs: a comparison, a push and a replace through to done as
// the terminal's list shows, their progress while the line is held, a
// terminal that fails its part, the lists and parameters refused, the bound
// on the jobs kept; and a push on a serial line that the collector polls all
// the while, neither disturbing the other.
#include "sim/DeviceClock.h"
#include "tests/clockd/ApiSite.h"
#include "tests/support/QtPrinters.h"

#include <QJsonArray>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <set>

using namespace apitest;
using namespace std::chrono_literals;

namespace {

std::string encoded(const QString &name) { return QUrl::toPercentEncoding(name).toStdString(); }

// What an emulated terminal's clock reads now.
QDateTime clockOf(ApiSite &site, const sim::TerminalRef &terminal)
{
    // Stays invalid if the emulator has no such terminal: the failed expectation is recorded
    // without ending the test, and the caller's comparisons then work on an invalid time.
    QDateTime clock;
    EXPECT_TRUE(site.sim().withTerminal(terminal, [&](sim::TerminalState &t) {
        const hxwire::DateTime d = sim::deviceNow(t);
        // The terminal's clock carries no zone, so its fields are taken as this machine's local
        // time. The comparisons in the clock tests rest on that reading.
        clock = QDateTime(QDate(d.year, d.month, d.day), QTime(d.hour, d.minute, d.second));
    }));
    return clock;
}

// Holds a terminal's line with a command of the case's own until released, as
// a neighbour's long download on the line would.
class LineHold {
public:
    // Queues a command that blocks on the line and returns once that command has begun, so a
    // request made after the constructor finds the line taken. Were it to return right after
    // queueing, the request could reach the line first.
    LineHold(Clockd::Collector &collector, const QString &entry)
    {
        Clockd::LineCommand command;
        // The command takes its own share of the state, so the mutex and the condition outlive
        // this object if the line's thread is still waking when the hold is destroyed. The flag it
        // is passed goes unread: release() is what ends the wait.
        command.run = [state = m_state](const std::atomic<bool> &) {
            std::unique_lock lock(state->mutex);
            state->began = true;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        };
        EXPECT_TRUE(collector.queue(entry, std::move(command)));
        // The command may have run before this lock is taken. Because began is set under the same
        // mutex and tested by the predicate, an early notification isn't lost. The wait is bounded
        // by kPatience, so a line that never takes the command is a failed expectation and no
        // hang.
        std::unique_lock lock(m_state->mutex);
        EXPECT_TRUE(m_state->changed.wait_for(lock, kPatience, [&] { return m_state->began; }))
            << "the line was never taken";
    }
    // A test that leaves early through an ASSERT still destroys its local hold, and so frees the
    // line before TearDown stops the site. Without this the command would go on waiting.
    ~LineHold() { release(); }
    LineHold(const LineHold &) = delete;
    LineHold &operator=(const LineHold &) = delete;

    // May be called more than once, since the flag is only ever set to true. Setting it under the
    // mutex keeps the waiting command from missing the change between testing its predicate and
    // going to sleep.
    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }

private:
    // One condition serves two waits: the constructor's for began and the command's for released.
    // Both flags go from false to true once and are not set back, so a hold can't be used a second
    // time.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool began = false;
        bool released = false;
    };
    // Made by the member's initializer, hence already there when the constructor's body copies it
    // into the command.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Runs its tests once for each back end, with a site of its own per test, so cards, records, jobs
// and audit rows of one test are not seen by the next. The helpers ask as the operator.
class ApiOperator : public testing::TestWithParam<Backend> {
protected:
    // A fatal failure inside create() ends only that function; the macro carries it into SetUp,
    // and GoogleTest then skips the test's body. TearDown still runs in that case, so stop() is
    // called on a site that may be half made.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }

    Credential operatorToken() const { return Credential::token(site.token(Role::Operator)); }

    // Gives no answer as an empty optional, apart from an answer with an error status. Tests
    // therefore assert the optional first and read status and body after it.
    std::optional<ParsedResponse> post(const std::string &target, const std::string &body,
                                       const std::string &headers = {})
    {
        return site.ask("POST", target, operatorToken(), body, headers);
    }
    std::optional<ParsedResponse> postCsv(const std::string &target, const std::string &csv)
    {
        return post(target, csv, "Content-Type: text/csv\r\n");
    }

    // The emulated terminal's state, read.
    template <typename T>
    T terminal(int id, const std::function<T(sim::TerminalState &)> &read, const std::string &endpoint = {})
    {
        // What is returned if the terminal isn't found: zero or an empty container. A test
        // expecting emptiness can't pass by that alone, because the lookup's own expectation
        // fails. T has to be named by the caller, as it can't be deduced from a lambda given for a
        // std::function.
        T value{};
        // Without an endpoint the terminal is named by its id alone; with one, by endpoint and id
        // together, which is how the same id on another line is told apart.
        const sim::TerminalRef ref = endpoint.empty() ? sim::TerminalRef(id) : sim::TerminalRef(endpoint, id);
        // The value is copied out within the callback, so the test goes on with a snapshot and
        // keeps no reference into the emulator's state while the collector works.
        EXPECT_TRUE(site.sim().withTerminal(ref, [&](sim::TerminalState &t) { value = read(t); }));
        return value;
    }
    std::map<std::string, std::string> doorCardsOf(int id, const std::string &endpoint = {})
    {
        return terminal<std::map<std::string, std::string>>(
            id, [](sim::TerminalState &t) { return t.cards[sim::kDoorCards]; }, endpoint);
    }

    // The job's state, asked until it has ended (at most kPatience).
    QJsonObject endedJob(const std::string &id)
    {
        // A steady clock, so that a change of the machine's time can't shorten or lengthen the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        QJsonObject job;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto r = site.ask("GET", "/api/v1/jobs/" + id, operatorToken());
            EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
            // Gives up at once on a lost answer or an error status. The empty object returned has
            // no "state", so a caller that expects "done" or "failed" fails too and doesn't
            // mistake this for an end.
            if (!r || r->status != 200)
                return {};
            job = ApiSite::json(*r);
            // Whatever isn't "running" counts as ended, both "done" and "failed"; telling them
            // apart is left to the test.
            if (job["state"] != "running")
                return job;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the job did not end";
        // On a timeout the last state read is returned, still "running", so that the caller's own
        // checks show how far the job came.
        return job;
    }
    // Starts a job and waits for its end.
    QJsonObject finished(const std::string &target, const std::string &csv)
    {
        // The request is answered 202 with the job's id before the work is done; the result is to
        // be had from the job's own route, which endedJob asks.
        const auto r = postCsv(target, csv);
        EXPECT_TRUE(r && r->status == 202) << (r ? r->body : "no answer");
        if (!r || r->status != 202)
            return {};
        return endedJob(text(ApiSite::json(*r)["id"]));
    }

    std::pair<std::string, std::string> lastAudit()
    {
        // Rows come newest first, so the front one is that of the request just made. With no rows,
        // two empty strings are returned and an expected action won't match them.
        const auto rows = site.auditRows();
        if (rows.empty())
            return {};
        return {rows.front().action.toStdString(), rows.front().outcome.toStdString()};
    }

    ApiSite site{GetParam()};
};

// --- a terminal's clock -------------------------------------------------------------

struct TimeCase {
    std::string name;
    std::string body;
    QDateTime to; // invalid: this machine's time
};

// GoogleTest finds this by the argument's type, so it must stand in the type's own namespace. It
// makes a failure name the case and not print the struct's bytes.
void PrintTo(const TimeCase &c, std::ostream *os) { *os << c.name; }

// The first case is 00:15:02 UTC, its offset being 8 * 3600 = 28800 seconds; a clock set without
// heeding the offset would be hours out wherever local time isn't +08:00. The second leaves the
// seconds out and must be read as 23:59:00. The last two have no time to expect, which turns the
// test to its bracket of this machine's time.
const TimeCase kTimeCases[] = {
    {"given_with_its_offset", R"({"time":"2027-01-03T08:15:02+08:00"})",
     QDateTime(QDate(2027, 1, 3), QTime(8, 15, 2), QTimeZone(8 * 3600)).toLocalTime()},
    {"given_in_utc_to_the_minute", R"({"time":"2030-06-30T23:59Z"})",
     QDateTime(QDate(2030, 6, 30), QTime(23, 59), QTimeZone::utc()).toLocalTime()},
    {"this_machines_by_an_empty_object", "{}", {}},
    {"this_machines_without_a_body", "", {}},
};

class ApiTime : public testing::TestWithParam<std::tuple<TimeCase, Backend>> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }
    ApiSite site{std::get<1>(GetParam())};
};

TEST_P(ApiTime, SetsTheTerminalsClockAndSaysTo)
{
    const TimeCase &c = std::get<0>(GetParam());
    // Puts the clock a day behind beforehand. Otherwise the two cases that set this machine's time
    // would pass even if nothing had been sent, since an emulated clock without an offset might
    // already be right.
    ASSERT_TRUE(
        site.sim().withTerminal(kAnsweringId, [](sim::TerminalState &t) { t.clockOffsetSeconds = -86400; }));
    // The moments before and after the request enclose the one at which the clock was set. They
    // are the bounds for the time the answer names and, further down, for how far the clock has
    // run on.
    const QDateTime before = QDateTime::currentDateTime();
    const auto r = site.ask("POST", "/api/v1/terminals/SN-3/time",
                            Credential::token(site.token(Role::Operator)), c.body);
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const QJsonObject body = ApiSite::json(*r);
    EXPECT_EQ(body["terminal"], "SN-3");
    EXPECT_EQ(body["entry"], site.entryOf("SN-3"));
    const QDateTime said = QDateTime::fromString(body["time"].toString(), Qt::ISODate);
    const QDateTime clock = clockOf(site, kAnsweringId);
    const QDateTime read = QDateTime::currentDateTime();
    if (c.to.isValid()) {
        EXPECT_EQ(said, c.to) << body["time"].toString().toStdString();
    } else {
        // The answer's time is in whole seconds while before has milliseconds. A request begun at
        // 12:00:00.700 may be answered with 12:00:00, which is earlier than before; the second
        // taken off allows for that.
        EXPECT_TRUE(said >= before.addSecs(-1) && said <= after) << body["time"].toString().toStdString();
    }
    // Set within the request, the clock has run on since: by at least the
    // time from the answer to the reading, by at most that from the request;
    // each end to its second.
    const QDateTime set = c.to.isValid() ? c.to : said;
    // The 2000 ms take up the cutting to whole seconds in both the set time and the reading. With
    // 500 ms from answer to reading, the clock may be as low as set - 1.5 s; with 800 ms from
    // request to reading, as high as set + 2.8 s.
    EXPECT_GE(clock, set.addMSecs(after.msecsTo(read) - 2000)) << clock.toString(Qt::ISODate).toStdString();
    EXPECT_LE(clock, set.addMSecs(before.msecsTo(read) + 2000)) << clock.toString(Qt::ISODate).toStdString();
    const auto rows = site.auditRows();
    ASSERT_FALSE(rows.empty());
    // The action holds the route's pattern with "{terminal}" unfilled, so rows of one route
    // compare alike whichever terminal was asked for; the terminal itself is looked for in the
    // parameters.
    EXPECT_EQ(rows.front().action, "POST /api/v1/terminals/{terminal}/time");
    EXPECT_EQ(rows.front().actor, "token:otto-token");
    EXPECT_EQ(rows.front().outcome, "ok");
    EXPECT_TRUE(rows.front().parameters.contains(R"("terminal":"SN-3")"))
        << rows.front().parameters.toStdString();
}

// Four bodies by two back ends make eight tests. The generated names must be unique and hold just
// letters, digits and underscores, which is why the case names are written as they are.
INSTANTIATE_TEST_SUITE_P(Api, ApiTime,
                         testing::Combine(testing::ValuesIn(kTimeCases),
                                          testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" +
                                    Archive::backendName(std::get<1>(info.param));
                         });

// --- a lock -------------------------------------------------------------------------

struct LockCase {
    std::string name;
    int mode;
    char before; // the lock's state before: '0' released, '1' closed
    char after;
    // Whether the emulator should have a time noted at which the lock closes again. Modes 0 and 2
    // both leave the state '0', so this alone tells them apart.
    bool closesByItself;
};

void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }

// In each case the state before differs from the one after, so a command that was answered with
// success but changed nothing would be noticed.
const LockCase kLockCases[] = {
    {"released_until_closed", 0, '1', '0', false},
    {"closed", 1, '0', '1', false},
    {"released_for_its_set_time", 2, '1', '0', true},
};

class ApiLock : public testing::TestWithParam<LockCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }
    ApiSite site{Backend::Sqlite};
};

TEST_P(ApiLock, SetsTheLockAsClockctlLockDoes)
{
    const LockCase &c = GetParam();
    ASSERT_TRUE(
        site.sim().withTerminal(kAnsweringId, [&](sim::TerminalState &t) { t.live.locks[0] = c.before; }));
    // For mode 2 this gives {"lock":"01","mode":2}: the lock is a string with its leading zero,
    // the mode a bare number.
    const std::string body = R"({"lock":"01","mode":)" + std::to_string(c.mode) + "}";
    const auto r =
        site.ask("POST", "/api/v1/terminals/SN-3/lock", Credential::token(site.token(Role::Operator)), body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // The body is compared as text, so the order of its members and the lack of spaces are part of
    // what is checked, and a member added to the answer fails this test.
    EXPECT_EQ(r->body, R"({"terminal":"SN-3","entry":")" + site.entryOf("SN-3").toStdString() +
                           R"(","lock":"01","mode":)" + std::to_string(c.mode) + "}");
    char state = 0;
    bool timed = false;
    // Lock "01" is the emulator's index 0: numbers count from one in a request and from zero in
    // the state. The same index keys relockAt, where an entry means the lock is due to close by
    // itself.
    ASSERT_TRUE(site.sim().withTerminal(kAnsweringId, [&](sim::TerminalState &t) {
        state = t.live.locks[0];
        timed = t.relockAt.count(0) > 0;
    }));
    EXPECT_EQ(state, c.after);
    EXPECT_EQ(timed, c.closesByItself);
    const auto rows = site.auditRows();
    ASSERT_FALSE(rows.empty());
    // The audited parameters stand in the order of their names, lock, mode, terminal, unlike the
    // answer's, which begins with the terminal. The terminal comes from the path and is merged
    // with the body's members.
    EXPECT_EQ(rows.front().parameters.toStdString(),
              R"({"lock":"01","mode":)" + std::to_string(c.mode) + R"(,"terminal":"SN-3"})");
}

INSTANTIATE_TEST_SUITE_P(Api, ApiLock, testing::ValuesIn(kLockCases),
                         [](const auto &info) { return info.param.name; });

TEST_P(ApiOperator, LockTheTerminalHasNotIsItsRefusal)
{
    // "02" is well formed, so it passes the checks on the fields and is sent; the refusal is the
    // terminal's own. That is what sets this 422 apart from the answers in kFieldCases, where
    // nothing goes out.
    const auto r = post("/api/v1/terminals/SN-3/lock", R"({"lock":"02","mode":0})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422);
    // The raw string needs a delimiter of its own: the text holds a closing parenthesis followed
    // by a quote, which would end a plain R"(...)" in the middle.
    EXPECT_EQ(r->body, R"x({"error":"the terminal refused it (result 2)"})x");
    EXPECT_EQ(lastAudit(),
              (std::pair<std::string, std::string>{"POST /api/v1/terminals/{terminal}/lock",
                                                   "refused: the terminal refused it (result 2)"}));
}

// --- a collection now ---------------------------------------------------------------

TEST_P(ApiOperator, CollectStoresEachRecordOnceAndClearsIt)
{
    for (const char *card : {"7001", "7002", "7003", "7004"})
        ASSERT_EQ(site.sim().swipe(kAnsweringId, card), sim::SwipeResult::Stored);
    const auto first = post("/api/v1/terminals/SN-3/collect", "");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    // The four swipes have to show in both taken and stored_new. If the collector had polled the
    // terminal between the swipes and this request, fewer would be left to take.
    EXPECT_EQ(first->body, R"({"terminal":"SN-3","entry":")" + site.entryOf("SN-3").toStdString() +
                               R"(","taken":4,"stored_new":4,"already_stored":0,"cleared":"confirmed",)"
                               R"("records_held":0,"complete":true,"error":""})");
    // Read from the emulator and not from the answer: "cleared":"confirmed" has to be true of the
    // terminal's own memory.
    EXPECT_EQ(terminal<size_t>(kAnsweringId, [](sim::TerminalState &t) { return t.records.size(); }), 0u);
    // The second collection finds an emptied terminal and takes 0, and the archive still counts 4.
    // It sends "{}" where the first sent no body, so both forms are shown to be accepted.
    const auto again = post("/api/v1/terminals/SN-3/collect", "{}");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->status, 200) << again->body;
    EXPECT_EQ(ApiSite::json(*again)["taken"], 0);
    EXPECT_EQ(site.archive().rawAnswer("SELECT COUNT(*) FROM records WHERE terminal = 'SN-3'"), "4");
    // The same records through the API: the cards come back in the order they were swiped.
    const auto page = site.ask("GET", "/api/v1/records?terminal=SN-3", operatorToken());
    ASSERT_TRUE(page);
    std::vector<std::string> cards;
    for (const QJsonValue &record : ApiSite::json(*page)["records"].toArray())
        cards.push_back(text(record["card"]));
    EXPECT_EQ(cards, (std::vector<std::string>{"7001", "7002", "7003", "7004"}));
}

// --- what is refused ------------------------------------------------------------------

struct FieldCase {
    std::string name;
    // The last segment of the path, put after the terminal's name.
    std::string route; // "time", "lock", "collect"
    std::string body;
    std::string expected;
    // The Content-Type sent with the body; an empty one means that no such header is given.
    std::string type = "application/json";
};

void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.name; }

// The wording is part of the contract, so bodies are compared whole. Some near misses matter:
// 2027-02-30 must not roll over into March, 1.5 must not be cut to mode 1, and 1 is no substitute
// for "01". A lock needs its body, whereas time and collect accept none; a missing body is
// therefore refused for the lock alone, by its type.
const FieldCase kFieldCases[] = {
    {"time_of_no_string", "time", R"({"time":1800000000})", R"({"error":"not a string","field":"time"})"},
    {"time_without_its_offset", "time", R"({"time":"2027-01-03T08:15:02"})",
     R"({"error":"not a time with its offset such as 2027-01-03T08:15:02+08:00","field":"time"})"},
    {"day_without_a_time", "time", R"({"time":"2027-01-03+08:00"})",
     R"({"error":"not a time with its offset such as 2027-01-03T08:15:02+08:00","field":"time"})"},
    {"time_before_the_clocks_years", "time", R"({"time":"1850-01-01T00:00:00Z"})",
     R"({"error":"not a time with its offset such as 2027-01-03T08:15:02+08:00","field":"time"})"},
    {"no_such_day", "time", R"({"time":"2027-02-30T08:00:00+08:00"})",
     R"({"error":"not a time with its offset such as 2027-01-03T08:15:02+08:00","field":"time"})"},
    {"unknown_member_of_time", "time", R"({"time":"2027-01-03T08:15:02+08:00","zone":"Asia/Shanghai"})",
     R"({"error":"unknown member","field":"zone"})"},
    {"time_body_no_object", "time", R"(["2027-01-03T08:15:02+08:00"])",
     R"({"error":"the body is no JSON object"})"},
    {"time_body_of_another_type", "time", "time=now", R"({"error":"the body must be application/json"})",
     "application/x-www-form-urlencoded"},
    {"lock_missing", "lock", R"({"mode":1})", R"({"error":"missing","field":"lock"})"},
    {"lock_of_one_digit", "lock", R"({"lock":"1","mode":1})",
     R"({"error":"not a two-digit lock number such as 01","field":"lock"})"},
    {"lock_as_a_number", "lock", R"({"lock":1,"mode":1})", R"({"error":"not a string","field":"lock"})"},
    {"lock_of_letters", "lock", R"({"lock":"0A","mode":1})",
     R"({"error":"not a two-digit lock number such as 01","field":"lock"})"},
    {"mode_missing", "lock", R"({"lock":"01"})", R"({"error":"missing","field":"mode"})"},
    {"mode_beyond_two", "lock", R"({"lock":"01","mode":3})", R"({"error":"not 0, 1 or 2","field":"mode"})"},
    {"mode_as_a_string", "lock", R"({"lock":"01","mode":"1"})",
     R"({"error":"not 0, 1 or 2","field":"mode"})"},
    {"mode_of_a_fraction", "lock", R"({"lock":"01","mode":1.5})",
     R"({"error":"not 0, 1 or 2","field":"mode"})"},
    {"lock_without_a_body", "lock", "", R"({"error":"the body must be application/json"})", ""},
    {"member_of_a_collection", "collect", R"({"clear":false})",
     R"({"error":"unknown member","field":"clear"})"},
};

class ApiFields : public testing::TestWithParam<FieldCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }
    ApiSite site{Backend::Sqlite};
};

TEST_P(ApiFields, RefusedNamingTheFieldAndNothingSent)
{
    const FieldCase &c = GetParam();
    // Counted by the emulator over its terminals together, so a frame that went to the wrong
    // terminal would show as well as one to SN-3.
    const uint64_t before = site.sim().stats().framesIn;
    const std::string headers = c.type.empty() ? std::string() : "Content-Type: " + c.type + "\r\n";
    const auto r = site.ask("POST", "/api/v1/terminals/SN-3/" + c.route,
                            Credential::token(site.token(Role::Operator)), c.body, headers);
    ASSERT_TRUE(r);
    // Cases end in 400 or 415 according to what is wrong; the exact text checked next tells which
    // refusal it was.
    EXPECT_EQ(r->status / 100, 4);
    EXPECT_EQ(r->body, c.expected);
    EXPECT_EQ(site.sim().stats().framesIn, before) << "something reached a terminal";
    const auto rows = site.auditRows();
    ASSERT_FALSE(rows.empty());
    // A refused request is audited too. "refused: " is for what is turned down, as against
    // "failed: " for a terminal that was tried and didn't answer.
    EXPECT_TRUE(rows.front().outcome.startsWith("refused: ")) << rows.front().outcome.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Api, ApiFields, testing::ValuesIn(kFieldCases),
                         [](const auto &info) { return info.param.name; });

struct RouteCase {
    std::string name;
    std::string route;
    std::string body;
};

void PrintTo(const RouteCase &c, std::ostream *os) { *os << c.name; }

// The bodies are valid ones, so the requests get past the checks on fields and reach the step
// under test: finding the terminal, its answer or its line. Lock mode 0 would turn the state to
// '0', which the test of the busy line looks for.
const RouteCase kRouteCases[] = {
    {"time", "time", "{}"},
    {"lock", "lock", R"({"lock":"01","mode":0})"},
    {"collect", "collect", ""},
};

class ApiRoutesOfATerminal : public testing::TestWithParam<RouteCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }
    // The name goes into the path as it stands, so one with commas or other reserved characters
    // must be encoded by the caller.
    std::optional<ParsedResponse> ask(const std::string &terminal)
    {
        return site.ask("POST", "/api/v1/terminals/" + terminal + "/" + GetParam().route,
                        Credential::token(site.token(Role::Operator)), GetParam().body);
    }
    ApiSite site{Backend::Sqlite};
};

// A name of no terminal, and one no longer on the device list (its row is
// still shown): neither is sent anything.
TEST_P(ApiRoutesOfATerminal, OfATerminalNotOnTheDeviceListIs404)
{
    for (const std::string terminal : {"SN-7", "SN-9", "03%2C127.0.0.1%2C1"}) {
        const auto r = ask(terminal);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << terminal;
        EXPECT_EQ(r->body, R"({"error":"no such terminal on the device list","field":"terminal"})")
            << terminal;
    }
}

TEST_P(ApiRoutesOfATerminal, OfATerminalThatDoesNotAnswerIs502)
{
    // Asked for by its device entry and not by a serial number. The 502 shows that the entry was
    // found on the list, since an unknown one would be a 404.
    const auto r = ask(encoded(site.entryOf("silent")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 502) << r->body;
    EXPECT_EQ(r->body, R"({"error":"the terminal does not answer"})");
    const auto rows = site.auditRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().outcome, "failed: the terminal does not answer");
}

// The line stays busy for longer than the wait: the command is taken back
// unsent, and the line's next command runs as if it had never been.
TEST_P(ApiRoutesOfATerminal, OnALineHeldBusyIs504AndNothingIsSent)
{
    const QString entry = site.entryOf("SN-3");
    // An hour behind is a mark: a time command run after all would set the clock and lose the
    // -3600 that is checked at the end.
    ASSERT_TRUE(
        site.sim().withTerminal(kAnsweringId, [](sim::TerminalState &t) { t.clockOffsetSeconds = -3600; }));
    const size_t records = 3;
    // The second mark, for the collect case: had the command taken back still run, these three
    // records would be gone before the later collection.
    for (size_t i = 0; i < records; ++i)
        ASSERT_EQ(site.sim().swipe(kAnsweringId, "800" + std::to_string(i)), sim::SwipeResult::Stored);
    // The line must be held before the wait is cut to 300 ms; then the request can do nothing but
    // wait its time out.
    auto hold = std::make_unique<LineHold>(site.collector(), entry);
    site.setLineWait(300ms);
    const auto asked = std::chrono::steady_clock::now();
    const auto r = ask("SN-3");
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 504);
    EXPECT_EQ(r->body, R"({"error":"the terminal's line stayed busy; nothing was sent"})");
    // At least the wait must have passed: an answer sooner would mean that the request was turned
    // away without waiting for the line.
    EXPECT_GE(answered - asked, 300ms);
    // Frees the line and then restores a long wait, so that the following collection has time to
    // get its turn and doesn't run into a 504 itself.
    hold.reset();
    site.setLineWait(30s);
    // A collection behind the command taken back: by its end that one would
    // have run, and taken the records had it been a collection.
    const auto collect =
        site.ask("POST", "/api/v1/terminals/SN-3/collect", Credential::token(site.token(Role::Operator)), "");
    ASSERT_TRUE(collect);
    ASSERT_EQ(collect->status, 200) << collect->body;
    EXPECT_EQ(ApiSite::json(*collect)["taken"], static_cast<int>(records));
    // The marks for the other two routes. Reading them is sound only after the collection has
    // ended, as a command queued ahead of it would have run by then.
    int64_t offset = 0;
    char state = 0;
    ASSERT_TRUE(site.sim().withTerminal(kAnsweringId, [&](sim::TerminalState &t) {
        offset = t.clockOffsetSeconds;
        state = t.live.locks[0];
    }));
    EXPECT_EQ(offset, -3600) << "set by the command taken back";
    EXPECT_EQ(state, '1') << "released by the command taken back";
}

INSTANTIATE_TEST_SUITE_P(Api, ApiRoutesOfATerminal, testing::ValuesIn(kRouteCases),
                         [](const auto &info) { return info.param.name; });

// --- card jobs ----------------------------------------------------------------------

const std::string kDoorHeader = "card,pwd6,pwd4,right2,readers\n";

// One list is taken through compare, push, replace and compare again against the same terminal, so
// each step starts from the state the one before left. The order of the steps can't be changed
// without changing the expected counts.
TEST_P(ApiOperator, CardsComparedPushedAndReplacedAsTheTerminalsListShows)
{
    // The terminal holds 3002 with another right, and 3999 that the list has not.
    const QJsonObject seeded =
        finished("/api/v1/cards/push?kind=door&terminal=SN-3", kDoorHeader + "3002,,,01,01\n3999,,,01,01\n");
    ASSERT_EQ(seeded["state"], "done") << QJsonDocument(seeded).toJson().toStdString();
    // Against the seeded terminal, 3001 and 3003 are missing there, 3002 differs in its right (02
    // here, 01 there) and 3999 is one more than the list has.
    const std::string list = kDoorHeader + "3001,,,01,01\n3002,,,02,01\n3003,,,01,01\n";

    const auto started = postCsv("/api/v1/cards/diff?kind=door&terminal=SN-3", list);
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 202) << started->body;
    const std::string id = text(ApiSite::json(*started)["id"]);
    // The Location header and the body's id must name the same job, so a client may follow either.
    EXPECT_EQ(started->header("location"), "/api/v1/jobs/" + id);
    const QJsonObject diff = endedJob(id);
    EXPECT_EQ(diff["state"], "done");
    EXPECT_EQ(diff["action"], "diff");
    EXPECT_EQ(diff["entries"], 3);
    EXPECT_EQ(diff["by"], "token:otto-token");
    EXPECT_FALSE(diff["ended_at"].isNull());
    EXPECT_EQ(diff["progress"].toObject(), (QJsonObject{{"terminals", 1}, {"finished", 1}, {"failed", 0}}));
    const QJsonObject t = diff["terminals"].toArray()[0].toObject();
    EXPECT_EQ(t["terminal"], "SN-3");
    EXPECT_EQ(t["state"], "done");
    const QJsonObject compared = t["result"].toObject();
    EXPECT_EQ(compared["missing"].toArray(), (QJsonArray{QJsonObject{{"where", "line 2"}, {"key", "3001"}},
                                                         QJsonObject{{"where", "line 4"}, {"key", "3003"}}}));
    EXPECT_EQ(compared["missing_count"], 2);
    ASSERT_EQ(compared["different"].toArray().size(), 1);
    const QJsonObject different = compared["different"].toArray()[0].toObject();
    EXPECT_EQ(different["key"], "3002");
    // Both forms of the card are given. The terminal's is held against the emulator's own entry
    // here, and the list's is used after the push, when the terminal must hold exactly that.
    EXPECT_NE(different["file"], different["terminal"]);
    EXPECT_EQ(different["terminal"].toString().toStdString(), doorCardsOf(kAnsweringId).at("3002"));
    EXPECT_EQ(compared["more"], 1);
    EXPECT_EQ(compared["agrees"], false);

    const QJsonObject push = finished("/api/v1/cards/push?kind=door&terminal=SN-3", list);
    EXPECT_EQ(push["state"], "done");
    const QJsonObject pushed = push["terminals"].toArray()[0].toObject()["result"].toObject();
    // Added are 3001 and 3003, changed is 3002; 2 + 1 + 0 accounts for the list's three entries.
    EXPECT_EQ(pushed["added"], 2);
    EXPECT_EQ(pushed["changed"], 1);
    EXPECT_EQ(pushed["unchanged"], 0);
    EXPECT_EQ(pushed["complete"], true);
    std::set<std::string> keys;
    for (const auto &[key, held] : doorCardsOf(kAnsweringId))
        keys.insert(key);
    // 3999 is still there: a push without replace adds and changes, but doesn't remove what the
    // list lacks.
    EXPECT_EQ(keys, (std::set<std::string>{"3001", "3002", "3003", "3999"}));
    EXPECT_EQ(doorCardsOf(kAnsweringId).at("3002"), different["file"].toString().toStdString());

    const QJsonObject replace = finished("/api/v1/cards/push?kind=door&terminal=SN-3&replace=true", list);
    EXPECT_EQ(replace["state"], "done");
    EXPECT_EQ(replace["replace"], true);
    const QJsonObject replaced = replace["terminals"].toArray()[0].toObject()["result"].toObject();
    // With replace the terminal's list is emptied first, so the three cards are registered anew
    // and none counts as changed; 3999 goes, leaving 3.
    EXPECT_EQ(replaced["emptied"], true);
    EXPECT_EQ(replaced["registered"], 3);
    EXPECT_EQ(replaced["count"], 3);
    EXPECT_EQ(doorCardsOf(kAnsweringId).size(), 3u);
    const QJsonObject agreed = finished("/api/v1/cards/diff?kind=door&terminal=SN-3", list);
    EXPECT_EQ(agreed["terminals"].toArray()[0].toObject()["result"].toObject()["agrees"], true);

    const auto rows = site.auditRows();
    // The comparison just made has a later row, so the front one isn't wanted. Searching from the
    // newest finds the last push, the one with replace=true, before the two earlier ones.
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [](const auto &e) { return e.action == "POST /api/v1/cards/push"; });
    ASSERT_NE(row, rows.end());
    const QJsonObject audited = QJsonDocument::fromJson(row->parameters.toUtf8()).object();
    EXPECT_EQ(audited["kind"], "door");
    // An array even for one terminal, as the parameter may be given more than once.
    EXPECT_EQ(audited["terminal"].toArray(), QJsonArray{"SN-3"});
    EXPECT_EQ(audited["replace"], true);
    EXPECT_EQ(audited["entries"], 3);
    EXPECT_EQ(audited["job"], text(replace["id"]).c_str());
    EXPECT_EQ(row->outcome, "ok");
}

TEST_P(ApiOperator, JobIsQueuedWhileItsLineIsBusyThenRunsToDone)
{
    // The hold comes first, so the job can't get to its terminal before its queued state has been
    // read.
    auto hold = std::make_unique<LineHold>(site.collector(), site.entryOf("SN-3"));
    const auto started = postCsv("/api/v1/cards/push?kind=black&terminal=SN-3", "card\n5001\n5002\n");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 202) << started->body;
    const std::string id = text(ApiSite::json(*started)["id"]);
    const auto asked = site.ask("GET", "/api/v1/jobs/" + id, operatorToken());
    ASSERT_TRUE(asked);
    // The answer that started the job and a later reading of it must tell the same: the job
    // running, its one terminal queued, nothing finished and no result yet.
    for (const QJsonObject &job : {ApiSite::json(*started), ApiSite::json(*asked)}) {
        EXPECT_EQ(job["state"], "running");
        EXPECT_TRUE(job["ended_at"].isNull());
        EXPECT_EQ(job["progress"].toObject(),
                  (QJsonObject{{"terminals", 1}, {"finished", 0}, {"failed", 0}}));
        EXPECT_EQ(job["terminals"].toArray()[0].toObject()["state"], "queued");
        EXPECT_TRUE(job["terminals"].toArray()[0].toObject()["result"].isNull());
    }
    // While the job is queued the terminal's black list must still be empty; after the release it
    // holds the two cards.
    EXPECT_EQ(
        terminal<size_t>(kAnsweringId, [](sim::TerminalState &t) { return t.cards[sim::kBlackList].size(); }),
        0u);
    hold.reset();
    const QJsonObject done = endedJob(id);
    EXPECT_EQ(done["state"], "done");
    EXPECT_EQ(done["progress"].toObject(), (QJsonObject{{"terminals", 1}, {"finished", 1}, {"failed", 0}}));
    EXPECT_EQ(
        terminal<size_t>(kAnsweringId, [](sim::TerminalState &t) { return t.cards[sim::kBlackList].size(); }),
        2u);
}

TEST_P(ApiOperator, JobOverEveryTerminalOfTheListFailsForThoseNotDoneAndSaysWhy)
{
    // No terminal parameter, so the job covers the device list, here four entries.
    const QJsonObject job = finished("/api/v1/cards/diff?kind=black", "card\n5001\n");
    // One terminal's failure is enough to make the job "failed", though SN-3's part was done and
    // keeps its own state.
    EXPECT_EQ(job["state"], "failed");
    std::vector<std::pair<std::string, std::string>> seen;
    // State and error are joined so that one comparison checks both; a terminal that is done has
    // an empty error and reads "done: ".
    for (const QJsonValue &t : job["terminals"].toArray())
        seen.emplace_back(text(t["terminal"]), text(t["state"]) + ": " + text(t["error"]));
    // The site's collector works only the emulated terminals; the others of
    // its device list are not collected here.
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, std::string>>{
                  {"SN-1", "failed: not run: this clockd does not collect the terminal now"},
                  {"02,127.0.0.1,8001", "failed: not run: this clockd does not collect the terminal now"},
                  {"SN-3", "done: "},
                  {site.entryOf("silent").toStdString(), "failed: the terminal does not answer"}}));
    // Finished counts the failed ones as well: 4 finished of 4, 3 of them failed, which leaves the
    // one that is done.
    EXPECT_EQ(job["progress"].toObject(), (QJsonObject{{"terminals", 4}, {"finished", 4}, {"failed", 3}}));
    EXPECT_TRUE(job["terminals"].toArray()[3].toObject()["result"].isNull());
}

struct CardsRefusal {
    std::string name;
    std::string target;
    std::string body;
    int status;
    std::string expected;
    std::string type = "text/csv";
};

void PrintTo(const CardsRefusal &c, std::ostream *os) { *os << c.name; }

const CardsRefusal kCardsRefusals[] = {
    {"no_kind", "/api/v1/cards/diff", "card\n1\n", 400, R"({"error":"missing","field":"kind"})"},
    {"kind_of_none", "/api/v1/cards/diff?kind=doors", "card\n1\n", 400,
     R"({"error":"not one of door, attendance, black, super, door-range, attendance-range, black-range","field":"kind"})"},
    {"header_of_another_kind", "/api/v1/cards/push?kind=door", "card\n1001\n", 400,
     R"x({"error":"line 1: the first line must be the header card,pwd6,pwd4,right2,readers (--kind door)","field":"body"})x"},
    {"card_too_long", "/api/v1/cards/push?kind=black", "card\n1001\n12345678901\n", 400,
     R"({"error":"line 3: the card number 12345678901 is longer than 10 characters","field":"body"})"},
    {"card_twice", "/api/v1/cards/diff?kind=black", "card\n1001\n\n1001\n", 400,
     R"({"error":"line 4: card 1001 is already on line 2","field":"body"})"},
    {"no_utf8", "/api/v1/cards/diff?kind=attendance", "card,name\n1001,\xD5\xC5\n", 400,
     R"({"error":"line 2: not UTF-8 text","field":"body"})"},
    {"not_csv", "/api/v1/cards/push?kind=black", "card\n1001\n", 415,
     R"({"error":"the body must be text/csv"})", "application/json"},
    {"terminal_of_none", "/api/v1/cards/push?kind=black&terminal=SN-3&terminal=SN-7", "card\n1001\n", 404,
     R"({"error":"no such terminal on the device list","field":"terminal"})"},
    {"terminal_no_longer_listed", "/api/v1/cards/diff?kind=black&terminal=SN-9", "card\n1001\n", 404,
     R"({"error":"no such terminal on the device list","field":"terminal"})"},
    {"empty_terminal", "/api/v1/cards/diff?kind=black&terminal=", "card\n1001\n", 400,
     R"({"error":"empty","field":"terminal"})"},
    {"replace_of_an_empty_list", "/api/v1/cards/push?kind=black&replace=true&terminal=SN-3", "card\n", 400,
     R"({"error":"the list is empty: replace would empty the terminals' black list; add allow_empty=true to mean that","field":"allow_empty"})"},
    {"replace_of_no_flag", "/api/v1/cards/push?kind=black&replace=yes", "card\n1001\n", 400,
     R"({"error":"not true or false","field":"replace"})"},
    {"replace_for_a_comparison", "/api/v1/cards/diff?kind=black&replace=true", "card\n1001\n", 400,
     R"({"error":"unknown parameter","field":"replace"})"},
};

class ApiCardsRefused : public testing::TestWithParam<CardsRefusal> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }
    ApiSite site{Backend::Sqlite};
};

TEST_P(ApiCardsRefused, IsRefusedBeforeAnyTerminalIsSentAnything)
{
    const CardsRefusal &c = GetParam();
    // Read before the request and again after the answer: an unchanged count shows that the
    // refusal came from the checks alone, even where a target names SN-3, which would have
    // answered.
    const uint64_t before = site.sim().stats().framesIn;
    const auto r = site.ask("POST", c.target, Credential::token(site.token(Role::Operator)), c.body,
                            "Content-Type: " + c.type + "\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.expected);
    EXPECT_EQ(site.sim().stats().framesIn, before) << "something reached a terminal";
}

INSTANTIATE_TEST_SUITE_P(Api, ApiCardsRefused, testing::ValuesIn(kCardsRefusals),
                         [](const auto &info) { return info.param.name; });

// An API token pasted into a card's place is never said back or audited.
TEST_P(ApiOperator, TokenInACardListIsNotSaidBack)
{
    // In the card_too_long case the answer quotes the card number it refuses. A token put in the
    // same place would be repeated the same way in the answer and in the audit row's outcome, so
    // both are searched for it.
    const std::string pasted = Credentials::newToken().toStdString();
    Leftovers::all().secret(pasted);
    const auto r = postCsv("/api/v1/cards/diff?kind=black", "card\n" + pasted + "\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body.find(pasted), std::string::npos) << r->body;
    EXPECT_EQ(lastAudit().second.find(pasted), std::string::npos);
}

// The limit is a card list's: a list of it is read whole, one byte more is
// refused unread.
TEST_P(ApiOperator, ListOfFourMebibytesIsReadAndOneByteMoreIsRefusedAtOnce)
{
    constexpr size_t kLimit = 4 * 1024 * 1024;
    // Its second line is refused: the answer says so of a body taken whole.
    std::string csv = "card\n12345678901\n";
    while (csv.size() + 2 <= kLimit)
        csv += "1\n";
    csv.resize(kLimit, '\n');
    const auto whole = postCsv("/api/v1/cards/diff?kind=black", csv);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 400);
    EXPECT_EQ(
        whole->body,
        R"({"error":"line 2: the card number 12345678901 is longer than 10 characters","field":"body"})");
    // The header announces 4194305 bytes, but the call is given no body. An answer can come only
    // if the size is judged by Content-Length, before waiting for the content.
    const auto over = clockdtest::exchange(
        site.port(),
        clockdtest::httpRequest("POST", "/api/v1/cards/push?kind=black",
                                operatorToken().headers + "Content-Type: text/csv\r\nContent-Length: " +
                                    std::to_string(kLimit + 1) + "\r\n"));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
}

// 16 running jobs are kept; the next waits for one to end, and then the
// oldest ended one is forgotten for it.
TEST_P(ApiOperator, JobsBeyondTheBoundWaitForOneToEndAndTheOldestEndedGoes)
{
    // With the line held, none of the jobs can end, so they pile up as running until the bound is
    // reached.
    auto hold = std::make_unique<LineHold>(site.collector(), site.entryOf("SN-3"));
    std::vector<std::string> ids;
    for (size_t i = 0; i < Api::CardJobs::kMostJobs; ++i) {
        const auto r = postCsv("/api/v1/cards/diff?kind=black&terminal=SN-3", "card\n1001\n");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 202) << i << ' ' << r->body;
        ids.push_back(text(ApiSite::json(*r)["id"]));
    }
    // No id may be given twice, or the readings below would be of the wrong job.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    const auto refused = postCsv("/api/v1/cards/diff?kind=black&terminal=SN-3", "card\n1001\n");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, R"({"error":"16 card jobs are running; start this one when one has ended"})");
    hold.reset();
    // The jobs have ended but are still kept and can be read, this being before another one is
    // started. Ending makes a job removable; it is the next start that removes it.
    for (const std::string &id : ids)
        EXPECT_EQ(endedJob(id)["state"], "done") << id;
    const auto next = postCsv("/api/v1/cards/diff?kind=black&terminal=SN-3", "card\n1001\n");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 202) << next->body;
    // The new job needed one place: the first started is gone, while the second, ended too, is
    // still there. Exactly one is forgotten per start.
    const auto oldest = site.ask("GET", "/api/v1/jobs/" + ids.front(), operatorToken());
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->status, 404);
    EXPECT_EQ(oldest->body, R"({"error":"no such job","field":"id"})");
    const auto second = site.ask("GET", "/api/v1/jobs/" + ids[1], operatorToken());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Api, ApiOperator, testing::Values(Backend::Sqlite, Backend::Postgres),
                         Archive::backendCaseName);

// --- a push on a serial line the collector polls all the while ------------------------

class ApiSerialLine : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }

    // Static, as it is called to initialize the site while the fixture is still being built. The
    // interval of 20 ms makes polls come often enough to fall among the push's exchanges.
    static SiteOptions options()
    {
        SiteOptions o;
        o.serialLine = true;
        o.interval = 20ms;
        return o;
    }
    size_t heldBy(int id)
    {
        size_t n = 0;
        EXPECT_TRUE(
            site.sim().withTerminal({"COM7", id}, [&](sim::TerminalState &t) { n = t.records.size(); }));
        return n;
    }
    // How many swipes the emulator itself took into the terminal's memory, the figure the archive
    // must match; 0 if the terminal had none.
    uint64_t storedBy(int id)
    {
        for (const sim::SwipeCount &c : site.sim().swipeCounts())
            if (c.endpoint == "COM7" && c.id == id)
                return c.stored;
        return 0;
    }

    ApiSite site{GetParam(), options()};
};

// One exchange at a time on the line: had the push and a poll of either
// terminal shared it, their replies would have crossed and one of them failed.
TEST_P(ApiSerialLine, PushWhileThePollsGoOnDisturbsNeitherAndEverySwipeIsStoredOnce)
{
    std::string csv = kDoorHeader;
    // Cards 4000 to 4299, 300 in all, to keep the push going long enough for polls to come between
    // its commands.
    for (int card = 4000; card < 4300; ++card)
        csv += std::to_string(card) + ",123456,1234,01,0102\n";
    // Swipes are made all through the push, so the polls have records to fetch and clear and
    // aren't just empty exchanges.
    site.sim().setSwipeEvery(15ms);
    const Credential token = Credential::token(site.token(Role::Operator));
    const auto started = site.ask("POST", "/api/v1/cards/push?kind=door&terminal=SN-7", token, csv,
                                  "Content-Type: text/csv\r\n");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 202) << started->body;
    const std::string id = ApiSite::json(*started)["id"].toString().toStdString();
    QJsonObject job;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // If the deadline passes, job is left as last read, "running", and the check on "done" after
    // the loop fails with its text.
    while (std::chrono::steady_clock::now() < deadline) {
        const auto r = site.ask("GET", "/api/v1/jobs/" + id, token);
        ASSERT_TRUE(r && r->status == 200);
        job = ApiSite::json(*r);
        if (job["state"] != "running")
            break;
        std::this_thread::sleep_for(10ms);
    }
    // The swipes must stop before anything is counted; otherwise new records would keep arriving
    // and the numbers of the emulator and the archive couldn't be compared.
    site.sim().setSwipeEvery(0ms);
    ASSERT_EQ(job["state"], "done") << QJsonDocument(job).toJson().toStdString();
    const QJsonObject pushed = job["terminals"].toArray()[0].toObject()["result"].toObject();
    EXPECT_EQ(pushed["added"], 300);
    EXPECT_EQ(pushed["complete"], true);
    size_t cards = 0;
    ASSERT_TRUE(site.sim().withTerminal(
        {"COM7", 7}, [&](sim::TerminalState &t) { cards = t.cards[sim::kDoorCards].size(); }));
    // Counted in the terminal as well, since the answer's figure of 300 added is only the
    // service's own account.
    EXPECT_EQ(cards, 300u);
    // Every swipe made is collected, once: wait until both hold none.
    const auto collected = std::chrono::steady_clock::now() + kPatience;
    // Waits for the collector's ordinary polls to empty both terminals; no collection is asked for
    // here. The archive is counted only afterwards.
    while ((heldBy(7) > 0 || heldBy(8) > 0) && std::chrono::steady_clock::now() < collected)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(heldBy(7) + heldBy(8), 0u) << "not collected";
    for (const auto &[serial, deviceId] : {std::pair{kSerialFirst, 7}, std::pair{kSerialSecond, 8}}) {
        // Rules out an empty match: with no swipes made, 0 records would equal 0 and prove
        // nothing.
        EXPECT_GT(storedBy(deviceId), 0u) << serial;
        // Equality works both ways: a record lost makes the archive's count smaller, one stored
        // twice makes it larger.
        EXPECT_EQ(
            site.archive().rawAnswer(QStringLiteral("SELECT COUNT(*) FROM records WHERE terminal = '%1'")
                                         .arg(QLatin1String(serial))),
            QString::number(storedBy(deviceId)))
            << serial;
        const PollRecorder::Seen seen = site.polls().of(site.entryOf(serial));
        // More than one poll shows that polling did go on, and no failure shows that no reply was
        // taken by the wrong side. This holds for the terminal pushed to and for its neighbour on
        // the line.
        EXPECT_GT(seen.polls, 1) << serial;
        EXPECT_EQ(seen.failures, 0) << serial;
    }
}

INSTANTIATE_TEST_SUITE_P(Api, ApiSerialLine, testing::Values(Backend::Sqlite, Backend::Postgres),
                         Archive::backendCaseName);

} // namespace
