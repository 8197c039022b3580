// The console's files through the listener on loopback, as a browser or an
// attacker sends the paths: every way out of the folder refused, the types
// served, ETag and 304, a file changed on disk, the size limit.
#include "clockd/StaticFiles.h"
#include "clockd/HttpServer.h"
#include "tests/clockd/RawHttpClient.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

using namespace Clockd;
using namespace clockdtest;

namespace {

constexpr qint64 kFileLimit = 64 * 1024;
const char kSecret[] = "SECRET of the machine";

// Every answer of the route, a refusal's too, carries the listener's headers.
void expectListenerHeaders(const ParsedResponse &r, const std::string &cacheControl)
{
    for (const auto &[name, value] : kSecurityHeaders)
        EXPECT_EQ(r.header(QByteArray(name).toLower().toStdString()), value) << name;
    EXPECT_EQ(r.header("cache-control"), cacheControl);
}

// A console folder with a file of each type, hidden files, links in and out,
// and beside it a folder of secrets a wrong path would reach.
class StaticFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath("console");
        const QString outside = dir.filePath("outside");
        ASSERT_TRUE(QDir().mkpath(root + "/sub") && QDir().mkpath(root + "/.git") &&
                    QDir().mkpath(root + "/dir.js") && QDir().mkpath(outside));
        for (const char *name : {"secret.js", "secret.html", "passwd"})
            write(outside + '/' + name, kSecret);
        write(root + "/index.html", "<!doctype html><title>console</title>");
        write(root + "/app.js", "export const app = 1;\n");
        write(root + "/module.mjs", "export default 2;\n");
        write(root + "/app.js.map", R"({"version":3})");
        write(root + "/style.css", "body { margin: 0 }\n");
        write(root + "/data.json", R"({"a":1})");
        write(root + "/icon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
        write(root + "/logo.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
        write(root + "/favicon.ico", QByteArray("\0\0\1\0", 4));
        write(root + "/font.woff2", "wOF2");
        write(root + "/UPPER.JS", "upper();\n");
        write(root + "/sub/page.html", "<p>page</p>");
        write(root + "/sub/.env.json", kSecret);
        write(root + "/.hidden.js", kSecret);
        write(root + "/.git/config.json", kSecret);
        write(root + "/readme.txt", "read me");
        write(root + "/noext", "no extension");
        write(root + "/at-limit.js", QByteArray(kFileLimit, 'a'));
        write(root + "/over-limit.js", QByteArray(kFileLimit + 1, 'o'));
        ASSERT_EQ(::symlink((outside + "/secret.js").toLocal8Bit().constData(),
                            (root + "/link-out.js").toLocal8Bit().constData()),
                  0);
        ASSERT_EQ(::symlink("../outside", (root + "/link-dir-out").toLocal8Bit().constData()), 0);
        ASSERT_EQ(::symlink(".hidden.js", (root + "/link-hidden.js").toLocal8Bit().constData()), 0);
        ASSERT_EQ(::symlink("readme.txt", (root + "/link-to-text.js").toLocal8Bit().constData()), 0);
        ASSERT_EQ(::symlink("app.js", (root + "/link-in.js").toLocal8Bit().constData()), 0);
        ASSERT_EQ(::symlink("sub", (root + "/link-sub").toLocal8Bit().constData()), 0);
        ASSERT_EQ(::mkfifo((root + "/fifo.js").toLocal8Bit().constData(), 0600), 0);
    }

    void start(const QString &folder)
    {
        files = std::make_unique<StaticFiles>(folder, kFileLimit);
        HttpLimits limits;
        limits.timeoutS = 120; // nothing a case holds open times out under a slow build
        server = std::make_unique<HttpServer>(limits);
        server->route("GET", "/api/v1/ping", [](const HttpRequest &) { return jsonError(200, "pong"); });
        server->route("GET", "/*", [this](const HttpRequest &r) { return files->serve(r); });
        server->setLog([this](const QString &line) {
            std::lock_guard lock(mutex);
            log << line;
        });
        QString error;
        ASSERT_TRUE(server->start("127.0.0.1:0", &error)) << error.toStdString();
    }
    void start() { start(root); }

    std::optional<ParsedResponse> get(const std::string &target, const std::string &headers = {})
    {
        return exchange(server->port(), httpRequest("GET", target, headers));
    }

    static void write(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(content), content.size());
    }

