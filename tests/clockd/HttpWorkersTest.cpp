// The listener's long answers: a body streamed in chunks (whole, broken off
// by its source, the head alone), a stream that waits for more on its
// suspended connection (called again only once woken, ended by stop, freed
// once its client hung up), and handlers on workers of their own (the
// listener serves others meanwhile, a full queue is 503 at once, stop waits
// for them); the routes as added.
#include "clockd/HttpServer.h"
#include "tests/clockd/RawHttpClient.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Clockd;
using namespace clockdtest;
using namespace std::chrono_literals;

namespace {

// Holds the handlers that enter it until the test opens it.
class Gate {
public:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool waitEntered(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return m_entered >= count; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    bool m_open = false;
};

// A source that hands out the pieces in turn, then ends (or fails).
HttpBodySource pieces(std::vector<QByteArray> parts, HttpStreamStep last = HttpStreamStep::End)
{
    auto left = std::make_shared<std::vector<QByteArray>>(std::move(parts));
    return [left, last](QByteArray *out) {
        if (left->empty())
            return last;
        *out += left->front();
        left->erase(left->begin());
        return HttpStreamStep::More;
    };
}

// The source of a stream that waits: each piece the case hands it, else
// Wait; how often it was called, and whether the listener let it go.
class WaitingSource {
public:
    HttpResponse answer()
    {
        HttpResponse r{200, "text/event-stream", {}, {}};
        const auto held = std::shared_ptr<WaitingSource>(this, [](WaitingSource *s) { s->letGo(); });
        r.stream = [this, held](QByteArray *out) {
            std::lock_guard lock(m_mutex);
            ++m_calls;
            m_changed.notify_all();
            if (m_pieces.empty())
                return HttpStreamStep::Wait;
            *out = m_pieces.front();
            m_pieces.erase(m_pieces.begin());
            return HttpStreamStep::More;
        };
        r.wakeWith = [this](HttpStreamWake wake) {
            std::lock_guard lock(m_mutex);
            m_wake = std::move(wake);
        };
        return r;
    }
    // A piece to send, and the stream woken for it (none: woken alone).
    void hand(const QByteArray &piece = {})
    {
        HttpStreamWake wake;
        {
            std::lock_guard lock(m_mutex);
            if (!piece.isEmpty())
                m_pieces.push_back(piece);
            wake = m_wake;
        }
        if (wake)
            wake();
    }
    bool waitCalls(int calls)
    {
        return waitFor([&] { return m_calls >= calls; });
    }
    bool waitLetGo()
    {
        return waitFor([&] { return m_letGo; });
    }
    int calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    template <class Done>
    bool waitFor(Done done)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, done);
    }
    void letGo()
    {
        std::lock_guard lock(m_mutex);
        m_letGo = true;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QByteArray> m_pieces;
    HttpStreamWake m_wake;
    int m_calls = 0;
    bool m_letGo = false;
};

class HttpLongAnswers : public testing::Test {
protected:
    void SetUp() override
    {
        HttpLimits limits;
        limits.threads = 1; // a handler that held the listener would hold every request
        limits.timeoutS = 120;
        server = std::make_unique<HttpServer>(limits);
        server->route("GET", "/ping", [](const HttpRequest &) {
            return HttpResponse{200, "text/plain", "pong", {}};
        });
        server->route("GET", "/stream", [](const HttpRequest &) {
            HttpResponse r{200, "text/csv", {}, {}};
            // Pieces larger than the library's buffer, and an empty one.
            r.stream = pieces({"head\n", QByteArray(100000, 'a'), "", QByteArray(70000, 'b'), "end\n"});
            return r;
        });
        server->route("GET", "/broken", [](const HttpRequest &) {
            HttpResponse r{200, "text/csv", {}, {}};
            r.stream = pieces({"first piece\n"}, HttpStreamStep::Failed);
            return r;
        });
        server->route("GET", "/throws", [](const HttpRequest &) {
            HttpResponse r{200, "text/csv", {}, {}};
            r.stream = [](QByteArray *) -> HttpStreamStep {
                throw std::runtime_error("the archive went away");
            };
            return r;
        });
        server->route("GET", "/waits", [this](const HttpRequest &) { return waiting.answer(); });
        server->route("GET", "/cannot-wait", [](const HttpRequest &) {
            HttpResponse r{200, "text/csv", {}, {}};
            r.stream = [](QByteArray *) { return HttpStreamStep::Wait; };
            return r;
        });
        server->addWorkers("slow", 1, 1);
        server->routeOn("slow", "POST", "/slow", [this](const HttpRequest &r) {
            gate.pass();
            return HttpResponse{200, "text/plain", "done " + r.body, {}};
        });
        server->setLog([this](const QString &line) {
            std::lock_guard lock(mutex);
            log << line;
        });
        QString error;
        ASSERT_TRUE(server->start("127.0.0.1:0", &error)) << error.toStdString();
    }

