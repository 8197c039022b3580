// The service's HTTP listener on loopback: routes and what a handler sees,
// every refusal (404, 405, 413, 500) with the security headers, the limits
// on connections, bodies and slow clients, the listen address and TLS.
#include "clockd/HttpServer.h"
#include "tests/cli/ChildProcess.h"
#include "tests/clockd/RawHttpClient.h"
#include "tests/clockd/SlowClients.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Clockd;
using namespace clockdtest;

namespace {

// Small enough that a test can send bodies on both sides of the limit. One row of kStatusCases
// spells the first refused size out as "Content-Length: 1025", so it has to follow when this value
// changes.
constexpr size_t kBodyLimit = 1024;
constexpr size_t kUploadLimit = 4 * kBodyLimit; // the route of a larger body

// Starts from the defaults of HttpLimits and changes two of them. A case that needs another limit
// takes this copy, alters it and hands it to start().
HttpLimits testLimits()
{
    HttpLimits limits;
    limits.maxBodyBytes = kBodyLimit;
    // Nothing a case holds open times out under a slow (sanitizer) build.
    limits.timeoutS = 120;
    return limits;
}

HttpResponse text(const QByteArray &body) { return {200, "text/plain", body, {}}; }

// There is no SetUp: a case calls start() itself, because the limits and the listen address have
// to be settled before the server exists. Handlers and the log callback write to the fields below
// on the server's threads. The test reads them back through lastRequest() and logText(), which
// hold the same mutex.
class HttpServerTest : public testing::Test {
protected:
    // Port 0 lets the system choose a free port, so cases running side by side do not collide. The
    // number chosen is known only from port() once the start has succeeded.
    void start(HttpLimits limits = testLimits(), const QString &listen = "127.0.0.1:0")
    {
        // The routes are added between construction and start(), since route() on a running server
        // throws std::logic_error, as the test of stop and restart checks.
        server = std::make_unique<HttpServer>(limits);
        server->route("GET", "/ping", [](const HttpRequest &) { return text("pong"); });
        server->route("GET", "/echo", [this](const HttpRequest &r) { return keep(r); });
        server->route("POST", "/echo", [this](const HttpRequest &r) { return keep(r); });
        // The last argument is this route's own body limit and takes the place of maxBodyBytes.
        // The handler is the same as for /echo, so the two differ only in the size they accept.
        server->route(
            "POST", "/upload", [this](const HttpRequest &r) { return keep(r); }, kUploadLimit);
        // The braces match exactly one segment that is not empty: "/terminals//time" is a 404. The
        // decoded segment reaches the handler in params under the name "terminal".
        server->route("GET", "/terminals/{terminal}/time", [this](const HttpRequest &r) { return keep(r); });
        // The star takes whatever segments are left and puts them in rest. It also matches when
        // there are none, so plain "/files" reaches this handler with an empty list.
        server->route("GET", "/files/*", [this](const HttpRequest &r) { return keep(r); });
        server->route("GET", "/cached", [](const HttpRequest &) {
            HttpResponse r = text("x");
            // Five of these six names clash with headers the server sets itself, some written in
            // lower case, so an override has to be recognised whatever its case. X-Site clashes
            // with none and must get through.
            r.headers = {{"Cache-Control", "max-age=600"},
                         {"x-content-type-options", "sniff"},
                         {"Content-Security-Policy", "default-src *"},
                         {"X-Frame-Options", "ALLOW-FROM https://example.org"},
                         {"referrer-policy", "unsafe-url"},
                         {"X-Site", "main"}};
            return r;
        });
        server->route("GET", "/revalidated", [](const HttpRequest &) {
            HttpResponse r = text("x");
            r.caching = HttpCaching::Revalidate;
            return r;
        });
        server->route("GET", "/fault/std", [](const HttpRequest &) -> HttpResponse {
            // The message carries a table name and a file path on purpose: it belongs in the log,
            // while the client may see only the generic error body.
            throw std::runtime_error("table terminal_status is locked by /var/lib/clocktool/records.sqlite");
        });
        // An int is not derived from std::exception, so a handler guard that caught only that type
        // would let this one through.
        server->route("GET", "/fault/other", [](const HttpRequest &) -> HttpResponse { throw 42; });
        server->route("GET", "/fault/status", [](const HttpRequest &) {
            return HttpResponse{42, {}, "odd", {}};
        });
        server->route("GET", "/fault/header", [](const HttpRequest &) {
            HttpResponse r = text("x");
            // Sent as it stands, the line break would end X-Site and start a Set-Cookie header of
            // its own. The server has to give up the whole answer instead of sending part of it.
            r.headers = {{"X-Site", "main\r\nSet-Cookie: session=stolen"}};
            return r;
        });
        // Set before the start, so that lines logged during the start are kept too. The lock is
        // needed because the server calls this from its own threads.
        server->setLog([this](const QString &line) {
            std::lock_guard lock(mutex);
            log << line;
        });
        QString error;
        ASSERT_TRUE(server->start(listen, &error)) << error.toStdString();
        ASSERT_NE(server->port(), 0);
    }

