// The MQTT delivery against a private Mosquitto broker on loopback and an
// SQLite archive of each case's own, records stored through the archive as
// the collector stores them and a recording subscriber as the real client:
// every event arrives with its key, in order per terminal; kinds not taken
// are passed over; a broker stopped and started again, or one that does not
// answer at a stop, loses nothing; the position outlives the delivery; the
// state on <prefix>/clockd; live swipes ahead of a backlog, dropped while
// disconnected; an archive that fails and a refused password.
#include "clockd/MqttDelivery.h"

#include "archive/Outbox.h"
#include "archive/RecordArchive.h"
#include "archive/TerminalStatus.h"
#include "tests/archive/StoreSwipes.h"
#include "tests/cli/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/MqttTestBroker.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Clockd;
using namespace std::chrono_literals;

namespace {

using testsupport::eventually;

constexpr auto kWait = std::chrono::milliseconds(30s);
// A broker back after a stop: the publisher's back-off may have grown.
constexpr auto kReconnectWait = std::chrono::milliseconds(90s);
const QString kPrefix = QStringLiteral("clocktool/test");

QByteArray keyOf(const Archive::OutboxEvent &event)
{
    if (event.kind == QLatin1String("swipe") && event.record)
        return "swipe:" + event.terminal.toUtf8() + ':' + QByteArray::number(event.record->position);
    return event.kind.toUtf8() + ':' + event.terminal.toUtf8() + ':' + QByteArray::number(event.id);
}

// The owner's format in small: the key and the terminal are what the cases read.
EventFormat testFormat()
{
    EventFormat format;
    format.outbox = [](const Archive::OutboxEvent &event) {
        EventMessage m;
        m.kind = event.kind.toUtf8();
        m.key = keyOf(event);
        m.topicLevel = event.terminal.toUtf8();
        m.json = QJsonDocument(QJsonObject{{"kind", event.kind},
                                           {"key", QString::fromUtf8(m.key)},
                                           {"terminal", event.terminal}})
                     .toJson(QJsonDocument::Compact);
        return m;
    };
    format.live = [](const LiveSwipe &swipe) {
        EventMessage m;
        m.kind = "live";
        m.key = QStringLiteral("live:%1:%2:%3").arg(swipe.terminal, swipe.swipeTime, swipe.card).toUtf8();
        m.topicLevel = swipe.terminal.toUtf8();
        m.json = QJsonDocument(QJsonObject{{"kind", "live"},
                                           {"key", QString::fromUtf8(m.key)},
                                           {"terminal", swipe.terminal}})
                     .toJson(QJsonDocument::Compact);
        return m;
    };
    return format;
}

LiveSwipe liveSwipe(const QString &card)
{
    LiveSwipe swipe;
    swipe.terminal = QStringLiteral("SN-1");
    swipe.entry = QStringLiteral("01,127.0.0.1,8000");
    swipe.clockId = 1;
    swipe.card = card;
    swipe.swipeTime = QStringLiteral("20240501080000");
    return swipe;
}

// One message as the subscriber received it, its JSON read.
struct Received {
    std::string topic;
    std::string key;
    std::string terminal;
    std::string payload;
    bool retained = false;
};

Received readMessage(const MqttTest::Subscriber::Message &m)
{
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object();
    return {m.topic, json.value("key").toString().toStdString(),
            json.value("terminal").toString().toStdString(), m.payload, m.retained};
}

std::vector<Received> readMessages(const MqttTest::Subscriber &subscriber)
{
    std::vector<Received> out;
    for (const auto &m : subscriber.messages())
        out.push_back(readMessage(m));
    return out;
}

// Each terminal's keys in the order they first came, repeats left out.
std::map<std::string, std::vector<std::string>> firstArrivals(const std::vector<Received> &messages)
{
    std::map<std::string, std::vector<std::string>> out;
    std::set<std::string> seen;
    for (const Received &m : messages)
        if (!m.key.empty() && seen.insert(m.key).second)
            out[m.terminal].push_back(m.key);
    return out;
}

std::map<std::string, int> countByKey(const std::vector<Received> &messages)
{
    std::map<std::string, int> out;
    for (const Received &m : messages)
        if (!m.key.empty())
            ++out[m.key];
    return out;
}

// Lines of the delivery's log, for the test's thread to wait on.
class LogRecorder {
public:
    std::function<void(Priority, const QString &)> sink()
    {
        return [this](Priority priority, const QString &text) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back({priority, text});
            m_changed.notify_all();
        };
    }
    int linesWith(const QString &part, Priority priority) const
    {
        std::lock_guard lock(m_mutex);
        return count(part, priority);
    }
    bool waitFor(const QString &part, Priority priority, int atLeast = 1,
                 std::chrono::milliseconds wait = kWait)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, wait, [&] { return count(part, priority) >= atLeast; });
    }
    std::string text() const
    {
        std::lock_guard lock(m_mutex);
        QStringList lines;
        for (const auto &[priority, line] : m_lines)
            lines << QStringLiteral("<%1>%2").arg(static_cast<int>(priority)).arg(line);
        return lines.join('\n').toStdString();
    }

