// A webhook's delivery against receivers on loopback made of the service's
// own HTTP listener (each checks the signature of every request), over an
// SQLite archive of each case's own: the bodies and headers of single events
// and batches, a hook that fails for a while, refuses an event, asks for a
// pause or never answers, the kinds passed over, the position kept over a new
// delivery, live swipes, an archive that fails, and the settings refused; and
// the lanes of many terminals: each terminal's order, requests on their way
// at once, a lane that fails or refuses while the others go on, the position
// over a stop half-way, the events read ahead of a lane that waits, and one
// lane as one request at a time.
#include "clockd/WebhookDelivery.h"

#include "archive/ArchiveTesting.h"
#include "archive/Outbox.h"
#include "archive/RecordArchive.h"
#include "archive/TerminalStatus.h"
#include "clockd/HttpServer.h"
#include "tests/archive/StoreSwipes.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Clockd;
using namespace std::chrono_literals;
using testsupport::eventually;
using Keys = std::vector<std::string>;

namespace {

const QByteArray kSecret = "whsec-delivery-5c1e";
const QString kTerminal = QStringLiteral("SN-1");

// The events as this test's owner makes them: an object of kind and key only,
// so a case knows every body byte for byte.
QByteArray objectOf(const QByteArray &kind, const QByteArray &key)
{
    return R"({"kind":")" + kind + R"(","key":")" + key + R"("})";
}

QByteArray swipeKey(int64_t position, const QString &terminal = kTerminal)
{
    return "swipe:" + terminal.toUtf8() + ":" + QByteArray::number(position);
}

// The terminal of an event's key: "swipe:SN-1:4" -> "SN-1".
std::string terminalOf(const std::string &key)
{
    const size_t first = key.find(':');
    return key.substr(first + 1, key.rfind(':') - first - 1);
}

// The keys of each terminal, in the order given.
std::map<std::string, Keys> byTerminal(const Keys &keys)
{
    std::map<std::string, Keys> terminals;
    for (const std::string &key : keys)
        terminals[terminalOf(key)].push_back(key);
    return terminals;
}

// Terminals named "T-<n>", perLane of them on each of the lanes, in the
// order of their numbers.
std::vector<QString> terminalsOnLanes(int lanes, int perLane)
{
    std::vector<QString> terminals;
    std::vector<int> onLane(static_cast<size_t>(lanes));
    for (int n = 0; terminals.size() < static_cast<size_t>(lanes * perLane); ++n) {
        const QString name = QStringLiteral("T-%1").arg(n);
        int &count = onLane[static_cast<size_t>(WebhookDelivery::laneOf(name, lanes))];
        if (count < perLane) {
            ++count;
            terminals.push_back(name);
        }
    }
    return terminals;
}

EventFormat testFormat()
{
    EventFormat format;
    format.outbox = [](const Archive::OutboxEvent &event) {
        EventMessage m;
        m.kind = event.kind.toUtf8();
        if (event.record)
            m.key = "swipe:" + event.terminal.toUtf8() + ":" + QByteArray::number(event.record->position);
        else
            m.key = "terminal:" + event.terminal.toUtf8() + ":" +
                    QJsonDocument::fromJson(event.payload.toUtf8()).object().value("n").toString().toUtf8();
        m.json = objectOf(m.kind, m.key);
        return m;
    };
    format.live = [](const LiveSwipe &swipe) {
        EventMessage m;
        m.kind = "live";
        m.key = ("live:" + swipe.terminal + ":" + swipe.swipeTime + ":" + swipe.card).toUtf8();
        m.json = objectOf(m.kind, m.key);
        return m;
    };
    return format;
}

LiveSwipe liveSwipe(const QString &card, const QString &terminal = kTerminal)
{
    LiveSwipe s;
    s.terminal = terminal;
    s.entry = QStringLiteral("01,127.0.0.1,8000");
    s.card = card;
    s.swipeTime = QStringLiteral("20240506075958");
    return s;
}

std::string hmacHex(const QByteArray &key, const QByteArray &data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()), mac,
         &length);
    return QByteArray(reinterpret_cast<const char *>(mac), static_cast<int>(length)).toHex().toStdString();
}

// The keys of the events in a body (one object or an array), in order.
Keys keysOf(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    Keys keys;
    if (doc.isObject())
        keys.push_back(doc.object().value("key").toString().toStdString());
    for (const QJsonValue &v : doc.array())
        keys.push_back(v.toObject().value("key").toString().toStdString());
    return keys;
}

// What a receiver answers its request number `index` (from 0).
struct Reply {
    int status = 200;
    QByteArray body = {};
    QByteArray retryAfter = {};
    bool hold = false; // answered only once release() is called
};
using Script = std::function<Reply(int index, const HttpRequest &request)>;

struct Seen {
    HttpRequest request;
    std::chrono::steady_clock::time_point at; // by the receiver's clock, when it came
    int status = 0;                           // what it was answered
    Keys keys;                                // of the events in its body, in order
};

// A hook on 127.0.0.1 that answers by its script, records every request and
// checks each one's signature against its timestamp and raw body.
class Receiver {
public:
    ~Receiver() { stop(); }

    bool start(Script script, QString *error)
    {
        m_script = std::move(script);
        HttpLimits limits;
        limits.timeoutS = 120;
        limits.threads = 4;
        m_server = std::make_unique<HttpServer>(limits);
        m_server->route("POST", "/hook", [this](const HttpRequest &r) { return answer(r); });
        return m_server->start("127.0.0.1:0", error);
    }
    void stop()
    {
        release();
        if (m_server)
            m_server->stop();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/hook").arg(m_server->port()); }

    std::vector<Seen> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_seen.size();
    }
    // The requests whose keys include one of the terminal's.
    size_t countOf(const std::string &terminal)
    {
        size_t n = 0;
        for (const Seen &s : seen())
            n += std::any_of(s.keys.begin(), s.keys.end(),
                             [&](const std::string &key) { return terminalOf(key) == terminal; });
        return n;
    }
    // The most requests it had in hand at once.
    int mostAtOnce()
    {
        std::lock_guard lock(m_mutex);
        return m_mostAtOnce;
    }
    // The keys of the events in the requests answered 2xx, in order.
    Keys delivered()
    {
        Keys keys;
        for (const Seen &s : seen())
            if (s.status / 100 == 2)
                keys.insert(keys.end(), s.keys.begin(), s.keys.end());
        return keys;
    }
    int badSignatures()
    {
        std::lock_guard lock(m_mutex);
        return m_badSignatures;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_releasedChanged.notify_all();
    }

private:
    HttpResponse answer(const HttpRequest &r)
    {
        const auto at = std::chrono::steady_clock::now();
        const auto header = [&](const char *name) {
            const auto it = r.headers.find(name);
            return it == r.headers.end() ? QByteArray() : it->second;
        };
        const QByteArray stamp = header("x-clocktool-timestamp");
        const bool signedWell = !stamp.isEmpty() && header("x-clocktool-signature").toStdString() ==
                                                        "sha256=" + hmacHex(kSecret, stamp + "." + r.body);
        std::unique_lock lock(m_mutex);
        m_mostAtOnce = std::max(m_mostAtOnce, ++m_atOnce);
        const Reply reply = m_script(static_cast<int>(m_seen.size()), r);
        m_seen.push_back(Seen{r, at, reply.status, keysOf(r.body)});
        if (!signedWell)
            ++m_badSignatures;
        if (reply.hold)
            m_releasedChanged.wait_for(lock, 60s, [this] { return m_released; });
        --m_atOnce;
        HttpResponse response{reply.status, "text/plain", reply.body, {}};
        if (!reply.retryAfter.isEmpty())
            response.headers.emplace_back("Retry-After", reply.retryAfter);
        return response;
    }