    // Copies the request for the test thread and answers with something the test can check: a POST
    // gets its own body back, another method gets "seen". Comparing the answer's body thus also
    // proves that the handler received each byte of a POST.
    HttpResponse keep(const HttpRequest &request)
    {
        std::lock_guard lock(mutex);
        seen = request;
        return {200, "application/octet-stream", request.method == "POST" ? request.body : "seen", {}};
    }

    // Returns a copy, so the caller can look at it without the lock. Until a handler that uses
    // keep() has run, the method is empty, and the refusal tests take that as proof that the
    // handler was not reached. /ping does not record anything.
    HttpRequest lastRequest()
    {
        std::lock_guard lock(mutex);
        return seen;
    }

    QString logText()
    {
        std::lock_guard lock(mutex);
        return log.join('\n');
    }

    // Guards seen and log, which server threads write while the test thread reads them.
    std::mutex mutex;
    HttpRequest seen;
    QStringList log;
    // Last, so that it stops first: its threads write to the fields above.
    std::unique_ptr<HttpServer> server;
};

// Compares whole values, so a change to the policy in the server has to be made here as well. Only
// Cache-Control varies between answers: "no-store" unless the handler asked for revalidation.
void expectSecurityHeaders(const ParsedResponse &r, const std::string &cacheControl = "no-store")
{
    const std::pair<std::string, std::string> expected[] = {
        {"content-security-policy",
         "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
        {"referrer-policy", "no-referrer"},
        {"x-content-type-options", "nosniff"},
        {"x-frame-options", "DENY"},
        {"cache-control", cacheControl},
    };
    for (const auto &[name, value] : expected) {
        // Names are looked up in lower case, whatever case the server sent. The count is checked
        // apart from the value so that a missing header is reported as missing and not just as a
        // wrong value.
        EXPECT_EQ(r.headers.count(name), 1u) << name;
        EXPECT_EQ(r.header(name), value) << name;
    }
}

// --- what a request gets --------------------------------------------------------

struct StatusCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within its table. The same goes for the other case tables.
    std::string name;
    // The bytes as they go over the wire, head and body together.
    std::string request;
    int status;
    std::string body;
    // The expected Allow header; empty means that the answer must carry none.
    std::string allow = {};
    // Set for a HEAD request. Its answer may declare a length but has no body, so a reader that
    // was not told would wait for bytes that never come.
    bool head = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages.
// Without it the struct would be shown as a dump of its raw bytes.
void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }

// Encodes a body of the given size as HTTP chunks of at most 300 bytes, so that a limit is crossed
// in a later chunk and not by the first one alone. A size of 1024 gives three chunks headed "12c"
// (300) and one headed "7c" (124), then the empty chunk that ends the body.
std::string chunked(size_t size)
{
    std::string body;
    char line[32];
    for (size_t left = size; left > 0;) {
        // The last piece is only what remains; taking 300 regardless would wrap the unsigned
        // counter below zero and the loop would not end there.
        const size_t piece = std::min<size_t>(left, 300);
        // Chunk sizes are hexadecimal without a prefix. Sixteen digits, the line break and the
        // terminator come to 19 bytes, well within the buffer.
        std::snprintf(line, sizeof line, "%zx\r\n", piece);
        body += line + std::string(piece, 'c') + "\r\n";
        left -= piece;
    }
    return body + "0\r\n\r\n";
}

// A path that no route matches is 404 whatever the method. A path routed only for other methods is
// 405, and Allow lists those methods, with HEAD added where GET is routed. The body rows sit
// around the limits: 1024 bytes pass on /echo and 1025 do not, while /upload takes those same 1025
// and goes up to 4096. Rows with a bare Content-Length send no body, so a server that waited for
// it would give no answer in time.
const StatusCase kStatusCases[] = {
    {"get_route", httpRequest("GET", "/ping"), 200, "pong"},
    {"query_is_not_part_of_the_path", httpRequest("GET", "/ping?x=1"), 200, "pong"},
    {"percent_encoded_path", httpRequest("GET", "/pi%6Eg"), 200, "pong"},
    {"head_of_a_get_route", httpRequest("HEAD", "/ping"), 200, "", {}, true},
    {"unknown_path", httpRequest("GET", "/nothing"), 404, R"({"error":"not found"})"},
    {"longer_than_a_route", httpRequest("GET", "/ping/more"), 404, R"({"error":"not found"})"},
    {"path_case_matters", httpRequest("GET", "/PING"), 404, R"({"error":"not found"})"},
    {"unknown_path_with_a_body", httpRequest("POST", "/nothing", {}, "abc"), 404, R"({"error":"not found"})"},
    {"method_not_routed", httpRequest("DELETE", "/ping"), 405, R"({"error":"method not allowed"})",
     "GET, HEAD"},
    {"post_to_a_get_route", httpRequest("POST", "/ping", {}, "abc"), 405, R"({"error":"method not allowed"})",
     "GET, HEAD"},
    {"method_of_neither_route", httpRequest("PUT", "/echo", {}, "abc"), 405,
     R"({"error":"method not allowed"})", "GET, POST, HEAD"},
    {"param_route_other_method", httpRequest("POST", "/terminals/01/time", {}, "abc"), 405,
     R"({"error":"method not allowed"})", "GET, HEAD"},
    {"param_route_empty_param", httpRequest("GET", "/terminals//time"), 404, R"({"error":"not found"})"},
    {"bad_escape_in_the_path", httpRequest("GET", "/pi%zzng"), 404, R"({"error":"not found"})"},
    // The library's own decoding would end the path at the NUL: "/ping".
    {"nul_in_the_path", httpRequest("GET", "/ping%00"), 404, R"({"error":"not found"})"},
    {"encoded_slash_is_no_segment_break", httpRequest("GET", "/terminals%2F01/time"), 404,
     R"({"error":"not found"})"},
    {"body_at_the_limit", httpRequest("POST", "/echo", {}, std::string(kBodyLimit, 'b')), 200,
     std::string(kBodyLimit, 'b')},
    {"body_over_the_limit_of_its_route", httpRequest("POST", "/echo", {}, std::string(kBodyLimit + 1, 'b')),
     413, R"({"error":"request body too large"})"},
    {"same_body_within_a_larger_routes_limit",
     httpRequest("POST", "/upload", {}, std::string(kBodyLimit + 1, 'b')), 200,
     std::string(kBodyLimit + 1, 'b')},
    {"body_at_a_larger_routes_limit", httpRequest("POST", "/upload", {}, std::string(kUploadLimit, 'u')), 200,
     std::string(kUploadLimit, 'u')},
    {"declared_body_over_a_larger_routes_limit",
     httpRequest("POST", "/upload", "Content-Length: " + std::to_string(kUploadLimit + 1) + "\r\n"), 413,
     R"({"error":"request body too large"})"},
    // 100 MB declared, never sent: the answer must come with the headers alone.
    {"declared_100_mb_body", httpRequest("POST", "/upload", "Content-Length: 104857600\r\n"), 413,
     R"({"error":"request body too large"})"},
    {"declared_body_over_the_limit_never_sent", httpRequest("POST", "/echo", "Content-Length: 1025\r\n"), 413,
     R"({"error":"request body too large"})"},
    {"declared_body_far_over_the_limit",
     httpRequest("POST", "/echo", "Content-Length: 99999999999\r\nExpect: 100-continue\r\n"), 413,
     R"({"error":"request body too large"})"},
    {"chunked_body_within_the_limit",
     httpRequest("POST", "/echo", "Transfer-Encoding: chunked\r\n") + chunked(kBodyLimit), 200,
     std::string(kBodyLimit, 'c')},
    {"chunked_body_within_a_larger_routes_limit",
     httpRequest("POST", "/upload", "Transfer-Encoding: chunked\r\n") + chunked(kUploadLimit), 200,
     std::string(kUploadLimit, 'c')},
};

// Joins the fixture with the parameter, which TEST_P needs. Each row gets a fixture of its own and
// with it a fresh server, so no row sees another's requests or log.
class HttpStatus : public HttpServerTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(HttpStatus, AnswersWithItsStatusAndTheSecurityHeaders)
{
    start();
    const StatusCase &c = GetParam();
    const auto response = exchange(server->port(), c.request, c.head);
    // Has to be an ASSERT: the lines below dereference the response.
    ASSERT_TRUE(response) << "no whole response";
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->header("allow"), c.allow);
    // Refusals are JSON throughout. Successful answers are left out here because their type
    // depends on the handler: text/plain from /ping, application/octet-stream from keep().
    if (c.status != 200) {
        EXPECT_EQ(response->header("content-type"), "application/json");
    }
    expectSecurityHeaders(*response);
}