private:
    int count(const QString &part, Priority priority) const
    {
        int n = 0;
        for (const auto &[p, line] : m_lines)
            n += p == priority && line.contains(part);
        return n;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<Priority, QString>> m_lines;
};

// A loopback listener that takes each connection and closes it at once, as
// a database server that fails would; it counts them, one or two an attempt.
class ClosingListener {
public:
    ClosingListener()
    {
        m_fd = testsupport::listenOnLoopback(16, &m_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0) {
                    const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client >= 0) {
                        ::close(client);
                        ++m_accepted;
                    }
                }
            }
        });
    }
    ~ClosingListener()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }
    int accepted() const { return m_accepted; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

class MqttDeliveryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QString error;
        m_archive = Archive::RecordArchive::open(m_location, &error);
        ASSERT_TRUE(m_archive) << error.toStdString();
    }

    void startBroker(MqttTest::BrokerOptions options = {})
    {
        m_brokerOptions = options;
        broker = std::make_unique<MqttTest::Broker>(options);
        std::string error;
        ASSERT_TRUE(broker->start(&error)) << error;
    }

    std::unique_ptr<MqttTest::Subscriber> subscribe(const std::string &filter,
                                                    MqttTest::SubscriberOptions options = {})
    {
        options.user = m_brokerOptions.user;
        options.password = m_brokerOptions.password;
        auto subscriber = std::make_unique<MqttTest::Subscriber>(broker->port(), filter, options);
        EXPECT_TRUE(subscriber->ready()) << broker->logText();
        return subscriber;
    }

    MqttDeliverySettings settings(int port = 0) const
    {
        MqttDeliverySettings s;
        s.archiveLocation = m_location;
        s.broker.host = QStringLiteral("127.0.0.1");
        s.broker.port = static_cast<quint16>(port ? port : broker->port());
        s.broker.username = QString::fromStdString(m_brokerOptions.user);
        s.broker.password = QString::fromStdString(m_brokerOptions.password);
        s.topicPrefix = kPrefix;
        return s;
    }

    // Started, and once its thread has given the destination its position:
    // what is stored from then on is for it.
    std::unique_ptr<MqttDelivery> startDelivery(const MqttDeliverySettings &s)
    {
        auto delivery = std::make_unique<MqttDelivery>(s, testFormat(), log.sink());
        QString error;
        EXPECT_TRUE(delivery->start(&error)) << error.toStdString();
        EXPECT_TRUE(eventually([&] { return delivery->status().depth.has_value(); })) << log.text();
        return delivery;
    }

    void store(const QString &terminal, int swipes)
    {
        archivetest::storeSwipes(*m_archive, m_terminals[terminal], terminal, swipes);
    }

    void storeTerminalEvent(const QString &terminal, bool online)
    {
        QString error;
        auto store = Archive::TerminalStatusStore::open(m_location, &error);
        ASSERT_TRUE(store) << error.toStdString();
        Archive::TerminalStatus row;
        row.terminal = terminal;
        row.entry = QStringLiteral("01,127.0.0.1,8000");
        row.online = online;
        row.since = row.updatedAt = QDateTime::currentDateTime();
        row.collector = QStringLiteral("test:1");
        const QString payload =
            online ? QStringLiteral(R"({"state":"online"})") : QStringLiteral(R"({"state":"offline"})");
        ASSERT_TRUE(store->upsertWithEvent(row, payload, &error)) << error.toStdString();
    }

    // Every event in the outbox, in delivery order, read as a destination of
    // the test's own.
    std::vector<Archive::OutboxEvent> outboxEvents()
    {
        QString error;
        auto outbox = Archive::Outbox::open(m_location, &error);
        EXPECT_TRUE(outbox) << error.toStdString();
        if (!outbox)
            return {};
        EXPECT_TRUE(outbox->start(QStringLiteral("test"), Archive::StartAt::Beginning, &error));
        std::vector<Archive::OutboxEvent> all, page;
        int64_t after = 0;
        for (int pages = 0; pages < 1000; ++pages) {
            EXPECT_TRUE(outbox->readAfter(QStringLiteral("test"), after, 1000, page, &error))
                << error.toStdString();
            if (page.empty())
                break;
            after = page.back().id;
            all.insert(all.end(), page.begin(), page.end());
        }
        return all;
    }

    int64_t storedPosition()
    {
        QString error;
        auto outbox = Archive::Outbox::open(m_location, &error);
        EXPECT_TRUE(outbox) << error.toStdString();
        int64_t position = -1;
        if (outbox) {
            EXPECT_TRUE(outbox->position(QStringLiteral("mqtt"), &position, &error)) << error.toStdString();
        }
        return position;
    }

    static std::vector<std::string> keys(const std::vector<Archive::OutboxEvent> &events)
    {
        std::vector<std::string> out;
        for (const auto &e : events)
            out.push_back(keyOf(e).toStdString());
        return out;
    }

    static std::map<std::string, std::vector<std::string>>
    keysByTerminal(const std::vector<Archive::OutboxEvent> &events)
    {
        std::map<std::string, std::vector<std::string>> out;
        for (const auto &e : events)
            out[e.terminal.toStdString()].push_back(keyOf(e).toStdString());
        return out;
    }

    // Until every one of the keys has come at least once.
    static bool allArrive(MqttTest::Subscriber &subscriber, const std::vector<std::string> &wanted,
                          std::chrono::milliseconds wait = kWait)
    {
        std::set<std::string> missing(wanted.begin(), wanted.end());
        std::size_t read = 0;
        return subscriber.waitFor(
            [&](const auto &messages) {
                for (; read < messages.size(); ++read)
                    missing.erase(readMessage(messages[read]).key);
                return missing.empty();
            },
            wait);
    }

    // A marker published by the command-line client after what the broker
    // has acknowledged to the delivery, and waited for: whatever the broker
    // took before it has then reached the subscriber.
    void flush(MqttTest::Subscriber &subscriber, const std::string &topic)
    {
        const std::string marker = "marker " + std::to_string(++m_markers);
        std::vector<std::string> args = {
            "-h", "127.0.0.1", "-p", std::to_string(broker->port()), "-t", topic, "-m", marker, "-q", "1"};
        if (!m_brokerOptions.user.empty())
            args.insert(args.end(), {"-u", m_brokerOptions.user, "-P", m_brokerOptions.password});
        Process pub(MOSQUITTO_PUB_PROGRAM, args);
        ASSERT_EQ(pub.finish(60s), 0) << pub.errText;
        ASSERT_TRUE(subscriber.waitFor([&](const auto &messages) {
            return std::any_of(messages.begin(), messages.end(),
                               [&](const auto &m) { return m.payload == marker; });
        }));
    }

    std::unique_ptr<MqttTest::Broker> broker;
    LogRecorder log; // made before every delivery, gone after: its threads write to it

