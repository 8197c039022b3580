// The MQTT publisher against private Mosquitto brokers on loopback: the
// broker's address, messages acknowledged and delivered in order, retained
// ones, the will, a connection that dies with messages in flight and a broker
// that comes back, refused passwords and certificates, brokers that cannot be
// reached or do not answer, the window of messages in flight, and the
// settings and messages refused outright.
#include "clockd/MqttPublisher.h"
#include "tests/cli/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/MqttTestBroker.h"
#include "tests/support/QtPrinters.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace Clockd;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = std::chrono::milliseconds(30s);

// What the publisher's callbacks report, for the test's thread to wait on.
// The conditions given to waitUntil() run with the mutex held and read the
// fields directly.
class Recorder {
public:
    void attach(MqttPublisher &publisher)
    {
        publisher.onAcknowledged([this](int mid) { update([&] { acks.push_back(mid); }); });
        publisher.onConnection(
            [this](bool up, const QString &why) { update([&] { (up ? ups : downs) << why; }); });
        publisher.setLog([this](Priority priority, const QString &text) {
            update([&] { log.push_back({priority, text}); });
        });
    }

    bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds wait = kWait)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, wait, done);
    }

    // Lines of the log at priority that hold part (with the mutex held).
    int linesWith(const QString &part, Priority priority) const
    {
        int n = 0;
        for (const auto &[p, text] : log)
            n += p == priority && text.contains(part);
        return n;
    }

    // The log, a line each: logText() takes the mutex (never call it while
    // holding it: it is no recursive one), logLines() is for a caller that
    // holds it.
    QString logText() const
    {
        std::lock_guard lock(mutex);
        return logLines();
    }

    QString logLines() const
    {
        QStringList lines;
        for (const auto &line : log)
            lines << QStringLiteral("<%1>%2").arg(static_cast<int>(line.first)).arg(line.second);
        return lines.join('\n');
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> acks;
    QStringList ups, downs;
    std::vector<std::pair<Priority, QString>> log;

private:
    template <class Change>
    void update(Change change)
    {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
};

MqttSettings localSettings(int port)
{
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = static_cast<quint16>(port);
    return settings;
}

std::vector<QByteArray> numbered(const char *stem, int count)
{
    std::vector<QByteArray> payloads;
    for (int i = 0; i < count; ++i)
        payloads.push_back(QByteArray(stem) + ' ' + QByteArray::number(i));
    return payloads;
}

std::vector<std::string> texts(const std::vector<QByteArray> &payloads)
{
    std::vector<std::string> out;
    for (const QByteArray &p : payloads)
        out.push_back(p.toStdString());
    return out;
}

// Publishes each payload in turn at QoS 1 as an owner does: holding its own
// lock around publish() (the one its acknowledgement callback takes), and
// after Full waiting for the next acknowledgement. The mids, in order.
std::vector<int> publishAll(MqttPublisher &publisher, Recorder &recorder, const QByteArray &topic,
                            const std::vector<QByteArray> &payloads, bool retain = false)
{
    std::vector<int> mids;
    for (const QByteArray &payload : payloads) {
        for (;;) {
            int mid = 0;
            QString error;
            MqttPublisher::Result result;
            size_t acknowledged;
            {
                std::lock_guard lock(recorder.mutex);
                result = publisher.publish(topic, payload, 1, retain, &mid, &error);
                acknowledged = recorder.acks.size();
            }
            if (result == MqttPublisher::Result::Sent) {
                mids.push_back(mid);
                break;
            }
            if (result != MqttPublisher::Result::Full) {
                ADD_FAILURE() << "publish: " << error.toStdString() << "\n"
                              << recorder.logText().toStdString();
                return mids;
            }
            if (!recorder.waitUntil([&] { return recorder.acks.size() > acknowledged; })) {
                ADD_FAILURE() << "no acknowledgement while the window is full";
                return mids;
            }
        }
    }
    return mids;
}

// Until every one of mids is acknowledged.
bool allAcknowledged(Recorder &recorder, const std::vector<int> &mids)
{
    return recorder.waitUntil([&] {
        const std::set<int> acked(recorder.acks.begin(), recorder.acks.end());
        return std::all_of(mids.begin(), mids.end(), [&](int mid) { return acked.count(mid) > 0; });
    });
}

// A late subscriber's first message, from the real command-line client.
std::string retainedSeenBy(int port, const std::string &topic, const std::vector<std::string> &extra = {})
{
    std::vector<std::string> args = {"-h", "127.0.0.1", "-p", std::to_string(port), "-t", topic, "-v", "-C",
                                     "1",  "-W",        "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    Process sub(MOSQUITTO_SUB_PROGRAM, args);
    if (sub.finish(60s) != 0)
        return "(mosquitto_sub failed: " + sub.errText + ")";
    return sub.outText;
}

// A loopback listener that takes connections and never answers (the kernel
// completes them; nobody accepts).
class SilentListener {
public:
    SilentListener()
    {
        m_fd = testsupport::listenOnLoopback(16, &m_port);
    }
    ~SilentListener() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// --- the broker's address ----------------------------------------------------------

struct AddressCase {
    std::string name;
    QString text;
    bool ok;
    QString host = {};
    quint16 port = 0;
    bool tls = false;
    QString errorPart = {};
};

void PrintTo(const AddressCase &c, std::ostream *os) { *os << c.name; }

class MqttAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(MqttAddressTest, ReadsOrRefuses)
{
    const AddressCase &c = GetParam();
    MqttSettings settings;
    QString error;
    ASSERT_EQ(parseMqttAddress(c.text, &settings, &error), c.ok) << error.toStdString();
    if (c.ok) {
        EXPECT_EQ(settings.host, c.host);
        EXPECT_EQ(settings.port, c.port);
        EXPECT_EQ(settings.tls, c.tls);
    } else {
        EXPECT_TRUE(error.contains(c.errorPart)) << error.toStdString();
        EXPECT_FALSE(error.contains("s3cret")) << "the error shows the password: " << error.toStdString();
    }
}

const AddressCase kAddressCases[] = {
    {"plain_with_port", "mqtt://broker.example:1884", true, "broker.example", 1884, false},
    {"plain_default_port", "mqtt://10.0.0.5", true, "10.0.0.5", 1883, false},
    {"tls_default_port", "mqtts://broker.example", true, "broker.example", 8883, true},
    {"tls_with_port", "mqtts://broker.example:9883", true, "broker.example", 9883, true},
    {"ipv6_in_brackets", "mqtts://[::1]:8883", true, "::1", 8883, true},
    {"capitals_and_a_slash", "MQTT://Broker.Example:1883/", true, "broker.example", 1883, false},
    {"blanks_around", "  mqtt://broker.example  ", true, "broker.example", 1883, false},
    {"another_scheme", "http://broker.example:1883", false, {}, 0, false, "mqtt:// or mqtts://"},
    {"no_scheme", "broker.example:1883", false, {}, 0, false, "mqtt:// or mqtts://"},
    {"empty", "", false, {}, 0, false, "mqtt:// or mqtts://"},
    {"no_host", "mqtt://:1883", false, {}, 0, false, "no host"},
    {"port_zero", "mqtt://broker.example:0", false, {}, 0, false, "1 to 65535"},
    {"port_too_big", "mqtt://broker.example:65536", false, {}, 0, false, "port"},
    {"port_not_a_number", "mqtt://broker.example:x", false, {}, 0, false, "port"},
    {"user_and_password",
     "mqtts://clockd:s3cret@broker.example",
     false,
     {},
     0,
     false,
     "settings of their own"},
    {"a_topic_after_it", "mqtt://broker.example:1883/clocktool", false, {}, 0, false, "nothing may follow"},
    {"a_query", "mqtt://broker.example?tls=1", false, {}, 0, false, "nothing may follow"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MqttAddressTest, testing::ValuesIn(kAddressCases),
                         [](const auto &info) { return info.param.name; });

// --- settings and messages refused outright -----------------------------------------

struct SettingsCase {
    std::string name;
    std::function<void(MqttSettings &)> change;
    QString errorPart;
};

void PrintTo(const SettingsCase &c, std::ostream *os) { *os << c.name; }

class MqttSettingsTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(MqttSettingsTest, StartRefuses)
{
    MqttSettings settings = localSettings(1883);
    GetParam().change(settings);
    MqttPublisher publisher;
    QString error;
    EXPECT_FALSE(publisher.start(settings, &error));
    EXPECT_FALSE(publisher.isRunning());
    EXPECT_TRUE(error.contains(GetParam().errorPart)) << error.toStdString();
}

const SettingsCase kSettingsCases[] = {
    {"no_host", [](MqttSettings &s) { s.host.clear(); }, "no broker host"},
    {"port_zero", [](MqttSettings &s) { s.port = 0; }, "port"},
    {"keepalive_zero", [](MqttSettings &s) { s.keepaliveS = 0; }, "keep-alive"},
    {"no_connect_timeout", [](MqttSettings &s) { s.connectTimeoutS = 0; }, "time-out"},
    {"window_zero", [](MqttSettings &s) { s.maxInflight = 0; }, "in flight"},
    {"window_of_every_message_id", [](MqttSettings &s) { s.maxInflight = 65535; }, "in flight"},
    {"password_without_user", [](MqttSettings &s) { s.password = "secret"; }, "needs a user name"},
    {"unreadable_ca_file",
     [](MqttSettings &s) {
         s.tls = true;
         s.caFile = "/nonexistent/ca.pem";
     },
     "/nonexistent/ca.pem"},
    {"will_topic_with_a_wildcard", [](MqttSettings &s) { s.willTopic = "clocktool/#"; }, "will"},
    {"will_qos_three", [](MqttSettings &s) { s.willQos = 3; }, "QoS"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MqttSettingsTest, testing::ValuesIn(kSettingsCases),
                         [](const auto &info) { return info.param.name; });

// --- against a broker -------------------------------------------------------------

class MqttPublisherTest : public testing::Test {
protected:
    void startBroker(MqttTest::BrokerOptions options = {})
    {
        broker = std::make_unique<MqttTest::Broker>(std::move(options));
        std::string error;
        ASSERT_TRUE(broker->start(&error)) << error;
    }

    // Starts the publisher and waits until it is connected.
    void connect(MqttPublisher &publisher, Recorder &recorder, MqttSettings settings)
    {
        recorder.attach(publisher);
        QString error;
        ASSERT_TRUE(publisher.start(settings, &error)) << error.toStdString();
        ASSERT_TRUE(recorder.waitUntil([&] { return !recorder.ups.isEmpty(); }))
            << recorder.logText().toStdString() << "\nbroker:\n"
            << broker->logText();
        EXPECT_TRUE(publisher.connected());
    }

    std::unique_ptr<MqttTest::Broker> broker;
};

TEST_F(MqttPublisherTest, MessagesAtQos1AreAllAcknowledgedAndArriveInOrder)
{
    startBroker();
    MqttTest::Subscriber subscriber(broker->port(), "clocktool/test/swipes");
    ASSERT_TRUE(subscriber.ready());
    Recorder recorder; // made first, gone last: the publisher's thread calls it until it stops
    MqttPublisher publisher;
    MqttSettings settings = localSettings(broker->port());
    settings.maxInflight = 100; // the window fills and drains many times over
    connect(publisher, recorder, settings);

    const auto payloads = numbered("swipe", 2000);
    const std::vector<int> mids = publishAll(publisher, recorder, "clocktool/test/swipes", payloads);
    ASSERT_EQ(mids.size(), payloads.size());
    ASSERT_TRUE(allAcknowledged(recorder, mids));
    ASSERT_TRUE(subscriber.waitFor([&](const auto &m) { return m.size() >= payloads.size(); }));
    EXPECT_EQ(subscriber.payloads(), texts(payloads));
    EXPECT_EQ(publisher.unacknowledged(), 0);
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.acks.size(), mids.size());
    EXPECT_EQ(recorder.linesWith("connected to mqtt://127.0.0.1:", Priority::Notice), 1);
}

TEST_F(MqttPublisherTest, ARetainedMessageReachesALateSubscriber)
{
    startBroker();
    Recorder recorder; // made first, gone last: the publisher's thread calls it until it stops
    MqttPublisher publisher;
    connect(publisher, recorder, localSettings(broker->port()));
    const auto mids = publishAll(publisher, recorder, "clocktool/test/state", {"first", "second"}, true);
    ASSERT_TRUE(allAcknowledged(recorder, mids));
    EXPECT_EQ(retainedSeenBy(broker->port(), "clocktool/test/state"), "clocktool/test/state second\n");
}

TEST_F(MqttPublisherTest, TheWillIsPublishedWhenThePublisherDies)
{
    startBroker();
    MqttTest::Subscriber subscriber(broker->port(), "clocktool/test/status");
    ASSERT_TRUE(subscriber.ready());
    Process child(MQTT_WILL_CHILD, {std::to_string(broker->port()), "clocktool/test/status"});
    ASSERT_TRUE(child.readUntil("online acknowledged", kWait)) << child.errText;
    const auto lastIs = [](const char *payload) {
        return [payload](const auto &m) { return !m.empty() && m.back().payload == payload; };
    };
    ASSERT_TRUE(subscriber.waitFor(lastIs("online")));

    // The process ends without a word to the broker; the broker publishes the will.
    ::kill(child.pid, SIGKILL);
    ASSERT_TRUE(subscriber.waitFor(lastIs("offline"))) << broker->logText();
    EXPECT_EQ(retainedSeenBy(broker->port(), "clocktool/test/status"), "clocktool/test/status offline\n");
}

TEST_F(MqttPublisherTest, StopSaysGoodbyeSoTheWillIsDropped)
{
    startBroker();
    MqttTest::Subscriber subscriber(broker->port(), "clocktool/test/#");
    ASSERT_TRUE(subscriber.ready());
    {
        Recorder recorder; // made first, gone last: the publisher's thread calls it until it stops
        MqttPublisher publisher;
        MqttSettings settings = localSettings(broker->port());
        settings.willTopic = "clocktool/test/status";
        settings.willPayload = "offline";
        connect(publisher, recorder, settings);
        ASSERT_TRUE(allAcknowledged(
            recorder, publishAll(publisher, recorder, "clocktool/test/status", {"online"}, true)));
        publisher.stop();
        EXPECT_FALSE(publisher.connected());
        std::lock_guard lock(recorder.mutex);
        EXPECT_TRUE(recorder.downs.isEmpty()) << "stop() reported as a lost connection";
    }
    // The broker read the DISCONNECT before this second client's message.
    Recorder recorder; // made first, gone last: the publisher's thread calls it until it stops
    MqttPublisher other;
    connect(other, recorder, localSettings(broker->port()));
    ASSERT_TRUE(allAcknowledged(recorder, publishAll(other, recorder, "clocktool/test/marker", {"after"})));
    ASSERT_TRUE(subscriber.waitFor([](const auto &m) { return !m.empty() && m.back().payload == "after"; }));
    for (const auto &m : subscriber.messages())
        EXPECT_NE(m.payload, "offline") << "the will was published after a clean stop";
}

TEST_F(MqttPublisherTest, WhatALostConnectionLeftUnacknowledgedArrivesOncePublishedAgain)
{
    startBroker();
    Recorder recorder; // made first, gone last: the publisher's thread calls it until it stops
    MqttPublisher publisher;
    connect(publisher, recorder, localSettings(broker->port()));

    // A stopped broker takes the messages into its socket and answers none.
    broker->pause();
    const auto payloads = numbered("lost", 50);
    const std::vector<int> sent = publishAll(publisher, recorder, "clocktool/test/swipes", payloads);
    ASSERT_EQ(sent.size(), payloads.size());
    broker->kill();
    // The callback comes first, the warning when the thread has let go of the
    // connection: both are waited for.
    ASSERT_TRUE(recorder.waitUntil([&] {
        return !recorder.downs.isEmpty() &&
               recorder.linesWith("messages not acknowledged", Priority::Warning) >= 1;
    })) << recorder.logText().toStdString();
    EXPECT_FALSE(publisher.connected());
    EXPECT_EQ(publisher.unacknowledged(), 0);
    int mid = 0;
    EXPECT_EQ(publisher.publish("clocktool/test/swipes", "while down", 1, false, &mid),
              MqttPublisher::Result::NotConnected);
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_TRUE(recorder.acks.empty());
        EXPECT_EQ(recorder.linesWith("50 messages not acknowledged", Priority::Warning), 1)
            << recorder.logLines().toStdString();
    }

    // Once a reconnect has failed the next waits about 2 s: time for the
    // subscriber to be there before the publisher is back.
    ASSERT_TRUE(recorder.waitUntil([&] {
        return recorder.linesWith("Connection refused", Priority::Warning) >= 1;
    })) << recorder.logText().toStdString();
    std::string error;
    ASSERT_TRUE(broker->start(&error)) << error;
    MqttTest::Subscriber subscriber(broker->port(), "clocktool/test/swipes");
    ASSERT_TRUE(subscriber.ready());
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.ups.size() == 2; }, 90s))
        << recorder.logText().toStdString();

    std::vector<QByteArray> again = payloads;
    again.push_back("last");
    const std::vector<int> mids = publishAll(publisher, recorder, "clocktool/test/swipes", again);
    ASSERT_EQ(mids.size(), again.size()) << "broker:\n" << broker->logText();
    ASSERT_TRUE(allAcknowledged(recorder, mids));
    ASSERT_TRUE(subscriber.waitFor([&](const auto &m) { return m.size() >= again.size(); }));
    // Once each, in order: the library kept none of the lost ones to send again itself.
    EXPECT_EQ(subscriber.payloads(), texts(again));
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.acks.size(), again.size());
}

