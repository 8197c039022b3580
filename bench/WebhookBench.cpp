// A webhook's delivery of a backlog: 100,000 swipes in an SQLite archive
// posted in batches to a receiver on loopback (the service's own HTTP
// listener) that answers each request after a set delay, as a hook across a
// network would. Events a second from the start to the last one delivered.
#include "archive/Outbox.h"
#include "archive/RecordArchive.h"
#include "clockd/HttpServer.h"
#include "clockd/WebhookDelivery.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace Clockd;

namespace {

constexpr int kEvents = 100000;

// An event's object with a record's fields, about the size the service makes.
EventMessage messageOf(const Archive::OutboxEvent &event)
{
    EventMessage m;
    m.kind = event.kind.toUtf8();
    QJsonObject o{{"kind", event.kind}, {"site", "north"}, {"terminal", event.terminal}};
    if (event.record) {
        const Archive::ArchivedRecord &r = event.record->record;
        m.key = "swipe:" + event.terminal.toUtf8() + ":" + QByteArray::number(event.record->position);
        o.insert("entry", event.record->entry);
        o.insert("clock_id", r.clockId);
        o.insert("card", r.card);
        o.insert("swiped_at", r.swipedAt.toString(Qt::ISODate));
        o.insert("flag", r.flag);
        o.insert("amount", r.amount);
        o.insert("balance", r.balance);
        o.insert("recharge_count", r.rechargeCount);
        o.insert("position", static_cast<qint64>(event.record->position));
        o.insert("collected_at", event.record->collectedAt.toString(Qt::ISODate));
    }
    o.insert("key", QString::fromUtf8(m.key));
    o.insert("emitted_at", QDateTime::currentDateTime().toOffsetFromUtc(0).toString(Qt::ISODate));
    m.json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return m;
}

bool storeSwipes(const QString &location, int count, QString *error)
{
    auto archive = Archive::RecordArchive::open(location, error);
    if (!archive)
        return false;
    auto intake = archive->begin(QStringLiteral("SN-1"), QStringLiteral("01,127.0.0.1,8000"), 0, error);
    if (!intake)
        return false;
    for (int n = 0; n < count; ++n) {
        TClockRecord r{};
        const std::string card = std::to_string(10000000 + n % 5000);
        std::memcpy(r.cardNo, card.data(), card.size());
        const QByteArray time = QDateTime(QDate(2024, 1, 1), QTime(0, 0))
                                    .addSecs(n)
                                    .toString(QStringLiteral("yyyyMMddHHmmss"))
                                    .toLatin1();
        std::memcpy(r.swipeTime, time.constData(), static_cast<size_t>(time.size()));
        r.flag = n % 3;
        r.serialNo = n;
        if (!intake->add(Archive::ArchivedRecord::fromClockRecord(1, r))) {
            *error = intake->error();
            return false;
        }
    }
    if (!intake->commit() || !intake->finish(Archive::ClearOutcome::Confirmed)) {
        *error = intake->error();
        return false;
    }
    return true;
}

void BM_DeliverBacklog(benchmark::State &state)
{
    const int batch = static_cast<int>(state.range(0));
    const auto delay = std::chrono::milliseconds(state.range(1));
    HttpLimits limits;
    limits.threads = 2;
    limits.maxBodyBytes = 16 * 1024 * 1024;
    HttpServer receiver(limits);
    receiver.route("POST", "/hook", [delay](const HttpRequest &) {
        std::this_thread::sleep_for(delay);
        return HttpResponse{200, "application/json", R"({"ok":true})", {}};
    });
    QString error;
    if (!receiver.start(QStringLiteral("127.0.0.1:0"), &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString location = dir.filePath(QStringLiteral("records.sqlite"));
        WebhookDeliverySettings settings;
        settings.location = location;
        settings.hook.name = QStringLiteral("bench");
        settings.hook.url = QStringLiteral("http://127.0.0.1:%1/hook").arg(receiver.port());
        settings.hook.secret = "whsec-bench";
        settings.batch = batch;
        auto outbox = Archive::Outbox::open(location, &error);
        if (!outbox || !outbox->start(QStringLiteral("webhook.bench"), &error) ||
            !storeSwipes(location, kEvents, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        WebhookDelivery delivery(settings, EventFormat{messageOf, {}}, {});
        state.ResumeTiming();
        if (!delivery.start(&error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (delivery.status().delivered < static_cast<uint64_t>(kEvents)) {
            if (std::chrono::steady_clock::now() > until) {
                state.SkipWithError("the backlog was not delivered within ten minutes");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        delivery.stop();
    }
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kEvents, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DeliverBacklog)
    ->ArgNames({"batch", "answer_ms"})
    ->Args({100, 20})
    ->Args({100, 0})
    ->Args({1000, 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