private:
    QTemporaryDir m_dir;

protected:
    const QString m_location = m_dir.filePath(QStringLiteral("records.sqlite"));

private:
    std::unique_ptr<Archive::RecordArchive> m_archive;
    std::map<QString, archivetest::TerminalModel> m_terminals;
    MqttTest::BrokerOptions m_brokerOptions;
    int m_markers = 0;
};

TEST_F(MqttDeliveryTest, EveryEventArrivesOnceWithItsKeyInOrderPerTerminal)
{
    startBroker();
    auto subscriber = subscribe("clocktool/test/#");
    auto delivery = startDelivery(settings());

    store(QStringLiteral("SN-1"), 300);
    store(QStringLiteral("SN-2"), 200);
    storeTerminalEvent(QStringLiteral("SN-1"), false);
    delivery->wake(); // as the collector does once it has stored
    // Stored as another program would, with no wake-up: read at the next look.
    store(QStringLiteral("SN-1"), 150);
    storeTerminalEvent(QStringLiteral("SN-1"), true);
    store(QStringLiteral("SN-2"), 1);

    const auto events = outboxEvents();
    ASSERT_EQ(events.size(), 653u);
    ASSERT_TRUE(allArrive(*subscriber, keys(events))) << log.text();

    const auto messages = readMessages(*subscriber);
    EXPECT_EQ(firstArrivals(messages), keysByTerminal(events));
    for (const auto &[key, count] : countByKey(messages))
        EXPECT_EQ(count, 1) << key << ": sent again with no connection lost";
    for (const Received &m : messages) {
        if (m.key.empty())
            continue;
        const std::string kind = m.key.substr(0, m.key.find(':'));
        EXPECT_EQ(m.topic, "clocktool/test/" + kind + "/" + m.terminal);
    }
    ASSERT_TRUE(eventually([&] { return delivery->status().delivered == events.size(); }));
    ASSERT_TRUE(eventually([&] { return storedPosition() == events.back().id; }))
        << "the position stays at " << storedPosition();
    ASSERT_TRUE(eventually([&] { return delivery->status().depth == 0; }));
    const DeliveryStatus status = delivery->status();
    EXPECT_TRUE(status.up);
    EXPECT_EQ(status.destination, "mqtt");
    EXPECT_EQ(status.retried, 0u);
    EXPECT_EQ(status.parked, 0u);
    EXPECT_TRUE(status.lastError.isEmpty()) << status.lastError.toStdString();
}