TEST_F(MqttPublisherTest, AFullWindowTakesMoreOnlyAfterAnAcknowledgement)
{
    startBroker();
    Recorder recorder; // made first, gone last: the publisher's thread calls it until it stops
    MqttPublisher publisher;
    MqttSettings settings = localSettings(broker->port());
    settings.maxInflight = 3;
    connect(publisher, recorder, settings);

    broker->pause();
    std::vector<int> mids;
    for (const char *payload : {"a", "b", "c"}) {
        int mid = 0;
        ASSERT_EQ(publisher.publish("clocktool/test/swipes", payload, 1, false, &mid),
                  MqttPublisher::Result::Sent);
        mids.push_back(mid);
    }
    int mid = 0;
    EXPECT_EQ(publisher.publish("clocktool/test/swipes", "d", 1, false, &mid), MqttPublisher::Result::Full);
    EXPECT_EQ(publisher.unacknowledged(), 3);
    broker->resume();
    ASSERT_TRUE(allAcknowledged(recorder, mids));
    EXPECT_EQ(publisher.unacknowledged(), 0);
    EXPECT_EQ(publisher.publish("clocktool/test/swipes", "d", 1, false, &mid), MqttPublisher::Result::Sent);
}

struct MessageCase {
    std::string name;
    QByteArray topic;
    int qos;
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

class MqttMessageTest : public MqttPublisherTest, public testing::WithParamInterface<MessageCase> {};

TEST_P(MqttMessageTest, PublishRefuses)
{
    startBroker();
    Recorder recorder; // made first, gone last: the publisher's thread calls it until it stops
    MqttPublisher publisher;
    connect(publisher, recorder, localSettings(broker->port()));
    int mid = 0;
    QString error;
    EXPECT_EQ(publisher.publish(GetParam().topic, "x", GetParam().qos, false, &mid, &error),
              MqttPublisher::Result::Refused);
    EXPECT_TRUE(error.contains("refused")) << error.toStdString();
    EXPECT_EQ(publisher.unacknowledged(), 0);
    // The connection goes on.
    EXPECT_EQ(publisher.publish("clocktool/test/swipes", "x", 1, false, &mid), MqttPublisher::Result::Sent);
}

const MessageCase kMessageCases[] = {
    {"empty_topic", "", 1},
    {"topic_with_a_wildcard", "clocktool/+/swipes", 1},
    {"topic_with_a_nul", QByteArray("clocktool\0x", 11), 1},
    {"qos_three", "clocktool/test/swipes", 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, MqttMessageTest, testing::ValuesIn(kMessageCases),
                         [](const auto &info) { return info.param.name; });

// --- user names and passwords ---------------------------------------------------------

struct AuthCase {
    std::string name;
    QString username;
    QString password;
    bool accepted;
};

void PrintTo(const AuthCase &c, std::ostream *os) { *os << c.name; }

class MqttAuthTest : public MqttPublisherTest, public testing::WithParamInterface<AuthCase> {};

TEST_P(MqttAuthTest, RefusalIsSaidAndTriedAgain)
{
    const AuthCase &c = GetParam();
    startBroker({"clockd", "right-secret-17", {}, {}});
    Recorder recorder; // made first, gone last: the publisher's thread calls it until it stops
    MqttPublisher publisher;
    recorder.attach(publisher);
    MqttSettings settings = localSettings(broker->port());
    settings.username = c.username;
    settings.password = c.password;
    QString error;
    ASSERT_TRUE(publisher.start(settings, &error)) << error.toStdString();
    if (c.accepted) {
        ASSERT_TRUE(recorder.waitUntil([&] { return !recorder.ups.isEmpty(); }))
            << recorder.logText().toStdString();
        ASSERT_TRUE(
            allAcknowledged(recorder, publishAll(publisher, recorder, "clocktool/test/swipes", {"x"})));
        return;
    }
    // Refused, said as an error, and tried again.
    const QString refusal = "refused the user name or password (not authorised); trying again in";
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.linesWith(refusal, Priority::Error) >= 2; }))
        << recorder.logText().toStdString();
    EXPECT_FALSE(publisher.connected());
    int mid = 0;
    EXPECT_EQ(publisher.publish("clocktool/test/swipes", "x", 1, false, &mid),
              MqttPublisher::Result::NotConnected);
    const QString log = recorder.logText();
    EXPECT_FALSE(!c.password.isEmpty() && log.contains(c.password)) << "the log shows the password";
    std::lock_guard lock(recorder.mutex);
    EXPECT_TRUE(recorder.ups.isEmpty());
}

