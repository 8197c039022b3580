// A webhook's delivery of a backlog: 100,000 swipes of 32 terminals in an
// SQLite archive (downloads of 25 taken from each terminal in turn, as a
// collector stores them) posted in batches, over one or more lanes, to a
// receiver on loopback that answers each request after a set delay, as a
// hook across a network would. Events a second from the start to the last
// one delivered.
#include "archive/Outbox.h"
#include "archive/RecordArchive.h"
#include "clockd/WebhookDelivery.h"
#include "tests/support/LoopbackListener.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Clockd;

namespace {

// Measures how many stored events a second a webhook delivery gets through for a given batch size,
// answer delay and number of lanes. Each iteration fills a fresh SQLite archive through
// storeSwipes() with the clock paused, then starts a WebhookDelivery that is given messageOf() as
// its event format and posts to a SlowHook. The benchmark thread polls the delivered count until
// it reaches kEvents. The hook has to be listening before the settings are made, as they need its
// port.
constexpr int kEvents = 100000;
constexpr int kTerminals = 32;
constexpr int kDownload = 25; // swipes a download

// A hook on 127.0.0.1 that answers every request 200 after a delay, with a
// thread for each connection, so that requests on different connections wait
// side by side as at a hook across a network. (The service's own listener
// serves its connections from a small pool of threads: two connections that
// land on one thread would wait for each other's delay.)
class SlowHook {
public:
    explicit SlowHook(std::chrono::milliseconds delay) : m_delay(delay) {}
    // The order matters. Shutting the listener down ends accept4(), and once that thread is joined
    // neither list can grow. Shutting the connections down then wakes serving threads blocked in
    // recv(), and the descriptors are closed only after those threads are joined, so none of them
    // can use a number given out again.
    ~SlowHook()
    {
        if (m_listener >= 0)
            ::shutdown(m_listener, SHUT_RDWR);
        if (m_accepting.joinable())
            m_accepting.join();
        {
            std::lock_guard lock(m_mutex);
            for (const int fd : m_connections)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread &t : m_serving)
            t.join();
        for (const int fd : m_connections)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SlowHook(const SlowHook &) = delete;
    SlowHook &operator=(const SlowHook &) = delete;

    bool start(QString *error)
    {
        m_listener = testsupport::listenOnLoopback(64, &m_port);
        if (m_listener < 0) {
            *error =
                QStringLiteral("cannot listen on 127.0.0.1: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        m_accepting = std::thread([this] { acceptAll(); });
        return true;
    }
    int port() const { return m_port; }

private:
    void acceptAll()
    {
        // Ends when the listener is shut down.
        for (int fd; (fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            std::lock_guard lock(m_mutex);
            m_connections.push_back(fd);
            m_serving.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Each request: its head, the body its Content-Length gives, the delay,
    // the answer; until the client closes the connection.
    void serve(int fd)
    {
        QByteArray in;
        char buffer[65536];
        for (;;) {
            // Tried before reading, since the buffer may already hold a whole request left over
            // from the last recv().
            const qsizetype headEnd = in.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                const QByteArray head = in.left(headEnd).toLower();
                const qsizetype field = head.indexOf("\r\ncontent-length:");
                // 17 is the length of "\r\ncontent-length:", and field + 2 skips that line break
                // to find the next one. If the field is the last of the head there is none, the
                // length comes out negative and mid() takes the rest. Without the field the body
                // counts as empty.
                const qsizetype length =
                    field < 0 ? 0
                              : head.mid(field + 17, head.indexOf("\r\n", field + 2) - field - 17)
                                    .trimmed()
                                    .toLongLong();
                // The 4 is the CRLFCRLF that ends the head: a head of 200 bytes with a body of 512
                // needs 716 bytes. Bytes beyond that belong to the next request and stay in the
                // buffer.
                if (in.size() >= headEnd + 4 + length) {
                    in.remove(0, headEnd + 4 + length);
                    std::this_thread::sleep_for(m_delay);
                    // Content-Length must match the body, 11 bytes here; a wrong one would make
                    // the client wait for more or misread the next answer on the connection.
                    static const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                     "Content-Length: 11\r\n\r\n{\"ok\":true}";
                    if (::send(fd, answer.constData(), static_cast<size_t>(answer.size()), MSG_NOSIGNAL) !=
                        answer.size())
                        return;
                    continue;
                }
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            in.append(buffer, static_cast<qsizetype>(n));
        }
    }

    const std::chrono::milliseconds m_delay;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_accepting;
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::vector<std::thread> m_serving;
};

// An event's object with a record's fields, about the size the service makes.
EventMessage messageOf(const Archive::OutboxEvent &event)
{
    EventMessage m;
    m.kind = event.kind.toUtf8();
    QJsonObject o{{"kind", event.kind}, {"site", "north"}, {"terminal", event.terminal}};
    if (event.record) {
        const Archive::ArchivedRecord &r = event.record->record;
        // The key is made of the terminal and the record's position, such as swipe:T:17; an event
        // without a record keeps an empty key.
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
    std::vector<int> stored(kTerminals);
    for (int n = 0; n < count;) {
        // Swipes 0 to 24 go to terminal 0, 25 to 49 to terminal 1, and 800 starts again at
        // terminal 0. The 100,000 make 4,000 downloads, so 125 downloads or 3,125 swipes for each
        // terminal.
        const int terminal = n / kDownload % kTerminals;
        auto intake = archive->begin(QStringLiteral("SN-%1").arg(terminal + 1),
                                     QStringLiteral("%1,127.0.0.1,8000").arg(terminal + 1), 0, error);
        if (!intake)
            return false;
        for (int i = 0; i < kDownload && n < count; ++i, ++n) {
            // The terminal's own running number, used as serial number and as seconds after
            // midnight on 2024-01-01: number 3,124, a terminal's last, falls at 00:52:04.
            const int own = stored[static_cast<size_t>(terminal)]++;
            // Zeroed first, as the memcpy() calls below copy the characters without a terminator.
            TClockRecord r{};
            const std::string card = std::to_string(10000000 + n % 5000);
            std::memcpy(r.cardNo, card.data(), card.size());
            const QByteArray time = QDateTime(QDate(2024, 1, 1), QTime(0, 0))
                                        .addSecs(own)
                                        .toString(QStringLiteral("yyyyMMddHHmmss"))
                                        .toLatin1();
            std::memcpy(r.swipeTime, time.constData(), static_cast<size_t>(time.size()));
            r.flag = n % 3;
            r.serialNo = own;
            if (!intake->add(Archive::ArchivedRecord::fromClockRecord(terminal + 1, r))) {
                *error = intake->error();
                return false;
            }
        }
        if (!intake->commit() || !intake->finish(Archive::ClearOutcome::Confirmed)) {
            *error = intake->error();
            return false;
        }
    }
    return true;
}

void BM_DeliverBacklog(benchmark::State &state)
{
    const int batch = static_cast<int>(state.range(0));
    const auto delay = std::chrono::milliseconds(state.range(1));
    const int concurrency = static_cast<int>(state.range(2));
    SlowHook receiver(delay);
    QString error;
    if (!receiver.start(&error)) {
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
        settings.concurrency = concurrency;
        auto outbox = Archive::Outbox::open(location, &error);
        // Both steps come before the clock starts: the outbox under this hook's name first, then
        // the swipes, so that delivery finds the whole backlog waiting.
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
        // A stalled delivery ends as an error here instead of hanging the benchmark.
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
    // kIsRate divides by the elapsed time, wall time because of UseRealTime(): 100,000 events in
    // 20 s show as 5,000 a second.
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kEvents, benchmark::Counter::kIsRate);
}

// One lane with 100 events a post needs 1,000 posts, so at 20 ms an answer it takes at least 20 s;
// four lanes can bring that to 5 s, and 1,000 events a post to 2 s. The rows with no delay show
// what the delivery itself costs. One iteration each, as a run stores and delivers a whole
// backlog.
BENCHMARK(BM_DeliverBacklog)
    ->ArgNames({"batch", "answer_ms", "concurrency"})
    ->Args({100, 20, 1})
    ->Args({100, 20, 2})
    ->Args({100, 20, 4})
    ->Args({100, 20, 8})
    ->Args({100, 0, 1})
    ->Args({100, 0, 4})
    ->Args({1000, 20, 1})
    ->Args({1000, 20, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
