// A webhook's POST over a libcurl easy handle kept by its sender (so that the
// next post reuses the connection and its TLS session), signed with
// libsodium's HMAC-SHA256.
#include "clockd/WebhookSender.h"

#include "clockd/Sodium.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <netinet/in.h>
#include <sodium.h>

namespace Clockd {

namespace {

// Bytes kept of each answer's body. What comes beyond them is read and dropped, so the size of a
// hook's answer does not decide how much memory a post takes.
constexpr qsizetype kKeptBodyBytes = 2048;

void initLibraries()
{
    // Both initialisations touch process-wide state once, before any thread
    // uses the libraries.
    static std::once_flag once;
    // webhookSignature() and post() both come through here, from whichever thread is first. The
    // others wait in call_once until both libraries are ready, and later calls cost next to
    // nothing.
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        startSodium();
    });
}

// Judges the host as written, without a name lookup: a name other than localhost counts as another
// machine even if it resolves to this one.
bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

// Collects the first bytes of the answer's body and reads the rest away.
size_t keepBody(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<QByteArray *>(user);
    const size_t bytes = size * count;
    const qsizetype room = kKeptBodyBytes - body->size();
    if (room > 0)
        body->append(data, std::min<qsizetype>(room, static_cast<qsizetype>(bytes)));
    // Claims the whole chunk even when part of it was dropped: libcurl takes a smaller count as a
    // write error and would fail a post the hook had answered. With 2000 bytes held and 500
    // arriving, 48 are appended and 500 returned.
    return bytes;
}

// Owns the request's header lines. libcurl copies each line when it is appended but not the list
// when it is set as an option, so this must outlive curl_easy_perform().
struct HeaderList {
    curl_slist *list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const QByteArray &line) { list = curl_slist_append(list, line.constData()); }
};

// Sorts an HTTP status by whether the same request could succeed later. 408, 429 and 5xx may pass
// with time; all else outside 2xx, such as 302 or 404, would meet the same refusal again and is
// parked.
WebhookAnswer::Verdict verdictOf(int status)
{
    using Verdict = WebhookAnswer::Verdict;
    if (status >= 200 && status <= 299)
        return Verdict::Delivered;
    if (status == 408 || status == 429 || (status >= 500 && status <= 599))
        return Verdict::Retry;
    return Verdict::Park;
}

} // namespace

bool checkWebhookSettings(const WebhookSettings &settings, QString *error)
{
    // Errors quote the URL without a user name or password in it.
    QString shown = settings.url.trimmed();
    shown.replace(QRegularExpression(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)[^/?#]*@")),
                  QStringLiteral("\\1"));
    const auto fail = [&](const QString &why) {
        *error = QStringLiteral("webhook \"%1\": %2").arg(settings.name, why);
        return false;
    };
    const auto failUrl = [&](const QString &why) {
        return fail(QStringLiteral("\"%1\": %2").arg(shown, why));
    };
    const QUrl url(settings.url.trimmed(), QUrl::StrictMode);
    if (url.scheme() != "https" && url.scheme() != "http")
        return failUrl(QStringLiteral("a webhook's URL begins with https:// or http://"));
    // QUrl's own texts quote the whole URL, a password too.
    if (!url.isValid())
        return failUrl(url.errorString().contains("port") ? QStringLiteral("the port must be 1 to 65535")
                                                          : QStringLiteral("not a URL"));
    if (!url.userInfo().isEmpty())
        return failUrl(QStringLiteral("a user name or password does not belong in the URL: "
                                      "the secret signs each request"));
    if (url.host().isEmpty())
        return failUrl(QStringLiteral("no host"));
    // QUrl gives -1 when the URL names no port, so only a written :0 is refused here.
    if (url.port() == 0)
        return failUrl(QStringLiteral("the port must be 1 to 65535"));
    if (url.hasFragment())
        return failUrl(QStringLiteral("a fragment (#...) is never sent: leave it out"));
    // libcurl reads a time-out of 0 as no limit at all, and a post that never ended would also
    // hold up whoever joins the posting thread.
    if (settings.timeout <= std::chrono::milliseconds::zero())
        return fail(QStringLiteral("the time-out must be positive"));
    if (!settings.caFile.isEmpty()) {
        const QFileInfo ca(settings.caFile);
        if (!ca.isFile() || !ca.isReadable())
            return fail(QStringLiteral("cannot read the CA file %1").arg(settings.caFile));
    }
    return true;
}

bool warnsPlainHttp(const WebhookSettings &settings)
{
    const QUrl url(settings.url.trimmed());
    return url.scheme() == "http" && !isLoopbackHost(url.host());
}

// The MAC covers the decimal timestamp, a dot and the body, as in 1700000000.{"a":1}, so neither
// the time nor the body can be changed without breaking it. It is fed in pieces to spare a copy of
// a large body. The result is "sha256=" and 64 lower-case hex digits.
QByteArray webhookSignature(QByteArrayView secret, qint64 unixSeconds, QByteArrayView body)
{
    initLibraries();
    const QByteArray stamp = QByteArray::number(unixSeconds) + '.';
    crypto_auth_hmacsha256_state state;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char *>(secret.data()),
                                static_cast<size_t>(secret.size()));
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(stamp.constData()),
                                  static_cast<unsigned long long>(stamp.size()));
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(body.data()),
                                  static_cast<unsigned long long>(body.size()));
    crypto_auth_hmacsha256_final(&state, mac);
    // The state is derived from the secret, so it is not left behind on the stack.
    sodium_memzero(&state, sizeof state);
    return "sha256=" + QByteArray(reinterpret_cast<const char *>(mac), sizeof mac).toHex();
}

