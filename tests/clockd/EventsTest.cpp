// The service's events as a whole, in this process: the deliveries the
// configuration names, over an SQLite archive of each case's own, to hooks on
// loopback that check each request's signature; a reload that adds, keeps and
// takes out destinations, one refused with the old ones running on; the
// alarm on a destination that falls behind; whether live swipes are wanted.
#include "clockd/Events.h"

#include "archive/Outbox.h"
#include "archive/RecordArchive.h"
#include "clockd/HttpServer.h"
#include "clockd/Log.h"
#include "clockd/Metrics.h"
#include "clockd/WebhookSender.h"
#include "tests/archive/StoreSwipes.h"
#include "tests/support/Eventually.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace Clockd;
using namespace std::chrono_literals;
using testsupport::eventually;

namespace {

// Each case writes swipes into a temporary SQLite archive, calls stored() on an Events object
// running in this process, and watches what the loopback hooks took. Deliveries run on other
// threads, so their outcomes are awaited with eventually(), and the hooks' keys and the captured
// log are guarded by mutexes. A case waits until the outbox knows its destinations before it
// stores anything, because a new destination starts at the outbox's end and would miss earlier
// swipes. Hooks are declared before Events, so they outlive the deliveries that post to them.
const QByteArray kSecret = "whsec-events-31f";

// A hook that keeps the key of every well-signed event it takes; while held,
// a request waits for its answer until release().
class Hook {
public:
    bool start(QString *error)
    {
        m_server.route("POST", "/hook", [this](const HttpRequest &r) {
            HttpResponse answer;
            const auto header = [&](const char *name) {
                const auto it = r.headers.find(name);
                return it == r.headers.end() ? QByteArray() : it->second;
            };
            // The signature is computed again over the timestamp header and the body as received.
            // A missing header reads as empty, which makes the timestamp 0. A request refused here
            // leaves no key, so keys() counts well-signed events only.
            if (header("x-clocktool-signature") !=
                webhookSignature(kSecret, header("x-clocktool-timestamp").toLongLong(), r.body)) {
                answer.status = 401;
                return answer;
            }
            std::unique_lock lock(m_mutex);
            // Waiting gives up the mutex, so keys(), has() and release() still work while a
            // request is held. The predicate lets requests straight through when nothing is held.
            m_released.wait(lock, [this] { return !m_held; });
            // A set, so an event delivered twice counts once: keys() == 5 means five different
            // events.
            m_keys.insert(header("x-clocktool-key").toStdString());
            answer.status = 204;
            return answer;
        });
        // Port 0 lets the system choose a free port. url() asks the server for the one it got, so
        // it is of use only after start().
        return m_server.start(QStringLiteral("127.0.0.1:0"), error);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/hook").arg(m_server.port()); }
    std::size_t keys() const
    {
        std::lock_guard lock(m_mutex);
        return m_keys.size();
    }
    bool has(const std::string &key) const
    {
        std::lock_guard lock(m_mutex);
        return m_keys.count(key) > 0;
    }
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }
    // Held requests are let go before the server is stopped, so that no handler is left waiting on
    // m_released. m_server is declared first and therefore destroyed last, after the mutex and the
    // keys its handler uses, which is why it is stopped here and not left to its own destructor.
    ~Hook()
    {
        release();
        m_server.stop();
    }

private:
    HttpServer m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    std::set<std::string> m_keys;
};

class EventsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QString error;
        m_archive = Archive::RecordArchive::open(m_location, &error);
        ASSERT_TRUE(m_archive) << error.toStdString();
        QFile secret(m_dir.filePath(QStringLiteral("hook.secret")));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        // The line end is not part of the secret: the hooks check signatures with kSecret alone.
        secret.write(kSecret + '\n');
        secret.close();
        m_config.name = QStringLiteral("north");
        setLogSink([this](const QByteArray &line) {
            std::lock_guard lock(m_logMutex);
            m_log.push_back(QString::fromUtf8(line));
        });
    }
    // The sink captures this fixture, so it must be gone before the fixture is destroyed.
    void TearDown() override { setLogSink({}); }

    // The hook must have been started, as its URL holds the port it listens on.
    WebhookConfig hookConfig(const QString &name, const Hook &hook)
    {
        WebhookConfig c;
        c.name = name;
        c.url = hook.url();
        c.secretFile = m_dir.filePath(QStringLiteral("hook.secret"));
        c.timeout = 30s;
        return c;
    }

    void store(int swipes)
    {
        archivetest::storeSwipes(*m_archive, m_terminal, QStringLiteral("SN-1"), swipes);
    }

    // Read from the archive through an outbox opened anew for each call, not from Events. An error
    // fails the case even when a later poll succeeds.
    std::vector<QString> destinations()
    {
        QString error;
        auto outbox = Archive::Outbox::open(m_location, &error);
        std::vector<Archive::DestinationState> states;
        EXPECT_TRUE(outbox && outbox->destinations(states, &error)) << error.toStdString();
        std::vector<QString> names;
        for (const auto &s : states)
            names.push_back(s.destination);
        return names;
    }

    // Searches every line since SetUp; nothing clears the log between the steps of a case.
    bool logged(const QString &part)
    {
        std::lock_guard lock(m_logMutex);
        return std::any_of(m_log.begin(), m_log.end(), [&](const QString &l) { return l.contains(part); });
    }

    QTemporaryDir m_dir;
    // Initialised from m_dir, which must stay declared above it. Being first, m_dir is also
    // destroyed last, after the archive in it is closed.
    QString m_location = m_dir.filePath(QStringLiteral("records.sqlite"));
    std::unique_ptr<Archive::RecordArchive> m_archive;
    archivetest::TerminalModel m_terminal;
    Config m_config;
    Metrics m_metrics;
    std::mutex m_logMutex;
    std::vector<QString> m_log;
};

