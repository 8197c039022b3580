// Reading clockd's configuration: the file's lines, each key's rule, the
// rules between keys, and the files the keys name.
#include "clockd/ClockdConfig.h"

#include "app/DeviceListFile.h"
#include "archive/ArchiveLocation.h"
#include "archive/RecordArchive.h"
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
// The password is the first line; a line longer than this is no password.
constexpr qint64 kMostSecretLineBytes = 4096;

const QString kRelativeWhy = QStringLiteral(
    "wants an absolute path: clockd runs as a service from the folder /, where a relative path "
    "would name some other file");

// A value as a message shows it: a password in a URI is never part of it,
// whichever key it was written under.
QString shown(const QString &value) { return Archive::displayLocation(value); }

QString refused(const QString &key, const QString &value, const QString &why)
{
    QString text = QStringLiteral("%1=%2: %3").arg(key, shown(value), why);
    if (value.contains(QLatin1String(" #")) || value.contains(QLatin1String("\t#")))
        text += QStringLiteral(" ('#' starts a comment only at the start of a line; after a value "
                               "a ';' after a blank does)");
    return text;
}

// "100ms", "30s", "10m", "1h": the largest unit that counts it whole (a
// single minute is said as 60s, as the ranges are written).
QString durationText(milliseconds d)
{
    const int64_t ms = d.count();
    if (ms != 0 && ms % 3600000 == 0)
        return QStringLiteral("%1h").arg(ms / 3600000);
    if (ms > 60000 && ms % 60000 == 0)
        return QStringLiteral("%1m").arg(ms / 60000);
    if (ms % 1000 == 0)
        return QStringLiteral("%1s").arg(ms / 1000);
    return QStringLiteral("%1ms").arg(ms);
}

bool isPlainName(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    return plain.match(text).hasMatch();
}

