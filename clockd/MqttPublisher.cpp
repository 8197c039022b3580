// The MQTT publisher over libmosquitto. Each connection is a client of its
// own, made, connected and destroyed by the publisher's thread: what a lost
// connection left unacknowledged goes with it (the library would otherwise
// send it again after the reconnect, beside the owner's own copy). The thread
// drives the library through its socket with poll() (so a socket number
// above select()'s 1024 is no matter), and does the back-off itself: the
// library's own loop gives up on a TLS or name lookup error, and its
// back-off grows by squares.
#include "clockd/MqttPublisher.h"

#include "clockd/RetryDelay.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <mosquitto.h>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace Clockd {

QString MqttSettings::address() const
{
    const QString shown = host.contains(':') ? '[' + host + ']' : host;
    return QStringLiteral("%1://%2:%3").arg(tls ? "mqtts" : "mqtt", shown).arg(port);
}

bool parseMqttAddress(const QString &text, MqttSettings *settings, QString *error)
{
    // Errors quote the address without a user name or password in it.
    QString shown = text.trimmed();
    shown.replace(QRegularExpression(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)[^/?#]*@")),
                  QStringLiteral("\\1"));
    const auto fail = [&](const QString &why) {
        *error = QStringLiteral("\"%1\": %2").arg(shown, why);
        return false;
    };
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (scheme != "mqtt" && scheme != "mqtts")
        return fail(QStringLiteral("a broker's address begins with mqtt:// or mqtts://"));
    // QUrl's own texts quote the whole address, a password too.
    if (!url.isValid())
        return fail(url.errorString().contains("port") ? QStringLiteral("the port must be 1 to 65535")
                                                       : QStringLiteral("not an address"));
    if (!url.userInfo().isEmpty())
        return fail(QStringLiteral("a user name or password does not belong in the address: "
                                   "they have settings of their own"));
    if (url.host().isEmpty())
        return fail(QStringLiteral("no host"));
    if ((!url.path().isEmpty() && url.path() != "/") || url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("nothing may follow the host and port"));
    const bool tls = scheme == "mqtts";
    const int port = url.port(tls ? 8883 : 1883);
    if (port < 1 || port > 65535)
        return fail(QStringLiteral("the port must be 1 to 65535"));
    settings->host = url.host();
    settings->port = static_cast<quint16>(port);
    settings->tls = tls;
    return true;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// How one connection ended.
struct Ending {
    bool wasUp = false;
    bool credentialsRefused = false; // CONNACK 4 or 5: said as an error
    QString why;
    int lost = 0; // messages sent and not acknowledged
};

// What start() refuses: settings no connection could ever take.
bool checkMqttSettings(const MqttSettings &s, QString *error)
{
    if (s.host.isEmpty())
        *error = QStringLiteral("no broker host");
    else if (s.port == 0)
        *error = QStringLiteral("the broker's port must be 1 to 65535");
    else if (s.keepaliveS < 5 || s.keepaliveS > 65535)
        *error = QStringLiteral("the keep-alive must be 5 to 65535 s, not %1").arg(s.keepaliveS);
    else if (s.connectTimeoutS < 1)
        *error = QStringLiteral("the connect time-out must be at least 1 s, not %1").arg(s.connectTimeoutS);
    else if (s.maxInflight < 1 || s.maxInflight > 65534)
        *error = QStringLiteral("the messages in flight must be 1 to 65534, not %1").arg(s.maxInflight);
    else if (s.willQos < 0 || s.willQos > 2)
        *error = QStringLiteral("the will's QoS must be 0, 1 or 2, not %1").arg(s.willQos);
    else if (!s.password.isEmpty() && s.username.isEmpty())
        *error = QStringLiteral("a password needs a user name");
    else if (s.tls && !s.caFile.isEmpty() &&
             !(QFileInfo(s.caFile).isFile() && QFileInfo(s.caFile).isReadable()))
        *error = QStringLiteral("the CA file %1 cannot be read").arg(s.caFile);
    else
        return true;
    return false;
}

QString libraryText(int rc) { return QString::fromUtf8(mosquitto_strerror(rc)); }

// A new client of the settings, its callbacks' data userdata; nullptr and
// *error when the library refuses a setting.
mosquitto *newMqttClient(const MqttSettings &s, void *userdata, QString *error)
{
    const QByteArray id = s.clientId.toUtf8();
    mosquitto *client = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), true, userdata);
    if (!client) {
        *error = errno == EINVAL ? QStringLiteral("the client id \"%1\" is refused").arg(s.clientId)
                                 : QStringLiteral("no memory for an MQTT client");
        return nullptr;
    }
    const auto refused = [&](const QString &what, int rc) {
        *error = QStringLiteral("%1: %2").arg(what, libraryText(rc));
        mosquitto_destroy(client);
        return nullptr;
    };
    int rc = mosquitto_threaded_set(client, true);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_int_option(client, MOSQ_OPT_SEND_MAXIMUM, s.maxInflight);
    // An event goes out when it is published, not when the next fills a packet.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    if (rc != MOSQ_ERR_SUCCESS)
        return refused(QStringLiteral("the MQTT client's options"), rc);
    if (!s.username.isEmpty()) {
        const QByteArray user = s.username.toUtf8();
        const QByteArray password = s.password.toUtf8();
        rc = mosquitto_username_pw_set(client, user.constData(),
                                       s.password.isEmpty() ? nullptr : password.constData());
        if (rc != MOSQ_ERR_SUCCESS)
            return refused(QStringLiteral("the user name"), rc);
    }
    if (!s.willTopic.isEmpty()) {
        if (s.willPayload.size() > INT_MAX || s.willTopic.contains('\0'))
            return refused(QStringLiteral("the will"), MOSQ_ERR_INVAL);
        rc = mosquitto_will_set(client, s.willTopic.constData(), static_cast<int>(s.willPayload.size()),
                                s.willPayload.constData(), s.willQos, s.willRetain);
        if (rc != MOSQ_ERR_SUCCESS)
            return refused(QStringLiteral("the will on \"%1\"").arg(QString::fromUtf8(s.willTopic)), rc);
    }
    if (s.tls) {
        if (s.caFile.isEmpty()) {
            rc = mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else {
            const QByteArray caFile = QFile::encodeName(s.caFile);
            rc = mosquitto_tls_set(client, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
        }
        if (rc != MOSQ_ERR_SUCCESS)
            return refused(QStringLiteral("TLS"), rc);
    }
    return client;
}

QString refusalText(int code)
{
    switch (code) {
    case 1: return QStringLiteral("the broker refused the protocol version (MQTT 3.1.1)");
    case 2: return QStringLiteral("the broker refused the client id");
    case 3: return QStringLiteral("the broker is unavailable");
    case 4: return QStringLiteral("the broker refused the user name or password (bad user name or password)");
    case 5: return QStringLiteral("the broker refused the user name or password (not authorised)");
    default: return QStringLiteral("the broker refused the connection (CONNACK %1)").arg(code);
    }
}

QString secondsText(std::chrono::milliseconds delay)
{
    return QString::number(static_cast<double>(delay.count()) / 1000.0, 'f', 1) + " s";
}

// Why a socket that polls as hung up before the CONNACK is broken: its
// pending error, else a connect refused (or reset) or a close by the broker.
QString brokenSocketText(int fd)
{
    int soError = 0;
    socklen_t length = sizeof soError;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError != 0)
        return QString::fromLocal8Bit(strerror(soError));
    sockaddr_storage peer = {};
    socklen_t peerLength = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0 && errno == ENOTCONN)
        return QStringLiteral("the connection was refused or reset");
    return QStringLiteral("the broker closed the connection");
}