// Each hook is a destination of its own, so both get all five swipes instead of sharing them.
TEST_F(EventsTest, EveryConfiguredHookGetsEveryStoredRecord)
{
    Hook a, b;
    QString error;
    ASSERT_TRUE(a.start(&error) && b.start(&error)) << error.toStdString();
    m_config.webhooks = {hookConfig("a", a), hookConfig("b", b)};
    Events events(m_metrics);
    ASSERT_TRUE(events.start(m_config, m_location, &error)) << error.toStdString();
    // Each destination starts at the end of the outbox once its thread runs.
    ASSERT_TRUE(eventually([&] { return destinations().size() == 2; }));
    store(5);
    events.stored();
    EXPECT_TRUE(eventually([&] { return a.keys() == 5 && b.keys() == 5; }));
    // Positions count from 0, so the fifth swipe has position 4.
    EXPECT_TRUE(a.has("swipe:SN-1:4"));
    EXPECT_FALSE(events.takesLive()); // hooks take swipes and terminal events unless told
}

TEST_F(EventsTest, ReloadStartsNewHooksKeepsTheSameAndForgetsOnesTakenOut)
{
    Hook a, b;
    QString error;
    ASSERT_TRUE(a.start(&error) && b.start(&error)) << error.toStdString();
    m_config.webhooks = {hookConfig("a", a)};
    Events events(m_metrics);
    ASSERT_TRUE(events.start(m_config, m_location, &error)) << error.toStdString();
    ASSERT_TRUE(eventually([&] { return destinations() == std::vector<QString>{"webhook.a"}; }));

    Config next = m_config;
    next.webhooks = {hookConfig("b", b)};
    next.webhooks[0].kinds.live = true;
    ASSERT_TRUE(events.reload(next, m_location, &error)) << error.toStdString();
    EXPECT_TRUE(events.takesLive());
    // An exact comparison waits for both halves of the reload: webhook.a forgotten and webhook.b
    // begun. Only then are swipes stored, so b gets all three.
    ASSERT_TRUE(eventually([&] { return destinations() == std::vector<QString>{"webhook.b"}; }));
    EXPECT_TRUE(logged("webhook.a: no longer configured"));
    store(3);
    events.stored();
    EXPECT_TRUE(eventually([&] { return b.keys() == 3; }));
    EXPECT_EQ(a.keys(), 0u);
}

TEST_F(EventsTest, ReloadWithAnUnreadableSecretIsRefusedAndTheOldHooksRunOn)
{
    Hook a;
    QString error;
    ASSERT_TRUE(a.start(&error)) << error.toStdString();
    m_config.webhooks = {hookConfig("a", a)};
    Events events(m_metrics);
    ASSERT_TRUE(events.start(m_config, m_location, &error)) << error.toStdString();
    ASSERT_TRUE(eventually([&] { return destinations().size() == 1; }));

    Config next = m_config;
    // The first hook stays as it was, so only the second one's secret file can cause the refusal.
    next.webhooks.push_back(hookConfig("b", a));
    next.webhooks.back().secretFile = m_dir.filePath(QStringLiteral("missing.secret"));
    EXPECT_FALSE(events.reload(next, m_location, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.secret"))) << error.toStdString();
    // The message may name the file, but must not give away a secret.
    EXPECT_FALSE(error.contains(QString::fromLatin1(kSecret)));
    store(2);
    events.stored();
    EXPECT_TRUE(eventually([&] { return a.keys() == 2; }));
}

TEST_F(EventsTest, DestinationFallingBehindRaisesAnAlarmUntilItCatchesUp)
{
    Hook a;
    // Held before the server starts, so even the first request waits. With nothing acknowledged,
    // all 6 swipes stay in the outbox, above the alarm's limit of 4.
    a.hold();
    QString error;
    ASSERT_TRUE(a.start(&error)) << error.toStdString();
    m_config.webhooks = {hookConfig("a", a)};
    m_config.webhooks[0].timeout = 5min; // the held request is not given up meanwhile
    m_config.events.outboxAlarm = 4;
    Events events(m_metrics);
    ASSERT_TRUE(events.start(m_config, m_location, &error)) << error.toStdString();
    ASSERT_TRUE(eventually([&] { return destinations().size() == 1; }));
    store(6);
    events.stored();
    EXPECT_TRUE(eventually([&] { return logged("webhook.a: alarm: 6 events wait in the outbox"); }));
    a.release();
    EXPECT_TRUE(eventually([&] { return a.keys() == 6; }));
    EXPECT_TRUE(eventually([&] { return logged("the alarm is over"); }));
    events.refreshMetrics();
    const QByteArray metrics = m_metrics.render();
    EXPECT_TRUE(metrics.contains("clockd_events_delivered_total{destination=\"webhook.a\"} 6"))
        << metrics.toStdString();
}

} // namespace