    Script m_script;
    std::unique_ptr<HttpServer> m_server;
    std::mutex m_mutex;
    std::condition_variable m_releasedChanged;
    bool m_released = false;
    std::vector<Seen> m_seen;
    int m_badSignatures = 0;
    int m_atOnce = 0;
    int m_mostAtOnce = 0;
};

Script answersAlways(int status)
{
    return [status](int, const HttpRequest &) { return Reply{status}; };
}

// A hook that takes connections (the kernel completes them into its listen
// queue) and never answers: no thread of its own. On asking, it reads what
// the connections have sent, so that a case sees the requests on their way
// to it at once.
class SilentHook {
public:
    SilentHook()
    {
        m_fd = testsupport::listenOnLoopback(128, &m_port, SOCK_NONBLOCK);
    }
    ~SilentHook() { close(); }
    int port() const { return m_port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/hook").arg(m_port); }

    // The connections that have sent a whole request's head.
    int requestsWaiting()
    {
        for (int fd; (fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
            m_connections.emplace_back(fd, QByteArray());
        int requests = 0;
        for (auto &[fd, sent] : m_connections) {
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                sent.append(buffer, static_cast<qsizetype>(n));
            requests += sent.startsWith("POST ") && sent.contains("\r\n\r\n") ? 1 : 0;
        }
        return requests;
    }
    // Every connection and the listener closed: the posts on their way fail,
    // and the next ones are refused at once.
    void close()
    {
        for (const auto &connection : m_connections)
            ::close(connection.first);
        m_connections.clear();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<std::pair<int, QByteArray>> m_connections;
};

long threadsOfThisProcess()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
}

class WebhookDeliveryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QString error;
        m_archive = Archive::RecordArchive::open(m_location, &error);
        ASSERT_TRUE(m_archive) << error.toStdString();
        // As the owner does for a hook new to the site: it gets what is
        // stored from now on.
        auto outbox = Archive::Outbox::open(m_location, &error);
        ASSERT_TRUE(outbox) << error.toStdString();
        ASSERT_TRUE(outbox->start(destination(), &error)) << error.toStdString();
    }
    void TearDown() override
    {
        m_receiver.release();
        m_delivery.reset();
        m_receiver.stop();
        EXPECT_EQ(m_receiver.badSignatures(), 0);
        for (const auto &[priority, line] : logLines())
            EXPECT_FALSE(line.contains(QString::fromUtf8(kSecret))) << line.toStdString();
    }

    static QString destination() { return QStringLiteral("webhook.payroll"); }

    // Stores count swipes of the terminal in one download; their keys.
    Keys storeSwipes(int count, const QString &terminal = kTerminal)
    {
        Keys keys;
        archivetest::storeSwipes(*m_archive, m_terminals[terminal], terminal, count);
        if (testing::Test::HasFatalFailure())
            return keys;
        int64_t &stored = m_swipesStored[terminal];
        for (int i = 0; i < count; ++i)
            keys.push_back(swipeKey(stored++, terminal).toStdString());
        return keys;
    }

    // Stores a terminal event with a status row; its key.
    std::string storeTerminalEvent(const QString &terminal = kTerminal)
    {
        QString error;
        auto store = Archive::TerminalStatusStore::open(m_location, &error);
        EXPECT_TRUE(store) << error.toStdString();
        if (!store)
            return {};
        const QString n = QStringLiteral("t%1").arg(m_terminalEvents++);
        Archive::TerminalStatus row;
        row.terminal = terminal;
        row.entry = QStringLiteral("01,127.0.0.1,8000");
        row.online = m_terminalEvents % 2 == 1;
        row.since = QDateTime::currentDateTime();
        row.updatedAt = row.since;
        EXPECT_TRUE(store->upsertWithEvent(row, QStringLiteral(R"({"n":"%1"})").arg(n), &error))
            << error.toStdString();
        return "terminal:" + terminal.toStdString() + ":" + n.toStdString();
    }

    // Stores, rounds times, for each terminal in turn, "s" (a swipe) or "t"
    // (a terminal event) of each letter of round, as a site's collector
    // stores its terminals' downloads one after the other; the keys, in
    // that order.
    Keys storeRounds(const std::vector<QString> &terminals, int rounds, const std::string &round)
    {
        Keys keys;
        for (int r = 0; r < rounds; ++r) {
            for (const QString &terminal : terminals) {
                for (const char c : round) {
                    if (c == 't')
                        keys.push_back(storeTerminalEvent(terminal));
                    else
                        keys.push_back(storeSwipes(1, terminal).front());
                }
            }
        }
        return keys;
    }

    // Waits until the delivery has counted posts failed times more: each a
    // turn of its loop, which stores what the turns before it had answered.
    void waitForRetries(int failed)
    {
        for (int i = 0; i < failed; ++i) {
            const uint64_t retried = m_delivery->status().retried;
            ASSERT_TRUE(eventually([&] { return m_delivery->status().retried > retried; }));
        }
    }

    // The keys of the events after the hook's stored position.
    Keys keysAfterThePosition()
    {
        QString error;
        auto outbox = Archive::Outbox::open(m_location, &error);
        EXPECT_TRUE(outbox) << error.toStdString();
        Keys keys;
        int64_t position = 0;
        std::vector<Archive::OutboxEvent> events;
        if (!outbox || !outbox->position(destination(), &position, &error) ||
            !outbox->readAfter(destination(), position, 100000, events, &error)) {
            ADD_FAILURE() << error.toStdString();
            return keys;
        }
        const EventFormat format = testFormat();
        for (const Archive::OutboxEvent &event : events)
            keys.push_back(format.outbox(event).key.toStdString());
        return keys;
    }

    // Stores "s" (a download of swipes, one a letter in a run) and "t" (a
    // terminal event) in the text's order; the keys, in that order.
    Keys storeEvents(const std::string &events)
    {
        Keys keys;
        for (size_t i = 0; i < events.size();) {
            if (events[i] == 't') {
                keys.push_back(storeTerminalEvent());
                ++i;
                continue;
            }
            const size_t run = events.find_first_not_of('s', i);
            const Keys swipes =
                storeSwipes(static_cast<int>((run == std::string::npos ? events.size() : run) - i));
            keys.insert(keys.end(), swipes.begin(), swipes.end());
            i = run == std::string::npos ? events.size() : run;
        }
        return keys;
    }

    WebhookDeliverySettings settingsFor(const QString &url, int batch = 1)
    {
        WebhookDeliverySettings s;
        s.location = m_location;
        s.hook.name = QStringLiteral("payroll");
        s.hook.url = url;
        s.hook.secret = kSecret;
        // Only the silent hook's case waits for a time-out.
        s.hook.timeout = 30s;
        s.batch = batch;
        s.retryFirst = 10ms;
        s.retryMost = 50ms;
        s.depthEvery = 50ms;
        return s;
    }

    void startDelivery(const WebhookDeliverySettings &settings)
    {
        m_delivery = std::make_unique<WebhookDelivery>(settings, testFormat(),
                                                       [this](Priority priority, const QString &line) {
                                                           std::lock_guard lock(m_logMutex);
                                                           m_log.emplace_back(priority, line);
                                                       });
        QString error;
        ASSERT_TRUE(m_delivery->start(&error)) << error.toStdString();
    }

    void startReceiver(Script script)
    {
        QString error;
        ASSERT_TRUE(m_receiver.start(std::move(script), &error)) << error.toStdString();
    }

    std::vector<std::pair<Priority, QString>> logLines()
    {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }
    int logged(Priority priority, const QString &part)
    {
        int n = 0;
        for (const auto &[p, line] : logLines())
            n += p == priority && line.contains(part) ? 1 : 0;
        return n;
    }

    std::vector<Archive::ParkedEvent> parked()
    {
        QString error;
        auto outbox = Archive::Outbox::open(m_location, &error);
        std::vector<Archive::ParkedEvent> out;
        EXPECT_TRUE(outbox && outbox->parked(destination(), out, &error)) << error.toStdString();
        return out;
    }

    // The positions of the swipes in each request the receiver saw.
    std::vector<std::vector<int64_t>> requestPositions()
    {
        std::vector<std::vector<int64_t>> requests;
        for (const Seen &s : m_receiver.seen()) {
            std::vector<int64_t> positions;
            for (const std::string &key : s.keys)
                positions.push_back(std::stoll(key.substr(key.rfind(':') + 1)));
            requests.push_back(positions);
        }
        return requests;
    }

    // Waits until the receiver has seen the keys delivered (never more).
    void expectDelivered(const Keys &keys)
    {
        EXPECT_TRUE(eventually([&] { return m_receiver.delivered().size() >= keys.size(); }));
        EXPECT_EQ(m_receiver.delivered(), keys);
    }

    QTemporaryDir m_dir;
    QString m_location = m_dir.filePath(QStringLiteral("records.sqlite"));
    std::unique_ptr<Archive::RecordArchive> m_archive;
    std::map<QString, archivetest::TerminalModel> m_terminals;
    std::map<QString, int64_t> m_swipesStored;
    int m_terminalEvents = 0;
    Receiver m_receiver;
    std::mutex m_logMutex;
    std::vector<std::pair<Priority, QString>> m_log;
    std::unique_ptr<WebhookDelivery> m_delivery;
};

// --- bodies and headers -------------------------------------------------------------

struct BodyCase {
    std::string name;
    int batch;
    std::string events;               // as storeEvents reads them
    std::vector<std::string> headers; // X-Clocktool-Event of each request
};

void PrintTo(const BodyCase &c, std::ostream *os) { *os << c.name; }

const BodyCase kBodyCases[] = {
    {"one_a_request_posts_the_events_object", 1, "sssts", {"swipe", "swipe", "swipe", "terminal", "swipe"}},
    {"batches_post_arrays_and_say_mixed_kinds", 3, "sssstsss", {"swipe", "mixed", "swipe"}},
    {"batch_of_one_kind_names_it", 2, "ttss", {"terminal", "swipe"}},
    {"backlog_smaller_than_the_batch_goes_whole", 100, "ssts", {"mixed"}},
};

class WebhookBodies : public WebhookDeliveryTest, public testing::WithParamInterface<BodyCase> {};

TEST_P(WebhookBodies, EventsGoInOrderWithTheirKeys)
{
    const BodyCase &c = GetParam();
    startReceiver(answersAlways(200));
    // Everything is stored before the delivery reads, so each request's
    // events are known.
    const Keys keys = storeEvents(c.events);
    startDelivery(settingsFor(m_receiver.url(), c.batch));
    expectDelivered(keys);

    const auto seen = m_receiver.seen();
    ASSERT_EQ(seen.size(), c.headers.size());
    size_t next = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const HttpRequest &r = seen[i].request;
        QByteArray body;
        const size_t end = std::min(keys.size(), next + static_cast<size_t>(c.batch));
        for (size_t k = next; k < end; ++k) {
            const QByteArray key = QByteArray::fromStdString(keys[k]);
            body += (body.isEmpty() ? "" : ",") + objectOf(key.left(key.indexOf(':')), key);
        }
        if (c.batch > 1)
            body = "[" + body + "]";
        EXPECT_EQ(r.body, body);
        EXPECT_EQ(r.headers.at("x-clocktool-event").toStdString(), c.headers[i]);
        EXPECT_EQ(r.headers.at("x-clocktool-key").toStdString(), keys[next]);
        next = end;
    }
    EXPECT_TRUE(eventually([&] { return m_delivery->status().depth == 0; }));
    const DeliveryStatus status = m_delivery->status();
    EXPECT_EQ(status.destination, destination());
    EXPECT_EQ(status.delivered, keys.size());
    EXPECT_EQ(status.retried, 0u);
    EXPECT_TRUE(status.up);
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookBodies, testing::ValuesIn(kBodyCases),
                         [](const auto &info) { return info.param.name; });

