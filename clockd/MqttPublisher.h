// Publishing to an MQTT broker over libmosquitto: one connection, kept up by
// a thread of the publisher's own, each message acknowledged by the broker or
// reported lost with its connection. The owner keeps the positions and
// publishes again what a lost connection left unacknowledged; this module
// keeps no message once its connection has ended.
#pragma once

#include "clockd/Log.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace Clockd {

struct MqttSettings {
    QString host; // a name or an address (an IPv6 one without brackets)
    quint16 port = 1883;
    bool tls = false;
    // The PEM file of the CAs that may sign the broker's certificate; empty:
    // the system's CAs. The certificate must also name the host.
    QString caFile;
    QString username; // empty: none is sent
    QString password; // read from a file of its own by the owner; never logged
    QString clientId; // empty: the library makes one up
    int keepaliveS = 30;
    // From the start of a connect to the broker's CONNACK: a broker that
    // takes the connection and says nothing ends the attempt after this.
    int connectTimeoutS = 10;
    // What the broker publishes when the connection ends without a
    // DISCONNECT (an empty topic: no will); registered before every connect.
    QByteArray willTopic;
    QByteArray willPayload;
    int willQos = 1;
    bool willRetain = true;
    // Messages sent and not yet acknowledged, at most (1..65534: message ids
    // are 16 bits, so no two of those in flight share one).
    int maxInflight = 1000;

    // "mqtts://broker.example:8883", for texts.
    QString address() const;
};

// Reads "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]" (ports 1883 and 8883
// by default, an IPv6 address in brackets) into host, port and tls; false
// and *error when the text is no such address. A user name or password in
// the address is refused: they have settings of their own.
bool parseMqttAddress(const QString &text, MqttSettings *settings, QString *error);

// Threads: start(), stop() and the set-up calls on the owner's thread;
// publish(), connected() and unacknowledged() on any thread, the callbacks
// included. The callbacks run on the publisher's thread, one at a time, never
// while the publisher holds a lock of its own.
// The publisher's thread blocks SIGPIPE for itself: a TLS write to a closed
// connection then fails instead of ending the program.
class MqttPublisher {
public:
    enum class Result {
        Sent,         // *mid is set: onAcknowledged(mid) follows, or onConnection(false)
        NotConnected, // no connection now: publish again after the next onConnection(true)
        Full,         // maxInflight messages await acknowledgement: again after the next onAcknowledged
        Refused,      // the library refused the message itself (topic, QoS, size): *error says why
    };

    MqttPublisher();
    ~MqttPublisher(); // stop()
    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

    // Set before start(); while the publisher runs they throw std::logic_error.
    //
    // The broker has message mid (QoS 1: its PUBACK came; QoS 0: written
    // out). It can come before publish() has returned on another thread: an
    // owner that keeps a table of mids takes a lock of its own around
    // publish() and in this callback.
    void onAcknowledged(std::function<void(int mid)> callback);
    // up: the broker accepted the connection; the owner may publish its
    // retained "online" message from here. !up: the connection has ended;
    // every message sent on it and not acknowledged is lost and its mid void
    // (the next connection numbers its messages anew): the owner publishes
    // them again after the next up. Neither is called for stop().
    void onConnection(std::function<void(bool up, const QString &why)> callback);
    // Connects, refusals, losses and retries, one line each; never a password.
    void setLog(std::function<void(Priority, const QString &)> log);

    // Checks the settings and starts the thread, which connects and stays
    // connected, trying again after a failure 1 s later, doubling to 60 s.
    // False and *error only for settings that could never work (an
    // unreadable CA file, a bad will topic, a limit out of range); a broker
    // that is down is no reason: the log says so and the thread goes on.
    bool start(const MqttSettings &settings, QString *error);
    // Writes what is queued and a DISCONNECT (so the broker drops the will)
    // for at most 2 s, closes and ends the thread. Acknowledgements can still
    // be called while it runs (call it holding no lock the callbacks take),
    // none after it returns. What was not acknowledged is lost: an owner
    // that wants none waits for unacknowledged() to be 0 first.
    void stop();
    bool isRunning() const;

    // Sends one message; mid identifies it in onAcknowledged.
    Result publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain, int *mid,
                   QString *error = nullptr);
    bool connected() const;
    // Messages sent on this connection and not yet acknowledged.
    int unacknowledged() const;

    // The settings, the callbacks, the thread and the connection in hand,
    // shared with the library's callbacks (MqttPublisher.cpp).
    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace Clockd