INSTANTIATE_TEST_SUITE_P(Http, HttpStatus, testing::ValuesIn(kStatusCases),
                         [](const auto &info) { return info.param.name; });

// With no length declared the body is found too long only while it is read,
// too late for an answer: the connection ends, and the handler never runs.
struct ChunkedCase {
    std::string name;
    std::string path;
    // Serves twice: the test sends one byte more than this and expects this very number in the log
    // line.
    size_t limit;
};

void PrintTo(const ChunkedCase &c, std::ostream *os) { *os << c.name; }

// The second row shows that a route's own limit also governs a body whose size is discovered while
// reading, and not only a declared one: 4097 bytes must fail there, although the default limit was
// passed long before.
const ChunkedCase kChunkedOver[] = {
    {"default_limit", "/echo", kBodyLimit},
    {"routes_own_limit", "/upload", kUploadLimit},
};

class ChunkedOver : public HttpServerTest, public testing::WithParamInterface<ChunkedCase> {};

// With no length declared the body is found too long only while it is read,
// too late for an answer: the connection ends, and the handler never runs.
TEST_P(ChunkedOver, TheLimitEndsTheConnection)
{
    start();
    const ChunkedCase &c = GetParam();
    RawHttpClient client(server->port());
    // The result of the send is left unchecked, since the server may end the connection while the
    // rest of the body is still on its way.
    client.send(httpRequest("POST", c.path, "Transfer-Encoding: chunked\r\n") + chunked(c.limit + 1));
    EXPECT_FALSE(client.readResponse());
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(lastRequest().method, "");
    // Read without waiting, right after the connection closed, so the server has to log the reason
    // before it lets the client go.
    EXPECT_TRUE(logText().contains(QStringLiteral("runs over %1 bytes").arg(c.limit)))
        << logText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Http, ChunkedOver, testing::ValuesIn(kChunkedOver),
                         [](const auto &info) { return info.param.name; });