// --- a hook that fails --------------------------------------------------------------------

TEST_F(WebhookDeliveryTest, HookThatFailsForAWhileGetsTheSameBatchAgainThenTheRestInOrder)
{
    startReceiver([](int index, const HttpRequest &) { return Reply{index < 3 ? 500 : 200}; });
    const Keys keys = storeEvents("sssss");
    startDelivery(settingsFor(m_receiver.url(), 2));
    expectDelivered(keys);

    const auto seen = m_receiver.seen();
    ASSERT_EQ(seen.size(), 6u);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(seen[i].request.body, seen[0].request.body) << "request " << i;
    // The last answer is counted once the post has returned.
    EXPECT_TRUE(eventually([&] { return m_delivery->status().delivered == 5; }));
    EXPECT_EQ(logged(Priority::Notice, "answers again"), 1);
    EXPECT_EQ(logged(Priority::Warning, "HTTP 500"), 1); // when it began to fail, not at each post
    const DeliveryStatus status = m_delivery->status();
    EXPECT_EQ(status.retried, 6u); // three failed posts of two events
    EXPECT_TRUE(status.up);
    EXPECT_TRUE(status.lastError.isEmpty()) << status.lastError.toStdString();
}

TEST_F(WebhookDeliveryTest, HookThatFailsHoldsItsEventsAndDropsLiveSwipes)
{
    startReceiver(answersAlways(503));
    WebhookDeliverySettings settings = settingsFor(m_receiver.url());
    settings.live = true;
    settings.retryFirst = 1h; // the first failure's wait outlasts the case: stop() must cut it
    settings.retryMost = 1h;
    storeEvents("sss");
    startDelivery(settings);
    ASSERT_TRUE(eventually([&] { return !m_delivery->status().up; }));
    EXPECT_TRUE(eventually([&] { return m_delivery->status().depth == 3; }));
    m_delivery->offerLive(liveSwipe("0012345678"));
    const DeliveryStatus status = m_delivery->status();
    EXPECT_EQ(status.liveDropped, 1u);
    EXPECT_EQ(status.liveSent, 0u);
    EXPECT_TRUE(status.lastError.contains("503")) << status.lastError.toStdString();
    EXPECT_EQ(m_receiver.count(), 1u);
    m_delivery->stop();
    EXPECT_EQ(m_receiver.count(), 1u);
}