    void TearDown() override
    {
        gate.open();
        server->stop();
    }

    QString logText()
    {
        std::lock_guard lock(mutex);
        return log.join('\n');
    }

    Gate gate;
    WaitingSource waiting;
    std::mutex mutex;
    QStringList log;
    std::unique_ptr<HttpServer> server; // last: its threads use the fields above
};

TEST_F(HttpLongAnswers, StreamedBodyComesWholeInChunks)
{
    const auto r = exchange(server->port(), httpRequest("GET", "/stream"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("transfer-encoding"), "chunked");
    EXPECT_EQ(r->header("content-length"), "");
    EXPECT_EQ(r->header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r->body, "head\n" + std::string(100000, 'a') + std::string(70000, 'b') + "end\n");
}

TEST_F(HttpLongAnswers, HeadOfAStreamedRouteHasNoBody)
{
    RawHttpClient client(server->port());
    ASSERT_TRUE(client.send(httpRequest("HEAD", "/stream") + httpRequest("GET", "/ping")));
    const auto head = client.readResponse(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // The next answer on the connection follows at once: the head had no body.
    const auto ping = client.readResponse(false, 3s);
    ASSERT_TRUE(ping) << client.received();
    EXPECT_EQ(ping->body, "pong");
}

struct BrokenCase {
    std::string name;
    std::string path;
    std::string sent; // what came before the break
    std::string logged;
};

void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }

const BrokenCase kBrokenCases[] = {
    {"source_fails", "/broken", "first piece\n", ""},
    {"source_throws", "/throws", "", "the archive went away"},
    {"source_waits_with_no_wake", "/cannot-wait", "",
     "a streamed answer that cannot wait has nothing to send"},
};

class BrokenStream : public HttpLongAnswers, public testing::WithParamInterface<BrokenCase> {};

// The client must be able to tell a broken answer from a whole one: the
// connection ends without the chunked body's last chunk.
TEST_P(BrokenStream, EndsTheConnectionBeforeTheBodysEnd)
{
    RawHttpClient client(server->port());
    ASSERT_TRUE(client.send(httpRequest("GET", GetParam().path)));
    EXPECT_FALSE(client.readResponse());
    EXPECT_TRUE(client.waitClosed());
    const std::string &raw = client.received();
    EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw;
    EXPECT_NE(raw.find(GetParam().sent), std::string::npos) << raw;
    EXPECT_EQ(raw.find("\r\n0\r\n\r\n"), std::string::npos) << raw;
    if (!GetParam().logged.empty()) {
        EXPECT_TRUE(logText().contains(QString::fromStdString(GetParam().logged))) << logText().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(HttpServer, BrokenStream, testing::ValuesIn(kBrokenCases),
                         [](const auto &info) { return info.param.name; });

// A busy poll of the source would call it over and over while the one
// listener thread answers the ping beside it.
TEST_F(HttpLongAnswers, WaitingStreamIsCalledAgainOnlyOnceWokenAndSendsWhatItHas)
{
    RawHttpClient client(server->port());
    ASSERT_TRUE(client.send(httpRequest("GET", "/waits")));
    const auto head = client.readResponse();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header("transfer-encoding"), "chunked");
    ASSERT_TRUE(waiting.waitCalls(1));
    const auto ping = exchange(server->port(), httpRequest("GET", "/ping"));
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->body, "pong");
    EXPECT_EQ(waiting.calls(), 1);
    waiting.hand("data: one\n\n");
    ASSERT_TRUE(client.readUntil([&] { return streamedText(client.received()) == "data: one\n\n"; }));
    waiting.hand("data: two\n\n");
    ASSERT_TRUE(
        client.readUntil([&] { return streamedText(client.received()) == "data: one\n\ndata: two\n\n"; }));
    // Each wake: the piece, then one call that finds nothing more.
    EXPECT_LE(waiting.calls(), 5);
}

TEST_F(HttpLongAnswers, StopEndsAWaitingStreamWithItsChunkedEnd)
{
    RawHttpClient client(server->port());
    ASSERT_TRUE(client.send(httpRequest("GET", "/waits")));
    ASSERT_TRUE(client.readResponse());
    ASSERT_TRUE(waiting.waitCalls(1));
    server->stop();
    bool ended = false;
    EXPECT_TRUE(client.readUntil([&] { return streamedText(client.received(), &ended), ended; }))
        << client.received();
    EXPECT_TRUE(waiting.waitLetGo());
    // A wake after its end does nothing.
    waiting.hand();
}

TEST_F(HttpLongAnswers, WaitingStreamWhoseClientHungUpIsLetGoAtTheNextWake)
{
    {
        RawHttpClient client(server->port());
        ASSERT_TRUE(client.send(httpRequest("GET", "/waits")));
        ASSERT_TRUE(client.readResponse());
        ASSERT_TRUE(waiting.waitCalls(1));
    }
    waiting.hand();
    EXPECT_TRUE(waiting.waitLetGo());
    waiting.hand("data: late\n\n");
    const auto ping = exchange(server->port(), httpRequest("GET", "/ping"));
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->body, "pong");
}

TEST_F(HttpLongAnswers, HandlerOnWorkersLeavesTheListenerFreeAndAFullQueueIsBusy)
{
    RawHttpClient first(server->port());
    ASSERT_TRUE(first.send(httpRequest("POST", "/slow", {}, "1")));
    ASSERT_TRUE(gate.waitEntered(1));
    // The one listener thread serves another request while the handler waits.
    const auto ping = exchange(server->port(), httpRequest("GET", "/ping"));
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->body, "pong");
    // Of two more, the one read first waits in the queue and the other finds
    // no room: which is which is the listener's order.
    RawHttpClient second(server->port());
    RawHttpClient third(server->port());
    ASSERT_TRUE(second.send(httpRequest("POST", "/slow", {}, "2")));
    ASSERT_TRUE(third.send(httpRequest("POST", "/slow", {}, "3")));
    RawHttpClient *refused = nullptr;
    for (int polls = 0; polls < 600 && !refused; ++polls) {
        if (second.receivesWithin(50ms))
            refused = &second;
        else if (third.receivesWithin(50ms))
            refused = &third;
    }
    ASSERT_TRUE(refused) << "neither was refused";
    RawHttpClient &queued = refused == &second ? third : second;
    const auto busy = refused->readResponse();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->header("retry-after"), "1");
    EXPECT_EQ(busy->body, R"({"error":"busy, ask again"})");

    gate.open();
    const auto one = first.readResponse();
    const auto other = queued.readResponse();
    ASSERT_TRUE(one);
    ASSERT_TRUE(other);
    EXPECT_EQ(one->body, "done 1");
    EXPECT_EQ(other->body, refused == &second ? "done 3" : "done 2");
}

TEST_F(HttpLongAnswers, StopWaitsForTheHandlerOnWorkers)
{
    RawHttpClient client(server->port());
    ASSERT_TRUE(client.send(httpRequest("POST", "/slow", {}, "1")));
    ASSERT_TRUE(gate.waitEntered(1));
    std::thread stopper([this] { server->stop(); });
    gate.open();
    stopper.join();
    EXPECT_FALSE(server->isRunning());
}

TEST(HttpServerRoutes, AreListedAsAddedAndWorkersMustBeNamedFirst)
{
    HttpServer server;
    const HttpHandler handler = [](const HttpRequest &) { return HttpResponse{}; };
    server.route("GET", "/a", handler);
    server.addWorkers("w", 2, 4);
    server.routeOn("w", "POST", "/b/{name}", handler);
    EXPECT_THROW(server.routeOn("none", "POST", "/c", handler), std::invalid_argument);
    const std::vector<std::pair<QByteArray, QByteArray>> expected = {{"GET", "/a"}, {"POST", "/b/{name}"}};
    EXPECT_EQ(server.routes(), expected);
}

} // namespace
