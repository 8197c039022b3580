// The webhook sender against receivers on loopback made of the service's own
// HTTP listener: the signature as an integrator checks it, what each answer
// means, a hook that never answers, a refused connection, TLS with and
// without the right CA; and the plain rules (settings, plain-HTTP warning,
// Retry-After, the signature against openssl's HMAC).
#include "clockd/WebhookSender.h"
#include "clockd/HttpServer.h"
#include "tests/cli/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/MqttTestBroker.h"
#include "tests/support/QtPrinters.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Clockd;
using Verdict = WebhookAnswer::Verdict;

namespace {

const char *verdictName(Verdict v)
{
    switch (v) {
    case Verdict::Delivered: return "Delivered";
    case Verdict::Retry: return "Retry";
    case Verdict::Park: return "Park";
    }
    return "?";
}

// HMAC-SHA256 of data under key as openssl computes it (lower-case hex), or
// "" when openssl fails.
std::string opensslHmac(const QByteArray &key, const QByteArray &data)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("data"));
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    file.close();
    Process openssl(OPENSSL_PROGRAM,
                    {"dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + key.toHex().toStdString(),
                     "-r", file.fileName().toStdString()});
    if (openssl.finish() != 0)
        return {};
    // "-r": "<hex> *<file>"
    return openssl.outText.substr(0, openssl.outText.find(' '));
}

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") of unix seconds.
QByteArray httpDate(qint64 unixSeconds)
{
    return QLocale::c()
        .toString(QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC), "ddd, dd MMM yyyy hh:mm:ss 'GMT'")
        .toLatin1();
}

// A hook on 127.0.0.1 that records every request. POST /answer answers with
// the status of its query's "status", a Retry-After of "retry_after"
// ("date+N": an HTTP-date N seconds from now) and "body_bytes" bytes of body;
// POST /hang answers only once release() is called.
class Receiver {
public:
    bool start(QString *error, const QString &cert = {}, const QString &key = {})
    {
        HttpLimits limits;
        limits.timeoutS = 120; // nothing a case holds open times out under a slow build
        limits.threads = 4;
        m_server = std::make_unique<HttpServer>(limits);
        m_server->route("POST", "/ok", [this](const HttpRequest &r) {
            record(r);
            return HttpResponse{200, "application/json", R"({"ok":true})", {}};
        });
        m_server->route("POST", "/answer", [this](const HttpRequest &r) { return answer(r); });
        m_server->route("POST", "/hang", [this](const HttpRequest &r) {
            record(r);
            std::unique_lock lock(m_mutex);
            m_released.wait_for(lock, std::chrono::seconds(60), [this] { return m_release; });
            return HttpResponse{200, {}, {}, {}};
        });
        return m_server->start("127.0.0.1:0", error, cert, key);
    }
    ~Receiver()
    {
        release();
        if (m_server)
            m_server->stop();
    }

    QString url(const QString &pathAndQuery, const QString &scheme = "http") const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_server->port()).arg(pathAndQuery);
    }
    std::vector<HttpRequest> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_release = true;
        m_released.notify_all();
    }

private:
    void record(const HttpRequest &r)
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(r);
    }
    HttpResponse answer(const HttpRequest &r)
    {
        record(r);
        const auto query = [&](const char *name) {
            const auto it = r.query.find(name);
            return it == r.query.end() ? QByteArray() : it->second;
        };
        HttpResponse response{
            query("status").toInt(), "text/plain", QByteArray(query("body_bytes").toInt(), 'b'), {}};
        QByteArray retryAfter = query("retry_after");
        if (retryAfter.startsWith("date+"))
            retryAfter = httpDate(QDateTime::currentSecsSinceEpoch() + retryAfter.mid(5).toLongLong());
        if (!retryAfter.isEmpty())
            response.headers.emplace_back("Retry-After", retryAfter);
        if (response.status / 100 == 3)
            response.headers.emplace_back("Location", "/ok");
        return response;
    }

    std::unique_ptr<HttpServer> m_server;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_release = false;
    std::vector<HttpRequest> m_requests;
};

WebhookSettings settingsFor(const QString &url)
{
    WebhookSettings s;
    s.name = "payroll";
    s.url = url;
    s.secret = "whsec-7f3a";
    // Long enough for any loaded machine: only the hanging hook's case waits for it.
    s.timeout = std::chrono::seconds(30);
    return s;
}