// A connect to the loopback is refused at once: the library's TLS handshake
// has then tried to write, taken the error (leaving it in errno) and waits on.
bool connectFailedAtOnce(int fd, int err)
{
    if (fd < 0 || (err != ECONNREFUSED && err != ECONNRESET && err != ENETUNREACH && err != EHOSTUNREACH))
        return false;
    sockaddr_storage peer = {};
    socklen_t length = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 && errno == ENOTCONN;
}

void blockSigpipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace

struct MqttPublisher::State {
    MqttSettings settings;
    std::function<void(int)> acknowledged;
    std::function<void(bool, const QString &)> connection;
    std::function<void(Priority, const QString &)> log;

    std::thread thread;
    int wake = -1; // eventfd: a message to write out, or stop
    std::atomic<bool> wakePending{false};
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;    // the three below: publish() against the thread's connection
    mosquitto *client = nullptr; // while up
    bool up = false;
    int unacknowledged = 0;

    // The connection in hand, on the thread only.
    mosquitto *current = nullptr;
    bool currentUp = false;
    int connack = -1;
    // The library's error lines of the connection in hand (any thread).
    std::mutex errorsMutex;
    QStringList libraryErrors;

    void say(Priority priority, const QString &text)
    {
        if (log)
            log(priority, text);
    }