TEST_F(MqttDeliveryTest, LateSubscriberFindsTheStateAndEachTerminalsLastEventRetained)
{
    startBroker();
    auto delivery = startDelivery(settings());
    storeTerminalEvent(QStringLiteral("SN-1"), false);
    store(QStringLiteral("SN-1"), 3);
    storeTerminalEvent(QStringLiteral("SN-2"), true);
    storeTerminalEvent(QStringLiteral("SN-1"), true);
    store(QStringLiteral("SN-2"), 2);
    delivery->wake();
    const auto events = outboxEvents();
    ASSERT_TRUE(eventually([&] { return storedPosition() == events.back().id; })) << log.text();

    // Retained messages reach a new subscriber before the marker published after it subscribed.
    auto late = subscribe("clocktool/test/#");
    flush(*late, "clocktool/test/marker");
    std::map<std::string, std::string> retained;
    for (const auto &m : late->messages())
        if (m.retained)
            retained[m.topic] = m.payload;
    std::map<std::string, std::string> expected = {{"clocktool/test/clockd", "online"}};
    for (const auto &e : events)
        if (e.kind == "terminal")
            expected["clocktool/test/terminal/" + e.terminal.toStdString()] =
                testFormat().outbox(e).json.toStdString();
    EXPECT_EQ(retained, expected);
}

struct KindsCase {
    std::string name;
    bool swipe;
    bool terminal;
};

void PrintTo(const KindsCase &c, std::ostream *os) { *os << c.name; }

class MqttDeliveryKindsTest : public MqttDeliveryTest, public testing::WithParamInterface<KindsCase> {};

TEST_P(MqttDeliveryKindsTest, KindsNotTakenArePassedOver)
{
    const KindsCase &c = GetParam();
    startBroker();
    auto subscriber = subscribe("clocktool/test/#");
    MqttDeliverySettings s = settings();
    s.swipe = c.swipe;
    s.terminal = c.terminal;
    auto delivery = startDelivery(s);
    store(QStringLiteral("SN-1"), 4);
    storeTerminalEvent(QStringLiteral("SN-1"), false);
    store(QStringLiteral("SN-2"), 3);
    storeTerminalEvent(QStringLiteral("SN-1"), true);
    store(QStringLiteral("SN-1"), 2);
    delivery->wake();

    const auto events = outboxEvents();
    std::vector<Archive::OutboxEvent> taken;
    for (const auto &e : events)
        if (e.kind == "swipe" ? c.swipe : c.terminal)
            taken.push_back(e);
    // The position moves past the events passed over too.
    ASSERT_TRUE(eventually([&] { return storedPosition() == events.back().id; }))
        << "the position stays at " << storedPosition() << "\n"
        << log.text();
    flush(*subscriber, "clocktool/test/marker");
    std::vector<std::string> arrived;
    for (const Received &m : readMessages(*subscriber))
        if (!m.key.empty())
            arrived.push_back(m.key);
    EXPECT_EQ(arrived, keys(taken));
    EXPECT_EQ(delivery->status().delivered, taken.size());
}