// A body declared too long is refused at once: no "100 Continue" first (the
// client would send it), and the handler never sees the request.
TEST_F(HttpServerTest, DeclaredBodyOverTheLimitIsRefusedBeforeItIsSent)
{
    start();
    RawHttpClient client(server->port());
    ASSERT_TRUE(
        client.send(httpRequest("POST", "/upload", "Content-Length: 104857600\r\nExpect: 100-continue\r\n")));
    const auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(lastRequest().method, "");
    // The connection cannot be kept after this refusal: if the client sent the body after all, its
    // bytes would be read as the next request.
    EXPECT_TRUE(client.waitClosed());
}

struct ParamCase {
    std::string name;
    // The target as sent, still percent-encoded and with its query.
    std::string target;
    std::map<QByteArray, QByteArray> params;
    // The segments matched by the star, split first and decoded afterwards. That is why
    // "x%2F..%2Fy" stays one entry, "x/../y", and does not turn into three.
    QByteArrayList rest;
    // The whole path decoded, without the query. It no longer shows where segments began: "a%2Fb"
    // reads "a/b" here, so a handler that cares about the boundaries has to use params or rest.
    QByteArray path;
};

void PrintTo(const ParamCase &c, std::ostream *os) { *os << c.name; }

// The last two rows differ by one slash: "/files/" yields one empty segment and "/files" yields
// none, so a handler can tell them apart.
const ParamCase kParamCases[] = {
    {"parameter", "/terminals/SN-00123/time", {{"terminal", "SN-00123"}}, {}, "/terminals/SN-00123/time"},
    {"parameter_decoded",
     "/terminals/01%2C127.0.0.1%2C8000/time",
     {{"terminal", "01,127.0.0.1,8000"}},
     {},
     "/terminals/01,127.0.0.1,8000/time"},
    // The listener reads the target as sent, not as the library decoded it.
    {"encoded_slash_in_a_parameter",
     "/terminals/a%2Fb/time",
     {{"terminal", "a/b"}},
     {},
     "/terminals/a/b/time"},
    {"utf8_parameter",
     "/terminals/%E5%8C%97/time?x=1",
     {{"terminal", QByteArray("\xe5\x8c\x97")}},
     {},
     QByteArray("/terminals/\xe5\x8c\x97/time")},
    {"rest", "/files/app/main.js", {}, {"app", "main.js"}, "/files/app/main.js"},
    {"rest_keeps_an_encoded_slash", "/files/x%2F..%2Fy", {}, {"x/../y"}, "/files/x/../y"},
    {"rest_of_a_folder", "/files/", {}, {""}, "/files/"},
    {"rest_of_nothing", "/files", {}, {}, "/files"},
};

class HandlerParams : public HttpServerTest, public testing::WithParamInterface<ParamCase> {};

TEST_P(HandlerParams, SeesItsSegmentsDecoded)
{
    start();
    const ParamCase &c = GetParam();
    const auto r = exchange(server->port(), httpRequest("GET", c.target));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    // A local copy that hides the fixture's field of the same name, so the checks below need no
    // lock.
    const HttpRequest seen = lastRequest();
    EXPECT_EQ(seen.params, c.params);
    EXPECT_EQ(seen.rest, c.rest);
    EXPECT_EQ(seen.path, c.path);
}