std::optional<std::chrono::seconds> parseRetryAfter(QByteArrayView value, qint64 unixNow)
{
    const QByteArray text = value.trimmed().toByteArray();
    if (text.isEmpty())
        return std::nullopt;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool ok = false;
        const qint64 seconds = text.toLongLong(&ok);
        // Digits too many for 64 bits count as no Retry-After at all.
        return ok ? std::optional(std::chrono::seconds(seconds)) : std::nullopt;
    }
    // An HTTP-date: IMF-fixdate, or the obsolete RFC 850 and asctime forms.
    const time_t at = curl_getdate(text.constData(), nullptr);
    if (at == -1)
        return std::nullopt;
    // A date becomes a wait from unixNow: one 60 seconds ahead gives 60, one already past gives 0
    // rather than a negative wait.
    return std::chrono::seconds(std::max<qint64>(0, static_cast<qint64>(at) - unixNow));
}

WebhookSender::WebhookSender() = default;

WebhookSender::~WebhookSender()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL *>(m_curl));
}

WebhookAnswer WebhookSender::post(const WebhookSettings &settings, const QByteArray &kind,
                                  const QByteArray &firstKey, const QByteArray &body)
{
    WebhookAnswer answer;
    // Checked at every post, before anything is sent: bad settings come back with the reason in
    // why and no request made.
    if (QString error; !checkWebhookSettings(settings, &error)) {
        answer.why = error;
        return answer;
    }
    initLibraries();
    if (!m_curl)
        m_curl = curl_easy_init();
    CURL *curl = static_cast<CURL *>(m_curl);
    if (!curl) {
        answer.why = QStringLiteral("libcurl cannot make a handle");
        return answer;
    }
    // A reset handle keeps its connections and TLS sessions, not the options.
    curl_easy_reset(curl);

    // Read once, because the timestamp header and the signature must carry the same second for a
    // receiver to verify the request.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    HeaderList headers;
    headers.add("Content-Type: application/json");
    headers.add("X-Clocktool-Event: " + kind);
    headers.add("X-Clocktool-Key: " + firstKey);
    headers.add("X-Clocktool-Timestamp: " + QByteArray::number(now));
    headers.add("X-Clocktool-Signature: " + webhookSignature(settings.secret, now, body));
    // A large body goes at once rather than after waiting for "100 Continue".
    headers.add("Expect:");

    const QByteArray url = settings.url.trimmed().toUtf8();
    const QByteArray caFile = settings.caFile.toLocal8Bit();
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so body must stay unchanged until the transfer ends. The
    // size is given apart, so the length does not hang on a terminating zero.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "clockd");
    // A redirect is not followed but comes back as its 3xx status, which verdictOf() parks.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Without this libcurl may use signals to time out name lookups, which does not work in a
    // program with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) {
        // Only these CAs: not the system's folder of them beside the file.
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char *>(nullptr));
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);

    const CURLcode code = curl_easy_perform(curl);
    // The buffer and the header list end with this call: the handle must not
    // point at them afterwards.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char *>(nullptr));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    if (code != CURLE_OK) {
        // No complete answer came, though the hook may have received the request: a time-out while
        // waiting for the answer ends here too. Posting again can therefore deliver the same
        // events twice.
        answer.verdict = WebhookAnswer::Verdict::Retry;
        answer.why = QString::fromUtf8(curl_easy_strerror(code));
        if (errorText[0])
            answer.why += QStringLiteral(": ") + QString::fromUtf8(errorText).trimmed();
        // A transfer that broke off may have left part of a body.
        answer.body.clear();
        return answer;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    answer.status = static_cast<int>(status);
    answer.verdict = verdictOf(answer.status);
    curl_header *retryAfter = nullptr;
    // Takes the header from the last answer and turns it into a wait at once, as libcurl owns the
    // text. The clock is read anew because the post itself may have taken up to the time-out.
    if (curl_easy_header(curl, "Retry-After", 0, CURLH_HEADER, -1, &retryAfter) == CURLHE_OK)
        answer.retryAfter = parseRetryAfter(retryAfter->value, QDateTime::currentSecsSinceEpoch());
    answer.why = QStringLiteral("the hook answered HTTP %1").arg(answer.status);
    return answer;
}

} // namespace Clockd
