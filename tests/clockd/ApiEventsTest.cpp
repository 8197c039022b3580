// GET /api/v1/events in this process: the fan-out published into as the feed
// publishes, the API's listener on loopback, real clients reading the
// stream. Each event with its key, kind and JSON; the kinds asked for; a
// Last-Event-ID resumed from the ring and from the outbox, exactly after it;
// a key of no form refused and one no longer kept starting now; the limit of
// clients; a client gone forgotten while the others go on; a client too far
// behind dropped with a last comment; the keep-alive; the stream ended by the
// logout, by endAll (a reload) and by the listener's stop.
#include "archive/Outbox.h"
#include "clockd/EventJson.h"
#include "tests/clockd/ApiSite.h"
#include "tests/clockd/EventStreamClient.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <thread>

using namespace apitest;
using namespace clockdtest;
using namespace std::chrono_literals;

namespace {

// A made-up event of the kind, as the feed would publish it.
Clockd::StreamEvent madeUp(const std::string &kind, const std::string &key, int64_t outboxId = 0,
                           const std::string &padding = {})
{
    const QByteArray k = QByteArray::fromStdString(kind), id = QByteArray::fromStdString(key);
    const QByteArray json = "{\"kind\":\"" + k + "\",\"key\":\"" + id + "\",\"pad\":\"" +
                            QByteArray::fromStdString(padding) + "\"}";
    return {k, id, Clockd::sseFrame(k, id, json), outboxId};
}

class ApiEvents : public testing::Test {
protected:
    void SetUp() override
    {
        site.setFanoutLimits(limits());
        ASSERT_NO_FATAL_FAILURE(site.create());
        // The feed's place: the outbox's end, as it starts there.
        QString error;
        auto outbox = Archive::Outbox::open(site.location(), &error);
        ASSERT_TRUE(outbox) << error.toStdString();
        ASSERT_TRUE(outbox->lastReadable(&m_outboxEnd, &error)) << error.toStdString();
        site.fanout().setOutboxPlace(m_outboxEnd);
    }
    void TearDown() override { site.stop(); }
    virtual Clockd::FanoutLimits limits() const { return {}; }

    std::unique_ptr<EventStreamClient> open(const std::string &target = "/api/v1/events",
                                            const std::string &headers = {})
    {
        return std::make_unique<EventStreamClient>(
            site.port(), target, Credential::token(site.token(Role::Viewer)).headers + headers);
    }
    void publish(const std::vector<Clockd::StreamEvent> &events) { site.fanout().publish(events); }

    // Until the fan-out counts `clients`: a client gone is noticed at its
    // stream's next write, so each look publishes an event of no client's.
    bool clientsBecome(int clients)
    {
        for (int i = 0; i < 200; ++i) {
            if (site.fanout().clients() == clients)
                return true;
            publish({madeUp("terminal", "terminal:nudge:" + std::to_string(i))});
            std::this_thread::sleep_for(50ms);
        }
        return site.fanout().clients() == clients;
    }