// Letters changed, added or dropped to make one word of the other, letter
// case aside.
int editDistance(const QString &a, const QString &b)
{
    const QString x = a.toCaseFolded();
    const QString y = b.toCaseFolded();
    std::vector<int> row(static_cast<std::size_t>(y.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int above = row[static_cast<std::size_t>(j)];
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
    int bestDistance = 3;
    for (const QString &candidate : candidates) {
        const int d = editDistance(word, candidate);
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

std::optional<QString> readDuration(const QString &key, const QString &value, milliseconds least,
                                    milliseconds most, milliseconds &out)
{
    const auto d = Convert::tryDuration(value);
    if (!d)
        return refused(key, value, QStringLiteral("wants a duration: a number and ms, s, m or h (30s)"));
    if (*d < least || *d > most)
        return refused(
            key, value,
            QStringLiteral("wants a duration from %1 to %2").arg(durationText(least), durationText(most)));
    out = *d;
    return std::nullopt;
}

std::optional<QString> readPath(const QString &key, const QString &value, bool mayBeEmpty, QString &out)
{
    if (value.isEmpty() && !mayBeEmpty)
        return QStringLiteral("%1= names no file").arg(key);
    if (!value.isEmpty() && !QDir::isAbsolutePath(value))
        return refused(key, value, kRelativeWhy);
    out = value;
    return std::nullopt;
}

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

std::optional<QString> readMaxDrift(const QString &key, const QString &value, Config &config)
{
    const auto d = Convert::tryDuration(value);
    if (!d || *d % 1s != 0ms || *d > 86400s)
        return refused(key, value,
                       QStringLiteral("wants whole seconds from 0 to 86400 (0: never set a clock)"));
    config.maxDrift = std::chrono::duration_cast<std::chrono::seconds>(*d);
    return std::nullopt;
}

std::optional<QString> readWorkers(const QString &key, const QString &value, Config &config)
{
    const auto n = Convert::tryDecimal(value);
    if (!n || *n < 1 || *n > 256)
        return refused(key, value, QStringLiteral("wants a number from 1 to 256"));
    config.workers = *n;
    return std::nullopt;
}

std::optional<QString> readListen(const QString &key, const QString &value, Config &config)
{
    const QString form = QStringLiteral(
        "wants ADDRESS:PORT, the address IPv4, [IPv6] or localhost and the port 1..65535 (127.0.0.1:9464)");
    QString host;
    QString portText;
    if (value.startsWith(QLatin1Char('['))) {
        const qsizetype close = value.indexOf(QLatin1Char(']'));
        if (close < 0 || value.mid(close + 1, 1) != QLatin1String(":"))
            return refused(key, value, form);
        host = value.mid(1, close - 1);
        portText = value.mid(close + 2);
        in6_addr address{};
        if (::inet_pton(AF_INET6, host.toLatin1().constData(), &address) != 1 ||
            QString::fromLatin1(host.toLatin1()) != host)
            return refused(key, value, QStringLiteral("\"%1\" is no IPv6 address").arg(host));
    } else {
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

// --- the keys ------------------------------------------------------------------

using Reader = std::optional<QString> (*)(const QString &key, const QString &value, Config &config);

struct KeyRule {
    const char *section;
    const char *key;
    Reader read;
};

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
    {"collect", "workers", readWorkers},
    {"collect", "timeout", [](const QString &k, const QString &v, Config &c) { return readDuration(k, v, 100ms, 60s, c.timeout); }},
    {"http", "listen", readListen},
    {"http", "tls_cert", [](const QString &k, const QString &v, Config &c) { return readPath(k, v, true, c.tlsCert); }},
    {"http", "tls_key", [](const QString &k, const QString &v, Config &c) { return readPath(k, v, true, c.tlsKey); }},
    {"http", "allow_plain_http", [](const QString &k, const QString &v, Config &c) { return readBool(k, v, c.allowPlainHttp); }},
    {"http", "console", [](const QString &k, const QString &v, Config &c) { return readPath(k, v, true, c.console); }},
};
// clang-format on

const KeyRule *ruleOf(const QString &key)
{
    for (const KeyRule &rule : kRules)
        if (key == QLatin1String(rule.key))
            return &rule;
    return nullptr;
}

QStringList sectionNames()
{
    QStringList names;
    for (const KeyRule &rule : kRules)
        if (!names.contains(QLatin1String(rule.section)))
            names << QLatin1String(rule.section);
    return names;
}

QStringList keyNames(const QString &section)
{
    QStringList names;
    for (const KeyRule &rule : kRules)
        if (section.isEmpty() || section == QLatin1String(rule.section))
            names << QLatin1String(rule.key);
    return names;
}

// --- files ---------------------------------------------------------------------

QString openWhy(RegularFile::Opened opened)
{
    switch (opened) {
    case RegularFile::Opened::Missing: return QStringLiteral("no such file");
    case RegularFile::Opened::NotRegular: return QStringLiteral("not a regular file");
    case RegularFile::Opened::Unreadable: return QStringLiteral("cannot be read by this user");
    case RegularFile::Opened::Ok: break;
    }
    return {};
}

bool readableByOthers(const QFile &file)
{
    struct stat st {};
    return ::fstat(file.handle(), &st) == 0 && (st.st_mode & S_IROTH) != 0;
}

// A file clockd reads for itself (the archive's password, the TLS
// certificate and key); its content never goes into a message.
struct SecretFile {
    std::optional<QString> problem; // why it cannot be used, naming the key and path
    QString firstLine;
    bool othersRead = false;
};

SecretFile readSecretFile(const QString &key, const QString &path, bool wantFirstLine)
{
    SecretFile secret;
    QFile file;
    if (const RegularFile::Opened opened = RegularFile::open(path, file); opened != RegularFile::Opened::Ok) {
        secret.problem = QStringLiteral("%1=%2: %3").arg(key, path, openWhy(opened));
        return secret;
    }
    secret.othersRead = readableByOthers(file);
    if (!wantFirstLine)
        return secret;
    QByteArray line = file.readLine(kMostSecretLineBytes + 1);
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        secret.problem =
            QStringLiteral("%1=%2: its first line is empty (the password goes there)").arg(key, path);
    else if (line.size() > kMostSecretLineBytes)
        secret.problem = QStringLiteral("%1=%2: its first line is longer than %3 bytes: no password")
                             .arg(key, path)
                             .arg(kMostSecretLineBytes);
    secret.firstLine = QString::fromUtf8(line);
    return secret;
}

// The location with password as its password, replacing one the URI holds;
// split as parsePostgresLocation splits it.
QString withPassword(const QString &location, const QString &password)
{
    const qsizetype start = location.indexOf(QLatin1String("://")) + 3;
    qsizetype end = location.indexOf(QLatin1Char('?'), start);
    if (end < 0)
        end = location.size();
    qsizetype slash = location.indexOf(QLatin1Char('/'), start);
    if (slash < 0 || slash > end)
        slash = end;
    const QString authority = location.mid(start, slash - start);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QString userInfo = at >= 0 ? authority.left(at) : QString();
    const QString user = userInfo.left(
        userInfo.indexOf(QLatin1Char(':')) >= 0 ? userInfo.indexOf(QLatin1Char(':')) : userInfo.size());
    return location.left(start) + user + QLatin1Char(':') +
           QString::fromLatin1(QUrl::toPercentEncoding(password)) + QLatin1Char('@') + authority.mid(at + 1) +
           location.mid(slash);
}

// --- the reading -------------------------------------------------------------------

struct Setting {
    int line = 0;
    bool good = false;
};

class ConfigReading {
public:
    explicit ConfigReading(const QString &path) : m_path(path) {}

    LoadedConfig run()
    {
        QFile file;
        if (const RegularFile::Opened opened = RegularFile::open(m_path, file);
            opened != RegularFile::Opened::Ok) {
            error(0, openWhy(opened));
            return m_out;
        }
        m_othersRead = readableByOthers(file);
        QByteArray data = file.read(kMostConfigBytes + 1);
        if (data.size() > kMostConfigBytes) {
            error(0, QStringLiteral("larger than %1 bytes: no configuration").arg(kMostConfigBytes));
            return m_out;
        }
        if (data.startsWith("\xEF\xBB\xBF"))
            data.remove(0, 3);
        const QList<QByteArray> lines = data.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i)
            readLine(static_cast<int>(i + 1), QString::fromUtf8(lines[i]).trimmed());

        checkBetweenKeys();
        checkDeviceList();
        checkArchive();
        checkTls();
        checkConsole();
        std::stable_sort(
            m_out.problems.begin(), m_out.problems.end(), [](const ConfigProblem &a, const ConfigProblem &b) {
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

    // The line of a key, 0 when the file leaves it out.
    int lineOf(const char *key) const
    {
        const auto it = m_settings.find(QString::fromLatin1(key));
        return it == m_settings.end() ? 0 : it->second.line;
    }
    // A key holds a value to go by: its default, or what the file gave.
    bool usable(const char *key) const
    {
        const auto it = m_settings.find(QString::fromLatin1(key));
        return it == m_settings.end() || it->second.good;
    }

    void readLine(int number, const QString &text)
    {
        if (text.isEmpty() || text.startsWith(QLatin1Char(';')) || text.startsWith(QLatin1Char('#')))
            return;
        if (text.startsWith(QLatin1Char('['))) {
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
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == QLatin1Char(';') && text.left(i).trimmed().isEmpty())
                return QString();
            if (text[i] == QLatin1Char(';') && i > 0 &&
                (text[i - 1] == QLatin1Char(' ') || text[i - 1] == QLatin1Char('\t')))
                return text.left(i).trimmed();
        }
        return text.trimmed();
    }

    void readSection(int number, const QString &name)
    {
        if (sectionNames().contains(name)) {
            m_section = name;
            m_inUnknownSection = false;
            return;
        }
        m_section.clear();
        m_inUnknownSection = true; // its keys go unread, unreported
        if (!isPlainName(name)) {
            error(number, QStringLiteral("unknown section (its name is no plain word): the sections are "
                                         "[site], [collect] and [http]"));
            return;
        }
        const QString near = closest(name, sectionNames());
        error(number,
              near.isEmpty()
                  ? QStringLiteral("unknown section [%1]: the sections are [site], [collect] and [http]")
                        .arg(name)
                  : QStringLiteral("unknown section [%1] (did you mean [%2]?)").arg(name, near));
    }

    void readKey(int number, const QString &key, const QString &value)
    {
        if (m_inUnknownSection)
            return;
        if (!isPlainName(key)) {
            error(number, QStringLiteral("unknown key (its name is no plain word)"));
            return;
        }
        const KeyRule *rule = ruleOf(key);
        if (m_section.isEmpty()) {
            error(number, rule ? QStringLiteral("%1 stands before any section: it belongs in [%2]")
                                     .arg(key, QLatin1String(rule->section))
                               : QStringLiteral("%1 stands before any section").arg(key));
            return;
        }
        if (rule && m_section != QLatin1String(rule->section)) {
            error(number, QStringLiteral("%1 belongs in [%2], not [%3]")
                              .arg(key, QLatin1String(rule->section), m_section));
            return;
        }
        if (!rule) {
            QString near = closest(key, keyNames(m_section));
            QString where;
            if (near.isEmpty()) {
                near = closest(key, keyNames(QString()));
                if (!near.isEmpty())
                    where = QStringLiteral(" in [%1]").arg(QLatin1String(ruleOf(near)->section));
            }
            error(number, near.isEmpty() ? QStringLiteral("unknown key %1 in [%2]").arg(key, m_section)
                                         : QStringLiteral("unknown key %1 in [%2] (did you mean %3%4?)")
                                               .arg(key, m_section, near, where));
            return;
        }
        if (const auto first = m_settings.find(key); first != m_settings.end()) {
            error(number, QStringLiteral("%1 is given twice (first on line %2); this one is ignored")
                              .arg(key)
                              .arg(first->second.line));
            return;
        }
        const std::optional<QString> why = rule->read(key, value, m_out.config);
        if (why)
            error(number, *why);
        m_settings[key] = {number, !why};
    }

    void checkBetweenKeys()
    {
        const Config &c = m_out.config;
        if (usable("interval") && usable("offline_after") && c.offlineAfter < c.interval) {
            const int line = lineOf("offline_after") ? lineOf("offline_after") : lineOf("interval");
            error(line, QStringLiteral("offline_after (%1) is shorter than interval (%2): every terminal "
                                       "would count as offline between two of its collections")
                            .arg(durationText(c.offlineAfter), durationText(c.interval)));
        }
        if (!usable("tls_cert") || !usable("tls_key"))
            return;
        if (c.tlsCert.isEmpty() != c.tlsKey.isEmpty()) {
            const char *given = c.tlsCert.isEmpty() ? "tls_key" : "tls_cert";
            error(
                lineOf(given),
                QStringLiteral("%1= without %2=: TLS wants both, the certificate and its key")
                    .arg(QLatin1String(given), QLatin1String(c.tlsCert.isEmpty() ? "tls_cert" : "tls_key")));
            return;
        }
        if (usable("listen") && usable("allow_plain_http") && !c.tls() && !c.allowPlainHttp &&
            !isLoopback(c.listenHost))
            error(lineOf("listen"),
                  QStringLiteral("listen=%1 is not on loopback and has no TLS: give tls_cert= and tls_key=, "
                                 "or allow_plain_http=true to serve plain HTTP to the network")
                      .arg(c.listenAddress()));
    }

    void checkDeviceList()
    {
        if (!usable("devices"))
            return;
        const Config &c = m_out.config;
        const int line = lineOf("devices");
        QFile file;
        if (const RegularFile::Opened opened = RegularFile::open(c.devices, file);
            opened != RegularFile::Opened::Ok) {
            error(line, QStringLiteral("devices=%1: %2 (the device list, in the window's Config.ini format)")
                            .arg(c.devices, openWhy(opened)));
            return;
        }
        file.close();
        for (const NumberedDeviceListEntry &e : DeviceListFile::readNumbered(IniFile(c.devices))) {
            if (const auto why = EntryLine::problem(e.entry.text)) {
                warn(e.line, QStringLiteral("entry %1 is left out: %2").arg(e.entry.text, *why), c.devices);
                continue;
            }
            if (e.entry.ticked || !c.ticked)
                m_out.entries.push_back(
                    {e.entry.text, e.line, e.entry.ticked, EntryLine::lineOf(e.entry.text)});
        }
        if (m_out.entries.empty())
            warn(line, QStringLiteral("devices=%1 holds no %2entry to collect (section [%3])")
                           .arg(c.devices, QLatin1String(c.ticked ? "ticked " : ""),
                                QLatin1String(DeviceListFile::kSection)));
    }

    void checkArchive()
    {
        const Config &c = m_out.config;
        if (!usable("archive"))
            return;
        const bool postgres = Archive::isPostgresLocation(c.archive);
        if (postgres) {
            QString error;
            const auto parts = Archive::parsePostgresLocation(c.archive, &error);
            if (parts && !parts->password.isEmpty()) {
                warn(lineOf("archive"),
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
        if (!usable("archive_password_file") || c.archivePasswordFile.isEmpty())
            return;
        const int line = lineOf("archive_password_file");
        if (!postgres) {
            warn(line, QStringLiteral("archive_password_file= has no use with an SQLite archive: ignored"));
            return;
        }
        const SecretFile secret =
            readSecretFile(QStringLiteral("archive_password_file"), c.archivePasswordFile, true);
        if (secret.problem)
            error(line, *secret.problem);
        else if (secret.othersRead)
            warn(line, QStringLiteral("archive_password_file=%1 is readable by every user: chmod o-r %1")
                           .arg(c.archivePasswordFile));
    }

    void checkTls()
    {
        const Config &c = m_out.config;
        if (!usable("tls_cert") || !usable("tls_key") || !c.tls())
            return;
        if (const SecretFile cert = readSecretFile(QStringLiteral("tls_cert"), c.tlsCert, false);
            cert.problem)
            error(lineOf("tls_cert"), *cert.problem);
        const SecretFile key = readSecretFile(QStringLiteral("tls_key"), c.tlsKey, false);
        if (key.problem)
            error(lineOf("tls_key"), *key.problem);
        else if (key.othersRead)
            warn(lineOf("tls_key"),
                 QStringLiteral("tls_key=%1 is readable by every user: chmod o-r %1").arg(c.tlsKey));
    }

    // A folder named that is not there serves nothing, which is no reason
    // not to start (the console may come later), but likely a slip. The
    // package's own folder is not warned of: a machine need not have it.
    void checkConsole()
    {
        const Config &c = m_out.config;
        if (!usable("console") || c.console.isEmpty() || c.console == QLatin1String(kConsoleFolder) ||
            QFileInfo(c.console).isDir())
            return;
        warn(lineOf("console"),
             QStringLiteral("console=%1 is no folder: no console is served until it is").arg(c.console));
    }

    QString m_path;
    LoadedConfig m_out;
    std::map<QString, Setting> m_settings; // the keys the file gives
    QString m_section;                     // empty before the first section
    bool m_inUnknownSection = false;
    bool m_othersRead = false;
};

} // namespace

QString Config::listenAddress() const
{
    const QString host = listenHost.contains(QLatin1Char(':')) ? '[' + listenHost + ']' : listenHost;
    return host + ':' + QString::number(listenPort);
}

std::optional<QString> Config::archiveLocationWithPassword(QString *error) const
{
    if (archivePasswordFile.isEmpty() || !Archive::isPostgresLocation(archive))
        return archive;
    const SecretFile secret =
        readSecretFile(QStringLiteral("archive_password_file"), archivePasswordFile, true);
    if (secret.problem) {
        *error = *secret.problem;
        return std::nullopt;
    }
    return withPassword(archive, secret.firstLine);
}

bool LoadedConfig::ok() const
{
    return std::none_of(problems.begin(), problems.end(), [](const ConfigProblem &p) { return !p.warning; });
}

LoadedConfig readConfig(const QString &path) { return ConfigReading(path).run(); }

QString problemText(const QString &path, const ConfigProblem &problem)
{
    const QString &file = problem.file.isEmpty() ? path : problem.file;
    const QString where = problem.line > 0 ? QStringLiteral("%1:%2").arg(file).arg(problem.line) : file;
    return where + QStringLiteral(": ") + (problem.warning ? QStringLiteral("warning: ") : QString()) +
           problem.text;
}

} // namespace Clockd