TEST_F(WebhookDeliveryTest, RetryAfterIsWaitedForByTheHooksClock)
{
    startReceiver([](int index, const HttpRequest &) {
        return index == 0 ? Reply{429, {}, "1"} : Reply{200};
    });
    const Keys keys = storeEvents("ss");
    startDelivery(settingsFor(m_receiver.url(), 10));
    expectDelivered(keys);
    const auto seen = m_receiver.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_GE(seen[1].at - seen[0].at, 1s);
}

TEST_F(WebhookDeliveryTest, HookThatNeverAnswersTimesOutAgainAndAgainWithoutNewThreads)
{
    SilentHook hook;
    ASSERT_NE(hook.port(), 0);
    storeEvents("s");
    WebhookDeliverySettings settings =
        settingsFor(QStringLiteral("http://127.0.0.1:%1/hook").arg(hook.port()));
    settings.hook.timeout = 300ms;
    const long threadsBefore = threadsOfThisProcess();
    startDelivery(settings);
    ASSERT_TRUE(eventually([&] { return m_delivery->status().retried >= 2; }));
    const long threadsRunning = threadsOfThisProcess();
    EXPECT_LE(threadsRunning, threadsBefore + 1 + settings.concurrency); // its own and a lane's each
    ASSERT_TRUE(eventually([&] { return m_delivery->status().retried >= 10; }));
    // At most as many as while it ran: a thread each time-out would be eight
    // more by now. (A count can catch a short-lived thread of a library at
    // either moment, so the bound is one way.)
    EXPECT_LE(threadsOfThisProcess(), threadsRunning);
    const DeliveryStatus status = m_delivery->status();
    EXPECT_FALSE(status.up);
    EXPECT_TRUE(status.lastError.contains("timed out", Qt::CaseInsensitive))
        << status.lastError.toStdString();
    EXPECT_EQ(logged(Priority::Warning, "posts fail"), 1);
    m_delivery->stop();
    EXPECT_TRUE(eventually([&] { return threadsOfThisProcess() <= threadsBefore; }));
}

// --- events refused for good ------------------------------------------------------------

struct ParkCase {
    std::string name;
    int batch;
    std::vector<int64_t> refused;               // positions of the swipes the hook answers 400
    std::vector<std::vector<int64_t>> requests; // positions in each request, in order
};

void PrintTo(const ParkCase &c, std::ostream *os) { *os << c.name; }

const ParkCase kParkCases[] = {
    {"alone", 1, {2}, {{0}, {1}, {2}, {3}, {4}, {5}}},
    {"inside_a_batch_which_goes_again_event_by_event", 4, {2}, {{0, 1, 2, 3}, {0}, {1}, {2}, {3}, {4, 5}}},
    {"two_in_two_batches", 4, {1, 5}, {{0, 1, 2, 3}, {0}, {1}, {2}, {3}, {4, 5}, {4}, {5}}},
};

class WebhookParking : public WebhookDeliveryTest, public testing::WithParamInterface<ParkCase> {};