    void wakeUp()
    {
        if (!wakePending.exchange(true)) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
        }
    }

    // Read first, then cleared: a wake-up cleared first and written before
    // the read would be read away with the flag left set, and every later
    // publish() would then skip its write, leaving the thread asleep in
    // poll() (up to its 1 s) with messages to send.
    void drainWake()
    {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
        wakePending = false;
    }

    void run();
    Ending connectOnce();
    Ending converse(std::chrono::steady_clock::time_point deadline);
    void disconnectGracefully();
    bool waitRetry(std::chrono::milliseconds delay);
    QString describe(int rc, int err);
    QString tlsText();

    // The library's callbacks, on the thread (the log's on any).
    void connected(int rc);
    void published(int mid);
    void libraryLog(int level, const char *text);
};

void MqttPublisher::State::run()
{
    blockSigpipe();
    std::mt19937 random(std::random_device{}());
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    int failures = 0;
    while (!stopping) {
        const Ending ending = connectOnce();
        if (stopping)
            break;
        failures = ending.wasUp ? 1 : failures + 1;
        const auto delay = retryDelay(failures, jitter(random));
        const QString again = QStringLiteral("; trying again in %1").arg(secondsText(delay));
        if (ending.wasUp)
            say(Priority::Warning, QStringLiteral("connection to %1 lost: %2, %3 messages not acknowledged%4")
                                       .arg(settings.address(), ending.why)
                                       .arg(ending.lost)
                                       .arg(again));
        else
            say(ending.credentialsRefused ? Priority::Error : Priority::Warning,
                QStringLiteral("cannot connect to %1: %2%3").arg(settings.address(), ending.why, again));
        if (!waitRetry(delay))
            break;
    }
}

Ending MqttPublisher::State::connectOnce()
{
    Ending ending;
    QString error;
    mosquitto *instance = newMqttClient(settings, this, &error);
    if (!instance) {
        ending.why = error;
        return ending;
    }
    mosquitto_connect_callback_set(
        instance, [](mosquitto *, void *state, int rc) { static_cast<State *>(state)->connected(rc); });
    mosquitto_publish_callback_set(
        instance, [](mosquitto *, void *state, int mid) { static_cast<State *>(state)->published(mid); });
    mosquitto_log_callback_set(instance, [](mosquitto *, void *state, int level, const char *text) {
        static_cast<State *>(state)->libraryLog(level, text);
    });
    current = instance;
    currentUp = false;
    connack = -1;
    {
        std::lock_guard lock(errorsMutex);
        libraryErrors.clear();
    }
    const auto deadline = SteadyClock::now() + std::chrono::seconds(settings.connectTimeoutS);
    const QByteArray host = settings.host.toUtf8();
    errno = 0;
    const int rc = mosquitto_connect_async(instance, host.constData(), settings.port, settings.keepaliveS);
    const int err = errno;
    if (rc != MOSQ_ERR_SUCCESS)
        ending.why = describe(rc, err);
    else if (settings.tls && connectFailedAtOnce(mosquitto_socket(instance), err))
        ending.why = QString::fromLocal8Bit(strerror(err));
    else
        ending = converse(deadline);
    ending.wasUp = currentUp;
    {
        std::lock_guard lock(mutex);
        client = nullptr;
        up = false;
        ending.lost = unacknowledged;
        unacknowledged = 0;
    }
    current = nullptr;
    // Without a DISCONNECT (unless stop() sent one): the broker publishes the will.
    mosquitto_destroy(instance);
    if (ending.wasUp && !stopping && connection)
        connection(false, ending.why);
    return ending;
}

Ending MqttPublisher::State::converse(SteadyClock::time_point deadline)
{
    Ending ending;
    const auto end = [&](const QString &why) {
        ending.why = why;
        return ending;
    };
    for (;;) {
        if (stopping) {
            if (currentUp)
                disconnectGracefully();
            return end(QStringLiteral("stopped"));
        }
        const int fd = mosquitto_socket(current);
        if (fd < 0)
            return end(QStringLiteral("the connection closed"));
        int timeout = 1000; // the keep-alive's check, at least once a second
        if (!currentUp) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
            if (left <= 0)
                return end(
                    QStringLiteral("no answer from the broker within %1 s").arg(settings.connectTimeoutS));
            timeout = static_cast<int>(std::min<long long>(timeout, left));
        }
        pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (mosquitto_want_write(current) ? POLLOUT : 0)), 0},
                         {wake, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            return end(QString::fromLocal8Bit(strerror(errno)));
        }
        if (fds[1].revents & POLLIN)
            drainWake();
        const short events = fds[0].revents;
        // Before the CONNACK a refused or broken connect shows only here: the
        // library's TLS handshake takes it for "not yet" and would wait on.
        if (!currentUp && (events & (POLLERR | POLLHUP))) {
            int soError = 0;
            socklen_t length = sizeof soError;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError != 0)
                return end(QString::fromLocal8Bit(strerror(soError)));
        }
        if (events & (POLLIN | POLLERR | POLLHUP)) {
            const int rc = mosquitto_loop_read(current, 1);
            const int err = errno;
            if (rc != MOSQ_ERR_SUCCESS) {
                ending.credentialsRefused = rc == MOSQ_ERR_CONN_REFUSED && (connack == 4 || connack == 5);
                return end(describe(rc, err));
            }
            if (!currentUp && (events & POLLHUP))
                return end(brokenSocketText(fd));
        }
        if (events & POLLOUT) {
            const int rc = mosquitto_loop_write(current, 1);
            const int err = errno;
            if (rc != MOSQ_ERR_SUCCESS)
                return end(describe(rc, err));
        }
        const int rc = mosquitto_loop_misc(current);
        const int err = errno;
        if (rc != MOSQ_ERR_SUCCESS)
            return end(describe(rc, err));
    }
}

