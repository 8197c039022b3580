// A private Mosquitto broker for the MQTT tests and benchmark: its own
// configuration in a temporary folder, a free loopback port, anonymous or with
// a password file, TLS from throw-away certificates; paused, stopped, killed
// and started again on the same port by the test. Also a subscriber over
// libmosquitto that records what it receives, and the certificates.
// Never the system's broker service; every wait bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct Process;
struct mosquitto;
namespace testsupport {
class ReservedLoopbackPort;
}

namespace MqttTest {

// Made with openssl once per program: a CA and the broker's certificate from
// it for 127.0.0.1, a certificate from it for another host name, and a CA of
// no relation.
struct TlsFiles {
    std::string caFile;
    std::string certFile, keyFile;
    std::string otherHostCertFile, otherHostKeyFile;
    std::string otherCaFile;
};
// nullptr and *error when openssl fails.
const TlsFiles *tlsFiles(std::string *error);

// A loopback port that nothing listens on now (tests/support/FreePort.h).
int freePort();

struct BrokerOptions {
    std::string user, password;    // set: no anonymous clients, this user in the password file
    std::string certFile, keyFile; // set: the listener speaks TLS only
    bool tcpNoDelay = false; // the broker sends each answer at once (its default waits, as Nagle's rule says)
    // Sessions and the messages queued for them are kept over a stop() and
    // start() (not over kill()): a subscriber's session of its own then
    // misses nothing published while it was away.
    bool persistence = false;
};

class Broker {
public:
    explicit Broker(BrokerOptions options = {});
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    // The first start takes a free port, a later one the same port again
    // (held meanwhile: no other test's server gets it while this broker is
    // down); returns once the broker takes connections. False and *error
    // when it does not within 30 s.
    bool start(std::string *error);
    // SIGTERM, and waits for the exit.
    bool stop(std::string *error);
    // SIGKILL, and waits for the exit: no connection is closed by the broker.
    void kill();
    // SIGSTOP and SIGCONT: the broker's sockets stay open and nothing answers.
    void pause();
    void resume();
    // With persistence: writes the sessions to disk now (SIGUSR1), so that a
    // kill() loses none of them; returns once the file is there.
    bool saveSessions(std::string *error);
    // Bytes the clients have sent that the broker has not read yet (from
    // /proc/net/tcp): what a paused broker has been sent since the pause.
    long unreadBytes() const;

    // Gives a user (another, or the options' own) this password; a running
    // broker reads its password file again (SIGHUP), and this returns once it
    // has. A client whose password still holds keeps its connection.
    bool setPassword(const std::string &user, const std::string &password, std::string *error);

    int port() const { return m_port; }
    // The broker's log file, for a failure's message.
    std::string logText() const;

private:
    bool writeConfig(std::string *error);
    bool writePasswords(std::string *error) const;

    BrokerOptions m_options;
    std::map<std::string, std::string> m_users; // user: password
    std::string m_dir;
    int m_port = 0;
    std::unique_ptr<testsupport::ReservedLoopbackPort> m_reserved; // m_port's, from the first start on
    std::unique_ptr<Process> m_process;
};

struct SubscriberOptions {
    std::string caFile;         // set: TLS
    std::string user, password; // set: sent at connect
    // Set: the client id of a session that outlives the connection (clean
    // session off), so that what the broker queued while the subscriber
    // was away (a broker started again, with persistence) still comes.
    std::string sessionId;
    // 0: the broker sends every message at once, in the order it took them
    // (at 1 its window of messages in flight lets a QoS 0 one overtake).
    int qos = 1;
};

// A client over libmosquitto's own thread subscribed (QoS 1 unless told) to one topic
// filter, recording every message it receives; it connects again by itself.
class Subscriber {
public:
    struct Message {
        std::string topic;
        std::string payload;
        bool retained = false;
    };

    Subscriber(int port, const std::string &topicFilter, const std::string &caFile = {});
    Subscriber(int port, const std::string &topicFilter, const SubscriberOptions &options);
    ~Subscriber();
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    // Until the broker has answered the subscription.
    bool ready(std::chrono::milliseconds wait = std::chrono::seconds(30));
    // Until done(messages so far) holds.
    bool waitFor(const std::function<bool(const std::vector<Message> &)> &done,
                 std::chrono::milliseconds wait = std::chrono::seconds(30));
    std::vector<Message> messages() const;
    std::vector<std::string> payloads() const;

    // The library's callbacks.
    void connected(int rc);
    void subscribed();
    void received(const char *topic, const void *payload, int length, bool retained);

private:
    std::string m_filter;
    int m_qos = 1;
    mosquitto *m_client = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_subscribed = false;
    std::vector<Message> m_messages;
};

} // namespace MqttTest