const KindsCase kKindsCases[] = {
    {"swipes_only", true, false},
    {"terminal_events_only", false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, MqttDeliveryKindsTest, testing::ValuesIn(kKindsCases),
                         [](const auto &info) { return info.param.name; });

struct BrokerGoneCase {
    std::string name;
    bool killed; // SIGKILL: what it was sent and had not read is gone; else SIGTERM
};

void PrintTo(const BrokerGoneCase &c, std::ostream *os) { *os << c.name; }

class MqttDeliveryBrokerGoneTest : public MqttDeliveryTest,
                                   public testing::WithParamInterface<BrokerGoneCase> {};

TEST_P(MqttDeliveryBrokerGoneTest, EventsInFlightAndStoredWhileAwayAllArriveInOrder)
{
    // The subscriber's session outlives the broker's restart, so it misses
    // nothing published before it is back.
    MqttTest::BrokerOptions options;
    options.persistence = true;
    startBroker(options);
    MqttTest::SubscriberOptions session;
    session.sessionId = "clocktool-test-reader";
    auto subscriber = subscribe("clocktool/test/#", session);
    std::string error;
    ASSERT_TRUE(broker->saveSessions(&error)) << error;
    auto delivery = startDelivery(settings());
    ASSERT_TRUE(eventually([&] { return delivery->status().up; })) << log.text();

    // A broker that takes the messages into its socket and answers none:
    // the window fills, and the broker goes with them unacknowledged.
    broker->pause();
    store(QStringLiteral("SN-1"), 1500);
    store(QStringLiteral("SN-2"), 1500);
    delivery->wake();
    ASSERT_TRUE(eventually([&] { return broker->unreadBytes() > 10000; })) << log.text();
    if (GetParam().killed)
        broker->kill();
    else
        ASSERT_TRUE(broker->stop(&error)) << error;
    ASSERT_TRUE(eventually([&] { return !delivery->status().up; })) << log.text();
    // Stored while the broker is away.
    store(QStringLiteral("SN-2"), 300);
    storeTerminalEvent(QStringLiteral("SN-1"), false);
    store(QStringLiteral("SN-1"), 200);
    delivery->wake();
    ASSERT_TRUE(broker->start(&error)) << error;

    const auto events = outboxEvents();
    ASSERT_EQ(events.size(), 3501u);
    ASSERT_TRUE(allArrive(*subscriber, keys(events), kReconnectWait)) << log.text() << "\nbroker:\n"
                                                                      << broker->logText();
    const auto messages = readMessages(*subscriber);
    EXPECT_EQ(firstArrivals(messages), keysByTerminal(events));
    // A repeat is the same message under the same key.
    std::map<std::string, std::string> payloadOf;
    for (const Received &m : messages) {
        if (!m.key.empty()) {
            EXPECT_EQ(payloadOf.emplace(m.key, m.payload).first->second, m.payload) << m.key;
        }
    }
    EXPECT_EQ(log.linesWith("mqtt: connection to mqtt://127.0.0.1:", Priority::Warning), 1) << log.text();
    if (GetParam().killed) {
        EXPECT_GT(delivery->status().retried, 0u) << log.text();
    }
    ASSERT_TRUE(eventually([&] { return storedPosition() == events.back().id; }, kReconnectWait));
}

const BrokerGoneCase kBrokerGoneCases[] = {
    {"stopped", false},
    {"killed", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, MqttDeliveryBrokerGoneTest, testing::ValuesIn(kBrokerGoneCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(MqttDeliveryTest, PositionOutlivesTheDeliveryAndTheNextStartsAfterIt)
{
    startBroker();
    auto subscriber = subscribe("clocktool/test/#");
    auto first = startDelivery(settings());
    store(QStringLiteral("SN-1"), 100);
    first->wake();
    const auto before = outboxEvents();
    ASSERT_TRUE(allArrive(*subscriber, keys(before))) << log.text();
    ASSERT_TRUE(eventually([&] { return first->status().delivered == before.size(); }));
    first->stop();
    EXPECT_EQ(storedPosition(), before.back().id) << "stop() stores what was acknowledged";

    store(QStringLiteral("SN-1"), 50);
    auto second = startDelivery(settings());
    second->wake();
    auto events = outboxEvents();
    ASSERT_TRUE(allArrive(*subscriber, keys(events))) << log.text();
    ASSERT_TRUE(eventually([&] { return storedPosition() == events.back().id; }));
    flush(*subscriber, "clocktool/test/marker");
    for (const auto &[key, count] : countByKey(readMessages(*subscriber)))
        EXPECT_EQ(count, 1) << key << ": sent again after a clean stop";
}

TEST_F(MqttDeliveryTest, StopWhileTheBrokerDoesNotAnswerKeepsWhatIsNotAcknowledged)
{
    startBroker();
    auto subscriber = subscribe("clocktool/test/#");
    auto first = startDelivery(settings());
    store(QStringLiteral("SN-1"), 5);
    first->wake();
    const auto acknowledged = outboxEvents();
    ASSERT_TRUE(eventually([&] { return storedPosition() == acknowledged.back().id; })) << log.text();

    broker->pause();
    store(QStringLiteral("SN-1"), 200);
    first->wake();
    ASSERT_TRUE(eventually([&] { return broker->unreadBytes() > 1000; })) << log.text();
    first->stop(); // returns: its waits for the broker are bounded
    EXPECT_EQ(storedPosition(), acknowledged.back().id)
        << "the position passed what the broker never answered";

    broker->resume();
    auto second = startDelivery(settings());
    second->wake();
    const auto events = outboxEvents();
    ASSERT_TRUE(allArrive(*subscriber, keys(events))) << log.text();
    ASSERT_TRUE(eventually([&] { return storedPosition() == events.back().id; }));
}

TEST_F(MqttDeliveryTest, StateIsOnlineOnConnectAndOfflineAfterACleanStop)
{
    startBroker();
    auto subscriber = subscribe("clocktool/test/clockd");
    const auto lastIs = [](const char *payload) {
        return [payload](const auto &m) { return !m.empty() && m.back().payload == payload; };
    };
    auto delivery = startDelivery(settings());
    ASSERT_TRUE(subscriber->waitFor(lastIs("online"))) << log.text();
    delivery->stop();
    ASSERT_TRUE(subscriber->waitFor(lastIs("offline"))) << log.text();
    EXPECT_FALSE(delivery->status().up);

    auto late = subscribe("clocktool/test/clockd");
    ASSERT_TRUE(late->waitFor([](const auto &m) { return !m.empty(); }));
    EXPECT_TRUE(late->messages().front().retained);
    EXPECT_EQ(late->messages().front().payload, "offline");

    // The same delivery started again: online again.
    QString error;
    ASSERT_TRUE(delivery->start(&error)) << error.toStdString();
    ASSERT_TRUE(subscriber->waitFor(lastIs("online"))) << log.text();
    ASSERT_TRUE(eventually([&] { return delivery->status().up; }));
}

TEST_F(MqttDeliveryTest, LiveSwipeWhileDisconnectedIsDroppedAndCounted)
{
    startBroker();
    std::string error;
    ASSERT_TRUE(broker->stop(&error)) << error;
    auto delivery = startDelivery(settings());
    for (const char *card : {"C1", "C2", "C3"})
        delivery->offerLive(liveSwipe(card));
    DeliveryStatus status = delivery->status();
    EXPECT_EQ(status.liveDropped, 3u);
    EXPECT_EQ(status.liveSent, 0u);
    EXPECT_FALSE(status.up);

    ASSERT_TRUE(broker->start(&error)) << error;
    auto subscriber = subscribe("clocktool/test/live/#");
    ASSERT_TRUE(eventually([&] { return delivery->status().up; }, kReconnectWait)) << log.text();
    delivery->offerLive(liveSwipe("C4"));
    ASSERT_TRUE(subscriber->waitFor([](const auto &m) { return !m.empty(); })) << log.text();
    const Received m = readMessage(subscriber->messages().front());
    EXPECT_EQ(m.topic, "clocktool/test/live/SN-1");
    EXPECT_EQ(m.key, "live:SN-1:20240501080000:C4");
    EXPECT_FALSE(m.retained);
    ASSERT_TRUE(eventually([&] { return delivery->status().liveSent == 1; }));
    EXPECT_EQ(delivery->status().liveDropped, 3u);
}

TEST_F(MqttDeliveryTest, LiveSwipeGoesAheadOfABacklog)
{
    startBroker();
    // At QoS 0 the broker hands every message on in the order it took them.
    MqttTest::SubscriberOptions inOrder;
    inOrder.qos = 0;
    auto subscriber = subscribe("clocktool/test/#", inOrder);
    MqttDeliverySettings s = settings();
    s.broker.maxInflight = 10;
    auto delivery = startDelivery(s);
    ASSERT_TRUE(eventually([&] { return delivery->status().up; })) << log.text();

    // The broker answers nothing: the window fills with events (their bytes
    // wait in its socket), the rest of the backlog waits, and then the live
    // swipe is offered. At most a window of events may go before it.
    broker->pause();
    store(QStringLiteral("SN-1"), 2000);
    delivery->wake();
    ASSERT_TRUE(eventually([&] { return broker->unreadBytes() > 500; })) << log.text();
    delivery->offerLive(liveSwipe("C9"));
    broker->resume();

    ASSERT_TRUE(subscriber->waitFor([](const auto &messages) {
        return std::any_of(messages.begin(), messages.end(),
                           [](const auto &m) { return m.topic == "clocktool/test/live/SN-1"; });
    })) << log.text();
    int before = 0;
    for (const Received &m : readMessages(*subscriber)) {
        if (m.topic == "clocktool/test/live/SN-1")
            break;
        before += m.topic.starts_with("clocktool/test/swipe/");
    }
    EXPECT_LE(before, 10) << "the live swipe waited behind the backlog";
    const auto events = outboxEvents();
    ASSERT_TRUE(allArrive(*subscriber, keys(events))) << log.text();
}

TEST_F(MqttDeliveryTest, ArchiveThatFailsIsSaidOnceAndTriedAgain)
{
    startBroker();
    auto subscriber = subscribe("clocktool/test/#");
    // A file where the archive's folder should be: nothing can be opened there.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath(QStringLiteral("site")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MqttDeliverySettings s = settings();
    s.archiveLocation = dir.filePath(QStringLiteral("site/records.sqlite"));
    MqttDelivery delivery(s, testFormat(), log.sink());
    QString error;
    ASSERT_TRUE(delivery.start(&error)) << error.toStdString();
    ASSERT_TRUE(log.waitFor(QStringLiteral("trying again until it answers"), Priority::Warning))
        << log.text();
    EXPECT_TRUE(delivery.status().lastError.contains(dir.path()))
        << delivery.status().lastError.toStdString();
    EXPECT_FALSE(delivery.status().depth.has_value());

    ASSERT_TRUE(blocker.remove());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("site")));
    ASSERT_TRUE(log.waitFor(QStringLiteral("mqtt: the archive answers again"), Priority::Notice, 1, 90s))
        << log.text();
    EXPECT_EQ(log.linesWith(QStringLiteral("trying again until it answers"), Priority::Warning), 1)
        << "said once a change, not once a try:\n"
        << log.text();
    ASSERT_TRUE(eventually([&] { return delivery.status().depth.has_value(); }));
    EXPECT_TRUE(delivery.status().lastError.isEmpty()) << delivery.status().lastError.toStdString();

    // The archive the delivery now reads.
    auto archive = Archive::RecordArchive::open(s.archiveLocation, &error);
    ASSERT_TRUE(archive) << error.toStdString();
    archivetest::TerminalModel model;
    ASSERT_NO_FATAL_FAILURE(archivetest::storeSwipes(*archive, model, QStringLiteral("SN-1"), 20));
    delivery.wake();
    ASSERT_TRUE(subscriber->waitFor([](const auto &messages) {
        return std::count_if(messages.begin(), messages.end(),
                             [](const auto &m) { return m.topic == "clocktool/test/swipe/SN-1"; }) == 20;
    })) << log.text();
}

TEST_F(MqttDeliveryTest, ArchiveThatKeepsFailingIsTriedAgainAndSaidOnce)
{
    startBroker();
    ClosingListener database;
    MqttDeliverySettings s = settings();
    s.archiveLocation =
        QStringLiteral("postgresql://clockd:db-secret-31@127.0.0.1:%1/site").arg(database.port());
    MqttDelivery delivery(s, testFormat(), log.sink());
    QString error;
    ASSERT_TRUE(delivery.start(&error)) << error.toStdString();
    // Two tries at least, each of one or two connections.
    ASSERT_TRUE(eventually([&] { return database.accepted() >= 3; }, 60s)) << log.text();
    EXPECT_EQ(log.linesWith(QStringLiteral("trying again until it answers"), Priority::Warning), 1)
        << log.text();
    EXPECT_FALSE(delivery.status().lastError.isEmpty());
    EXPECT_FALSE(delivery.status().lastError.contains("db-secret-31")) << "the status shows the password";
    EXPECT_FALSE(QString::fromStdString(log.text()).contains("db-secret-31")) << "the log shows the password";
    // The connection to the broker goes on meanwhile.
    EXPECT_TRUE(eventually([&] { return delivery.status().up; })) << log.text();
}

TEST_F(MqttDeliveryTest, RefusedPasswordIsSaidAndTriedAgainAndNothingIsLost)
{
    startBroker({"clockd", "right-secret-17", {}, {}});
    auto subscriber = subscribe("clocktool/test/#");
    MqttDeliverySettings wrong = settings();
    wrong.broker.password = QStringLiteral("wrong-secret-4711");
    auto first = startDelivery(wrong);
    store(QStringLiteral("SN-1"), 30);
    first->wake();
    ASSERT_TRUE(log.waitFor(QStringLiteral("mqtt: cannot connect to mqtt://127.0.0.1:"), Priority::Error, 2))
        << log.text();
    EXPECT_TRUE(first->status().lastError.contains("not authorised"))
        << first->status().lastError.toStdString();
    EXPECT_FALSE(first->status().up);
    EXPECT_FALSE(QString::fromStdString(log.text()).contains(wrong.broker.password))
        << "the log shows the password";
    first->stop();

    // The password put right (a reload makes a new delivery).
    auto second = startDelivery(settings());
    second->wake();
    const auto events = outboxEvents();
    ASSERT_EQ(events.size(), 30u);
    ASSERT_TRUE(allArrive(*subscriber, keys(events))) << log.text();
}

// --- settings refused at the start ------------------------------------------------------

struct StartCase {
    std::string name;
    std::function<void(MqttDeliverySettings &)> change;
    QString errorPart;
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class MqttDeliveryStartTest : public testing::TestWithParam<StartCase> {};

TEST_P(MqttDeliveryStartTest, StartRefuses)
{
    MqttDeliverySettings s;
    s.archiveLocation = QStringLiteral("/nowhere/records.sqlite");
    s.broker.host = QStringLiteral("127.0.0.1");
    s.broker.port = static_cast<quint16>(MqttTest::freePort());
    s.topicPrefix = kPrefix;
    GetParam().change(s);
    MqttDelivery delivery(s, testFormat(), [](Priority, const QString &) {});
    QString error;
    EXPECT_FALSE(delivery.start(&error));
    EXPECT_TRUE(error.contains(GetParam().errorPart)) << error.toStdString();
    delivery.stop();
}

const StartCase kStartCases[] = {
    {"empty_prefix", [](MqttDeliverySettings &s) { s.topicPrefix.clear(); }, "the topic prefix is empty"},
    {"prefix_with_a_wildcard", [](MqttDeliverySettings &s) { s.topicPrefix = "clocktool/+"; }, "wildcard"},
    {"prefix_ending_in_a_slash", [](MqttDeliverySettings &s) { s.topicPrefix = "clocktool/"; },
     "ends with /"},
    {"qos_two", [](MqttDeliverySettings &s) { s.qos = 2; }, "must be 0 or 1, not 2"},
    {"no_live_queue", [](MqttDeliverySettings &s) { s.liveQueue = 0; }, "at least 1"},
    {"no_window", [](MqttDeliverySettings &s) { s.broker.maxInflight = 0; }, "in flight must be 1 to 65534"},
    {"no_host", [](MqttDeliverySettings &s) { s.broker.host.clear(); }, "no broker host"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MqttDeliveryStartTest, testing::ValuesIn(kStartCases),
                         [](const auto &info) { return info.param.name; });

} // namespace
