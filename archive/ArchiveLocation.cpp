// The archive's locations: default file, choice and PostgreSQL URIs.
#include "archive/ArchiveLocation.h"

#include "archive/RecordArchive.h"

#include <QDir>
#include <QRegularExpression>

namespace Archive {

namespace {

const QString kSchemes[] = {QStringLiteral("postgresql://"), QStringLiteral("postgres://")};

qsizetype schemeLength(const QString &location)
{
    for (const QString &scheme : kSchemes) {
        if (location.startsWith(scheme, Qt::CaseInsensitive))
            return scheme.size();
    }
    return 0;
}

// Strict percent-decoding: a '%' must be followed by two hexadecimal digits,
// and the bytes must be UTF-8.
std::optional<QString> percentDecoded(QStringView text)
{
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        bool ok = false;
        const int value = i + 2 < utf8.size() ? utf8.mid(i + 1, 2).toInt(&ok, 16) : 0;
        if (!ok)
            return std::nullopt;
        bytes.append(static_cast<char>(value));
        i += 2;
    }
    QString decoded = QString::fromUtf8(bytes);
    if (decoded.contains(QChar::ReplacementCharacter) && !text.contains(QChar::ReplacementCharacter))
        return std::nullopt;
    return decoded;
}

} // namespace

QString defaultLocation()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/clocktool/records.sqlite");
}

QString chooseLocation(const QString &explicitLocation)
{
    if (!explicitLocation.isEmpty())
        return explicitLocation;
    const QString fromEnvironment = qEnvironmentVariable("CLOCKTOOL_DB");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return defaultLocation();
}

QString displayLocation(const QString &location)
{
    const qsizetype start = schemeLength(location);
    if (start == 0)
        return location;
    // The user part ends at the last '@' of the whole text and a password is
    // what follows its first ':'. Done on the text itself, so that even a URI
    // that does not parse (a raw '/' or '?' in the password) is shown without
    // its password; a database name with a raw '@' hides more, never less.
    const qsizetype at = location.lastIndexOf(QLatin1Char('@'));
    if (at < start)
        return location;
    const qsizetype colon = location.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon > at)
        return location;
    return location.left(colon) + location.mid(at);
}

bool isPostgresLocation(const QString &location) { return schemeLength(location) > 0; }

bool isPlainIdentifier(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    return plain.match(name).hasMatch();
}

std::optional<PostgresLocation> parsePostgresLocation(const QString &location, QString *error)
{
    const auto fail = [&](const QString &why) -> std::optional<PostgresLocation> {
        *error = QStringLiteral("%1 is no PostgreSQL location: %2 "
                                "(postgresql://user[:password]@host[:port]/dbname[?schema=NAME])")
                     .arg(displayLocation(location), why);
        return std::nullopt;
    };
    const qsizetype start = schemeLength(location);
    if (start == 0)
        return fail(QStringLiteral("it does not start with postgresql://"));
    QStringView rest = QStringView(location).mid(start);

    QStringView queryText;
    if (const qsizetype q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        queryText = rest.mid(q + 1);
        rest = rest.left(q);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return fail(QStringLiteral("it names no database"));
    const QStringView authority = rest.left(slash);
    const QStringView path = rest.mid(slash + 1);

    PostgresLocation parts;
    QStringView hostPort = authority;
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) {
        const QStringView userInfo = authority.left(at);
        hostPort = authority.mid(at + 1);
        const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
        const auto user = percentDecoded(colon >= 0 ? userInfo.left(colon) : userInfo);
        const auto password = percentDecoded(colon >= 0 ? userInfo.mid(colon + 1) : QStringView());
        if (!user || !password)
            return fail(QStringLiteral("a bad %-escape in the user or password"));
        parts.user = *user;
        parts.password = *password;
    }
    QStringView portText;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(QStringLiteral("an unclosed '[' in the host"));
        parts.host = hostPort.mid(1, close - 1).toString();
        const QStringView after = hostPort.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
            return fail(QStringLiteral("text after the host"));
        portText = after.mid(1);
    } else {
        const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
        const auto host = percentDecoded(colon >= 0 ? hostPort.left(colon) : hostPort);
        if (!host)
            return fail(QStringLiteral("a bad %-escape in the host"));
        parts.host = *host;
        if (colon >= 0)
            portText = hostPort.mid(colon + 1);
    }
    if (!portText.isEmpty() || hostPort.endsWith(QLatin1Char(':'))) {
        bool ok = false;
        parts.port = portText.toInt(&ok);
        if (!ok || parts.port < 1 || parts.port > 65535)
            return fail(QStringLiteral("the port is no number from 1 to 65535"));
    }
    const auto database = percentDecoded(path);
    if (!database)
        return fail(QStringLiteral("a bad %-escape in the database name"));
    if (database->isEmpty())
        return fail(QStringLiteral("it names no database"));
    if (database->contains(QLatin1Char('/')) && !path.contains(QLatin1Char('%')))
        return fail(QStringLiteral("the database name holds a '/'"));
    parts.database = *database;

    for (const QStringView item : queryText.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QStringView key = eq >= 0 ? item.left(eq) : item;
        if (key != QLatin1String("schema"))
            return fail(QStringLiteral("unknown option \"%1\" (only schema= is understood)").arg(key));
        const auto schema = percentDecoded(eq >= 0 ? item.mid(eq + 1) : QStringView());
        if (!schema || !isPlainIdentifier(*schema))
            return fail(QStringLiteral("the schema must be a plain name (letters, digits, '_', "
                                       "not starting with a digit)"));
        parts.schema = *schema;
    }
    return parts;
}

} // namespace Archive