void MqttPublisher::State::disconnectGracefully()
{
    {
        std::lock_guard lock(mutex);
        up = false;
        client = nullptr;
    }
    if (mosquitto_disconnect(current) != MOSQ_ERR_SUCCESS)
        return;
    // The library closes the socket once the DISCONNECT is written.
    const auto until = SteadyClock::now() + std::chrono::seconds(2);
    for (;;) {
        const int fd = mosquitto_socket(current);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
        if (fd < 0 || left <= 0)
            return;
        pollfd p{fd, static_cast<short>(POLLIN | (mosquitto_want_write(current) ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return;
        if ((p.revents & (POLLIN | POLLERR | POLLHUP)) && mosquitto_loop_read(current, 1) != MOSQ_ERR_SUCCESS)
            return;
        if ((p.revents & POLLOUT) && mosquitto_loop_write(current, 1) != MOSQ_ERR_SUCCESS)
            return;
    }
}

bool MqttPublisher::State::waitRetry(std::chrono::milliseconds delay)
{
    const auto until = SteadyClock::now() + delay;
    while (!stopping) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
        if (left <= 0)
            return true;
        pollfd p{wake, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) > 0)
            drainWake();
    }
    return false;
}

QString MqttPublisher::State::describe(int rc, int err)
{
    switch (rc) {
    case MOSQ_ERR_ERRNO: return QString::fromLocal8Bit(strerror(err));
    case MOSQ_ERR_CONN_REFUSED: return refusalText(connack);
    case MOSQ_ERR_TLS: return tlsText();
    case MOSQ_ERR_CONN_LOST: return QStringLiteral("the broker closed the connection");
    case MOSQ_ERR_KEEPALIVE:
        return QStringLiteral("no answer to the keep-alive ping within %1 s").arg(settings.keepaliveS);
    case MOSQ_ERR_EAI: return QStringLiteral("the host name %1 cannot be resolved").arg(settings.host);
    default: return libraryText(rc);
    }
}

QString MqttPublisher::State::tlsText()
{
    QStringList lines;
    {
        std::lock_guard lock(errorsMutex);
        lines = libraryErrors;
    }
    // The library says only "certificate verify failed"; OpenSSL's result says
    // why, but for the library's own check of the name it is "unspecified".
    const QString refused = QStringLiteral("the broker's certificate is refused: ");
    long result = X509_V_OK;
    if (auto *ssl = static_cast<SSL *>(mosquitto_ssl_get(current)))
        result = SSL_get_verify_result(ssl);
    if (result != X509_V_OK && result != X509_V_ERR_UNSPECIFIED)
        return refused + QString::fromUtf8(X509_verify_cert_error_string(result));
    if (!lines.filter(QStringLiteral("host name verification failed")).isEmpty())
        return refused + QStringLiteral("it is not made out to %1").arg(settings.host);
    if (result != X509_V_OK)
        return refused + QString::fromUtf8(X509_verify_cert_error_string(result));
    // The library may have let go of the connection's TLS state before its
    // failure is read (it did on a loaded machine); its own text still says
    // that the certificate was the reason.
    if (!lines.filter(QStringLiteral("certificate verify failed")).isEmpty())
        return refused + QStringLiteral("certificate verify failed");
    QStringList reasons;
    for (const QString &line : lines) {
        // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
        const qsizetype colon = line.lastIndexOf(':');
        reasons << (line.startsWith("OpenSSL Error") && colon >= 0 ? line.mid(colon + 1).trimmed() : line);
    }
    return reasons.isEmpty() ? QStringLiteral("TLS failed") : "TLS failed: " + reasons.join("; ");
}

void MqttPublisher::State::connected(int rc)
{
    connack = rc;
    if (rc != 0)
        return;
    {
        std::lock_guard lock(mutex);
        client = current;
        up = true;
        unacknowledged = 0;
    }
    currentUp = true;
    const QString text = QStringLiteral("connected to %1").arg(settings.address());
    say(Priority::Notice, text);
    if (connection && !stopping)
        connection(true, text);
}

void MqttPublisher::State::published(int mid)
{
    {
        std::lock_guard lock(mutex);
        if (unacknowledged > 0)
            --unacknowledged;
    }
    if (acknowledged)
        acknowledged(mid);
}

void MqttPublisher::State::libraryLog(int level, const char *text)
{
    if (!(level & MOSQ_LOG_ERR) || !text)
        return;
    std::lock_guard lock(errorsMutex);
    if (libraryErrors.size() < 8)
        libraryErrors << QString::fromUtf8(text);
}

MqttPublisher::MqttPublisher() : m_state(std::make_unique<State>()) {}

MqttPublisher::~MqttPublisher() { stop(); }

void MqttPublisher::onAcknowledged(std::function<void(int mid)> callback)
{
    if (isRunning())
        throw std::logic_error("MqttPublisher: callbacks are set before start()");
    m_state->acknowledged = std::move(callback);
}

void MqttPublisher::onConnection(std::function<void(bool up, const QString &why)> callback)
{
    if (isRunning())
        throw std::logic_error("MqttPublisher: callbacks are set before start()");
    m_state->connection = std::move(callback);
}

void MqttPublisher::setLog(std::function<void(Priority, const QString &)> log)
{
    if (isRunning())
        throw std::logic_error("MqttPublisher: the log is set before start()");
    m_state->log = std::move(log);
}

bool MqttPublisher::start(const MqttSettings &settings, QString *error)
{
    State &s = *m_state;
    if (isRunning())
        throw std::logic_error("MqttPublisher: started twice");
    if (!checkMqttSettings(settings, error))
        return false;
    static std::once_flag libraryReady;
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    // A first client is made here, so that what the library refuses is said now.
    mosquitto *trial = newMqttClient(settings, nullptr, error);
    if (!trial)
        return false;
    mosquitto_destroy(trial);
    s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wake < 0) {
        *error = QStringLiteral("no event descriptor: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    s.settings = settings;
    s.stopping = false;
    s.wakePending = false;
    s.thread = std::thread([&s] { s.run(); });
    return true;
}

void MqttPublisher::stop()
{
    State &s = *m_state;
    if (!s.thread.joinable())
        return;
    s.stopping = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(s.wake, &one, sizeof one);
    s.thread.join();
    ::close(s.wake);
    s.wake = -1;
}

bool MqttPublisher::isRunning() const { return m_state->thread.joinable(); }

MqttPublisher::Result MqttPublisher::publish(const QByteArray &topic, const QByteArray &payload, int qos,
                                             bool retain, int *mid, QString *error)
{
    State &s = *m_state;
    const auto result = [&](Result r, const QString &why) {
        if (error)
            *error = why;
        return r;
    };
    if (topic.contains('\0') || payload.size() > INT_MAX)
        return result(Result::Refused, QStringLiteral("the message on \"%1\" is refused: %2")
                                           .arg(QString::fromUtf8(topic), libraryText(MOSQ_ERR_INVAL)));
    {
        std::lock_guard lock(s.mutex);
        if (!s.up || s.stopping)
            return result(Result::NotConnected, QStringLiteral("not connected to the broker"));
        if (s.unacknowledged >= s.settings.maxInflight)
            return result(Result::Full,
                          QStringLiteral("%1 messages await their acknowledgement").arg(s.unacknowledged));
        int id = 0;
        const int rc = mosquitto_publish(s.client, &id, topic.constData(), static_cast<int>(payload.size()),
                                         payload.constData(), qos, retain);
        if (rc == MOSQ_ERR_NO_CONN)
            return result(Result::NotConnected, QStringLiteral("not connected to the broker"));
        if (rc != MOSQ_ERR_SUCCESS)
            return result(Result::Refused, QStringLiteral("the message on \"%1\" is refused: %2")
                                               .arg(QString::fromUtf8(topic), libraryText(rc)));
        ++s.unacknowledged;
        if (mid)
            *mid = id;
        // Under the lock: while up is set, stop() has not closed the descriptor.
        s.wakeUp();
    }
    return Result::Sent;
}

bool MqttPublisher::connected() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->up;
}

int MqttPublisher::unacknowledged() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->unacknowledged;
}

} // namespace Clockd