INSTANTIATE_TEST_SUITE_P(Http, HandlerParams, testing::ValuesIn(kParamCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(HttpServerTest, HandlerSeesDecodedQueryLowerCaseHeadersBodyAndPeer)
{
    start();
    const auto got = exchange(server->port(),
                              httpRequest("GET", "/echo?a=1&b=x%20y&flag&a=2&%C3%A9=%E2%82%AC",
                                          "X-Terminal-Line: COM3\r\nAccept: text/plain\r\nAccept: */*\r\n"));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->status, 200);
    const HttpRequest r = lastRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/echo");
    // A name given twice keeps its first value, so a is 1 and not 2. A name without "=" maps to an
    // empty value, and names are decoded just like values.
    const std::map<QByteArray, QByteArray> query = {
        {"a", "1"}, {"b", "x y"}, {"flag", ""}, {QByteArray("\xc3\xa9"), QByteArray("\xe2\x82\xac")}};
    EXPECT_EQ(r.query, query);
    EXPECT_EQ(r.headers.at("x-terminal-line"), "COM3");
    // Two header lines of one name arrive as a single entry, joined with a comma in the order they
    // were sent.
    EXPECT_EQ(r.headers.at("accept"), "text/plain, */*");
    EXPECT_EQ(r.headers.at("host"), "127.0.0.1");
    // The client's port is picked by the system, so only the address in front of it can be
    // compared.
    EXPECT_TRUE(r.peer.startsWith("127.0.0.1:")) << r.peer.toStdString();

    // The length is given because a plain literal would stop at the NUL. The body has to be
    // carried by its length and not as a C string.
    const auto posted = exchange(server->port(), httpRequest("POST", "/echo", {}, std::string("a\0b", 3)));
    ASSERT_TRUE(posted);
    EXPECT_EQ(lastRequest().body, QByteArray("a\0b", 3));
}

TEST_F(HttpServerTest, HandlerCannotReplaceTheSecurityHeaders)
{
    start();
    const auto r = exchange(server->port(), httpRequest("GET", "/cached"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Expects "no-store" although the handler set max-age=600: caching is chosen through the
    // response's caching field and not through a header.
    expectSecurityHeaders(*r);
    EXPECT_EQ(r->header("x-site"), "main");
}

TEST_F(HttpServerTest, AnswerToRevalidateIsNoCache)
{
    start();
    const auto r = exchange(server->port(), httpRequest("GET", "/revalidated"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    expectSecurityHeaders(*r, "no-cache");
}

TEST_F(HttpServerTest, KeepAliveConnectionServesOneRequestAfterAnother)
{
    start();
    RawHttpClient client(server->port());
    // The 404 stands in the middle on purpose: an ordinary refusal must leave the connection
    // usable, unlike a body over its limit, which ends it.
    for (const char *path : {"/ping", "/echo", "/nothing", "/ping"}) {
        ASSERT_TRUE(client.send(httpRequest("GET", path))) << path;
        const auto r = client.readResponse();
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, std::string(path) == "/nothing" ? 404 : 200) << path;
    }
}

// --- a handler at fault -----------------------------------------------------------

struct FaultCase {
    std::string name;
    std::string path;
    QString logged; // what the log says of it (the answer says none of it)
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

// The expected fragments show what the log has to tell: the exception's own message, the path when
// the thrown value has no message, the odd status, or the name of the bad header.
const FaultCase kFaultCases[] = {
    {"throws_a_std_exception", "/fault/std", "terminal_status is locked"},
    {"throws_something_else", "/fault/other", "/fault/other failed"},
    {"status_out_of_range", "/fault/status", "the status 42"},
    {"header_with_a_line_break", "/fault/header", "X-Site"},
};

class HandlerFault : public HttpServerTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(HandlerFault, AnswersAGeneric500AndLogsWhy)
{
    start();
    const auto r = exchange(server->port(), httpRequest("GET", GetParam().path));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, R"({"error":"internal error"})");
    EXPECT_EQ(r->header("content-type"), "application/json");
    // This and the next check matter for the row with the line break: neither the smuggled cookie
    // nor the header that carried it may survive into the 500.
    EXPECT_EQ(r->headers.count("set-cookie"), 0u);
    EXPECT_EQ(r->header("x-site"), "");
    expectSecurityHeaders(*r);
    EXPECT_TRUE(logText().contains(GetParam().logged)) << logText().toStdString();

    // A fault may cost only its own answer; the server has to go on serving the next request.
    const auto after = exchange(server->port(), httpRequest("GET", "/ping"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Http, HandlerFault, testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return info.param.name; });

// --- limits ------------------------------------------------------------------------

TEST_F(HttpServerTest, HeadersOverTheMemoryLimitAreRefused)
{
    HttpLimits limits = testLimits();
    // Half the size of the filler header sent below, so that one header alone is enough to cross
    // it.
    limits.maxHeaderBytes = 8 * 1024;
    start(limits);
    const auto r = exchange(server->port(),
                            httpRequest("GET", "/ping", "X-Filler: " + std::string(16 * 1024, 'f') + "\r\n"));
    ASSERT_TRUE(r);
    // Only the class of the status is checked: the case is about the refusal and does not depend
    // on which 4xx code is given.
    EXPECT_GE(r->status, 400);
    EXPECT_LT(r->status, 500);
}

// A connection held open with one request answered: the server has taken it.
std::unique_ptr<RawHttpClient> heldConnection(unsigned short port)
{
    auto client = std::make_unique<RawHttpClient>(port);
    // Waiting for the answer is what makes the count certain. A connect can succeed in the
    // system's backlog before the server accepts it, so a client that is merely connected might
    // not yet take up a place.
    if (!client->send(httpRequest("GET", "/ping")) || !client->readResponse())
        return nullptr;
    return client;
}

TEST_F(HttpServerTest, ConnectionOverTheLimitWaitsUntilOneCloses)
{
    HttpLimits limits = testLimits();
    limits.connections = 4;
    // The clients here share one address, so the per-address limit is raised out of the way;
    // otherwise it might close the fifth connection instead of letting it wait.
    limits.perIp = 100;
    start(limits);
    std::vector<std::unique_ptr<RawHttpClient>> held;
    for (unsigned i = 0; i < limits.connections; ++i) {
        held.push_back(heldConnection(server->port()));
        ASSERT_TRUE(held.back()) << "connection " << i;
    }
    RawHttpClient extra(server->port());
    // Succeeds although the server has not taken the connection: the system completes the
    // handshake and buffers the request. Once a place is free the answer comes without sending
    // again.
    ASSERT_TRUE(extra.send(httpRequest("GET", "/ping")));
    // A correct server never answers here, so this wait cannot fail it; it
    // only bounds how long the test looks for a wrong answer.
    EXPECT_FALSE(extra.receivesWithin(std::chrono::milliseconds(300)));

    held.front()->close();
    const auto r = extra.readResponse();
    ASSERT_TRUE(r) << "the waiting connection was not served once one closed";
    EXPECT_EQ(r->status, 200);
}

TEST_F(HttpServerTest, ConnectionOverThePerAddressLimitIsClosed)
{
    HttpLimits limits = testLimits();
    // Over this limit a connection is closed, whereas one over the total limit is left waiting.
    // The first two are answered before the third connects, so the server has already counted
    // them.
    limits.perIp = 2;
    start(limits);
    auto first = heldConnection(server->port());
    auto second = heldConnection(server->port());
    ASSERT_TRUE(first && second);
    RawHttpClient third(server->port());
    third.send(httpRequest("GET", "/ping"));
    EXPECT_FALSE(third.readResponse());
    EXPECT_TRUE(third.waitClosed());
}

TEST_F(HttpServerTest, ClientThatStopsHalfWayIsDroppedAfterTheTimeOut)
{
    HttpLimits limits = testLimits();
    limits.timeoutS = 1;
    start(limits);
    RawHttpClient slow(server->port());
    // Breaks off inside a header name, with no blank line to end the head, so there is no complete
    // request to answer.
    ASSERT_TRUE(slow.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half"));
    // The minute is only an upper bound for a slow machine; the server's own time-out is one
    // second.
    EXPECT_TRUE(slow.waitClosed(std::chrono::seconds(60)));
}

// Whether the condition holds within a minute (only a failing run waits
// that long).
template <typename Condition>
bool within(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asks once more, so a condition that came true during the last sleep still counts. It is
    // therefore evaluated again after it first held, and has to be one that stays true.
    return condition();
}

// Slowloris: 500 connections trickling their heads a byte a second, from
// enough addresses that the per-address limit lets them all in, are held by
// the server, and a client beside them is still answered.
TEST_F(HttpServerTest, ClientIsServedWhileFiveHundredSlowOnesAreHeld)
{
    constexpr int kSlow = 500;
    // Server and clients share this process, so 500 connections already take 1000 descriptors for
    // their two ends. Four per client leaves room for the rest.
    if (!openFilesAtLeast(4 * kSlow))
        GTEST_SKIP() << "this process may not open " << 4 * kSlow << " files";
    HttpLimits limits; // the service's own, but that nothing times out under a slow build
    limits.timeoutS = 120;
    start(limits);
    // Staying two below the per-address limit leaves room for the ordinary client further down,
    // even if it comes from an address that the slow ones use.
    SlowClients slow(server->port(), kSlow, static_cast<int>(limits.perIp) - 2);
    ASSERT_EQ(slow.connected(), kSlow);
    // A finished connect does not mean that the server has accepted it yet, so its own count is
    // awaited before the ping is sent.
    ASSERT_TRUE(within([&] { return server->connectionCount() >= unsigned(kSlow); }))
        << "the server holds only " << server->connectionCount() << " of the slow clients";

    const auto r = exchange(server->port(), httpRequest("GET", "/ping"));
    ASSERT_TRUE(r) << "not answered while the slow clients are held";
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "pong");
    // The ping must not have been served by throwing slow clients out to make room.
    EXPECT_EQ(slow.closed(), 0);
    EXPECT_GE(server->connectionCount(), unsigned(kSlow));
}

// Clients that send a piece of a request and hang up give their places back
// at once, not at the time-out (120 s here, past the wait's bound); each is a
// line of the library's, and the crowd writes no more than the listener's
// budget.
TEST_F(HttpServerTest, CrowdThatHangsUpHalfWayIsLetGoAndLogsAtMostTheBudget)
{
    start();
    const auto begun = std::chrono::steady_clock::now();
    // Three times the budget, so that a listener writing one line for each client would go over
    // the bound checked at the end.
    constexpr int kClients = 3 * HttpServer::kLogLines;
    for (int i = 0; i < kClients; ++i) {
        RawHttpClient client(server->port());
        ASSERT_TRUE(client.send("GET /ping HTTP/1.1\r\nHost: 127"));
        // Each client is seen to arrive and then to leave before the next one connects. Without
        // the first wait the count could still be 0 from before, and the second wait would prove
        // nothing.
        ASSERT_TRUE(within([&] { return server->connectionCount() == 1; })) << "client " << i << " not taken";
        client.close();
        ASSERT_TRUE(within([&] { return server->connectionCount() == 0; })) << "client " << i << " held";
    }
    // Stopped before the log is counted, so that no server thread can still add lines.
    server->stop();
    // A run slower than a minute has a budget for each minute begun.
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - begun);
    std::lock_guard lock(mutex);
    EXPECT_GE(log.size(), 1) << "the library said nothing of the clients";
    // The duration is cut down to whole minutes, hence the one added: a run of 90 seconds counts
    // as 1 and is allowed two budgets.
    EXPECT_LE(log.size(), HttpServer::kLogLines * (1 + minutes.count())) << log.join('\n').toStdString();
}

// --- starting and stopping ------------------------------------------------------

TEST_F(HttpServerTest, StopIsIdempotentAndTheServerStartsAgain)
{
    start();
    // Kept because port() returns 0 once the server has stopped, and the old port is still needed
    // to show that nothing listens there.
    const quint16 port = server->port();
    EXPECT_THROW(server->route("GET", "/late", [](const HttpRequest &) { return text("x"); }),
                 std::logic_error);
    server->stop();
    server->stop();
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->port(), 0);
    EXPECT_FALSE(RawHttpClient(port).connected());

    QString error;
    // The routes are not added again: that /ping is answered below shows that they outlive a stop.
    ASSERT_TRUE(server->start("127.0.0.1:0", &error)) << error.toStdString();
    const auto r = exchange(server->port(), httpRequest("GET", "/ping"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(HttpServerTest, AddressInUseIsNamedWithTheSystemsReason)
{
    start();
    HttpServer second;
    const QString listen = QStringLiteral("127.0.0.1:%1").arg(server->port());
    QString error;
    EXPECT_FALSE(second.start(listen, &error));
    // The reason is taken from the system's own error text, so the comparison holds whatever
    // wording the platform uses.
    EXPECT_EQ(error, "cannot listen on " + listen + ": " + QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
}

TEST_F(HttpServerTest, ServesIpv6Loopback)
{
    // Finds out whether this machine has an IPv6 loopback at all. Without the probe, start() would
    // report its absence as a failure and not as a skip.
    HttpServer probe;
    QString error;
    if (!probe.start("[::1]:0", &error))
        GTEST_SKIP() << "no IPv6 loopback here: " << error.toStdString();
    probe.stop();
    start(testLimits(), "[::1]:0");
    RawHttpClient client(server->port(), "::1");
    ASSERT_TRUE(client.send(httpRequest("GET", "/echo")));
    const auto r = client.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // An IPv6 peer is written in brackets, so that its last colon clearly belongs to the port.
    EXPECT_TRUE(lastRequest().peer.startsWith("[::1]:")) << lastRequest().peer.toStdString();
}

// --- TLS and the listen address ---------------------------------------------------

// A throw-away certificate for 127.0.0.1 (and a second key that does not
// belong to it), made once for the TLS cases.
class TlsFiles {
public:
    static TlsFiles &get()
    {
        // Created on first use, so a run without TLS cases never starts openssl. The temporary
        // folder is removed when the static object is destroyed at exit.
        static TlsFiles files;
        return files;
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // False if openssl failed or a file could not be written. Tests assert it first, so that a
    // broken setup is not mistaken for a fault of the server.
    bool ok() const { return m_ok; }

private:
    TlsFiles()
    {
        m_ok = makePair("cert.pem", "key.pem") && makePair("other-cert.pem", "other-key.pem");
        QFile garbage(path("garbage.pem"));
        // The file is closed, and its contents flushed, when the constructor returns, which is
        // before a case can ask for its path.
        m_ok = m_ok && garbage.open(QIODevice::WriteOnly) && garbage.write("not a certificate\n") > 0;
    }
    // Makes a self-signed certificate with an unencrypted key, so that the server needs no
    // passphrase. The address goes into subjectAltName because a client checks an IP address in
    // the URL against that entry.
    bool makePair(const QString &cert, const QString &key)
    {
        Process openssl(OPENSSL_PROGRAM,
                        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                         "subjectAltName=IP:127.0.0.1", "-keyout", path(key).toStdString(), "-out",
                         path(cert).toStdString()});
        return openssl.finish() == 0;
    }
    QTemporaryDir m_dir;
    bool m_ok = false;
};

struct StartErrorCase {
    std::string name;
    QString listen;
    QString cert; // file names in the TLS folder; "/..." as they are
    QString key;
    // Fragments that must each occur in the message. The whole text is not compared, since it may
    // contain the temporary folder's path.
    QStringList errorParts;
};

void PrintTo(const StartErrorCase &c, std::ostream *os) { *os << c.name; }

// The port is what follows the last colon, so "::1:9464" is read as host "::1" and port 9464. A
// port that parses but exceeds 65535 is called out of range, while one too long to parse is "no
// number". Host names are not resolved, not even localhost. The address that is not on this
// machine comes from a range reserved for documentation.
const StartErrorCase kStartErrorCases[] = {
    {"empty", "", {}, {}, {"listen address \"\"", "not HOST:PORT"}},
    {"no_port", "127.0.0.1", {}, {}, {"not HOST:PORT"}},
    {"empty_port", "127.0.0.1:", {}, {}, {"not HOST:PORT"}},
    {"no_host", ":9464", {}, {}, {"not HOST:PORT"}},
    {"port_not_a_number", "127.0.0.1:http", {}, {}, {"the port http is no number"}},
    {"port_out_of_range", "127.0.0.1:65536", {}, {}, {"the port 65536 is out of range (0 to 65535)"}},
    {"port_far_out_of_range", "127.0.0.1:99999999999999", {}, {}, {"the port 99999999999999 is no number"}},
    {"host_name", "localhost:9464", {}, {}, {"localhost is no IPv4 address"}},
    {"ipv6_without_brackets", "::1:9464", {}, {}, {"::1 is no IPv4 address (an IPv6 one goes in brackets)"}},
    {"unclosed_bracket", "[::1:9464", {}, {}, {"an IPv6 address goes in brackets"}},
    {"not_ipv6_in_brackets", "[127.0.0.1]:9464", {}, {}, {"127.0.0.1 is no IPv6 address"}},
    {"address_not_on_this_machine",
     "192.0.2.1:0",
     {},
     {},
     {"cannot listen on 192.0.2.1:0: ", std::strerror(EADDRNOTAVAIL)}},
    {"certificate_without_key",
     "127.0.0.1:0",
     "cert.pem",
     {},
     {"TLS needs both a certificate file and a key file"}},
    {"certificate_missing",
     "127.0.0.1:0",
     "/nonexistent/cert.pem",
     "key.pem",
     {"cannot read the TLS certificate file /nonexistent/cert.pem"}},
    {"key_missing",
     "127.0.0.1:0",
     "cert.pem",
     "/nonexistent/key.pem",
     {"cannot read the TLS key file /nonexistent/key.pem"}},
    {"certificate_not_pem",
     "127.0.0.1:0",
     "garbage.pem",
     "key.pem",
     {"garbage.pem holds no PEM certificate"}},
    {"key_not_pem", "127.0.0.1:0", "cert.pem", "garbage.pem", {"garbage.pem holds no PEM key"}},
    {"key_of_another_certificate",
     "127.0.0.1:0",
     "cert.pem",
     "other-key.pem",
     {"cannot serve TLS on 127.0.0.1:0 with the certificate", "cert.pem", "other-key.pem"}},
};

class StartError : public testing::TestWithParam<StartErrorCase> {};

QString tlsPath(const QString &name)
{
    // An empty name stays empty, which asks for no TLS, and a name with a leading slash is used as
    // it is. Only the remaining names touch TlsFiles, so rows about the address alone never create
    // certificates.
    return name.isEmpty() || name.startsWith('/') ? name : TlsFiles::get().path(name);
}

TEST_P(StartError, SaysWhatIsWrong)
{
    const StartErrorCase &c = GetParam();
    // Asking ok() creates the files, so it is done only for rows that name one.
    if (!c.cert.isEmpty() || !c.key.isEmpty()) {
        ASSERT_TRUE(TlsFiles::get().ok()) << "openssl could not make the certificates";
    }
    HttpServer server;
    QString error;
    EXPECT_FALSE(server.start(c.listen, &error, tlsPath(c.cert), tlsPath(c.key)));
    EXPECT_FALSE(server.isRunning());
    for (const QString &part : c.errorParts)
        EXPECT_TRUE(error.contains(part)) << error.toStdString() << "\n  lacks: " << part.toStdString();

    // Nothing of the failed start is left: the same object starts now.
    ASSERT_TRUE(server.start("127.0.0.1:0", &error)) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Http, StartError, testing::ValuesIn(kStartErrorCases),
                         [](const auto &info) { return info.param.name; });

TEST(HttpServer, FailedTlsStartLeavesThePortFree)
{
    // The port has to be a fixed one here, because with port 0 a leaked listener would go
    // unnoticed. A first start finds a free port, the start with a key that does not match fails
    // on it, and the last start succeeds only if that failure closed its socket.
    ASSERT_TRUE(TlsFiles::get().ok()) << "openssl could not make the certificates";
    HttpServer server;
    QString error;
    ASSERT_TRUE(server.start("127.0.0.1:0", &error)) << error.toStdString();
    const QString listen = QStringLiteral("127.0.0.1:%1").arg(server.port());
    server.stop();
    EXPECT_FALSE(server.start(listen, &error, TlsFiles::get().path("cert.pem"),
                              TlsFiles::get().path("other-key.pem")));
    EXPECT_TRUE(server.start(listen, &error)) << error.toStdString();
}

TEST_F(HttpServerTest, TlsListenerServesHttpsAndRefusesPlainHttp)
{
    ASSERT_TRUE(TlsFiles::get().ok()) << "openssl could not make the certificates";
    // Builds the server by hand because start() of the fixture passes no certificate. Only the
    // route that the test needs is added.
    server = std::make_unique<HttpServer>(testLimits());
    server->route("GET", "/ping", [](const HttpRequest &) { return text("pong"); });
    QString error;
    ASSERT_TRUE(server->start("127.0.0.1:0", &error, TlsFiles::get().path("cert.pem"),
                              TlsFiles::get().path("key.pem")))
        << error.toStdString();
    const std::string url = "https://127.0.0.1:" + std::to_string(server->port()) + "/ping";
    // The self-signed certificate doubles as its own authority, so curl's verification stays
    // switched on. Proxies are turned off so that settings in the environment cannot divert the
    // request, and curl's limit of 30 seconds ends it before the 60 allowed below, so that curl
    // can name the reason itself.
    Process curl(CURL_PROGRAM, {"--silent", "--show-error", "--include", "--max-time", "30", "--noproxy", "*",
                                "--cacert", TlsFiles::get().path("cert.pem").toStdString(), url});
    ASSERT_EQ(curl.finish(std::chrono::seconds(60)), 0) << curl.errText;
    EXPECT_NE(curl.outText.find("HTTP/1.1 200"), std::string::npos) << curl.outText;
    EXPECT_NE(curl.outText.find("X-Content-Type-Options: nosniff"), std::string::npos) << curl.outText;
    // The headers are part of the output because of --include, and the body comes last, so only
    // the final four characters are compared.
    EXPECT_EQ(curl.outText.substr(curl.outText.size() - 4), "pong") << curl.outText;

    // A plain request is no TLS handshake, so no HTTP answer may come back on this port.
    RawHttpClient plain(server->port());
    plain.send(httpRequest("GET", "/ping"));
    EXPECT_FALSE(plain.readResponse());
}

} // namespace
