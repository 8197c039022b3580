// GET /api/v1/events of clockd as a process against clocksim: a swipe made
// through the emulator's control socket arrives on the stream as its swipe
// event; a client that comes back with its last key after clockd was
// restarted (its ring gone) gets exactly the swipes it missed, from the
// outbox, and then the next as they come; SIGHUP and SIGTERM end the open
// streams with a comment saying why, and clockd still stops at once.
#include "tests/clockd/ClockdSite.h"
#include "tests/clockd/EventStreamClient.h"

#include <csignal>

namespace {

using namespace clockdtest;

class ClockdEventStream : public ClockdSite {
protected:
    ClockdEventStream() : ClockdSite("sse") {}

    // A viewer's token made by `clockd token add` on the running site.
    ::testing::AssertionResult addToken()
    {
        Process add(CLOCKD_PATH, {"token", "add", "stream", "--role", "viewer", "--config", configPath()});
        if (add.finish(kPatience) != 0)
            return ::testing::AssertionFailure() << add.errText;
        const std::string out = add.outText.substr(0, add.outText.find_last_not_of('\n') + 1);
        m_token = out.substr(out.rfind('\n') + 1);
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<EventStreamClient> open(const std::string &query = "?kinds=swipe",
                                            const std::string &headers = {})
    {
        return std::make_unique<EventStreamClient>(static_cast<unsigned short>(httpPort),
                                                   "/api/v1/events" + query,
                                                   "Authorization: Bearer " + m_token + "\r\n" + headers);
    }

    // Reads clockd's log while the client waits, so that clockd never waits
    // on a full pipe.
    bool waitEvents(EventStreamClient &client, size_t n)
    {
        return eventually([&] { return client.waitEvents(n, 100ms); });
    }

    std::vector<std::string> cards(EventStreamClient &client)
    {
        std::vector<std::string> out;
        for (const SseEvent &e : client.events())
            out.push_back(e.json()["card"].toString().toStdString());
        return out;
    }

    std::string m_token;
};

TEST_F(ClockdEventStream, SwipeAtATerminalArrivesAsItsSwipeEvent)
{
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(addToken());
    auto client = open();
    ASSERT_TRUE(client->streaming()) << (client->head() ? client->head()->body : "no answer");
    ASSERT_TRUE(swipe(3, "53000001"));
    ASSERT_TRUE(waitEvents(*client, 1)) << clockd->errText;
    const SseEvent e = client->events()[0];
    EXPECT_EQ(e.kind, "swipe");
    const QJsonObject json = e.json();
    EXPECT_EQ(e.id, json["key"].toString().toStdString());
    EXPECT_EQ(json["card"], "53000001");
    EXPECT_EQ(json["entry"].toString().toStdString(), entry(3));
    EXPECT_EQ(json["site"], "e2e");
    ::kill(clockd->pid, SIGTERM);
    EXPECT_EQ(clockd->finish(kPatience), 0) << clockd->errText;
}

TEST_F(ClockdEventStream, ClientBackAfterARestartGetsExactlyTheSwipesItMissed)
{
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(addToken());
    std::string last;
    {
        auto client = open();
        ASSERT_TRUE(client->streaming());
        ASSERT_TRUE(swipe(3, "53000011"));
        ASSERT_TRUE(waitEvents(*client, 1)) << clockd->errText;
        last = client->events()[0].id;
    }
    ::kill(clockd->pid, SIGTERM);
    ASSERT_EQ(clockd->finish(kPatience), 0) << clockd->errText;
    // Missed while clockd was away; collected when it is back.
    ASSERT_TRUE(swipe(3, "53000012"));
    ASSERT_TRUE(swipe(3, "53000013"));
    ASSERT_TRUE(startClockd());
    auto client = open("?kinds=swipe", "Last-Event-ID: " + last + "\r\n");
    ASSERT_TRUE(client->streaming()) << (client->head() ? client->head()->body : "no answer");
    ASSERT_TRUE(waitEvents(*client, 2)) << clockd->errText;
    ASSERT_TRUE(swipe(3, "53000014"));
    ASSERT_TRUE(waitEvents(*client, 3)) << clockd->errText;
    EXPECT_EQ(cards(*client), (std::vector<std::string>{"53000012", "53000013", "53000014"}));
    EXPECT_FALSE(client->hasComment("no longer kept"));
    ::kill(clockd->pid, SIGTERM);
    EXPECT_EQ(clockd->finish(kPatience), 0) << clockd->errText;
}

TEST_F(ClockdEventStream, ReloadAndStopEndTheOpenStreamsSayingWhy)
{
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(addToken());
    auto before = open();
    ASSERT_TRUE(before->streaming());
    ::kill(clockd->pid, SIGHUP);
    ASSERT_TRUE(eventually([&] { return before->waitEnded(100ms); })) << clockd->errText;
    EXPECT_TRUE(before->hasComment("clockd read its configuration again"));

    std::vector<std::unique_ptr<EventStreamClient>> open3;
    for (int i = 0; i < 3; ++i) {
        open3.push_back(open("?kinds=swipe,live,terminal"));
        ASSERT_TRUE(open3.back()->streaming());
    }
    ::kill(clockd->pid, SIGTERM);
    EXPECT_EQ(clockd->finish(kPatience), 0) << clockd->errText;
    for (auto &c : open3) {
        EXPECT_TRUE(c->waitEnded());
        EXPECT_TRUE(c->hasComment("clockd stops"));
    }
}

} // namespace
