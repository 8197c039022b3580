// JSON written by hand, for the texts whose members come in a promised order
// (QJsonObject sorts its keys): the events (docs/events.md) and the API's
// answers (docs/openapi.json). Times as ISO 8601 with the offset of their
// moment.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace Clockd {

// The text as a JSON string, quotes and escapes included, appended to out.
void appendJsonString(QByteArray &out, const QString &text);

// A moment this machine noted (collected, seen, emitted): local time with the
// offset it has then, "2027-01-03T08:15:02+08:00"; nullopt for an invalid
// time.
std::optional<QString> momentText(const QDateTime &time);
// A terminal's clock reading (kept without a zone) taken as this machine's
// local time, as the archive's readers do; nullopt for an invalid time.
std::optional<QString> clockReadingText(const QDateTime &time);

// One JSON object, its members in the order they are added.
class JsonObject {
public:
    JsonObject &add(const char *key, const QString &value);
    JsonObject &add(const char *key, const char *value) { return add(key, QString::fromLatin1(value)); }
    JsonObject &add(const char *key, bool value) { return raw(key, value ? "true" : "false"); }
    JsonObject &add(const char *key, int64_t value) { return raw(key, QByteArray::number(value)); }
    JsonObject &add(const char *key, int32_t value) { return add(key, int64_t{value}); }
    JsonObject &add(const char *key, uint32_t value) { return add(key, int64_t{value}); }
    // A number that is not finite is null.
    JsonObject &add(const char *key, double value);
    template <typename T>
    JsonObject &add(const char *key, const std::optional<T> &value)
    {
        return value ? add(key, *value) : raw(key, "null");
    }
    // A value that is JSON already.
    JsonObject &raw(const char *key, const QByteArray &json);
    QByteArray done() { return m_out.append('}'); }

private:
    void member(const char *key) { m_out.append(m_out.size() == 1 ? "\"" : ",\"").append(key).append("\":"); }

    QByteArray m_out{"{"};
};

// Values that are JSON already as one array: "[a,b,...]".
template <typename Range>
QByteArray jsonArray(const Range &values)
{
    QByteArray out("[");
    for (const QByteArray &value : values)
        out.append(out.size() == 1 ? QByteArray() : QByteArrayLiteral(",")).append(value);
    return out.append(']');
}

} // namespace Clockd