TEST_P(WebhookParking, RefusedEventIsParkedWithTheAnswerAndTheOthersGoOn)
{
    const ParkCase &c = GetParam();
    std::vector<QByteArray> refusedKeys;
    for (int64_t p : c.refused)
        refusedKeys.push_back(swipeKey(p));
    startReceiver([refusedKeys](int, const HttpRequest &r) {
        for (const QByteArray &key : refusedKeys)
            if (r.body.contains("\"" + key + "\""))
                return Reply{400, "card unknown"};
        return Reply{200};
    });
    const Keys keys = storeEvents("ssssss");
    startDelivery(settingsFor(m_receiver.url(), c.batch));
    Keys expected;
    for (const std::string &key : keys)
        if (std::find(refusedKeys.begin(), refusedKeys.end(), QByteArray::fromStdString(key)) ==
            refusedKeys.end())
            expected.push_back(key);
    expectDelivered(expected);
    EXPECT_TRUE(eventually([&] { return m_delivery->status().depth == 0; }));

    EXPECT_EQ(requestPositions(), c.requests);

    const auto events = parked();
    ASSERT_EQ(events.size(), c.refused.size());
    for (size_t i = 0; i < events.size(); ++i) {
        ASSERT_TRUE(events[i].event.record);
        EXPECT_EQ(events[i].event.record->position, c.refused[i]);
        EXPECT_TRUE(events[i].answer.contains("400")) << events[i].answer.toStdString();
        EXPECT_TRUE(events[i].answer.contains("card unknown")) << events[i].answer.toStdString();
        EXPECT_EQ(logged(Priority::Warning, QString::fromUtf8(refusedKeys[i]) + " for good (HTTP 400)"), 1);
    }
    const DeliveryStatus status = m_delivery->status();
    EXPECT_EQ(status.parked, c.refused.size());
    EXPECT_EQ(status.delivered, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookParking, testing::ValuesIn(kParkCases),
                         [](const auto &info) { return info.param.name; });

// --- kinds and positions ------------------------------------------------------------------

struct KindsCase {
    std::string name;
    bool swipes;
    bool terminals;
    int batch;
};

void PrintTo(const KindsCase &c, std::ostream *os) { *os << c.name; }

const KindsCase kKindsCases[] = {
    {"swipes_only", true, false, 1},
    {"terminal_events_only", false, true, 1},
    {"terminal_events_only_in_batches", false, true, 5},
};

class WebhookKinds : public WebhookDeliveryTest, public testing::WithParamInterface<KindsCase> {};

TEST_P(WebhookKinds, KindsNotTakenArePassedOver)
{
    const KindsCase &c = GetParam();
    startReceiver(answersAlways(200));
    const Keys keys = storeEvents("sstsssts");
    WebhookDeliverySettings settings = settingsFor(m_receiver.url(), c.batch);
    settings.swipes = c.swipes;
    settings.terminals = c.terminals;
    startDelivery(settings);
    Keys expected;
    for (const std::string &key : keys)
        if (key.starts_with("swipe:") ? c.swipes : c.terminals)
            expected.push_back(key);
    expectDelivered(expected);
    // The position is past the events passed over too.
    EXPECT_TRUE(eventually([&] { return m_delivery->status().depth == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookKinds, testing::ValuesIn(kKindsCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(WebhookDeliveryTest, PositionOutlivesTheDelivery)
{
    startReceiver(answersAlways(200));
    Keys keys = storeEvents("sss");
    startDelivery(settingsFor(m_receiver.url(), 2));
    expectDelivered(keys);
    m_delivery->stop();
    const Keys later = storeEvents("ss");
    keys.insert(keys.end(), later.begin(), later.end());
    startDelivery(settingsFor(m_receiver.url(), 2));
    expectDelivered(keys);
}

// --- live swipes ----------------------------------------------------------------------------

TEST_F(WebhookDeliveryTest, LiveSwipeGoesBetweenTheBacklogsRequests)
{
    startReceiver([](int index, const HttpRequest &) { return Reply{200, {}, {}, index == 0}; });
    const Keys keys = storeEvents("sssss");
    WebhookDeliverySettings settings = settingsFor(m_receiver.url());
    settings.live = true;
    startDelivery(settings);
    ASSERT_TRUE(eventually([&] { return m_receiver.count() == 1; })); // the first event, held
    m_delivery->offerLive(liveSwipe("0012345678"));
    m_receiver.release();
    EXPECT_TRUE(eventually([&] { return m_receiver.delivered().size() == keys.size() + 1; }));

    const auto seen = m_receiver.seen();
    ASSERT_EQ(seen.size(), keys.size() + 1);
    EXPECT_EQ(seen[1].request.headers.at("x-clocktool-event"), "live");
    EXPECT_EQ(seen[1].keys, Keys{"live:SN-1:20240506075958:0012345678"});
    Keys outbox;
    for (size_t i = 0; i < seen.size(); ++i)
        if (i != 1)
            outbox.insert(outbox.end(), seen[i].keys.begin(), seen[i].keys.end());
    EXPECT_EQ(outbox, keys);
    EXPECT_EQ(m_delivery->status().liveSent, 1u);
}

TEST_F(WebhookDeliveryTest, LiveSwipesOverTheQueueAreDroppedAndTheOthersGoInOneBatch)
{
    startReceiver([](int index, const HttpRequest &) { return Reply{200, {}, {}, index == 0}; });
    storeEvents("s");
    WebhookDeliverySettings settings = settingsFor(m_receiver.url(), 10);
    settings.live = true;
    settings.liveQueue = 2;
    startDelivery(settings);
    ASSERT_TRUE(eventually([&] { return m_receiver.count() == 1; }));
    for (const char *card : {"A1", "A2", "A3", "A4"})
        m_delivery->offerLive(liveSwipe(card));
    EXPECT_EQ(m_delivery->status().liveDropped, 2u);
    m_receiver.release();
    ASSERT_TRUE(eventually([&] { return m_delivery->status().liveSent == 2; }));
    const auto seen = m_receiver.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].request.body, "[" + objectOf("live", "live:SN-1:20240506075958:A1") + "," +
                                        objectOf("live", "live:SN-1:20240506075958:A2") + "]");
}

TEST_F(WebhookDeliveryTest, LiveSwipesOfAHookThatTakesNoneAreIgnored)
{
    startReceiver(answersAlways(200));
    startDelivery(settingsFor(m_receiver.url()));
    m_delivery->offerLive(liveSwipe("0012345678"));
    const Keys keys = storeEvents("s");
    m_delivery->wake();
    expectDelivered(keys);
    EXPECT_EQ(m_receiver.count(), 1u);
    EXPECT_EQ(m_delivery->status().liveDropped, 0u);
}

// --- the archive ---------------------------------------------------------------------------

TEST_F(WebhookDeliveryTest, ArchiveThatFailsIsTriedAgainAndSaidOnce)
{
    startReceiver(answersAlways(200));
    // A file where the archive's folder should be: nothing can be opened there.
    QFile blocker(m_dir.filePath(QStringLiteral("site")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WebhookDeliverySettings settings = settingsFor(m_receiver.url());
    settings.location = m_dir.filePath(QStringLiteral("site/records.sqlite"));
    startDelivery(settings);
    ASSERT_TRUE(eventually([&] { return !m_delivery->status().lastError.isEmpty(); }));
    ASSERT_TRUE(blocker.remove());
    // The delivery starts the hook at the end of the archive it makes there.
    ASSERT_TRUE(eventually([&] { return m_delivery->status().lastError.isEmpty(); }));
    m_location = settings.location;
    QString error;
    m_archive = Archive::RecordArchive::open(m_location, &error);
    ASSERT_TRUE(m_archive) << error.toStdString();
    const Keys keys = storeEvents("ss");
    m_delivery->wake();
    expectDelivered(keys);
    EXPECT_EQ(logged(Priority::Warning, "the archive fails"), 1);
    EXPECT_EQ(logged(Priority::Notice, "the archive answers again"), 1);
}

// The archive refuses to store the first batch's position while the second
// is on its way: the second is read and posted again unless the hook took it.
struct LockedCase {
    std::string name;
    int secondAnswer; // of the request on its way
    std::vector<std::vector<int64_t>> requests;
};

void PrintTo(const LockedCase &c, std::ostream *os) { *os << c.name; }

const LockedCase kLockedCases[] = {
    {"hook_took_the_batch_on_its_way", 200, {{0, 1}, {2, 3}, {4, 5}}},
    {"hook_failed_the_batch_on_its_way", 500, {{0, 1}, {2, 3}, {2, 3}, {4, 5}}},
};

class WebhookArchiveLocked : public WebhookDeliveryTest, public testing::WithParamInterface<LockedCase> {
protected:
    void TearDown() override
    {
        if (m_locker.isOpen())
            m_locker.exec(QStringLiteral("ROLLBACK"));
        m_locker = {};
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
        Archive::Testing::setSqliteLimits(m_limits);
        WebhookDeliveryTest::TearDown();
    }
    const Archive::Testing::SqliteLimits m_limits = Archive::Testing::sqliteLimits();
    QSqlDatabase m_locker;
};

TEST_P(WebhookArchiveLocked, BatchOnItsWayIsReadAgainUnlessTheHookTookIt)
{
    const LockedCase &c = GetParam();
    const int second = c.secondAnswer;
    startReceiver([second](int index, const HttpRequest &) {
        return index == 0 ? Reply{200, {}, {}, true} : Reply{index == 1 ? second : 200};
    });
    const Keys keys = storeEvents("ssssss");
    Archive::Testing::SqliteLimits limits = m_limits;
    limits.busyTimeoutMs = 100; // the delivery's connection gives up on the lock soon
    Archive::Testing::setSqliteLimits(limits);
    WebhookDeliverySettings settings = settingsFor(m_receiver.url(), 2);
    settings.depthEvery = 1h; // only the position is written while the lock is held
    startDelivery(settings);
    ASSERT_TRUE(eventually([&] { return m_receiver.count() == 1; }));
    // While the first request is held, another writer takes the archive.
    m_locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
    m_locker.setDatabaseName(m_location);
    ASSERT_TRUE(m_locker.open());
    ASSERT_TRUE(m_locker.exec(QStringLiteral("BEGIN EXCLUSIVE")).lastError().type() == QSqlError::NoError);
    m_receiver.release();
    ASSERT_TRUE(eventually([&] { return logged(Priority::Warning, "database is locked") == 1; }));
    m_locker.exec(QStringLiteral("ROLLBACK"));
    m_locker.close();
    expectDelivered(keys);

    EXPECT_EQ(requestPositions(), c.requests);
    EXPECT_EQ(logged(Priority::Warning, "the archive fails"), 1);
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookArchiveLocked, testing::ValuesIn(kLockedCases),
                         [](const auto &info) { return info.param.name; });

// --- lanes --------------------------------------------------------------------------------

// A request's X-Clocktool-Event as its keys make it.
std::string kindOfKeys(const Keys &keys)
{
    const std::string first = keys.front().substr(0, keys.front().find(':'));
    for (const std::string &key : keys)
        if (key.substr(0, key.find(':')) != first)
            return "mixed";
    return first;
}

struct LaneCase {
    std::string name;
    int concurrency;
    int batch;
    int terminalsALane;
    int rounds;
    std::string round; // each terminal's events in a round, as storeRounds reads them
};

void PrintTo(const LaneCase &c, std::ostream *os) { *os << c.name; }

const LaneCase kLaneCases[] = {
    {"four_lanes_one_event_a_request", 4, 1, 3, 4, "ss"},
    {"four_lanes_in_batches_of_swipes_and_terminal_events", 4, 5, 3, 5, "sts"},
    {"sixteen_lanes", 16, 3, 2, 3, "ss"},
    {"two_lanes_batches_larger_than_a_round", 2, 20, 4, 6, "ss"},
};

class WebhookLanes : public WebhookDeliveryTest, public testing::WithParamInterface<LaneCase> {};

TEST_P(WebhookLanes, EachTerminalsEventsArriveOnceInOrder)
{
    const LaneCase &c = GetParam();
    startReceiver(answersAlways(200));
    const std::vector<QString> terminals = terminalsOnLanes(c.concurrency, c.terminalsALane);
    const Keys keys = storeRounds(terminals, c.rounds, c.round);
    WebhookDeliverySettings settings = settingsFor(m_receiver.url(), c.batch);
    settings.concurrency = c.concurrency;
    startDelivery(settings);
    ASSERT_TRUE(eventually([&] { return m_receiver.delivered().size() >= keys.size(); }));

    EXPECT_EQ(byTerminal(m_receiver.delivered()), byTerminal(keys));
    std::set<QString> peers;
    for (const Seen &s : m_receiver.seen()) {
        ASSERT_FALSE(s.keys.empty());
        // A request holds the events of one lane, its terminals' in order.
        const int lane =
            WebhookDelivery::laneOf(QString::fromStdString(terminalOf(s.keys.front())), c.concurrency);
        for (const std::string &key : s.keys)
            EXPECT_EQ(WebhookDelivery::laneOf(QString::fromStdString(terminalOf(key)), c.concurrency), lane)
                << key;
        EXPECT_LE(s.keys.size(), static_cast<size_t>(c.batch));
        EXPECT_EQ(s.request.headers.at("x-clocktool-event").toStdString(), kindOfKeys(s.keys));
        EXPECT_EQ(s.request.headers.at("x-clocktool-key").toStdString(), s.keys.front());
        peers.insert(s.request.peer);
    }
    // Each lane keeps its connection from post to post.
    EXPECT_LE(peers.size(), static_cast<size_t>(c.concurrency));
    EXPECT_TRUE(eventually([&] { return m_delivery->status().depth == 0; }));
    const DeliveryStatus status = m_delivery->status();
    EXPECT_EQ(status.delivered, keys.size());
    EXPECT_EQ(status.readAhead, 0u);
    EXPECT_EQ(status.retried, 0u);
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookLanes, testing::ValuesIn(kLaneCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(WebhookDeliveryTest, EveryLanePostsAtOnceOnAConnectionOfItsOwn)
{
    SilentHook hook;
    ASSERT_NE(hook.port(), 0);
    storeRounds(terminalsOnLanes(4, 1), 2, "s");
    WebhookDeliverySettings settings = settingsFor(hook.url(), 2);
    settings.concurrency = 4;
    startDelivery(settings);
    // None is answered: each lane's first request is on its way while the
    // others are.
    EXPECT_TRUE(eventually([&] { return hook.requestsWaiting() == 4; }));
    hook.close();
    m_delivery->stop();
}

TEST_F(WebhookDeliveryTest, OneLanePostsTheOutboxInItsOrderOneRequestAtATime)
{
    startReceiver(answersAlways(200));
    const Keys keys = storeRounds(terminalsOnLanes(4, 1), 3, "st");
    WebhookDeliverySettings settings = settingsFor(m_receiver.url(), 5);
    settings.concurrency = 1;
    startDelivery(settings);
    expectDelivered(keys);

    const auto seen = m_receiver.seen();
    ASSERT_EQ(seen.size(), (keys.size() + 4) / 5);
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const Keys expected(keys.begin() + static_cast<std::ptrdiff_t>(i * 5),
                            keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), i * 5 + 5)));
        EXPECT_EQ(seen[i].keys, expected);
        EXPECT_EQ(seen[i].request.headers.at("x-clocktool-event").toStdString(), kindOfKeys(expected));
    }
    EXPECT_EQ(m_receiver.mostAtOnce(), 1);
}

// A receiver that answers the events of one terminal from a position on
// with status (and Retry-After) while refusing holds, 200 to the others.
Script refusingFrom(const std::string &terminal, int64_t from, int status, QByteArray retryAfter,
                    const std::atomic<bool> &refusing)
{
    return [=, &refusing](int, const HttpRequest &r) {
        for (const std::string &key : keysOf(r.body)) {
            if (refusing && terminalOf(key) == terminal && key.starts_with("swipe:") &&
                std::stoll(key.substr(key.rfind(':') + 1)) >= from)
                return Reply{status, {}, retryAfter};
        }
        return Reply{200};
    };
}

struct FailingLaneCase {
    std::string name;
    int status;
    QByteArray retryAfter;
    int batch;
};

void PrintTo(const FailingLaneCase &c, std::ostream *os) { *os << c.name; }

const FailingLaneCase kFailingLaneCases[] = {
    {"server_error", 500, {}, 1},
    {"unavailable_in_batches", 503, {}, 4},
    {"too_many_requests_with_retry_after", 429, "1", 3},
    {"request_timeout", 408, {}, 2},
};

class WebhookFailingLane : public WebhookDeliveryTest, public testing::WithParamInterface<FailingLaneCase> {};

TEST_P(WebhookFailingLane, OnlyItsLaneWaitsThenItsEventsGoInOrder)
{
    const FailingLaneCase &c = GetParam();
    std::atomic<bool> refusing{true};
    const std::vector<QString> terminals = terminalsOnLanes(4, 2);
    const QString failing = terminals.front();
    startReceiver(refusingFrom(failing.toStdString(), 0, c.status, c.retryAfter, refusing));
    const Keys keys = storeRounds(terminals, 3, "ss");
    WebhookDeliverySettings settings = settingsFor(m_receiver.url(), c.batch);
    settings.concurrency = 4;
    startDelivery(settings);

    // The lane of the failing terminal holds its terminals' events, the
    // first of the outbox among them; the other lanes take theirs.
    const int lane = WebhookDelivery::laneOf(failing, 4);
    Keys others;
    for (const std::string &key : keys)
        if (WebhookDelivery::laneOf(QString::fromStdString(terminalOf(key)), 4) != lane)
            others.push_back(key);
    ASSERT_TRUE(eventually([&] { return m_delivery->status().delivered == others.size(); }));
    EXPECT_EQ(byTerminal(m_receiver.delivered()), byTerminal(others));
    // The failing lane is asked again, twice after the others' answers were
    // taken, so what the delivery stored of them is in the archive.
    waitForRetries(2);
    EXPECT_EQ(keysAfterThePosition(), keys);
    DeliveryStatus status = m_delivery->status();
    EXPECT_FALSE(status.up);
    EXPECT_TRUE(status.lastError.contains(QString::number(c.status))) << status.lastError.toStdString();
    if (!c.retryAfter.isEmpty()) {
        const auto seen = m_receiver.seen();
        std::vector<std::chrono::steady_clock::time_point> asked;
        for (const Seen &s : seen)
            if (s.status == c.status)
                asked.push_back(s.at);
        ASSERT_GE(asked.size(), 2u);
        EXPECT_GE(asked[1] - asked[0], 1s);
    }

    refusing = false;
    ASSERT_TRUE(eventually([&] { return m_receiver.delivered().size() >= keys.size(); }));
    EXPECT_EQ(byTerminal(m_receiver.delivered()), byTerminal(keys));
    EXPECT_TRUE(eventually([&] { return m_delivery->status().depth == 0; }));
    status = m_delivery->status();
    EXPECT_TRUE(status.up);
    EXPECT_TRUE(status.lastError.isEmpty()) << status.lastError.toStdString();
    EXPECT_GE(status.retried, 2u);
    EXPECT_EQ(logged(Priority::Warning, "posts fail"), 1);
    EXPECT_EQ(logged(Priority::Notice, "answers again"), 1);
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookFailingLane, testing::ValuesIn(kFailingLaneCases),
                         [](const auto &info) { return info.param.name; });

struct StopCase {
    std::string name;
    int batch;
    size_t stopAfter; // events delivered
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

const StopCase kStopCases[] = {
    {"one_event_a_request", 1, 15},
    {"batches", 3, 20},
    {"once_the_other_lanes_are_done", 2, 45},
};

class WebhookStopHalfWay : public WebhookDeliveryTest, public testing::WithParamInterface<StopCase> {};

TEST_P(WebhookStopHalfWay, PositionStaysBeforeEveryEventNotDeliveredAndANewDeliveryPostsThem)
{
    const StopCase &c = GetParam();
    std::atomic<bool> refusing{true};
    const std::vector<QString> terminals = terminalsOnLanes(4, 2);
    // One terminal's events from its third on fail: a hole after events done.
    const std::string failing = terminals.front().toStdString();
    startReceiver(refusingFrom(failing, 2, 500, {}, refusing));
    const Keys keys = storeRounds(terminals, 8, "s");
    WebhookDeliverySettings settings = settingsFor(m_receiver.url(), c.batch);
    settings.concurrency = 4;
    startDelivery(settings);
    // Stopped with requests on their way, once the first event is delivered.
    ASSERT_TRUE(eventually([&] {
        const Keys delivered = m_receiver.delivered();
        return delivered.size() >= c.stopAfter &&
               std::find(delivered.begin(), delivered.end(), keys.front()) != delivered.end();
    }));
    m_delivery->stop();

    const Keys first = m_receiver.delivered();
    const Keys after = keysAfterThePosition();
    const std::set<std::string> firstSet(first.begin(), first.end());
    const std::set<std::string> afterSet(after.begin(), after.end());
    for (const std::string &key : keys)
        EXPECT_TRUE(firstSet.contains(key) || afterSet.contains(key))
            << key << " was passed without being delivered";
    EXPECT_LT(after.size(), keys.size()); // the events delivered before the hole are passed

    refusing = false;
    startDelivery(settings);
    ASSERT_TRUE(eventually([&] { return m_receiver.delivered().size() >= first.size() + after.size(); }));
    const Keys all = m_receiver.delivered();
    const Keys second(all.begin() + static_cast<std::ptrdiff_t>(first.size()), all.end());
    // From the position on, each terminal's events again, in order.
    EXPECT_EQ(byTerminal(second), byTerminal(after));
    std::set<std::string> everything(all.begin(), all.end());
    EXPECT_EQ(everything, std::set<std::string>(keys.begin(), keys.end()));
    EXPECT_TRUE(eventually([&] { return m_delivery->status().depth == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookStopHalfWay, testing::ValuesIn(kStopCases),
                         [](const auto &info) { return info.param.name; });

struct LaneParkCase {
    std::string name;
    int concurrency;
    int batch;
};

void PrintTo(const LaneParkCase &c, std::ostream *os) { *os << c.name; }

const LaneParkCase kLaneParkCases[] = {
    {"one_lane_in_batches", 1, 4},
    {"four_lanes_in_batches", 4, 4},
    {"four_lanes_one_event_a_request", 4, 1},
};

class WebhookLaneParking : public WebhookDeliveryTest, public testing::WithParamInterface<LaneParkCase> {};

TEST_P(WebhookLaneParking, RefusedEventsAloneAreParkedAndEachTerminalGoesOnInOrder)
{
    const LaneParkCase &c = GetParam();
    const std::vector<QString> terminals = terminalsOnLanes(4, 2);
    // Two events on different lanes.
    const std::set<std::string> refused = {swipeKey(1, terminals[0]).toStdString(),
                                           swipeKey(2, terminals[1]).toStdString()};
    ASSERT_NE(WebhookDelivery::laneOf(terminals[0], 4), WebhookDelivery::laneOf(terminals[1], 4));
    startReceiver([refused](int, const HttpRequest &r) {
        for (const std::string &key : keysOf(r.body))
            if (refused.contains(key))
                return Reply{400, "card unknown"};
        return Reply{200};
    });
    const Keys keys = storeRounds(terminals, 4, "s");
    WebhookDeliverySettings settings = settingsFor(m_receiver.url(), c.batch);
    settings.concurrency = c.concurrency;
    startDelivery(settings);
    Keys expected;
    for (const std::string &key : keys)
        if (!refused.contains(key))
            expected.push_back(key);
    ASSERT_TRUE(eventually([&] { return m_receiver.delivered().size() >= expected.size(); }));
    EXPECT_EQ(byTerminal(m_receiver.delivered()), byTerminal(expected));
    EXPECT_TRUE(eventually([&] { return m_delivery->status().depth == 0; }));

    std::set<std::string> parkedKeys;
    const EventFormat format = testFormat();
    for (const Archive::ParkedEvent &p : parked()) {
        parkedKeys.insert(format.outbox(p.event).key.toStdString());
        EXPECT_TRUE(p.answer.contains("card unknown")) << p.answer.toStdString();
    }
    EXPECT_EQ(parkedKeys, refused);
    const DeliveryStatus status = m_delivery->status();
    EXPECT_EQ(status.parked, 2u);
    EXPECT_EQ(status.delivered, expected.size());
    EXPECT_EQ(status.retried, 0u);
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookLaneParking, testing::ValuesIn(kLaneParkCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(WebhookDeliveryTest, LaneThatWaitsHoldsTheOthersBackOnlyPastTheWindow)
{
    std::atomic<bool> refusing{true};
    const std::vector<QString> terminals = terminalsOnLanes(2, 1);
    const QString waiting = terminals[0];
    const QString going = terminals[1];
    startReceiver(refusingFrom(waiting.toStdString(), 0, 503, {}, refusing));
    const size_t window = WebhookDelivery::readAheadWindow(2, 10);
    Keys keys = storeSwipes(1, waiting);
    const Keys more = storeSwipes(static_cast<int>(2 * window + 50), going);
    keys.insert(keys.end(), more.begin(), more.end());
    WebhookDeliverySettings settings = settingsFor(m_receiver.url(), 10);
    settings.concurrency = 2;
    startDelivery(settings);

    // The first event waits; the other lane takes what was read with it.
    ASSERT_TRUE(eventually([&] { return m_delivery->status().delivered == window - 1; }));
    // The waiting lane is asked a few times more: nothing more is read meanwhile.
    waitForRetries(3);
    EXPECT_EQ(m_receiver.countOf(going.toStdString()), (window - 1 + 9) / 10);
    EXPECT_EQ(m_receiver.delivered(),
              Keys(keys.begin() + 1, keys.begin() + static_cast<std::ptrdiff_t>(window)));
    const DeliveryStatus status = m_delivery->status();
    EXPECT_EQ(status.delivered, window - 1);
    EXPECT_EQ(status.readAhead, window);
    EXPECT_EQ(keysAfterThePosition(), keys);

    refusing = false;
    ASSERT_TRUE(eventually([&] { return m_receiver.delivered().size() >= keys.size(); }));
    EXPECT_EQ(byTerminal(m_receiver.delivered()), byTerminal(keys));
    EXPECT_TRUE(eventually([&] { return m_delivery->status().depth == 0; }));
    EXPECT_EQ(m_delivery->status().readAhead, 0u);
}

TEST_F(WebhookDeliveryTest, LiveSwipesOfALaneThatWaitsAreDroppedThoseOfTheOthersGo)
{
    std::atomic<bool> refusing{true};
    const std::vector<QString> terminals = terminalsOnLanes(2, 1);
    startReceiver(refusingFrom(terminals[0].toStdString(), 0, 503, {}, refusing));
    storeSwipes(1, terminals[0]);
    WebhookDeliverySettings settings = settingsFor(m_receiver.url());
    settings.concurrency = 2;
    settings.live = true;
    settings.retryFirst = 1h; // the waiting lane's wait outlasts the case: stop() must cut it
    settings.retryMost = 1h;
    startDelivery(settings);
    ASSERT_TRUE(eventually([&] { return !m_delivery->status().up; }));
    m_delivery->offerLive(liveSwipe("A1", terminals[0]));
    EXPECT_EQ(m_delivery->status().liveDropped, 1u);
    m_delivery->offerLive(liveSwipe("A2", terminals[1]));
    ASSERT_TRUE(eventually([&] { return m_delivery->status().liveSent == 1; }));
    EXPECT_EQ(m_receiver.delivered(), Keys{"live:" + terminals[1].toStdString() + ":20240506075958:A2"});
    EXPECT_EQ(m_delivery->status().liveDropped, 1u);
    m_delivery->stop();
}

// --- settings ------------------------------------------------------------------------------

struct RefusedCase {
    std::string name;
    QString url;
    int batch;
    bool withFormat;
    QString errorPart;
    int concurrency = 4;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

const RefusedCase kRefusedCases[] = {
    {"batch_of_none", "http://127.0.0.1:9/hook", 0, true, "1 to 1000"},
    {"batch_too_large", "http://127.0.0.1:9/hook", 1001, true, "1 to 1000"},
    {"url_of_another_scheme", "ftp://127.0.0.1/hook", 1, true, "https:// or http://"},
    {"no_way_to_make_messages", "http://127.0.0.1:9/hook", 1, false, "messages"},
    {"concurrency_of_none", "http://127.0.0.1:9/hook", 1, true, "1 to 16", 0},
    {"concurrency_too_large", "http://127.0.0.1:9/hook", 1, true, "1 to 16", 17},
};

class WebhookRefusedSettings : public WebhookDeliveryTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(WebhookRefusedSettings, StartSaysWhy)
{
    const RefusedCase &c = GetParam();
    WebhookDeliverySettings settings = settingsFor(c.url, c.batch);
    settings.concurrency = c.concurrency;
    WebhookDelivery delivery(settings, c.withFormat ? testFormat() : EventFormat{}, {});
    QString error;
    EXPECT_FALSE(delivery.start(&error));
    EXPECT_TRUE(error.contains(c.errorPart)) << error.toStdString();
    EXPECT_TRUE(error.contains("payroll")) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookRefusedSettings, testing::ValuesIn(kRefusedCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(WebhookDeliveryTest, PlainHttpOffThisMachineIsWarnedOfAtTheStart)
{
    // The outbox stays empty: nothing is ever posted to that address.
    startDelivery(settingsFor(QStringLiteral("http://192.0.2.10/hook")));
    EXPECT_EQ(logged(Priority::Warning, "192.0.2.10 over plain http"), 1);
    m_delivery->stop();
    startDelivery(settingsFor(QStringLiteral("http://127.0.0.1:9/hook")));
    EXPECT_EQ(logged(Priority::Warning, "plain http"), 1);
}

} // namespace