const AuthCase kAuthCases[] = {
    {"right_password", "clockd", "right-secret-17", true},
    {"wrong_password", "clockd", "wrong-secret-4711", false},
    {"no_user_name", {}, {}, false},
    {"unknown_user", "someone", "right-secret-17", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, MqttAuthTest, testing::ValuesIn(kAuthCases),
                         [](const auto &info) { return info.param.name; });

// --- TLS ------------------------------------------------------------------------

enum class CaChoice { Right, Other, System };

struct TlsCase {
    std::string name;
    CaChoice ca;
    bool otherHostCert; // the broker shows a certificate for another host
    bool clientTls;
    QString errorPart; // empty: connected
};

void PrintTo(const TlsCase &c, std::ostream *os) { *os << c.name; }

class MqttTlsTest : public MqttPublisherTest, public testing::WithParamInterface<TlsCase> {};

TEST_P(MqttTlsTest, CertificateIsChecked)
{
    const TlsCase &c = GetParam();
    std::string error;
    const MqttTest::TlsFiles *files = MqttTest::tlsFiles(&error);
    ASSERT_TRUE(files) << error;
    startBroker({{},
                 {},
                 c.otherHostCert ? files->otherHostCertFile : files->certFile,
                 c.otherHostCert ? files->otherHostKeyFile : files->keyFile});
    Recorder recorder; // made first, gone last: the publisher's thread calls it until it stops
    MqttPublisher publisher;
    recorder.attach(publisher);
    MqttSettings settings = localSettings(broker->port());
    settings.tls = c.clientTls;
    settings.caFile = c.ca == CaChoice::Right   ? QString::fromStdString(files->caFile)
                      : c.ca == CaChoice::Other ? QString::fromStdString(files->otherCaFile)
                                                : QString();
    QString startError;
    ASSERT_TRUE(publisher.start(settings, &startError)) << startError.toStdString();
    if (c.errorPart.isEmpty()) {
        ASSERT_TRUE(recorder.waitUntil([&] { return !recorder.ups.isEmpty(); }))
            << recorder.logText().toStdString() << "\nbroker:\n"
            << broker->logText();
        EXPECT_TRUE(recorder.ups.first().contains("mqtts://127.0.0.1:"))
            << recorder.ups.first().toStdString();
        const auto mids = publishAll(publisher, recorder, "clocktool/test/state", {"over tls"}, true);
        ASSERT_TRUE(allAcknowledged(recorder, mids));
        EXPECT_EQ(retainedSeenBy(broker->port(), "clocktool/test/state", {"--cafile", files->caFile}),
                  "clocktool/test/state over tls\n");
        return;
    }
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.linesWith(c.errorPart, Priority::Warning) >= 1; }))
        << recorder.logText().toStdString();
    EXPECT_FALSE(publisher.connected());
}

