// Publishing to a private Mosquitto broker on loopback: 100,000 messages of
// an event's size at QoS 1, each acknowledged, from an owner's thread that
// waits whenever the window of messages in flight is full. The window at
// clockd's 1000, and at libmosquitto's own default of 20; plain and over TLS;
// the broker as it comes (its answers held back by Nagle's rule while one is
// unacknowledged) and with set_tcp_nodelay. Then the whole delivery: 100,000
// swipes waiting in an SQLite outbox, read, made into JSON, published and
// acknowledged, the position stored as it goes.
#include "archive/Outbox.h"
#include "archive/RecordArchive.h"
#include "clockd/Daemon.h"
#include "clockd/MqttDelivery.h"
#include "clockd/MqttPublisher.h"
#include "tests/support/MqttTestBroker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace Clockd;
using namespace std::chrono_literals;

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

// A swipe as EventJson makes it: every field of the record, its times in
// ISO 8601 with the offset.
EventMessage swipeMessage(const Archive::OutboxEvent &event)
{
    EventMessage m;
    m.kind = event.kind.toUtf8();
    m.topicLevel = event.terminal.toUtf8();
    QJsonObject json{
        {"kind", event.kind},
        {"site", "bench"},
        {"terminal", event.terminal},
        {"emitted_at", QDateTime::currentDateTime().toOffsetFromUtc(28800).toString(Qt::ISODate)}};
    if (event.record) {
        const Archive::StoredRecord &stored = *event.record;
        const Archive::ArchivedRecord &r = stored.record;
        m.key = "swipe:" + event.terminal.toUtf8() + ':' + QByteArray::number(stored.position);
        json.insert("entry", stored.entry);
        json.insert("clock_id", r.clockId);
        json.insert("card", r.card);
        json.insert("swiped_at", r.swipedAt.toOffsetFromUtc(28800).toString(Qt::ISODate));
        json.insert("flag", r.flag);
        json.insert("recharge_count", r.rechargeCount);
        json.insert("amount", r.amount);
        json.insert("balance", r.balance);
        json.insert("trade_type", r.tradeType ? QJsonValue(*r.tradeType) : QJsonValue());
        json.insert("serial_no", r.serialNo ? QJsonValue(*r.serialNo) : QJsonValue());
        json.insert("extra_value",
                    r.extraValue ? QJsonValue(static_cast<qint64>(*r.extraValue)) : QJsonValue());
        json.insert("version", r.version ? QJsonValue(*r.version) : QJsonValue());
        json.insert("position", static_cast<qint64>(stored.position));
        json.insert("collected_at", stored.collectedAt.toOffsetFromUtc(28800).toString(Qt::ISODate));
    }
    json.insert("key", QString::fromUtf8(m.key));
    m.json = QJsonDocument(json).toJson(QJsonDocument::Compact);
    return m;
}

// 100,000 swipes of one terminal, each a new record.
bool storeSwipes(const QString &location, int count, QString *error)
{
    auto archive = Archive::RecordArchive::open(location, error);
    if (!archive)
        return false;
    auto intake = archive->begin(QStringLiteral("SN-1"), QStringLiteral("01,127.0.0.1,8000"), 0, error);
    if (!intake)
        return false;
    const QDateTime first(QDate(2024, 1, 1), QTime(8, 0));
    for (int n = 0; n < count; ++n) {
        TClockRecord r{};
        const std::string card = "9" + std::to_string(100000 + n % 5000);
        std::memcpy(r.cardNo, card.data(), card.size());
        const QByteArray time = first.addSecs(n).toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
        std::memcpy(r.swipeTime, time.constData(), static_cast<std::size_t>(time.size()));
        r.flag = n % 3;
        r.serialNo = n;
        if (!intake->add(Archive::ArchivedRecord::fromClockRecord(1, r))) {
            *error = intake->error();
            return false;
        }
    }
    if (!intake->finish(Archive::ClearOutcome::Confirmed)) {
        *error = intake->error();
        return false;
    }
    return true;
}

bool waitFor(const std::function<bool()> &done, std::chrono::seconds most)
{
    const auto deadline = std::chrono::steady_clock::now() + most;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The delivery started over 100,000 events waiting, until the broker has
// acknowledged the last.
void BM_DeliverOutbox(benchmark::State &state)
{
    const bool noDelay = state.range(0) != 0;
    std::string brokerError;
    MqttTest::Broker *broker = brokerFor(false, noDelay, &brokerError);
    if (!broker) {
        state.SkipWithError(brokerError.c_str());
        return;
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        MqttDeliverySettings settings;
        settings.archiveLocation = dir.filePath(QStringLiteral("records.sqlite"));
        settings.broker.host = QStringLiteral("127.0.0.1");
        settings.broker.port = static_cast<quint16>(broker->port());
        settings.topicPrefix = QStringLiteral("clocktool/bench");
        EventFormat format;
        format.outbox = swipeMessage;
        format.live = [](const LiveSwipe &) { return EventMessage{}; };
        const auto quiet = [](Priority, const QString &) {};
        QString error;
        {
            // The destination's position, at the outbox's end before the swipes.
            MqttDelivery first(settings, format, quiet);
            if (!first.start(&error) || !waitFor([&] { return first.status().depth.has_value(); }, 30s)) {
                state.SkipWithError("the delivery did not start");
                return;
            }
        }
        if (!storeSwipes(settings.archiveLocation, kMessages, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const auto began = std::chrono::steady_clock::now();
        MqttDelivery delivery(settings, format, quiet);
        if (!delivery.start(&error) ||
            !waitFor([&] { return delivery.status().delivered >= static_cast<uint64_t>(kMessages); }, 300s)) {
            state.SkipWithError("not every event was acknowledged");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DeliverOutbox)
    ->ArgNames({"broker_nodelay"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    // As clockd's main does (CLOCKTOOL_BENCH_TZ_UNSET=1 measures without).
    if (!std::getenv("CLOCKTOOL_BENCH_TZ_UNSET"))
        Clockd::readTimeZoneOnce();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