    QString logText()
    {
        std::lock_guard lock(mutex);
        return log.join('\n');
    }

    QTemporaryDir dir;
    QString root;
    std::unique_ptr<StaticFiles> files;
    std::mutex mutex;
    QStringList log;
    // Last, so that it stops first: its threads use the fields above.
    std::unique_ptr<HttpServer> server;
};

// --- no file outside the folder, none hidden --------------------------------------

struct RefusedCase {
    std::string name;
    std::string target; // as the client sends it
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

const RefusedCase kRefused[] = {
    {"dot_dot", "/../outside/secret.js"},
    {"dot_dot_under_a_folder", "/sub/../../outside/secret.js"},
    {"encoded_dot_dot", "/%2e%2e/outside/secret.js"},
    {"encoded_dot_dot_in_capitals", "/%2E%2E/outside/secret.js"},
    {"half_encoded_dot_dot", "/.%2e/outside/secret.js"},
    {"encoded_dot_dots_under_a_folder", "/sub/%2e%2e/%2e%2e/outside/secret.js"},
    {"twice_encoded_dot_dot", "/%252e%252e/outside/secret.js"},
    {"encoded_slash", "/..%2foutside%2fsecret.js"},
    {"encoded_slash_in_capitals", "/..%2Foutside%2Fsecret.js"},
    {"all_encoded", "/%2e%2e%2foutside%2fsecret.js"},
    {"encoded_slash_under_a_folder", "/sub%2f..%2f..%2foutside%2fsecret.js"},
    {"encoded_absolute_path", "/%2f" + std::string("etc%2fpasswd")},
    {"encoded_backslash", "/..%5coutside%5csecret.js"},
    {"backslash", "/..\\outside\\secret.js"},
    {"nul_before_a_served_type", "/app.js%00.html"},
    {"nul_at_the_end", "/app.js%00"},
    {"dot_segment", "/./app.js"},
    {"dot_segment_under_a_folder", "/sub/./page.html"},
    {"empty_segment", "//app.js"},
    {"trailing_slash_of_a_file", "/index.html/"},
    {"bad_escape", "/%zz.js"},
    {"link_out", "/link-out.js"},
    {"folder_link_out", "/link-dir-out/secret.js"},
    {"hidden_file", "/.hidden.js"},
    {"hidden_folder", "/.git/config.json"},
    {"hidden_file_under_a_folder", "/sub/.env.json"},
    {"link_to_a_hidden_file", "/link-hidden.js"},
    {"link_to_a_type_not_served", "/link-to-text.js"},
    {"folder", "/sub"},
    {"folder_with_a_slash", "/sub/"},
    {"folder_named_like_a_file", "/dir.js"},
    {"fifo", "/fifo.js"},
    {"type_not_served", "/readme.txt"},
    {"no_extension", "/noext"},
    {"missing", "/missing.js"},
};

class StaticRefused : public StaticFilesTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(StaticRefused, IsNotFoundAndTellsNothing)
{
    start();
    const auto r = get(GetParam().target);
    ASSERT_TRUE(r) << "no whole response";
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, R"({"error":"not found"})");
    EXPECT_EQ(r->header("content-type"), "application/json");
    EXPECT_EQ(r->header("etag"), "");
    expectListenerHeaders(*r, "no-store");
}

INSTANTIATE_TEST_SUITE_P(Console, StaticRefused, testing::ValuesIn(kRefused),
                         [](const auto &info) { return info.param.name; });

// --- what is served ----------------------------------------------------------------