    // No collector: the outbox holds the site's swipes alone, in the order
    // the cases count on.
    ApiSite site{Backend::Sqlite, SiteOptions{.collect = false}};
    int64_t m_outboxEnd = 0;
};

TEST_F(ApiEvents, StreamsEachEventWithItsKeyKindAndJsonOnOneLine)
{
    auto client = open();
    ASSERT_TRUE(client->streaming()) << (client->head() ? client->head()->body : "no answer");
    EXPECT_EQ(client->head()->header("content-type"), "text/event-stream");
    EXPECT_EQ(client->head()->header("cache-control"), "no-store");
    EXPECT_EQ(client->head()->header("x-accel-buffering"), "no");
    EXPECT_EQ(client->head()->header("transfer-encoding"), "chunked");
    const Clockd::LiveSwipe live{"SN-1",
                                 "01,127.0.0.1,8000",
                                 1,
                                 "1001",
                                 "20270103080000",
                                 QDateTime(QDate(2027, 1, 3), QTime(8, 0)),
                                 0,
                                 150,
                                 9850,
                                 {}};
    const QByteArray liveJson = Clockd::liveJson(live, "test-site", QDateTime::currentDateTime());
    const QByteArray liveKey = Clockd::liveKey(live).toUtf8();
    publish({madeUp("swipe", "swipe:SN-1:7", 9),
             {"live", liveKey, Clockd::sseFrame("live", liveKey, liveJson), 0},
             madeUp("terminal", "terminal:SN-1:10", 10)});
    ASSERT_TRUE(client->waitEvents(3));
    const auto events = client->events();
    EXPECT_EQ(events[0].id, "swipe:SN-1:7");
    EXPECT_EQ(events[0].kind, "swipe");
    EXPECT_EQ(events[1].id, liveKey.toStdString());
    EXPECT_EQ(events[1].kind, "live");
    EXPECT_EQ(events[1].data, liveJson.toStdString());
    EXPECT_EQ(events[1].json()["card"], "1001");
    EXPECT_EQ(events[2].kind, "terminal");
}

// --- the kinds asked for ---------------------------------------------------------------

struct KindsCase {
    const char *name;
    std::string query;
    std::vector<std::string> kinds; // those that come
};

void PrintTo(const KindsCase &c, std::ostream *os) { *os << c.name; }

const KindsCase kKindsCases[] = {
    {"every_kind_unless_asked", "", {"swipe", "live", "terminal"}},
    {"swipes_alone", "?kinds=swipe", {"swipe"}},
    {"live_and_terminal_with_blanks", "?kinds=live,%20terminal", {"live", "terminal"}},
    {"a_kind_named_twice", "?kinds=terminal,terminal", {"terminal"}},
};

class ApiEventKinds : public ApiEvents, public testing::WithParamInterface<KindsCase> {};

TEST_P(ApiEventKinds, OnlyTheKindsAskedForCome)
{
    const KindsCase &c = GetParam();
    auto client = open("/api/v1/events" + c.query);
    ASSERT_TRUE(client->streaming());
    std::vector<std::string> expected;
    // Two rounds: every event of the first comes before the second's last.
    for (int round = 0; round < 2; ++round)
        for (const std::string kind : {"swipe", "live", "terminal"}) {
            const std::string key = kind + ":SN-1:" + std::to_string(round);
            publish({madeUp(kind, key)});
            if (std::find(c.kinds.begin(), c.kinds.end(), kind) != c.kinds.end())
                expected.push_back(key);
        }
    ASSERT_TRUE(client->waitEvents(expected.size()));
    EXPECT_EQ(client->keys(), expected);
}

INSTANTIATE_TEST_SUITE_P(Api, ApiEventKinds, testing::ValuesIn(kKindsCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Last-Event-ID ---------------------------------------------------------------------

TEST_F(ApiEvents, LastEventIdInTheRingGoesOnExactlyAfterIt)
{
    publish({madeUp("swipe", "swipe:SN-1:20", 20), madeUp("live", "live:SN-1:20270103080000:1001"),
             madeUp("terminal", "terminal:SN-1:21", 21), madeUp("swipe", "swipe:SN-1:22", 22)});
    auto client = open("/api/v1/events", "Last-Event-ID: live:SN-1:20270103080000:1001\r\n");
    ASSERT_TRUE(client->streaming());
    publish({madeUp("swipe", "swipe:SN-1:23", 23)});
    ASSERT_TRUE(client->waitEvents(3));
    EXPECT_EQ(client->keys(),
              (std::vector<std::string>{"terminal:SN-1:21", "swipe:SN-1:22", "swipe:SN-1:23"}));
    EXPECT_FALSE(client->hasComment("no longer kept"));
}

// The site's archive holds SN-1's five swipes (positions 0..4), then SN-2's
// three, in its outbox; the feed had published them all when the client came
// back after SN-1's third, and publishes two more while it catches up.
TEST_F(ApiEvents, LastEventIdOfASwipeNoLongerInTheRingGoesOnFromTheOutboxNoneTwice)
{
    ASSERT_EQ(m_outboxEnd, ApiSite::kSwipes);
    auto client = open("/api/v1/events?kinds=swipe", "Last-Event-ID: swipe:SN-1:2\r\n");
    ASSERT_TRUE(client->streaming()) << (client->head() ? client->head()->body : "no answer");
    publish({madeUp("swipe", "swipe:SN-2:3", ApiSite::kSwipes + 1),
             madeUp("swipe", "swipe:SN-2:4", ApiSite::kSwipes + 2)});
    ASSERT_TRUE(client->waitEvents(7)) << testing::PrintToString(client->keys());
    EXPECT_EQ(client->keys(),
              (std::vector<std::string>{"swipe:SN-1:3", "swipe:SN-1:4", "swipe:SN-2:0", "swipe:SN-2:1",
                                        "swipe:SN-2:2", "swipe:SN-2:3", "swipe:SN-2:4"}));
    // From the outbox they are the events' own JSON.
    const QJsonObject first = client->events()[0].json();
    EXPECT_EQ(first["site"], "test-site");
    EXPECT_EQ(first["terminal"], "SN-1");
    EXPECT_EQ(first["position"], 3);
}

struct ResumeCase {
    const char *name;
    std::string lastEventId;
    int status;          // 400: refused; 200: the stream starts now
    std::string comment; // of a 200
};

void PrintTo(const ResumeCase &c, std::ostream *os) { *os << c.name; }

const ResumeCase kResumeCases[] = {
    {"no_key_form", "hello", 400, ""},
    {"swipe_without_a_position", "swipe:SN-1:", 400, ""},
    {"terminal_event_without_its_number", "terminal:SN-1:x", 400, ""},
    {"kind_of_no_event", "record:SN-1:2", 400, ""},
    {"no_utf8", "swipe:\xff\xfe:1", 400, ""},
    {"longer_than_a_key_may_be", "swipe:" + std::string(400, 'T') + ":1", 400, ""},
    {"live_swipe_no_longer_kept", "live:SN-1:20270103080000:1001", 200, "no longer kept"},
    {"swipe_of_no_record", "swipe:SN-1:99", 200, "no longer kept"},
    {"terminal_event_not_there", "terminal:SN-1:99", 200, "no longer kept"},
    {"swipe_of_another_terminal", "swipe:SN-9:1", 200, "no longer kept"},
};

class ApiEventResume : public ApiEvents, public testing::WithParamInterface<ResumeCase> {};

TEST_P(ApiEventResume, KeyOfNoFormIsRefusedAndOneNoLongerKeptStartsNow)
{
    const ResumeCase &c = GetParam();
    auto client = open("/api/v1/events", "Last-Event-ID: " + c.lastEventId + "\r\n");
    ASSERT_TRUE(client->head());
    ASSERT_EQ(client->head()->status, c.status) << client->head()->body;
    if (c.status == 400) {
        EXPECT_EQ(client->head()->body, R"({"error":"not the key of an event","field":"Last-Event-ID"})");
        return;
    }
    publish({madeUp("swipe", "swipe:SN-1:30", 30)});
    ASSERT_TRUE(client->waitEvents(1));
    EXPECT_EQ(client->keys(), (std::vector<std::string>{"swipe:SN-1:30"}));
    EXPECT_TRUE(client->hasComment(c.comment));
}

INSTANTIATE_TEST_SUITE_P(Api, ApiEventResume, testing::ValuesIn(kResumeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- clients ---------------------------------------------------------------------------

class ApiEventClients : public ApiEvents {
protected:
    Clockd::FanoutLimits limits() const override
    {
        Clockd::FanoutLimits l;
        l.clients = 2;
        l.queuedEvents = 50;
        l.queuedBytes = 64 * 1024;
        return l;
    }
};

TEST_F(ApiEventClients, OneMoreThanTheLimitIs503UntilAClientLeaves)
{
    auto first = open(), second = open();
    ASSERT_TRUE(first->streaming() && second->streaming());
    auto third = open();
    ASSERT_TRUE(third->head());
    EXPECT_EQ(third->head()->status, 503);
    EXPECT_EQ(third->head()->body, R"({"error":"too many event streams are open"})");
    EXPECT_EQ(third->head()->header("retry-after"), "10");
    first->close();
    ASSERT_TRUE(clientsBecome(1));
    auto fourth = open();
    EXPECT_TRUE(fourth->streaming());
}

TEST_F(ApiEventClients, ClientGoneIsForgottenAndTheOtherGoesOn)
{
    auto gone = open(), staying = open("/api/v1/events?kinds=swipe");
    ASSERT_TRUE(gone->streaming() && staying->streaming());
    gone->close();
    ASSERT_TRUE(clientsBecome(1));
    publish({madeUp("swipe", "swipe:SN-1:40", 40)});
    ASSERT_TRUE(staying->waitEvents(1));
    EXPECT_EQ(staying->keys(), (std::vector<std::string>{"swipe:SN-1:40"}));
}

// One client reads nothing while events of 16 KiB come: once its
// connection's buffers are full its queue fills, and it is dropped with a
// last comment; the other takes every event meanwhile.
TEST_F(ApiEventClients, ClientTooFarBehindIsDroppedWithALastCommentTheOtherTakesEverything)
{
    auto reading = open(), stalled = open();
    ASSERT_TRUE(reading->streaming() && stalled->streaming());
    const std::string padding(16 * 1024, 'x');
    size_t published = 0;
    while (site.fanout().dropped() == 0 && published < 5000) {
        publish({madeUp("swipe", "swipe:SN-1:" + std::to_string(100 + published), 0, padding)});
        ASSERT_TRUE(reading->waitEvents(++published)) << published;
    }
    ASSERT_EQ(site.fanout().dropped(), 1u) << "after " << published << " events";
    EXPECT_EQ(reading->events().size(), published);
    ASSERT_TRUE(stalled->waitEnded(60s));
    EXPECT_TRUE(stalled->hasComment("too far behind"));
    EXPECT_LT(stalled->events().size(), published);
    EXPECT_FALSE(reading->ended());
}

class ApiEventKeepAlive : public ApiEvents {
protected:
    Clockd::FanoutLimits limits() const override
    {
        Clockd::FanoutLimits l;
        l.keepAlive = 200ms;
        return l;
    }
};

TEST_F(ApiEventKeepAlive, QuietStreamGetsAKeepAliveComment)
{
    auto client = open();
    ASSERT_TRUE(client->streaming());
    EXPECT_TRUE(client->waitComment("keep-alive"));
    EXPECT_TRUE(client->events().empty());
}

// --- the ends --------------------------------------------------------------------------

TEST_F(ApiEvents, LogoutEndsTheSessionsStreamAtItsNextLook)
{
    const Login login = site.login(Role::Viewer);
    EventStreamClient client(site.port(), "/api/v1/events", Credential::session(login, false).headers);
    ASSERT_TRUE(client.streaming());
    const auto out = site.ask("DELETE", "/api/v1/session", Credential::session(login));
    ASSERT_TRUE(out && out->status == 204);
    site.advance(Api::Sessions::kCheckEvery);
    publish({madeUp("swipe", "swipe:SN-1:50", 50)});
    ASSERT_TRUE(client.waitEnded());
    EXPECT_TRUE(client.hasComment("the login has ended"));
    EXPECT_TRUE(client.events().empty());
}

TEST_F(ApiEvents, EndAllSendsWhatIsQueuedThenItsCommentAndTheEnd)
{
    auto client = open();
    ASSERT_TRUE(client->streaming());
    publish({madeUp("swipe", "swipe:SN-1:60", 60)});
    site.fanout().endAll("clockd read its configuration again");
    ASSERT_TRUE(client->waitEnded());
    EXPECT_EQ(client->keys(), (std::vector<std::string>{"swipe:SN-1:60"}));
    EXPECT_TRUE(client->hasComment("clockd read its configuration again"));
}

TEST_F(ApiEvents, ListenersStopEndsEveryOpenStream)
{
    std::vector<std::unique_ptr<EventStreamClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(open());
        ASSERT_TRUE(clients.back()->streaming());
    }
    site.stop();
    for (auto &c : clients)
        EXPECT_TRUE(c->waitEnded());
}

} // namespace
