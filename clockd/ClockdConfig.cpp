// Reading clockd's configuration: the file's lines, each key's rule, the
// rules between keys, and the files the keys name.
#include "clockd/ClockdConfig.h"

#include "app/DeviceListFile.h"
#include "archive/ArchiveLocation.h"
#include "archive/RecordArchive.h"
#include "clockd/MqttPublisher.h"
#include "clockd/WebhookSender.h"
#include "device/EntryLine.h"
#include "platform/Convert.h"
#include "platform/IniFile.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <map>

#include <arpa/inet.h>
#include <sys/stat.h>

namespace Clockd {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A configuration is a few hundred bytes; anything this large is some other file.
constexpr qint64 kMostConfigBytes = 1024 * 1024;
// A secret is the first line; a line longer than this is no password or key.
constexpr qint64 kMostSecretLineBytes = 4096;
// Typed int64_t because products of it outgrow 32 bits: the 365 days that readRetention allows
// come to 31536000000 ms.
constexpr int64_t kDayMs = 24 * 3600 * 1000;

const QString kRelativeWhy = QStringLiteral(
    "wants an absolute path: clockd runs as a service from the folder /, where a relative path "
    "would name some other file");

// A value as a message shows it: a password in a URI is never part of it,
// whichever key it was written under (of a URI of another scheme, such as a
// broker's or a hook's, the whole user part goes).
QString shown(const QString &value)
{
    // displayLocation does the masking for a PostgreSQL location, and the pattern below handles
    // other schemes. A value with no scheme, such as a file path, matches neither and is shown
    // whole.
    if (Archive::isPostgresLocation(value))
        return Archive::displayLocation(value);
    static const QRegularExpression userPart(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)[^/?#]*@"));
    QString text = value;
    // replace works on the copy, since the caller's value still has to be stored as written.
    return text.replace(userPart, QStringLiteral("\\1"));
}

// The common form of a refusal, with the value passed through shown. Messages that must not repeat
// the value, or that have no value to show, are built by the readers themselves.
QString refused(const QString &key, const QString &value, const QString &why)
{
    QString text = QStringLiteral("%1=%2: %3").arg(key, shown(value), why);
    // valueOf cuts a value only at ';', so "interval=30s # slow" arrives here as "30s # slow" and
    // is refused as a duration. The hint tells the user why the rest of the line was taken as part
    // of the value.
    if (value.contains(QLatin1String(" #")) || value.contains(QLatin1String("\t#")))
        text += QStringLiteral(" ('#' starts a comment only at the start of a line; after a value "
                               "a ';' after a blank does)");
    return text;
}

// "100ms", "30s", "10m", "1h", "7d": the largest unit that counts it whole
// (a single minute is said as 60s and a single day as 24h, as the ranges are
// written).
QString durationText(milliseconds d)
{
    // The units are tried from the largest down and the first that divides evenly wins: 604800000
    // ms gives 7d, 86400000 gives 24h because the day test is strict, 90000 gives 90s and 1500
    // gives 1500ms.
    const int64_t ms = d.count();
    if (ms > kDayMs && ms % kDayMs == 0)
        return QStringLiteral("%1d").arg(ms / kDayMs);
    // Zero divides by every unit, so without the test for it a duration of 0 would read 0h. As it
    // is, it falls through to 0s.
    if (ms != 0 && ms % 3600000 == 0)
        return QStringLiteral("%1h").arg(ms / 3600000);
    if (ms > 60000 && ms % 60000 == 0)
        return QStringLiteral("%1m").arg(ms / 60000);
    if (ms % 1000 == 0)
        return QStringLiteral("%1s").arg(ms / 1000);
    return QStringLiteral("%1ms").arg(ms);
}

// Decides whether a word from the file may be repeated in a message. Anything else, such as
// control characters or an overlong run, is described without being quoted.
bool isPlainName(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    return plain.match(text).hasMatch();
}

// Letters changed, added or dropped to make one word of the other, letter
// case aside.
int editDistance(const QString &a, const QString &b)
{
    // Only one row of the usual edit table is kept. After i letters of x, row[j] is the cost of
    // turning them into the first j letters of y. For "qs" and "qos" the row goes 0 1 2 3, then 1
    // 0 1 2, then 2 1 1 1, and the last cell gives 1.
    const QString x = a.toCaseFolded();
    const QString y = b.toCaseFolded();
    std::vector<int> row(static_cast<std::size_t>(y.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        // diagonal holds the previous row's cell at j - 1, which the inner loop has already
        // overwritten by the time it is needed. It must therefore be taken from above after each
        // step, not read back from row.
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int above = row[static_cast<std::size_t>(j)];
            // The three choices are dropping a letter of x, adding a letter of y, and matching or
            // changing one, which costs nothing when the letters agree.
            row[static_cast<std::size_t>(j)] = std::min({above + 1, row[static_cast<std::size_t>(j - 1)] + 1,
                                                         diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// The candidate a mistyped word most likely meant; empty when none is close.
QString closest(const QString &word, const QStringList &candidates)
{
    QString best;
    // Starting at 3 lets at most two edits count as a slip. The comparison below is strict, so of
    // two equally close candidates the one listed first stays.
    int bestDistance = 3;
    for (const QString &candidate : candidates) {
        const int d = editDistance(word, candidate);
        // The distance must also be below the word's own length. Otherwise a two-letter word would
        // match any other two-letter word, since changing both letters costs 2.
        if (d < bestDistance && d < word.size()) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

// --- values ------------------------------------------------------------------

std::optional<QString> readBool(const QString &key, const QString &value, bool &out)
{
    // All the readers follow one contract: nullopt means the value was accepted and stored, while
    // text is the reason for refusing it. A refusal leaves the target as it was, so the
    // configuration keeps its default.
    static const QStringList yes{QStringLiteral("true"), QStringLiteral("yes"), QStringLiteral("1")};
    static const QStringList no{QStringLiteral("false"), QStringLiteral("no"), QStringLiteral("0")};
    if (yes.contains(value, Qt::CaseInsensitive))
        out = true;
    else if (no.contains(value, Qt::CaseInsensitive))
        out = false;
    else
        return refused(key, value, QStringLiteral("wants true or false (also yes/no, 1/0)"));
    return std::nullopt;
}

// Both limits are inclusive. They also appear in the message through durationText, so a range
// changed in kRules changes its message with it.
std::optional<QString> readDuration(const QString &key, const QString &value, milliseconds least,
                                    milliseconds most, milliseconds &out)
{
    const auto d = Convert::tryDuration(value);
    if (!d)
        return refused(key, value, QStringLiteral("wants a duration: a number and ms, s, m, h or d (30s)"));
    if (*d < least || *d > most)
        return refused(
            key, value,
            QStringLiteral("wants a duration from %1 to %2").arg(durationText(least), durationText(most)));
    out = *d;
    return std::nullopt;
}

// Checks only the form of the path. Whether the file exists and can be read is tested after all
// lines are read, by the check functions of ConfigReading, because some files matter only in
// combination with other keys.
std::optional<QString> readPath(const QString &key, const QString &value, bool mayBeEmpty, QString &out)
{
    // mayBeEmpty marks the keys that can be switched off by writing them with no value. An empty
    // path is then stored as it is, and later checks take it as not set.
    if (value.isEmpty() && !mayBeEmpty)
        return QStringLiteral("%1= names no file").arg(key);
    if (!value.isEmpty() && !QDir::isAbsolutePath(value))
        return refused(key, value, kRelativeWhy);
    out = value;
    return std::nullopt;
}

// The name is held to a narrow alphabet without dots. checkMqtt builds the default client id and
// topic prefix from it, so it must fit into both without quoting.
std::optional<QString> readName(const QString &key, const QString &value, Config &config)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    if (!name.match(value).hasMatch())
        return refused(key, value, QStringLiteral("wants 1 to 64 letters, digits, '-' or '_'"));
    config.name = value;
    return std::nullopt;
}

std::optional<QString> readArchive(const QString &key, const QString &value, Config &config)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (value.isEmpty())
        return QStringLiteral("archive= names no archive (a file path or postgresql://user@host/db)");
    if (Archive::isPostgresLocation(value)) {
        // parsePostgresLocation is used here for its verdict alone. The location is stored as
        // text, and checkArchive parses it again to look for a password.
        QString error;
        if (!Archive::parsePostgresLocation(value, &error))
            return QStringLiteral("%1: %2").arg(key, error);
    } else if (scheme.match(value).hasMatch()) {
        return refused(key, value,
                       QStringLiteral("is neither a file path nor a PostgreSQL URI "
                                      "(postgresql://user@host[:port]/dbname[?schema=NAME])"));
    } else if (!QDir::isAbsolutePath(value)) {
        return refused(key, value, kRelativeWhy);
    }
    config.archive = value;
    return std::nullopt;
}

// Matched by exact letter case, unlike the words readBool takes.
std::optional<QString> readClear(const QString &key, const QString &value, Config &config)
{
    if (value == QLatin1String("after-store"))
        config.clear = ClearMode::AfterStore;
    else if (value == QLatin1String("keep"))
        config.clear = ClearMode::Keep;
    else
        return refused(key, value, QStringLiteral("wants after-store or keep"));
    return std::nullopt;
}

// Zero is a valid value with a meaning of its own, as the message says. A fraction of a second is
// refused rather than rounded: 1500ms leaves 500ms over, while 2m is stored as 120 seconds.
std::optional<QString> readMaxDrift(const QString &key, const QString &value, Config &config)
{
    const auto d = Convert::tryDuration(value);
    if (!d || *d % 1s != 0ms || *d > 86400s)
        return refused(key, value,
                       QStringLiteral("wants whole seconds from 0 to 86400 (0: never set a clock)"));
    config.maxDrift = std::chrono::duration_cast<std::chrono::seconds>(*d);
    return std::nullopt;
}

// A template so that the target field can have whichever number type the configuration declares.
// The limits are plain ints and inclusive, and the value is checked against them before it is
// assigned.
template <typename Number>
std::optional<QString> readNumber(const QString &key, const QString &value, int least, int most, Number &out)
{
    const auto n = Convert::tryDecimal(value);
    if (!n || *n < least || *n > most)
        return refused(key, value, QStringLiteral("wants a number from %1 to %2").arg(least).arg(most));
    out = *n;
    return std::nullopt;
}

// Host and port are stored together at the very end, so a refused value never leaves a new host
// beside an old port. The brackets of an IPv6 address are taken off here and put back by
// Config::listenAddress.
std::optional<QString> readListen(const QString &key, const QString &value, Config &config)
{
    const QString form = QStringLiteral(
        "wants ADDRESS:PORT, the address IPv4, [IPv6] or localhost and the port 1..65535 (127.0.0.1:9464)");
    QString host;
    QString portText;
    if (value.startsWith(QLatin1Char('['))) {
        // For [::1]:9464 the bracket closes at index 4, the host is the 3 characters from index 1
        // and the port text starts at index 6. The character right after the bracket must be the
        // colon.
        const qsizetype close = value.indexOf(QLatin1Char(']'));
        if (close < 0 || value.mid(close + 1, 1) != QLatin1String(":"))
            return refused(key, value, form);
        host = value.mid(1, close - 1);
        portText = value.mid(close + 2);
        in6_addr address{};
        // toLatin1 replaces characters it cannot hold, so converting back and comparing refuses a
        // host that would only look right after the conversion. inet_pton takes numeric addresses
        // alone, so no name is looked up here.
        if (::inet_pton(AF_INET6, host.toLatin1().constData(), &address) != 1 ||
            QString::fromLatin1(host.toLatin1()) != host)
            return refused(key, value, QStringLiteral("\"%1\" is no IPv6 address").arg(host));
    } else {
        // Splitting at the last colon lets an unbracketed ::1:9464 come apart as host ::1 and port
        // 9464. The colon left in the host then gives the message about brackets instead of the
        // general one.
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return refused(key, value, form);
        host = value.left(colon);
        portText = value.mid(colon + 1);
        if (host.contains(QLatin1Char(':')))
            return refused(key, value, QStringLiteral("an IPv6 address goes in brackets: [::1]:9464"));
        in_addr address{};
        if (host != QLatin1String("localhost") &&
            (::inet_pton(AF_INET, host.toLatin1().constData(), &address) != 1 ||
             QString::fromLatin1(host.toLatin1()) != host))
            return refused(key, value, form);
    }
    const auto port = Convert::tryDecimal(portText);
    if (!port || *port < 1 || *port > 65535)
        return refused(key, value, form);
    config.listenHost = host;
    config.listenPort = *port;
    return std::nullopt;
}

// Tells checkBetweenKeys whether plain HTTP stays on this machine. It expects a host without
// brackets, as readListen stores it, and answers false for whatever it cannot parse, so doubt
// leads to the stricter rule.
bool isLoopback(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

// --- the keys of events ---------------------------------------------------------

std::optional<QString> readRetention(const QString &key, const QString &value, Config &config)
{
    // Read into a local first, because readDuration accepts milliseconds and the configuration
    // holds whole seconds. A value of 3600500ms passes the range of 1h to 365d but is refused
    // below for its odd 500 ms.
    milliseconds d{};
    if (auto why = readDuration(key, value, 1h, milliseconds(365 * kDayMs), d))
        return why;
    if (d % 1s != 0ms)
        return refused(key, value, QStringLiteral("wants whole seconds"));
    config.events.retention = std::chrono::duration_cast<std::chrono::seconds>(d);
    return std::nullopt;
}

// The order is tied to the flags array in readKinds: the index of a name here selects the flag
// there. A new kind needs both, at the same place.
const char *const kKindNames[] = {"swipe", "live", "terminal"};

std::optional<QString> readKinds(const QString &key, const QString &value, EventKinds &out)
{
    const QString list = QStringLiteral("swipe, live and terminal");
    if (value.isEmpty())
        return QStringLiteral("%1= names no kind: give one or more of %2, separated by commas")
            .arg(key, list);
    // Starts with every kind off, so the key replaces the default selection instead of adding to
    // it. The result is copied to out only once the whole list has passed.
    EventKinds kinds{false, false, false};
    bool *const flags[] = {&kinds.swipe, &kinds.live, &kinds.terminal};
    QStringList known;
    for (const char *name : kKindNames)
        known << QLatin1String(name);
    for (const QString &part : value.split(QLatin1Char(','))) {
        const QString word = part.trimmed();
        if (word.isEmpty())
            return refused(key, value, QStringLiteral("an empty kind between commas"));
        // The lookup is case-sensitive but closest is not, so "Swipe" is refused with the
        // suggestion swipe, at distance 0.
        const qsizetype index = known.indexOf(word);
        if (index < 0) {
            const QString near = closest(word, known);
            const QString what = isPlainName(word) ? QStringLiteral("unknown kind \"%1\"").arg(word)
                                                   : QStringLiteral("an unknown kind");
            return refused(key, value,
                           near.isEmpty() ? QStringLiteral("%1: the kinds are %2").arg(what, list)
                                          : QStringLiteral("%1 (did you mean %2?)").arg(what, near));
        }
        // A repeat is an error even though it would change nothing. A set flag can only come from
        // an earlier word of this list, since all of them began as false.
        if (*flags[index])
            return refused(key, value, QStringLiteral("%1 is named twice").arg(word));
        *flags[index] = true;
    }
    out = kinds;
    return std::nullopt;
}

// A [mqtt] key's reader: the section is engaged from its header on.
MqttConfig &mqttOf(Config &config)
{
    // Engages the section when needed, so a reader can write to it without testing first. The
    // reference stays valid as long as config.mqtt is not reset or assigned anew.
    if (!config.mqtt)
        config.mqtt.emplace();
    return *config.mqtt;
}

// Parses the address only to judge it and stores the text. checkMqtt parses it once more to learn
// whether the connection uses TLS.
std::optional<QString> readBroker(const QString &key, const QString &value, Config &config)
{
    if (value.isEmpty())
        return QStringLiteral("%1= names no broker (mqtt://host[:port] or mqtts://host[:port])").arg(key);
    MqttSettings settings;
    if (QString why; !parseMqttAddress(value, &settings, &why))
        return QStringLiteral("%1 %2").arg(key, why);
    mqttOf(config).broker = value;
    return std::nullopt;
}

// Empty: clockd-<site name>, filled after reading.
std::optional<QString> readClientId(const QString &key, const QString &value, Config &config)
{
    // An empty value passes, since all_of over nothing is true. It stays empty until checkMqtt
    // fills it in. With every character being ASCII, the limit of 128 characters is also one of
    // 128 bytes.
    const bool printable = std::all_of(value.begin(), value.end(),
                                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
    if (!printable || value.size() > 128)
        return refused(
            key, value,
            QStringLiteral("wants 1 to 128 printable ASCII characters (empty: clockd-<site name>)"));
    mqttOf(config).clientId = value;
    return std::nullopt;
}

// Empty: clocktool/<site name>, filled after reading.
std::optional<QString> readTopicPrefix(const QString &key, const QString &value, Config &config)
{
    // The limit counts UTF-8 bytes, not characters: a letter such as 'ü' takes two, so 100 of them
    // already reach it.
    constexpr qsizetype kMostBytes = 200;
    if (value.contains(QLatin1Char('+')) || value.contains(QLatin1Char('#')))
        return refused(
            key, value,
            QStringLiteral("'+' and '#' are MQTT's wildcards: a topic published to holds neither"));
    if (value.startsWith(QLatin1Char('/')) || value.endsWith(QLatin1Char('/')))
        return refused(key, value,
                       QStringLiteral("begins or ends with '/': the topics are PREFIX/KIND/TERMINAL, "
                                      "so give the prefix without a '/' at either end"));
    // This refusal and the next leave the value out of the message, as a NUL character or a very
    // long text would spoil the output.
    if (value.contains(QChar(0)))
        return QStringLiteral("%1= holds a NUL character, which no topic may hold").arg(key);
    if (value.toUtf8().size() > kMostBytes)
        return QStringLiteral("%1= is longer than %2 bytes").arg(key).arg(kMostBytes);
    mqttOf(config).topicPrefix = value;
    return std::nullopt;
}

// Only levels 0 and 1 are taken. MQTT's level 2 is refused like any other number.
std::optional<QString> readQos(const QString &key, const QString &value, Config &config)
{
    const auto n = Convert::tryDecimal(value);
    if (!n || (*n != 0 && *n != 1))
        return refused(key, value,
                       QStringLiteral("wants 0 (at most once) or 1 (at least once: the broker acknowledges "
                                      "each message)"));
    mqttOf(config).qos = *n;
    return std::nullopt;
}

// The check takes a whole WebhookSettings, so one is filled with what is known at this point: the
// name from the section header and the address. The text returned on failure is the check's own,
// without the key=value prefix of refused.
std::optional<QString> readHookUrl(const QString &key, const QString &value, WebhookConfig &hook)
{
    if (value.isEmpty())
        return QStringLiteral("%1= names no address (https://host/path)").arg(key);
    WebhookSettings settings;
    settings.name = hook.name;
    settings.url = value;
    if (QString why; !checkWebhookSettings(settings, &why))
        return why;
    hook.url = value;
    return std::nullopt;
}

// --- the keys ------------------------------------------------------------------

using Reader = std::optional<QString> (*)(const QString &key, const QString &value, Config &config);
using HookReader = std::optional<QString> (*)(const QString &key, const QString &value, WebhookConfig &hook);

// The section "webhook" stands for every [webhook.NAME]; its keys have a
// HookReader, the others a Reader.
struct KeyRule {
    // Section and key together identify a rule, while a key alone may occur in several sections,
    // as ca_file, kinds and timeout do. The order of the table also decides the order of names in
    // messages and which of two equally close suggestions is given.
    const char *section;
    const char *key;
    // Exactly one of the two readers is set in each rule. Webhook rules put nullptr here and name
    // a HookReader, and readKey picks whichever there is.
    Reader read;
    HookReader readHook = nullptr;
};

// Serves both as the section kind in kRules and as the prefix of a written section name, so
// [webhook.door] has the kind "webhook" and the name "webhook.door".
const QString kWebhookSection = QStringLiteral("webhook");

// clang-format off
const KeyRule kRules[] = {
    {"site", "name", readName},
    {"site", "devices", [](const QString &k, const QString &v, Config &c) { return readPath(k, v, false, c.devices); }},
    {"site", "ticked", [](const QString &k, const QString &v, Config &c) { return readBool(k, v, c.ticked); }},
    {"site", "archive", readArchive},
    {"site", "archive_password_file", [](const QString &k, const QString &v, Config &c) { return readPath(k, v, true, c.archivePasswordFile); }},
    {"collect", "interval", [](const QString &k, const QString &v, Config &c) { return readDuration(k, v, 100ms, 1h, c.interval); }},
    {"collect", "clear", readClear},
    {"collect", "offline_after", [](const QString &k, const QString &v, Config &c) { return readDuration(k, v, 100ms, 24h, c.offlineAfter); }},
    {"collect", "max_drift", readMaxDrift},
    {"collect", "workers", [](const QString &k, const QString &v, Config &c) { return readNumber(k, v, 1, 256, c.workers); }},
    {"collect", "timeout", [](const QString &k, const QString &v, Config &c) { return readDuration(k, v, 100ms, 60s, c.timeout); }},
    {"http", "listen", readListen},
    {"http", "tls_cert", [](const QString &k, const QString &v, Config &c) { return readPath(k, v, true, c.tlsCert); }},
    {"http", "tls_key", [](const QString &k, const QString &v, Config &c) { return readPath(k, v, true, c.tlsKey); }},
    {"http", "allow_plain_http", [](const QString &k, const QString &v, Config &c) { return readBool(k, v, c.allowPlainHttp); }},
    {"events", "retention", readRetention},
    {"events", "outbox_alarm", [](const QString &k, const QString &v, Config &c) { return readNumber(k, v, 1, 1000000000, c.events.outboxAlarm); }},
    {"mqtt", "broker", readBroker},
    {"mqtt", "ca_file", [](const QString &k, const QString &v, Config &c) { return readPath(k, v, true, mqttOf(c).caFile); }},
    {"mqtt", "username", [](const QString &, const QString &v, Config &c) { mqttOf(c).username = v; return std::optional<QString>(); }},
    {"mqtt", "password_file", [](const QString &k, const QString &v, Config &c) { return readPath(k, v, true, mqttOf(c).passwordFile); }},
    {"mqtt", "client_id", readClientId},
    {"mqtt", "topic_prefix", readTopicPrefix},
    {"mqtt", "qos", readQos},
    {"mqtt", "kinds", [](const QString &k, const QString &v, Config &c) { return readKinds(k, v, mqttOf(c).kinds); }},
    {"webhook", "url", nullptr, readHookUrl},
    {"webhook", "secret_file", nullptr, [](const QString &k, const QString &v, WebhookConfig &h) { return readPath(k, v, false, h.secretFile); }},
    {"webhook", "kinds", nullptr, [](const QString &k, const QString &v, WebhookConfig &h) { return readKinds(k, v, h.kinds); }},
    {"webhook", "batch", nullptr, [](const QString &k, const QString &v, WebhookConfig &h) { return readNumber(k, v, 1, 1000, h.batch); }},
    {"webhook", "concurrency", nullptr, [](const QString &k, const QString &v, WebhookConfig &h) { return readNumber(k, v, 1, 16, h.concurrency); }},
    {"webhook", "timeout", nullptr, [](const QString &k, const QString &v, WebhookConfig &h) { return readDuration(k, v, 1s, 5min, h.timeout); }},
    {"webhook", "ca_file", nullptr, [](const QString &k, const QString &v, WebhookConfig &h) { return readPath(k, v, true, h.caFile); }},
    {"http", "console", [](const QString &k, const QString &v, Config &c) { return readPath(k, v, true, c.console); }},
    {"http", "max_event_clients", [](const QString &k, const QString &v, Config &c) { return readNumber(k, v, 1, 1000, c.maxEventClients); }},
};
// clang-format on

// The rule of key in section (its kind: "webhook" for [webhook.NAME]).
const KeyRule *ruleOf(const QString &section, const QString &key)
{
    // A linear search is enough for a table this small. Both names must match exactly, so a key
    // with other letter case counts as unknown and goes on to the suggestions.
    for (const KeyRule &rule : kRules)
        if (section == QLatin1String(rule.section) && key == QLatin1String(rule.key))
            return &rule;
    return nullptr;
}

// A section as the file writes it: [site], [webhook.NAME].
QString sectionShown(const char *section)
{
    return kWebhookSection == QLatin1String(section) ? QStringLiteral("[webhook.NAME]")
                                                     : QStringLiteral("[%1]").arg(QLatin1String(section));
}

// Joins for a sentence: nothing gives an empty text, one item itself, and three give "a, b or c".
// readKey relies on the empty result to see that a key has no home at all.
QString orList(const QStringList &items)
{
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") + items.last();
}

// "[mqtt] or [webhook.NAME]": the sections that have key; empty when none.
QString sectionsOf(const QString &key)
{
    QStringList sections;
    for (const KeyRule &rule : kRules)
        if (key == QLatin1String(rule.key))
            sections << sectionShown(rule.section);
    return orList(sections);
}

// Each section once, in table order. "webhook" is among them, which lets a misspelt section be
// matched to it, but readSection has to exclude it where it accepts a header as complete.
QStringList sectionNames()
{
    QStringList names;
    for (const KeyRule &rule : kRules)
        if (!names.contains(QLatin1String(rule.section)))
            names << QLatin1String(rule.section);
    return names;
}

// The keys of a section kind, or of every section for an empty one.
QStringList keyNames(const QString &section)
{
    QStringList names;
    for (const KeyRule &rule : kRules)
        if ((section.isEmpty() || section == QLatin1String(rule.section)) &&
            !names.contains(QLatin1String(rule.key)))
            names << QLatin1String(rule.key);
    return names;
}

// Written out by hand, so a section added to kRules has to be added here as well.
const QString kSectionList =
    QStringLiteral("the sections are [site], [collect], [http], [events], [mqtt] and [webhook.NAME]");

// --- files ---------------------------------------------------------------------

QString openWhy(RegularFile::Opened opened)
{
    // Ok gives an empty text. Callers ask only after the open has failed.
    switch (opened) {
    case RegularFile::Opened::Missing: return QStringLiteral("no such file");
    case RegularFile::Opened::NotRegular: return QStringLiteral("not a regular file");
    case RegularFile::Opened::Unreadable: return QStringLiteral("cannot be read by this user");
    case RegularFile::Opened::Ok: break;
    }
    return {};
}

// Wants an open file, since it asks about the descriptor and not the path: the answer holds for
// the very file being read, even if the path is replaced meanwhile. Only the permission for others
// counts, not the group's, and a failed fstat counts as no.
bool readableByOthers(const QFile &file)
{
    struct stat st {};
    return ::fstat(file.handle(), &st) == 0 && (st.st_mode & S_IROTH) != 0;
}

// Why a file clockd reads for itself (a certificate, a key, a CA list)
// cannot be used, naming the key and path; nothing when it can.
std::optional<QString> fileProblem(const QString &key, const QString &path, bool *othersRead = nullptr)
{
    // The file is opened and closed again without a look at its content, so a certificate or key
    // that is readable but malformed passes. On failure othersRead keeps the value the caller gave
    // it.
    QFile file;
    if (const RegularFile::Opened opened = RegularFile::open(path, file); opened != RegularFile::Opened::Ok)
        return QStringLiteral("%1=%2: %3").arg(key, path, openWhy(opened));
    if (othersRead)
        *othersRead = readableByOthers(file);
    return std::nullopt;
}

// readSecretFile, also saying whether every user may read the file. Its
// content never goes into a message.
std::optional<QByteArray> readSecretLine(const QString &path, QString *error, bool *othersRead)
{
    // error must point to a string, as every failure writes to it. othersRead may be null, which
    // is how readSecretFile calls this.
    QFile file;
    if (const RegularFile::Opened opened = RegularFile::open(path, file); opened != RegularFile::Opened::Ok) {
        *error = QStringLiteral("%1: %2").arg(path, openWhy(opened));
        return std::nullopt;
    }
    if (othersRead)
        *othersRead = readableByOthers(file);
    // readLine(n) gives at most n - 1 bytes: room for the longest secret,
    // its CR LF, and one byte more that shows a line too long.
    QByteArray line = file.readLine(kMostSecretLineBytes + 4);
    // The LF has to go first, or a CR before it would not be at the end. Nothing else is trimmed,
    // so blanks at either end belong to the secret.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        *error = QStringLiteral("%1: its first line is empty (the secret goes there)").arg(path);
        return std::nullopt;
    }
    // With the limit at 4096, a first line of 4097 bytes and CR LF is read whole as 4099 bytes and
    // is still 4097 here, so it is refused and not cut short.
    if (line.size() > kMostSecretLineBytes) {
        *error = QStringLiteral("%1: its first line is longer than %2 bytes: no secret")
                     .arg(path)
                     .arg(kMostSecretLineBytes);
        return std::nullopt;
    }
    return line;
}

// The location with password as its password, replacing one the URI holds;
// split as parsePostgresLocation splits it.
QString withPassword(const QString &location, const QString &password)
{
    const qsizetype start = location.indexOf(QLatin1String("://")) + 3;
    qsizetype end = location.indexOf(QLatin1Char('?'), start);
    if (end < 0)
        end = location.size();
    // A '/' found after the '?' belongs to the query, and with no '/' at all the authority runs up
    // to the query or the end. In both cases slash becomes end, and the rest is appended
    // unchanged.
    qsizetype slash = location.indexOf(QLatin1Char('/'), start);
    if (slash < 0 || slash > end)
        slash = end;
    const QString authority = location.mid(start, slash - start);
    // With no '@' this is -1: the user is then empty, and mid(at + 1) below starts at 0 and keeps
    // the whole host.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QString userInfo = at >= 0 ? authority.left(at) : QString();
    const QString user = userInfo.left(
        userInfo.indexOf(QLatin1Char(':')) >= 0 ? userInfo.indexOf(QLatin1Char(':')) : userInfo.size());
    // Percent-encoding keeps an '@', ':' or '/' in the password from moving the places where the
    // URI is split.
    return location.left(start) + user + QLatin1Char(':') +
           QString::fromLatin1(QUrl::toPercentEncoding(password)) + QLatin1Char('@') + authority.mid(at + 1) +
           location.mid(slash);
}

// --- the reading -------------------------------------------------------------------

struct Setting {
    // The first line that gave the setting, kept also when its value was refused, so that later
    // messages can point to it.
    int line = 0;
    // False when the reader refused the value. The setting then counts as given but not usable,
    // and checks that depend on it stay quiet, because its error has been reported already.
    bool good = false;
};

// One reading of one file. The lines are taken in order: a header sets the current section, and a
// key is handed to its rule's reader, which writes into m_out.config, while m_settings records
// where it stood. The rules between keys come after the last line, since keys may stand in any
// order. Problems are collected rather than stopping at the first, so the user sees them together.
// An object is meant for a single run, as its state is never reset.
class ConfigReading {
public:
    explicit ConfigReading(const QString &path) : m_path(path) {}

    LoadedConfig run()
    {
        QFile file;
        // A file that cannot be opened, or is too large, ends the reading here with that one
        // problem, as the later checks would only be judging defaults.
        if (const RegularFile::Opened opened = RegularFile::open(m_path, file);
            opened != RegularFile::Opened::Ok) {
            error(0, openWhy(opened));
            return m_out;
        }
        // Asked while the file is open, and kept for checkArchive, which warns only if the
        // configuration turns out to hold a password.
        m_othersRead = readableByOthers(file);
        // One byte more than allowed is requested, so a file of exactly the limit can be told from
        // a larger one without reading the latter whole.
        QByteArray data = file.read(kMostConfigBytes + 1);
        if (data.size() > kMostConfigBytes) {
            error(0, QStringLiteral("larger than %1 bytes: no configuration").arg(kMostConfigBytes));
            return m_out;
        }
        // Drops a UTF-8 byte order mark, so that the first line starts with its own first
        // character.
        if (data.startsWith("\xEF\xBB\xBF"))
            data.remove(0, 3);
        const QList<QByteArray> lines = data.split('\n');
        // Lines count from 1, which leaves 0 free for problems of the file as a whole. Trimming
        // also takes off the CR of a CR LF ending.
        for (qsizetype i = 0; i < lines.size(); ++i)
            readLine(static_cast<int>(i + 1), QString::fromUtf8(lines[i]).trimmed());

        checkBetweenKeys();
        checkDeviceList();
        checkArchive();
        checkTls();
        checkMqtt();
        checkWebhooks();
        checkConsole();
        std::stable_sort(
            m_out.problems.begin(), m_out.problems.end(), [](const ConfigProblem &a, const ConfigProblem &b) {
                // Problems of this file come first, by line, then those of another file such as
                // the device list, by its own lines. The sort is stable, so several problems on
                // one line stay in the order they were found.
                return std::pair(!a.file.isEmpty(), a.line) < std::pair(!b.file.isEmpty(), b.line);
            });
        return m_out;
    }

private:
    void error(int line, const QString &text, const QString &file = {})
    {
        m_out.problems.push_back({line, text, false, file});
    }
    void warn(int line, const QString &text, const QString &file = {})
    {
        m_out.problems.push_back({line, text, true, file});
    }

    // A setting is named by its section and key: "collect.interval",
    // "webhook.door.url".
    static QString settingOf(const QString &section, const QString &key) { return section + '.' + key; }

    // The line of a setting, 0 when the file leaves it out.
    int lineOf(const QString &setting) const
    {
        // Since lines start at 1, callers can use a result of 0 as "not given", as
        // checkBetweenKeys does.
        const auto it = m_settings.find(setting);
        return it == m_settings.end() ? 0 : it->second.line;
    }
    int lineOf(const char *setting) const { return lineOf(QString::fromLatin1(setting)); }
    bool given(const QString &setting) const { return m_settings.count(setting) != 0; }
    // A setting holds a value to go by: its default, or what the file gave.
    bool usable(const QString &setting) const
    {
        // A setting left out is usable through its default. given answers the other question,
        // whether the file names it, which is also true after a refusal.
        const auto it = m_settings.find(setting);
        return it == m_settings.end() || it->second.good;
    }
    bool usable(const char *setting) const { return usable(QString::fromLatin1(setting)); }

    void readLine(int number, const QString &text)
    {
        if (text.isEmpty() || text.startsWith(QLatin1Char(';')) || text.startsWith(QLatin1Char('#')))
            return;
        if (text.startsWith(QLatin1Char('['))) {
            // After the closing bracket only blanks or a ';' comment may follow: "[site] ; main"
            // is a header, while "[site] main" falls through to the error below.
            const qsizetype close = text.indexOf(QLatin1Char(']'));
            const QString after = close < 0 ? QString() : text.mid(close + 1).trimmed();
            if (close > 0 && (after.isEmpty() || after.startsWith(QLatin1Char(';')))) {
                readSection(number, text.mid(1, close - 1).trimmed());
                return;
            }
        } else if (const qsizetype eq = text.indexOf(QLatin1Char('=')); eq > 0) {
            readKey(number, text.left(eq).trimmed(), valueOf(text.mid(eq + 1)));
            return;
        }
        error(number, QStringLiteral("this line is neither a [section], a key=value nor a comment "
                                     "(';' or '#' at its start)"));
    }

    // The text after '=' up to a comment: a ';' that starts it or follows a blank.
    static QString valueOf(const QString &text)
    {
        // A ';' in the middle of a word is part of the value: "a;b" stays whole, "a ;b" gives "a",
        // and " ; note" gives an empty value.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == QLatin1Char(';') && text.left(i).trimmed().isEmpty())
                return QString();
            if (text[i] == QLatin1Char(';') && i > 0 &&
                (text[i - 1] == QLatin1Char(' ') || text[i - 1] == QLatin1Char('\t')))
                return text.left(i).trimmed();
        }
        return text.trimmed();
    }

    // Makes a section current. Opening the same section again later is allowed and continues it,
    // and a key repeated there is still found as a duplicate, since m_settings goes by section
    // name and key.
    void enterSection(int number, const QString &name, const QString &kind)
    {
        m_section = name;
        m_kind = kind;
        m_inUnknownSection = false;
        m_sectionLines.emplace(name, number); // the first header of a section counts
    }

    void readSection(int number, const QString &name)
    {
        // No hook is selected until a valid [webhook.NAME] header has been seen, so a key can
        // never land in the hook of an earlier section.
        m_hook = -1;
        if (name != kWebhookSection && sectionNames().contains(name)) {
            enterSection(number, name, name);
            // The header alone engages the section, so an empty [mqtt] is not ignored: checkMqtt
            // then reports that it names no broker.
            if (name == QLatin1String("mqtt"))
                mqttOf(m_out.config);
            return;
        }
        // From here on the header is taken as unknown until proven otherwise. Every return below
        // leaves it so, except that readWebhookSection may enter the section after all.
        m_section.clear();
        m_kind.clear();
        m_inUnknownSection = true; // its keys go unread, unreported
        if (name == kWebhookSection) {
            error(number, QStringLiteral("[webhook] wants a name: [webhook.NAME], NAME of 1 to 64 letters, "
                                         "digits, '-' or '_' (a section for each hook)"));
            return;
        }
        if (name.startsWith(kWebhookSection + '.')) {
            readWebhookSection(number, name.mid(kWebhookSection.size() + 1));
            return;
        }
        if (!isPlainName(name)) {
            error(number,
                  QStringLiteral("unknown section (its name is no plain word): %1").arg(kSectionList));
            return;
        }
        // [webhok.door] meant [webhook.door].
        const qsizetype dot = name.indexOf(QLatin1Char('.'));
        QString near;
        // With a dot, only the part before it is compared and the name after it is kept for the
        // suggestion. Without one, the word is compared with the section names, so [colect]
        // suggests [collect].
        if (dot > 0 && !closest(name.left(dot), {kWebhookSection}).isEmpty())
            near = kWebhookSection + name.mid(dot);
        else if (dot < 0)
            near = closest(name, sectionNames());
        error(number, near.isEmpty()
                          ? QStringLiteral("unknown section [%1]: %2").arg(name, kSectionList)
                          : QStringLiteral("unknown section [%1] (did you mean [%2]?)").arg(name, near));
    }

    void readWebhookSection(int number, const QString &hookName)
    {
        static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
        if (!form.match(hookName).hasMatch()) {
            const QString what = isPlainName(hookName)
                                     ? QStringLiteral("the webhook's name \"%1\"").arg(hookName)
                                     : QStringLiteral("the webhook's name");
            error(number,
                  QStringLiteral("%1 wants 1 to 64 letters, digits, '-' or '_' ([webhook.NAME])").arg(what));
            return;
        }
        // Entered only after the name has passed. A refused name leaves m_inUnknownSection set,
        // and the keys under it are skipped instead of ending up in another hook.
        enterSection(number, kWebhookSection + '.' + hookName, kWebhookSection);
        std::vector<WebhookConfig> &hooks = m_out.config.webhooks;
        const auto it = std::find_if(hooks.begin(), hooks.end(),
                                     [&](const WebhookConfig &h) { return h.name == hookName; });
        if (it != hooks.end()) {
            // An index and not a pointer, because a later push_back may move the vector's
            // elements.
            m_hook = it - hooks.begin();
            return;
        }
        WebhookConfig hook;
        hook.name = hookName;
        hooks.push_back(hook);
        m_hook = static_cast<std::ptrdiff_t>(hooks.size()) - 1;
    }

    void readKey(int number, const QString &key, const QString &value)
    {
        // Has to come before the test for an empty section. An unknown section also leaves
        // m_section empty, and its keys would each be reported as standing before any section.
        if (m_inUnknownSection)
            return;
        if (!isPlainName(key)) {
            error(number, QStringLiteral("unknown key (its name is no plain word)"));
            return;
        }
        const QString homes = sectionsOf(key);
        if (m_section.isEmpty()) {
            error(number,
                  !homes.isEmpty()
                      ? QStringLiteral("%1 stands before any section: it belongs in %2").arg(key, homes)
                      : QStringLiteral("%1 stands before any section").arg(key));
            return;
        }
        const KeyRule *rule = ruleOf(m_kind, key);
        // The key exists elsewhere: broker under [site] gives "broker belongs in [mqtt], not
        // [site]". This comes before the spelling suggestions, as the word itself is right.
        if (!rule && !homes.isEmpty()) {
            error(number, QStringLiteral("%1 belongs in %2, not [%3]").arg(key, homes, m_section));
            return;
        }
        if (!rule) {
            // Looks first among the keys of this section, then among all of them, and names the
            // home of a match from elsewhere: brokr under [site] suggests broker in [mqtt].
            QString near = closest(key, keyNames(m_kind));
            QString where;
            if (near.isEmpty()) {
                near = closest(key, keyNames(QString()));
                if (!near.isEmpty())
                    where = QStringLiteral(" in %1").arg(sectionsOf(near));
            }
            error(number, near.isEmpty() ? QStringLiteral("unknown key %1 in [%2]").arg(key, m_section)
                                         : QStringLiteral("unknown key %1 in [%2] (did you mean %3%4?)")
                                               .arg(key, m_section, near, where));
            return;
        }
        const QString setting = settingOf(m_section, key);
        // The first occurrence counts even when its value was refused. A second one is not tried
        // in its place, so the user has to settle which line is meant.
        if (const auto first = m_settings.find(setting); first != m_settings.end()) {
            error(number, QStringLiteral("%1 is given twice (first on line %2); this one is ignored")
                              .arg(key)
                              .arg(first->second.line));
            return;
        }
        // A rule with readHook is found only while the kind is "webhook", and that kind is entered
        // only together with a valid m_hook. The index is therefore never -1 here.
        const std::optional<QString> why =
            rule->readHook
                ? rule->readHook(key, value, m_out.config.webhooks[static_cast<std::size_t>(m_hook)])
                : rule->read(key, value, m_out.config);
        if (why)
            error(number, *why);
        // Recorded after a refusal too, which is what makes given true and usable false.
        m_settings[setting] = {number, !why};
    }

    void checkBetweenKeys()
    {
        const Config &c = m_out.config;
        // Equal values pass. Only an offline_after shorter than the interval is an error, and only
        // if neither value was refused.
        if (usable("collect.interval") && usable("collect.offline_after") && c.offlineAfter < c.interval) {
            // Points to the line the user wrote: offline_after if the file gives it, else
            // interval, which then clashes with the default of the other. If a line is left out,
            // lineOf gives 0 and the choice moves on.
            const int line = lineOf("collect.offline_after") ? lineOf("collect.offline_after")
                                                             : lineOf("collect.interval");
            error(line, QStringLiteral("offline_after (%1) is shorter than interval (%2): every terminal "
                                       "would count as offline between two of its collections")
                            .arg(durationText(c.offlineAfter), durationText(c.interval)));
        }
        if (!usable("http.tls_cert") || !usable("http.tls_key"))
            return;
        // True when exactly one of the two is set. The return below leaves the listen rule aside,
        // since it cannot be judged before it is known whether TLS is wanted.
        if (c.tlsCert.isEmpty() != c.tlsKey.isEmpty()) {
            const char *given = c.tlsCert.isEmpty() ? "tls_key" : "tls_cert";
            error(
                lineOf(settingOf(QStringLiteral("http"), QLatin1String(given))),
                QStringLiteral("%1= without %2=: TLS wants both, the certificate and its key")
                    .arg(QLatin1String(given), QLatin1String(c.tlsCert.isEmpty() ? "tls_cert" : "tls_key")));
            return;
        }
        if (usable("http.listen") && usable("http.allow_plain_http") && !c.tls() && !c.allowPlainHttp &&
            !isLoopback(c.listenHost))
            error(lineOf("http.listen"),
                  QStringLiteral("listen=%1 is not on loopback and has no TLS: give tls_cert= and tls_key=, "
                                 "or allow_plain_http=true to serve plain HTTP to the network")
                      .arg(c.listenAddress()));
    }

    void checkDeviceList()
    {
        if (!usable("site.devices"))
            return;
        const Config &c = m_out.config;
        const int line = lineOf("site.devices");
        QFile file;
        if (const RegularFile::Opened opened = RegularFile::open(c.devices, file);
            opened != RegularFile::Opened::Ok) {
            error(line, QStringLiteral("devices=%1: %2 (the device list, in the window's Config.ini format)")
                            .arg(c.devices, openWhy(opened)));
            return;
        }
        // This open served only to give an exact reason for a failure. The list itself is read by
        // IniFile, which takes the path.
        file.close();
        for (const NumberedDeviceListEntry &e : DeviceListFile::readNumbered(IniFile(c.devices))) {
            // A faulty entry costs only itself: it is reported with the device list's own name and
            // line, as a warning, so the other terminals are still collected. Entries without a
            // tick are checked as well.
            if (const auto why = EntryLine::problem(e.entry.text)) {
                warn(e.line, QStringLiteral("entry %1 is left out: %2").arg(e.entry.text, *why), c.devices);
                continue;
            }
            // With ticked=true only the ticked entries are taken, with ticked=false all of them.
            if (e.entry.ticked || !c.ticked)
                m_out.entries.push_back(
                    {e.entry.text, e.line, e.entry.ticked, EntryLine::lineOf(e.entry.text)});
        }
        // An empty result is a warning, so it does not make LoadedConfig::ok false.
        if (m_out.entries.empty())
            warn(line, QStringLiteral("devices=%1 holds no %2entry to collect (section [%3])")
                           .arg(c.devices, QLatin1String(c.ticked ? "ticked " : ""),
                                QLatin1String(DeviceListFile::kSection)));
    }

    // A file of a secret: an error when it cannot be read or holds no
    // secret, a warning when every user may read it.
    void checkSecretFile(const QString &key, const QString &path, int line)
    {
        // why already starts with the path, as readSecretLine writes it, so the message only has
        // to put the key before it.
        QString why;
        bool othersRead = false;
        if (!readSecretLine(path, &why, &othersRead))
            error(line, QStringLiteral("%1=%2").arg(key, why));
        else if (othersRead)
            warn(line, QStringLiteral("%1=%2 is readable by every user: chmod o-r %2").arg(key, path));
    }

    void checkArchive()
    {
        const Config &c = m_out.config;
        if (!usable("site.archive"))
            return;
        const bool postgres = Archive::isPostgresLocation(c.archive);
        if (postgres) {
            // This string hides the member function error until the end of the block, so only warn
            // can be called in it. A location that does not parse needs no report here, as
            // readArchive has refused it before.
            QString error;
            const auto parts = Archive::parsePostgresLocation(c.archive, &error);
            if (parts && !parts->password.isEmpty()) {
                warn(lineOf("site.archive"),
                     QStringLiteral("archive= holds a password: put it in a file of its own, readable by "
                                    "clockd only, and name that file with archive_password_file=%1")
                         .arg(c.archivePasswordFile.isEmpty()
                                  ? QString()
                                  : QStringLiteral(" (that file's password is the one used)")));
                if (m_othersRead)
                    warn(0, QStringLiteral("this file is readable by every user and holds the archive's "
                                           "password: chmod o-r %1, or move the password to "
                                           "archive_password_file=")
                                .arg(m_path));
            }
        }
        if (!usable("site.archive_password_file") || c.archivePasswordFile.isEmpty())
            return;
        const int line = lineOf("site.archive_password_file");
        if (!postgres) {
            warn(line, QStringLiteral("archive_password_file= has no use with an SQLite archive: ignored"));
            return;
        }
        checkSecretFile(QStringLiteral("archive_password_file"), c.archivePasswordFile, line);
    }

    void checkTls()
    {
        const Config &c = m_out.config;
        // Half a pair or a refused path has been reported before this point, so the files are
        // opened only when TLS is really in use.
        if (!usable("http.tls_cert") || !usable("http.tls_key") || !c.tls())
            return;
        if (const auto why = fileProblem(QStringLiteral("tls_cert"), c.tlsCert))
            error(lineOf("http.tls_cert"), *why);
        // Only the key is checked for who may read it. A certificate is sent to every client
        // anyway.
        bool othersRead = false;
        if (const auto why = fileProblem(QStringLiteral("tls_key"), c.tlsKey, &othersRead))
            error(lineOf("http.tls_key"), *why);
        else if (othersRead)
            warn(lineOf("http.tls_key"),
                 QStringLiteral("tls_key=%1 is readable by every user: chmod o-r %1").arg(c.tlsKey));
    }

    // A CA file: unused without TLS, else it must be readable.
    void checkCaFile(const QString &section, const QString &path, bool tls, const QString &without)
    {
        // ca_file exists in [mqtt] and in each hook, so the setting's name is built from the
        // section to get the right line.
        const QString setting = settingOf(section, QStringLiteral("ca_file"));
        if (path.isEmpty() || !usable(setting))
            return;
        if (!tls)
            warn(lineOf(setting),
                 QStringLiteral("ca_file= has no use with %1 (no TLS): ignored").arg(without));
        else if (const auto why = fileProblem(QStringLiteral("ca_file"), path))
            error(lineOf(setting), *why);
    }

    void checkMqtt()
    {
        Config &c = m_out.config;
        if (!c.mqtt)
            return;
        MqttConfig &m = *c.mqtt;
        const QString section = QStringLiteral("mqtt");
        const auto setting = [&](const char *key) { return settingOf(section, QLatin1String(key)); };
        const QString site = c.name;
        // The defaults are filled in only now, because [site] may stand after [mqtt] in the file.
        // With the name north they become clockd-north and clocktool/north.
        if (m.clientId.isEmpty())
            m.clientId = QStringLiteral("clockd-") + site;
        if (m.topicPrefix.isEmpty())
            m.topicPrefix = QStringLiteral("clocktool/") + site;

        // at throws for a missing entry, but config.mqtt is engaged only by a [mqtt] header or a
        // key below one, and enterSection has noted the header's line by then.
        const int sectionLine = m_sectionLines.at(section);
        if (!given(setting("broker")))
            error(sectionLine, QStringLiteral("[mqtt] names no broker=: give mqtt://host[:port] or "
                                              "mqtts://host[:port], or leave the section out"));
        MqttSettings address;
        QString unused;
        // True only for a good address without TLS. A refused broker gives false, so a ca_file= is
        // then checked like one for TLS and not called useless.
        const bool plain =
            usable(setting("broker")) && parseMqttAddress(m.broker, &address, &unused) && !address.tls;
        checkCaFile(section, m.caFile, !plain, QStringLiteral("mqtt://"));

        if (!usable(setting("password_file")) || m.passwordFile.isEmpty())
            return;
        const int line = lineOf(setting("password_file"));
        // Without a user name the password would never be sent, so the file is not even opened.
        // The mistake is reported at password_file=, the line that has no effect.
        if (m.username.isEmpty())
            error(line, QStringLiteral("password_file= without username=: the broker is sent a password "
                                       "only with a user name"));
        else
            checkSecretFile(QStringLiteral("password_file"), m.passwordFile, line);
    }

    void checkWebhooks()
    {
        for (const WebhookConfig &hook : m_out.config.webhooks) {
            const QString section = kWebhookSection + '.' + hook.name;
            const auto setting = [&](const char *key) { return settingOf(section, QLatin1String(key)); };
            // Present for every hook, since readWebhookSection calls enterSection before it adds
            // one to the list.
            const int sectionLine = m_sectionLines.at(section);
            // Asks given and not usable: a url= that was refused has its own error already, and
            // saying that none is named would be untrue.
            if (!given(setting("url")))
                error(sectionLine,
                      QStringLiteral("[%1] names no url=: the hook's address (https://host/path)")
                          .arg(section));
            if (!given(setting("secret_file")))
                error(sectionLine,
                      QStringLiteral("[%1] names no secret_file=: each request is signed with its "
                                     "secret, so that the hook can tell it came from clockd")
                          .arg(section));
            const QUrl url(hook.url.trimmed());
            const bool plain = usable(setting("url")) && url.scheme() == QLatin1String("http");
            WebhookSettings settings;
            settings.url = hook.url;
            // warnsPlainHttp decides which hosts count as beyond this machine. A settings object
            // with only the address is made for it.
            if (plain && warnsPlainHttp(settings))
                warn(
                    lineOf(setting("url")),
                    QStringLiteral("url= is plain http:// to %1, beyond this machine: the events and their "
                                   "signatures cross the network readable by anyone on the way; use https://")
                        .arg(url.host()));
            checkCaFile(section, hook.caFile, !plain, QStringLiteral("an http:// URL"));
            // When the key is left out it is usable but its path is empty, and that was reported
            // above. The second test keeps an empty path from being opened.
            if (usable(setting("secret_file")) && !hook.secretFile.isEmpty())
                checkSecretFile(QStringLiteral("secret_file"), hook.secretFile,
                                lineOf(setting("secret_file")));
        }
    }

    // A folder named that is not there serves nothing, which is no reason
    // not to start (the console may come later), but likely a slip. The
    // package's own folder is not warned of: a machine need not have it.
    void checkConsole()
    {
        const Config &c = m_out.config;
        // An empty value switches the console off without a word. The folder is looked at last,
        // and a path that exists but is no folder is warned of like a missing one.
        if (!usable("http.console") || c.console.isEmpty() || c.console == QLatin1String(kConsoleFolder) ||
            QFileInfo(c.console).isDir())
            return;
        warn(lineOf("http.console"),
             QStringLiteral("console=%1 is no folder: no console is served until it is").arg(c.console));
    }

    QString m_path;
    LoadedConfig m_out;
    std::map<QString, Setting> m_settings; // the settings the file gives, by settingOf
    std::map<QString, int> m_sectionLines; // each section's first header
    QString m_section;                     // as written, "webhook.door"; empty before the first section
    QString m_kind;                        // the section's rules: "webhook" for [webhook.NAME]
    std::ptrdiff_t m_hook = -1;            // in [webhook.NAME]: its place in config.webhooks
    bool m_inUnknownSection = false;
    bool m_othersRead = false;
};

} // namespace

QString Config::listenAddress() const
{
    // Only an IPv6 address holds a colon here, so host ::1 and port 9464 give [::1]:9464, the form
    // readListen accepts, while localhost stays as it is.
    const QString host = listenHost.contains(QLatin1Char(':')) ? '[' + listenHost + ']' : listenHost;
    return host + ':' + QString::number(listenPort);
}

std::optional<QString> Config::archiveLocationWithPassword(QString *error) const
{
    // An SQLite path has no place for a password, and without a password file the location is used
    // as written, with any password it may hold.
    if (archivePasswordFile.isEmpty() || !Archive::isPostgresLocation(archive))
        return archive;
    QString why;
    // The file is read anew on each call, so a changed password counts from the next call on.
    // error is written only on failure and must not be null then.
    const std::optional<QByteArray> password = readSecretFile(archivePasswordFile, &why);
    if (!password) {
        *error = QStringLiteral("archive_password_file=") + why;
        return std::nullopt;
    }
    // The file's password replaces one in the URI. The result holds it in readable form, so
    // messages should go through displayLocation or use archive instead.
    return withPassword(archive, QString::fromUtf8(*password));
}

// The same reading as the configuration check does, so a file accepted there is judged by the same
// rules when the secret is used. Who else may read it is not asked here.
std::optional<QByteArray> readSecretFile(const QString &path, QString *error)
{
    return readSecretLine(path, error, nullptr);
}

bool LoadedConfig::ok() const
{
    // Warnings alone still make a usable configuration, and so does an empty list.
    return std::none_of(problems.begin(), problems.end(), [](const ConfigProblem &p) { return !p.warning; });
}

// A new ConfigReading for each call, so nothing carries over from an earlier reading.
LoadedConfig readConfig(const QString &path) { return ConfigReading(path).run(); }

QString problemText(const QString &path, const ConfigProblem &problem)
{
    // A problem's own file takes precedence over path, so an entry of the device list is shown
    // with the list's name, as in "devices.ini:7: warning: ...". Without a line the colon and
    // number are left out.
    const QString &file = problem.file.isEmpty() ? path : problem.file;
    const QString where = problem.line > 0 ? QStringLiteral("%1:%2").arg(file).arg(problem.line) : file;
    return where + QStringLiteral(": ") + (problem.warning ? QStringLiteral("warning: ") : QString()) +
           problem.text;
}

} // namespace Clockd