struct ServedCase {
    std::string name;
    std::string target;
    QString file; // under the folder
    std::string contentType;
};

void PrintTo(const ServedCase &c, std::ostream *os) { *os << c.name; }

const ServedCase kServed[] = {
    {"root_is_the_index", "/", "index.html", "text/html; charset=utf-8"},
    {"html", "/index.html", "index.html", "text/html; charset=utf-8"},
    {"css", "/style.css", "style.css", "text/css; charset=utf-8"},
    {"js", "/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"js_module", "/module.mjs", "module.mjs", "text/javascript; charset=utf-8"},
    {"source_map", "/app.js.map", "app.js.map", "application/json"},
    {"json", "/data.json", "data.json", "application/json"},
    {"svg", "/icon.svg", "icon.svg", "image/svg+xml"},
    {"png", "/logo.png", "logo.png", "image/png"},
    {"ico", "/favicon.ico", "favicon.ico", "image/x-icon"},
    {"woff2", "/font.woff2", "font.woff2", "font/woff2"},
    {"extension_in_capitals", "/UPPER.JS", "UPPER.JS", "text/javascript; charset=utf-8"},
    {"under_a_folder", "/sub/page.html", "sub/page.html", "text/html; charset=utf-8"},
    {"escaped_name", "/sub/p%61ge.html", "sub/page.html", "text/html; charset=utf-8"},
    {"query_is_not_part_of_the_name", "/app.js?v=2", "app.js", "text/javascript; charset=utf-8"},
    {"link_inside", "/link-in.js", "app.js", "text/javascript; charset=utf-8"},
    {"through_a_folder_link_inside", "/link-sub/page.html", "sub/page.html", "text/html; charset=utf-8"},
    {"file_at_the_limit", "/at-limit.js", "at-limit.js", "text/javascript; charset=utf-8"},
};

class StaticServed : public StaticFilesTest, public testing::WithParamInterface<ServedCase> {};

TEST_P(StaticServed, WithItsTypeTagAndHeaders)
{
    start();
    const ServedCase &c = GetParam();
    QFile file(root + '/' + c.file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    const auto r = get(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, content.toStdString());
    EXPECT_EQ(r->header("content-type"), c.contentType);
    EXPECT_EQ(r->header("etag").size(), 34u) << r->header("etag");
    expectListenerHeaders(*r, "no-cache");
}

INSTANTIATE_TEST_SUITE_P(Console, StaticServed, testing::ValuesIn(kServed),
                         [](const auto &info) { return info.param.name; });

// --- ETag and 304 --------------------------------------------------------------------

struct TagCase {
    std::string name;
    std::string ifNoneMatch; // ETAG stands for the file's
    int status;
};

void PrintTo(const TagCase &c, std::ostream *os) { *os << c.name; }

const TagCase kTagCases[] = {
    {"its_tag", "ETAG", 304}, {"its_tag_weak", "W/ETAG", 304},   {"among_others", "\"other\", ETAG", 304},
    {"any", "*", 304},        {"another_tag", "\"other\"", 200}, {"its_tag_unquoted", "UNQUOTED", 200},
};

class StaticTag : public StaticFilesTest, public testing::WithParamInterface<TagCase> {};

TEST_P(StaticTag, IfNoneMatchOfItsTagIsNotModified)
{
    start();
    const auto first = get("/app.js");
    ASSERT_TRUE(first);
    const std::string etag = first->header("etag");
    ASSERT_EQ(etag.front(), '"');
    std::string condition = GetParam().ifNoneMatch;
    if (const size_t at = condition.find("ETAG"); at != std::string::npos)
        condition.replace(at, 4, etag);
    if (condition == "UNQUOTED")
        condition = etag.substr(1, etag.size() - 2);

    const auto r = get("/app.js", "If-None-Match: " + condition + "\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, GetParam().status);
    EXPECT_EQ(r->header("etag"), etag);
    EXPECT_EQ(r->body, GetParam().status == 304 ? "" : first->body);
    expectListenerHeaders(*r, "no-cache");
}

INSTANTIATE_TEST_SUITE_P(Console, StaticTag, testing::ValuesIn(kTagCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(StaticFilesTest, FileChangedOnDiskIsServedAnewWithAnotherTag)
{
    start();
    const auto before = get("/app.js");
    ASSERT_TRUE(before);
    write(root + "/app.js", "export const app = 'a new version';\n");
    const auto after = get("/app.js", "If-None-Match: " + before->header("etag") + "\r\n");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(after->body, "export const app = 'a new version';\n");
    EXPECT_NE(after->header("etag"), before->header("etag"));
}

TEST_F(StaticFilesTest, SameContentHasTheSameTagInAnyFolder)
{
    // Two clockd behind one address answer alike for the same console.
    write(dir.filePath("copy.js"), "export const app = 1;\n");
    start();
    const auto a = get("/app.js");
    ASSERT_TRUE(a);
    StaticFiles other(dir.path());
    HttpRequest request;
    request.rest = {"copy.js"};
    const HttpResponse b = other.serve(request);
    ASSERT_EQ(b.status, 200);
    ASSERT_EQ(b.headers.size(), 1u);
    EXPECT_EQ(b.headers[0].second.toStdString(), a->header("etag"));
}

TEST_F(StaticFilesTest, HeadAnswersTheLengthWithoutTheBody)
{
    start();
    RawHttpClient client(server->port());
    ASSERT_TRUE(client.send(httpRequest("HEAD", "/app.js")));
    const auto r = client.readResponse(true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("content-length"), "22");
    // The connection holds nothing more: the next answer is the next request's.
    ASSERT_TRUE(client.send(httpRequest("GET", "/style.css")));
    const auto next = client.readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "body { margin: 0 }\n");
}

// --- what is not the files' --------------------------------------------------------

TEST_F(StaticFilesTest, FileOverTheLimitIsAnInternalErrorLoggedWithItsName)
{
    start();
    const auto r = get("/over-limit.js");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, R"({"error":"internal error"})");
    EXPECT_TRUE(logText().contains("over-limit.js is larger than 65536 bytes")) << logText().toStdString();
}

TEST_F(StaticFilesTest, UnreadableFileIsAnInternalError)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "file modes do not stop root";
    start();
    ASSERT_EQ(::chmod((root + "/app.js").toLocal8Bit().constData(), 0), 0);
    const auto r = get("/app.js");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_TRUE(logText().contains("cannot read the console's file")) << logText().toStdString();
}

TEST_F(StaticFilesTest, OtherRoutesKeepTheirPathsAndMethods)
{
    start();
    const auto api = get("/api/v1/ping");
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, 200);
    // Under the API's first segment nothing is a file, even one that exists.
    write(root + "/api.js", "x");
    ASSERT_TRUE(QDir().mkpath(root + "/api/v1"));
    write(root + "/api/v1/other.js", "x");
    const auto under = get("/api/v1/other.js");
    ASSERT_TRUE(under);
    EXPECT_EQ(under->status, 404);
    const auto beside = get("/api.js");
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->status, 200);

    const auto post = exchange(server->port(), httpRequest("POST", "/", {}, "x"));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    EXPECT_EQ(post->header("allow"), "GET, HEAD");
}

TEST_F(StaticFilesTest, FolderThroughALinkIsServed)
{
    const QString link = dir.filePath("console-link");
    ASSERT_EQ(::symlink(root.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    start(link);
    const auto r = get("/app.js");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const auto out = get("/link-out.js");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 404);
}

TEST_F(StaticFilesTest, MissingFolderServesNothingUntilItExists)
{
    const QString later = dir.filePath("later");
    start(later);
    const auto before = get("/");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 404);
    ASSERT_TRUE(QDir().mkpath(later));
    write(later + "/index.html", "<p>now</p>");
    const auto after = get("/");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(after->body, "<p>now</p>");
}

} // namespace