const QByteArray kBody =
    R"([{"terminal":"01","position":42,"card":"0012345678","time":"2024-05-06T07:59:58"}])";

// --- the request as the hook sees it ----------------------------------------------

TEST(WebhookSender, HookChecksTheSignatureFromTheTimestampHeaderAndTheRawBody)
{
    Receiver hook;
    QString error;
    ASSERT_TRUE(hook.start(&error)) << error.toStdString();
    WebhookSender sender;
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const WebhookAnswer answer = sender.post(settingsFor(hook.url("/ok")), "swipe", "01/42", kBody);
    EXPECT_EQ(answer.verdict, Verdict::Delivered) << answer.why.toStdString();

    const auto requests = hook.requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest &r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, kBody);
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    EXPECT_EQ(r.headers.at("x-clocktool-event"), "swipe");
    EXPECT_EQ(r.headers.at("x-clocktool-key"), "01/42");
    const QByteArray stamp = r.headers.at("x-clocktool-timestamp");
    bool ok = false;
    EXPECT_GE(stamp.toLongLong(&ok), before);
    EXPECT_TRUE(ok) << stamp.toStdString();
    const std::string expected = opensslHmac("whsec-7f3a", stamp + "." + r.body);
    ASSERT_FALSE(expected.empty()) << "openssl could not compute the HMAC";
    EXPECT_EQ(r.headers.at("x-clocktool-signature").toStdString(), "sha256=" + expected);
}

TEST(WebhookSender, SenderReusesItsConnectionForTheNextPost)
{
    Receiver hook;
    QString error;
    ASSERT_TRUE(hook.start(&error)) << error.toStdString();
    WebhookSender sender;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(sender.post(settingsFor(hook.url("/ok")), "swipe", "01/42", kBody).verdict,
                  Verdict::Delivered);
    const auto requests = hook.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].peer, requests[1].peer);
}

// --- what an answer means ------------------------------------------------------------

struct AnswerCase {
    std::string name;
    QString query; // of POST /answer
    Verdict verdict;
    int status;
    std::optional<std::chrono::seconds> retryAfterAtLeast = {};
    std::optional<std::chrono::seconds> retryAfterAtMost = {};
    qsizetype keptBodyBytes = 0;
};

void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.name; }

using std::chrono::seconds;
const AnswerCase kAnswerCases[] = {
    {"ok", "status=200", Verdict::Delivered, 200},
    {"no_content", "status=204", Verdict::Delivered, 204},
    {"redirect_is_not_followed", "status=301", Verdict::Park, 301},
    {"bad_request_keeps_the_body", "status=400&body_bytes=100", Verdict::Park, 400, {}, {}, 100},
    {"not_found_keeps_2_KiB_of_the_body", "status=404&body_bytes=5000", Verdict::Park, 404, {}, {}, 2048},
    {"request_timeout", "status=408", Verdict::Retry, 408},
    {"too_many_requests_with_seconds", "status=429&retry_after=7", Verdict::Retry, 429, seconds(7),
     seconds(7)},
    {"server_error", "status=500&body_bytes=10", Verdict::Retry, 500, {}, {}, 10},
    // The date is an hour ahead; the bound below leaves a loaded machine minutes.
    {"unavailable_with_a_date", "status=503&retry_after=date%2B3600", Verdict::Retry, 503, seconds(3000),
     seconds(3600)},
    {"unreadable_retry_after_is_left_out", "status=503&retry_after=soon", Verdict::Retry, 503},
};

class WebhookAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(WebhookAnswers, StatusGivesTheVerdict)
{
    const AnswerCase &c = GetParam();
    Receiver hook;
    QString error;
    ASSERT_TRUE(hook.start(&error)) << error.toStdString();
    WebhookSender sender;
    const WebhookAnswer answer =
        sender.post(settingsFor(hook.url("/answer?" + c.query)), "swipe", "01/42", kBody);
    EXPECT_EQ(verdictName(answer.verdict), verdictName(c.verdict)) << answer.why.toStdString();
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(answer.why.contains(QString::number(c.status))) << answer.why.toStdString();
    EXPECT_EQ(answer.body, QByteArray(c.keptBodyBytes, 'b'));
    if (c.retryAfterAtLeast) {
        ASSERT_TRUE(answer.retryAfter);
        EXPECT_GE(*answer.retryAfter, *c.retryAfterAtLeast);
        EXPECT_LE(*answer.retryAfter, *c.retryAfterAtMost);
    } else {
        EXPECT_FALSE(answer.retryAfter);
    }
    // A redirect's Location (/ok) is not asked.
    EXPECT_EQ(hook.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookAnswers, testing::ValuesIn(kAnswerCases),
                         [](const auto &info) { return info.param.name; });

// --- no answer -------------------------------------------------------------------------

TEST(WebhookSender, HookThatNeverAnswersIsGivenUpAtTheTimeout)
{
    Receiver hook;
    QString error;
    ASSERT_TRUE(hook.start(&error)) << error.toStdString();
    WebhookSettings settings = settingsFor(hook.url("/hang"));
    settings.timeout = std::chrono::milliseconds(300);
    WebhookSender sender;
    const WebhookAnswer answer = sender.post(settings, "swipe", "01/42", kBody);
    hook.release();
    EXPECT_EQ(verdictName(answer.verdict), verdictName(Verdict::Retry));
    EXPECT_EQ(answer.status, 0);
    EXPECT_TRUE(answer.why.contains("timed out", Qt::CaseInsensitive)) << answer.why.toStdString();
    EXPECT_EQ(hook.requests().size(), 1u);
}

TEST(WebhookSender, RefusedConnectionIsRetried)
{
    const int port = testsupport::freeLoopbackPort();
    ASSERT_NE(port, 0);
    WebhookSender sender;
    const WebhookAnswer answer =
        sender.post(settingsFor(QStringLiteral("http://127.0.0.1:%1/ok").arg(port)), "swipe", "01/42", kBody);
    EXPECT_EQ(verdictName(answer.verdict), verdictName(Verdict::Retry));
    EXPECT_EQ(answer.status, 0);
    EXPECT_TRUE(answer.why.contains("connect", Qt::CaseInsensitive)) << answer.why.toStdString();
}

TEST(WebhookSender, SettingsThatCannotWorkAreNotPostedAndNotParked)
{
    WebhookSender sender;
    const WebhookAnswer answer = sender.post(settingsFor("ftp://127.0.0.1/ok"), "swipe", "01/42", kBody);
    EXPECT_EQ(verdictName(answer.verdict), verdictName(Verdict::Retry));
    EXPECT_TRUE(answer.why.contains("https:// or http://")) << answer.why.toStdString();
}

// --- TLS ---------------------------------------------------------------------------------

struct TlsCase {
    std::string name;
    bool otherHostCertificate; // the hook shows a certificate for another name
    enum class Ca { Right, None, Unrelated } ca;
    Verdict verdict;
    QString whyPart;
};

void PrintTo(const TlsCase &c, std::ostream *os) { *os << c.name; }

const TlsCase kTlsCases[] = {
    {"right_ca", false, TlsCase::Ca::Right, Verdict::Delivered, "200"},
    {"system_store_does_not_know_the_ca", false, TlsCase::Ca::None, Verdict::Retry, "certificate"},
    {"unrelated_ca", false, TlsCase::Ca::Unrelated, Verdict::Retry, "certificate"},
    {"certificate_for_another_host", true, TlsCase::Ca::Right, Verdict::Retry, "certificate"},
};

class WebhookTls : public testing::TestWithParam<TlsCase> {};

TEST_P(WebhookTls, CertificateIsAlwaysChecked)
{
    const TlsCase &c = GetParam();
    std::string tlsError;
    const MqttTest::TlsFiles *files = MqttTest::tlsFiles(&tlsError);
    ASSERT_TRUE(files) << tlsError;
    Receiver hook;
    QString error;
    ASSERT_TRUE(hook.start(
        &error, QString::fromStdString(c.otherHostCertificate ? files->otherHostCertFile : files->certFile),
        QString::fromStdString(c.otherHostCertificate ? files->otherHostKeyFile : files->keyFile)))
        << error.toStdString();
    WebhookSettings settings = settingsFor(hook.url("/ok", "https"));
    if (c.ca != TlsCase::Ca::None)
        settings.caFile =
            QString::fromStdString(c.ca == TlsCase::Ca::Right ? files->caFile : files->otherCaFile);
    WebhookSender sender;
    const WebhookAnswer answer = sender.post(settings, "swipe", "01/42", kBody);
    EXPECT_EQ(verdictName(answer.verdict), verdictName(c.verdict)) << answer.why.toStdString();
    EXPECT_TRUE(answer.why.contains(c.whyPart, Qt::CaseInsensitive)) << answer.why.toStdString();
    EXPECT_EQ(hook.requests().size(), c.verdict == Verdict::Delivered ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookTls, testing::ValuesIn(kTlsCases),
                         [](const auto &info) { return info.param.name; });

// --- settings ----------------------------------------------------------------------------

struct SettingsCase {
    std::string name;
    QString url;
    QString errorPart; // empty: the settings pass
    std::chrono::milliseconds timeout{10000};
    QString caFile = {};
};

void PrintTo(const SettingsCase &c, std::ostream *os) { *os << c.name; }

const SettingsCase kSettingsCases[] = {
    {"https_with_path_and_query", "https://hooks.example/clocktool/in?site=north", {}},
    {"http_with_port", "http://10.0.0.5:8080/hook", {}},
    {"ipv6_in_brackets", "https://[2001:db8::1]:8443/hook", {}},
    {"empty", "", "begins with https:// or http://"},
    {"no_scheme", "hooks.example/in", "begins with https:// or http://"},
    {"other_scheme", "ftp://hooks.example/in", "begins with https:// or http://"},
    {"no_host", "https:///in", "no host"},
    {"port_zero", "https://hooks.example:0/in", "the port must be 1 to 65535"},
    {"port_too_large", "https://hooks.example:70000/in", "the port must be 1 to 65535"},
    {"port_not_a_number", "https://hooks.example:http/in", "the port must be 1 to 65535"},
    {"password_in_the_url", "https://hr:s3cret@hooks.example/in", "user name or password does not belong"},
    {"fragment", "https://hooks.example/in#top", "fragment"},
    {"time_out_not_positive", "https://hooks.example/in", "time-out must be positive",
     std::chrono::milliseconds(0)},
    {"ca_file_missing", "https://hooks.example/in", "cannot read the CA file /nonexistent/ca.pem",
     std::chrono::milliseconds(10000), "/nonexistent/ca.pem"},
};

class WebhookSettingsCheck : public testing::TestWithParam<SettingsCase> {};

TEST_P(WebhookSettingsCheck, RefusesWhatCouldNeverWork)
{
    const SettingsCase &c = GetParam();
    WebhookSettings settings = settingsFor(c.url);
    settings.timeout = c.timeout;
    settings.caFile = c.caFile;
    QString error;
    EXPECT_EQ(checkWebhookSettings(settings, &error), c.errorPart.isEmpty()) << error.toStdString();
    EXPECT_TRUE(error.contains(c.errorPart)) << error.toStdString();
    if (!c.errorPart.isEmpty()) {
        EXPECT_TRUE(error.contains("payroll")) << error.toStdString();
    }
    EXPECT_FALSE(error.contains("s3cret")) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookSettingsCheck, testing::ValuesIn(kSettingsCases),
                         [](const auto &info) { return info.param.name; });

struct PlainHttpCase {
    std::string name;
    QString url;
    bool warns;
};

void PrintTo(const PlainHttpCase &c, std::ostream *os) { *os << c.name; }

const PlainHttpCase kPlainHttpCases[] = {
    {"https_elsewhere", "https://hooks.example/in", false},
    {"http_elsewhere", "http://hooks.example/in", true},
    {"http_on_a_private_network", "http://192.168.1.20:8080/in", true},
    {"http_on_127_0_0_1", "http://127.0.0.1:8080/in", false},
    {"http_on_another_loopback_address", "http://127.4.5.6/in", false},
    {"http_on_ipv6_loopback", "http://[::1]:8080/in", false},
    {"http_on_localhost", "http://LocalHost:8080/in", false},
    {"http_on_a_name_that_starts_like_localhost", "http://localhost.example/in", true},
    {"http_on_128", "http://128.0.0.1/in", true},
};

class WebhookPlainHttp : public testing::TestWithParam<PlainHttpCase> {};

TEST_P(WebhookPlainHttp, WarnsOnlyOffThisMachine)
{
    EXPECT_EQ(warnsPlainHttp(settingsFor(GetParam().url)), GetParam().warns);
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookPlainHttp, testing::ValuesIn(kPlainHttpCases),
                         [](const auto &info) { return info.param.name; });

// --- Retry-After ----------------------------------------------------------------------------

struct RetryAfterCase {
    std::string name;
    QByteArray value;
    std::optional<std::chrono::seconds> seconds;
};

void PrintTo(const RetryAfterCase &c, std::ostream *os) { *os << c.name; }

constexpr qint64 kNow = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT

const RetryAfterCase kRetryAfterCases[] = {
    {"delta_seconds", "7", seconds(7)},
    {"delta_seconds_with_blanks", " 120 ", seconds(120)},
    {"zero", "0", seconds(0)},
    {"imf_fixdate_ahead", "Sun, 06 Nov 1994 08:51:07 GMT", seconds(90)},
    {"rfc850_date_ahead", "Sunday, 06-Nov-94 08:51:07 GMT", seconds(90)},
    {"asctime_date_ahead", "Sun Nov  6 08:51:07 1994", seconds(90)},
    {"date_in_the_past", "Sun, 06 Nov 1994 08:00:00 GMT", seconds(0)},
    {"empty", "", std::nullopt},
    {"words", "soon", std::nullopt},
    {"negative", "-5", std::nullopt},
    {"fraction", "1.5", std::nullopt},
    {"too_many_digits", "99999999999999999999999", std::nullopt},
};

class WebhookRetryAfter : public testing::TestWithParam<RetryAfterCase> {};

TEST_P(WebhookRetryAfter, ReadsSecondsAndDates)
{
    const auto got = parseRetryAfter(GetParam().value, kNow);
    ASSERT_EQ(got.has_value(), GetParam().seconds.has_value());
    if (got) {
        EXPECT_EQ(got->count(), GetParam().seconds->count());
    }
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookRetryAfter, testing::ValuesIn(kRetryAfterCases),
                         [](const auto &info) { return info.param.name; });

// --- the signature against openssl ----------------------------------------------------------

struct SignatureCase {
    std::string name;
    QByteArray secret;
    qint64 timestamp;
    QByteArray body;
};

void PrintTo(const SignatureCase &c, std::ostream *os) { *os << c.name; }

const SignatureCase kSignatureCases[] = {
    {"short_key", "Jefe", 1715000000, kBody},
    // Longer than SHA-256's block: HMAC hashes the key first (RFC 4231's sixth case's key).
    {"key_longer_than_a_block", QByteArray(131, '\xaa'), 1715000000, kBody},
    {"binary_key_and_body", QByteArray("\x00\x01\xff k", 5), 1,
     QByteArray("{\"a\":\"\xe2\x82\xac\x00\"}", 12)},
    {"empty_body", "whsec-7f3a", 1715000000, ""},
};

class WebhookSignature : public testing::TestWithParam<SignatureCase> {};

TEST_P(WebhookSignature, IsHmacSha256OfTimestampDotBody)
{
    const SignatureCase &c = GetParam();
    const std::string expected = opensslHmac(c.secret, QByteArray::number(c.timestamp) + "." + c.body);
    ASSERT_FALSE(expected.empty()) << "openssl could not compute the HMAC";
    EXPECT_EQ(webhookSignature(c.secret, c.timestamp, c.body).toStdString(), "sha256=" + expected);
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookSignature, testing::ValuesIn(kSignatureCases),
                         [](const auto &info) { return info.param.name; });

// A fixed vector (RFC 4231's second case's key and data, behind a
// timestamp; computed with openssl and Python's hmac), so a change of the
// header's form shows even where openssl is not asked.
TEST(WebhookSignatureVector, RfcKeyOverTimestampAndBody)
{
    EXPECT_EQ(webhookSignature("Jefe", 1715000000, "what do ya want for nothing?"),
              "sha256=dd07cb55e2990eb434ac3e56f7da461c37e6b903b06b0ecb09ee3c5ad2c0216e");
}

} // namespace