const TlsCase kTlsCases[] = {
    {"the_right_ca", CaChoice::Right, false, true, {}},
    {"another_ca", CaChoice::Other, false, true, "the broker's certificate is refused"},
    {"the_systems_cas", CaChoice::System, false, true, "the broker's certificate is refused"},
    {"a_certificate_for_another_host", CaChoice::Right, true, true,
     "the broker's certificate is refused: it is not made out to 127.0.0.1"},
    {"plain_mqtt_to_a_tls_listener", CaChoice::Right, false, false, "cannot connect to mqtt://127.0.0.1:"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MqttTlsTest, testing::ValuesIn(kTlsCases),
                         [](const auto &info) { return info.param.name; });

// --- brokers that cannot be reached ---------------------------------------------------------

struct UnreachableCase {
    std::string name;
    bool silentListener; // takes the connection and never answers; otherwise nothing listens
    bool tls;
    QString errorPart;
};

void PrintTo(const UnreachableCase &c, std::ostream *os) { *os << c.name; }

class MqttUnreachableTest : public testing::TestWithParam<UnreachableCase> {};

TEST_P(MqttUnreachableTest, FailureIsSaidAndTriedAgain)
{
    const UnreachableCase &c = GetParam();
    SilentListener silent;
    const testsupport::ReservedLoopbackPort nothing; // no other test's server takes it meanwhile
    MqttSettings settings = localSettings(c.silentListener ? silent.port() : nothing.port());
    settings.tls = c.tls;
    settings.connectTimeoutS = 1;
    std::string error;
    const MqttTest::TlsFiles *files = MqttTest::tlsFiles(&error);
    ASSERT_TRUE(files) << error;
    settings.caFile = QString::fromStdString(files->caFile);
    Recorder recorder; // made first, gone last: the publisher's thread calls it until it stops
    MqttPublisher publisher;
    recorder.attach(publisher);
    QString startError;
    ASSERT_TRUE(publisher.start(settings, &startError)) << startError.toStdString();
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.linesWith(c.errorPart, Priority::Warning) >= 2; }))
        << recorder.logText().toStdString();
    EXPECT_FALSE(publisher.connected());
    publisher.stop();
    EXPECT_FALSE(publisher.isRunning());
}

const UnreachableCase kUnreachableCases[] = {
    {"nothing_listens", false, false, "Connection refused; trying again in"},
    {"nothing_listens_tls", false, true, "Connection refused; trying again in"},
    {"no_answer", true, false, "no answer from the broker within 1 s; trying again in"},
    {"no_answer_tls", true, true, "no answer from the broker within 1 s; trying again in"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MqttUnreachableTest, testing::ValuesIn(kUnreachableCases),
                         [](const auto &info) { return info.param.name; });

} // namespace
