// Joining a driver's two error texts into one clause.
#include "archive/DriverText.h"

#include <QStringList>

namespace Archive {

namespace {

bool isStop(QChar c) { return c == u'.' || c == u';' || c == u':' || c == u','; }

// One line of a text, blanks run together, without the stops that end it.
QString cleanPart(const QString &line)
{
    QString part = line.simplified();
    while (!part.isEmpty() && (isStop(part.back()) || part.back().isSpace()))
        part.chop(1);
    return part;
}

// "Unable to ..." -> "unable to ..."; "QPSQL: ...", "PostgreSQL ..." stay.
QString lowerFirstWord(QString part)
{
    qsizetype end = 0;
    while (end < part.size() && part[end].isLetter())
        ++end;
    if (end < 2 || !part[0].isUpper())
        return part;
    for (qsizetype i = 1; i < end; ++i)
        if (!part[i].isLower())
            return part;
    part[0] = part[0].toLower();
    return part;
}

void addParts(const QString &text, QStringList &parts)
{
    for (const QString &line : text.split(u'\n')) {
        const QString part = cleanPart(line);
        if (part.isEmpty())
            continue;
        bool said = false;
        for (const QString &kept : parts)
            said = said || kept.contains(part, Qt::CaseInsensitive);
        if (said)
            continue;
        // A longer part takes the place of the first one it repeats.
        qsizetype at = parts.size();
        for (qsizetype i = parts.size() - 1; i >= 0; --i) {
            if (part.contains(parts[i], Qt::CaseInsensitive)) {
                parts.removeAt(i);
                at = i;
            }
        }
        parts.insert(at, part);
    }
}

} // namespace

QString driverErrorText(const QString &databaseText, const QString &driverText)
{
    QStringList parts;
    addParts(databaseText, parts);
    addParts(driverText, parts);
    QString text;
    for (const QString &part : parts) {
        // After "?" or "!" a new sentence begins, with its capital.
        if (!text.isEmpty() && (text.back() == u'?' || text.back() == u'!')) {
            text += u' ' + part;
            continue;
        }
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += lowerFirstWord(part);
    }
    return text;
}

QString driverErrorText(const QSqlError &error)
{
    return driverErrorText(error.databaseText(), error.driverText());
}

} // namespace Archive
