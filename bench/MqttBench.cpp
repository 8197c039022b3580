// Publishing to a private Mosquitto broker on loopback: 100,000 messages of
// an event's size at QoS 1, each acknowledged, from an owner's thread that
// waits whenever the window of messages in flight is full. The window at
// clockd's 1000, and at libmosquitto's own default of 20; plain and over TLS;
// the broker as it comes (its answers held back by Nagle's rule while one is
// unacknowledged) and with set_tcp_nodelay.
#include "clockd/MqttPublisher.h"
#include "tests/support/MqttTestBroker.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

using namespace Clockd;

namespace {

constexpr int kMessages = 100000;

const QByteArray kPayload = R"({"kind":"swipe","terminal":"01,192.168.1.20,5005","position":1234567,)"
                            R"("card":"0012345678","time":"2024-05-01T08:00:00+08:00","flag":1,"amount":0})";

// One broker of each kind for the whole run.
MqttTest::Broker *brokerFor(bool tls, bool noDelay, std::string *error)
{
    static std::map<std::pair<bool, bool>, std::unique_ptr<MqttTest::Broker>> brokers;
    auto &broker = brokers[{tls, noDelay}];
    if (!broker) {
        MqttTest::BrokerOptions options;
        options.tcpNoDelay = noDelay;
        if (tls) {
            const MqttTest::TlsFiles *files = MqttTest::tlsFiles(error);
            if (!files)
                return nullptr;
            options.certFile = files->certFile;
            options.keyFile = files->keyFile;
        }
        auto made = std::make_unique<MqttTest::Broker>(options);
        if (!made->start(error))
            return nullptr;
        broker = std::move(made);
    }
    return broker.get();
}

// The owner's side: acknowledgements counted, connection awaited.
struct Owner {
    std::mutex mutex;
    std::condition_variable changed;
    long acknowledged = 0;
    bool up = false;
};

void BM_PublishQos1(benchmark::State &state)
{
    const int window = static_cast<int>(state.range(0));
    const bool tls = state.range(1) != 0;
    const bool noDelay = state.range(2) != 0;
    std::string error;
    MqttTest::Broker *broker = brokerFor(tls, noDelay, &error);
    if (!broker) {
        state.SkipWithError(error.c_str());
        return;
    }
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = static_cast<quint16>(broker->port());
    settings.tls = tls;
    settings.maxInflight = window;
    if (tls)
        settings.caFile = QString::fromStdString(MqttTest::tlsFiles(&error)->caFile);

    Owner owner;
    MqttPublisher publisher;
    publisher.onAcknowledged([&](int) {
        std::lock_guard lock(owner.mutex);
        ++owner.acknowledged;
        owner.changed.notify_all();
    });
    publisher.onConnection([&](bool up, const QString &) {
        std::lock_guard lock(owner.mutex);
        owner.up = up;
        owner.changed.notify_all();
    });
    QString startError;
    if (!publisher.start(settings, &startError)) {
        state.SkipWithError(qPrintable(startError));
        return;
    }
    {
        std::unique_lock lock(owner.mutex);
        if (!owner.changed.wait_for(lock, std::chrono::seconds(30), [&] { return owner.up; })) {
            state.SkipWithError("no connection to the broker");
            return;
        }
    }

    for (auto _ : state) {
        long target = 0;
        {
            std::lock_guard lock(owner.mutex);
            target = owner.acknowledged + kMessages;
        }
        for (int i = 0; i < kMessages;) {
            std::unique_lock lock(owner.mutex);
            int mid = 0;
            const auto result = publisher.publish("clocktool/site/swipe/01", kPayload, 1, false, &mid);
            if (result == MqttPublisher::Result::Sent) {
                ++i;
            } else if (result == MqttPublisher::Result::Full) {
                const long seen = owner.acknowledged;
                owner.changed.wait_for(lock, std::chrono::seconds(30),
                                       [&] { return owner.acknowledged > seen; });
            } else {
                state.SkipWithError("the publisher refused a message");
                return;
            }
        }
        std::unique_lock lock(owner.mutex);
        if (!owner.changed.wait_for(lock, std::chrono::seconds(60),
                                    [&] { return owner.acknowledged >= target; })) {
            state.SkipWithError("not every message was acknowledged");
            return;
        }
    }
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PublishQos1)
    ->ArgNames({"window", "tls", "broker_nodelay"})
    ->Args({1000, 0, 0})
    ->Args({1000, 1, 0})
    ->Args({1000, 0, 1})
    ->Args({1000, 1, 1})
    ->Args({20, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

} // namespace

BENCHMARK_MAIN();
