// clockd's configuration: the keys of its INI file with their defaults, and
// the reading that checks the whole file at once and names every problem with
// its line. Reading contacts nothing: it reads files, never a terminal or a
// database. docs/clockd.md describes every key.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace Clockd {

inline constexpr const char *kDefaultConfigPath = "/etc/clocktool/clockd.conf";
// Where the clockd package puts the site console's files.
inline constexpr const char *kConsoleFolder = "/usr/share/clocktool/console";

// What happens on a terminal once its records are stored.
enum class ClearMode {
    AfterStore, // clear=after-store: clear exactly the records stored
    Keep,       // clear=keep: leave them on the terminal
};

// The kinds of event a destination takes (kinds=swipe,live,terminal).
struct EventKinds {
    bool swipe = true;
    bool live = true;
    bool terminal = true;
    bool operator==(const EventKinds &) const = default;
};

// [mqtt]: the one broker, when the file has the section.
struct MqttConfig {
    QString broker;       // mqtt://host[:port] or mqtts://host[:port] (parseMqttAddress)
    QString caFile;       // mqtts: the CAs that may sign the broker's certificate; empty: the system's
    QString username;     // empty: none is sent
    QString passwordFile; // the password is its first line (readSecretFile); empty: none
    QString clientId;     // filled after reading: clockd-<site name> when the file gives none
    QString topicPrefix;  // filled after reading: clocktool/<site name> when the file gives none
    int qos = 1;
    EventKinds kinds;
    bool operator==(const MqttConfig &) const = default;
};

// [webhook.NAME]: one hook; its destination is "webhook.NAME".
struct WebhookConfig {
    QString name; // NAME, without "webhook."
    QString url;
    QString secretFile; // the signing key is its first line (readSecretFile)
    EventKinds kinds{true, false, true};
    int batch = 1; // events in one request, at most
    // Requests on their way at once, each on a connection of its own; a
    // terminal's events always go one request after the other.
    int concurrency = 4;
    std::chrono::milliseconds timeout{10000};
    QString caFile; // https: the CAs that may sign the hook's certificate; empty: the system's
    bool operator==(const WebhookConfig &) const = default;
};

// [events]
struct EventsConfig {
    std::chrono::seconds retention{7 * 24 * 3600}; // delivered events older than this are purged
    int64_t outboxAlarm = 100000;                  // events waiting for one destination that make an alarm
    bool operator==(const EventsConfig &) const = default;
};

// Every key with its default; a key the file leaves out keeps it.
struct Config {
    // [site]
    QString name = QStringLiteral("main");
    QString devices = QStringLiteral("/etc/clocktool/Config.ini");         // the device list
    bool ticked = false;                                                   // only its ticked entries
    QString archive = QStringLiteral("/var/lib/clocktool/records.sqlite"); // file or postgresql:// URI
    QString archivePasswordFile;                                           // empty: no password file

    // [collect]
    std::chrono::milliseconds interval{1000};
    ClearMode clear = ClearMode::AfterStore;
    std::chrono::milliseconds offlineAfter{30000};
    std::chrono::seconds maxDrift{0}; // 0: never set a terminal's clock
    int workers = 64; // a worker a line up to 64 lines: a line of 20 slow terminals fills its interval
    std::chrono::milliseconds timeout{1000}; // reply time-out per request

    // [http]
    QString listenHost = QStringLiteral("127.0.0.1"); // an IPv6 address without its brackets
    int listenPort = 9464;
    QString tlsCert; // both empty: plain HTTP
    QString tlsKey;
    bool allowPlainHttp = false; // plain HTTP beyond loopback
    // The site console's files (served by the listener); empty: none.
    QString console = QString::fromLatin1(kConsoleFolder);
    int maxEventClients = 256; // GET /api/v1/events streams open at once

    // [events], [mqtt], [webhook.NAME]
    EventsConfig events;
    std::optional<MqttConfig> mqtt;      // nullopt: the file has no [mqtt]
    std::vector<WebhookConfig> webhooks; // in the order their sections first appear

    bool operator==(const Config &) const = default;

    // listen= as written back: "127.0.0.1:9464", "[::1]:9464".
    QString listenAddress() const;
    bool tls() const { return !tlsCert.isEmpty() && !tlsKey.isEmpty(); }
    // The location to open the archive at: archive, with the first line of
    // archive_password_file (readSecretFile) as its password when the archive
    // is PostgreSQL and a file is named. The file is read at each call, so a new password
    // is taken at the next connection. The result holds the password: show
    // or log Archive::displayLocation() of it, never the text itself. nullopt
    // and *error (naming the file, never its content) when it cannot be read.
    std::optional<QString> archiveLocationWithPassword(QString *error) const;
};

struct ConfigProblem {
    int line = 0; // 0 when not tied to a line
    QString text; // never holds a password
    bool warning = false;
    QString file; // the file the line is of when it is not the configuration (the device list)
};

// A terminal of the device list that clockd takes.
struct DeviceEntryLine {
    QString text; // the entry: "01,127.0.0.1,8000"
    int line = 0; // its line in the device list
    bool ticked = false;
    QString endpoint; // the line it sits on (EntryLine::lineOf): "127.0.0.1:8000", "COM3"
};

struct LoadedConfig {
    Config config; // the defaults where a key is missing or refused
    // The device list's entries that parse, in file order; with ticked=true
    // only the ticked ones.
    std::vector<DeviceEntryLine> entries;
    // Every problem found, the configuration's in line order first.
    std::vector<ConfigProblem> problems;

    bool ok() const; // no problem other than warnings
};

// The first line of the file at path without its line end (blanks kept): a
// password or a signing key, which a file of its own keeps out of the
// configuration. Read by the owner of the secret each time it starts using
// it, so a changed file is taken then. nullopt and *error (naming the file,
// never its content) when it is missing, not a regular file, unreadable, or
// its first line is empty or longer than 4096 bytes.
std::optional<QByteArray> readSecretFile(const QString &path, QString *error);

// Reads and checks the configuration at path and the files it names (the
// device list, the password, secret, CA and TLS files).
LoadedConfig readConfig(const QString &path);

// "FILE:LINE: text", or "FILE: text" for a problem of no line; warnings say
// "warning: " before the text. path is the configuration's (a problem of the
// device list names that file instead).
QString problemText(const QString &path, const ConfigProblem &problem);

} // namespace Clockd
