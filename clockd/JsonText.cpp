// The hand-written JSON's strings, numbers and times.
#include "clockd/JsonText.h"

#include <QLocale>

#include <cmath>
#include <cstdlib>

namespace Clockd {

namespace {

// "2027-01-03T08:15:02+08:00": local time with the offset it has then.
QString isoLocal(const QDateTime &local)
{
    const int offset = local.offsetFromUtc();
    // The sign is written separately, so the division works on the absolute value: -12600 seconds
    // give 210 minutes, "-03:30".
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

void appendJsonString(QByteArray &out, const QString &text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.append('"');
    for (const char c : text.toUtf8()) {
        // Bytes of multi-byte UTF-8 characters start at 0x80; as signed chars they would compare
        // below 0x20 and be escaped instead of copied.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (byte < 0x20)
                out.append("\\u00").append(kHex[byte >> 4]).append(kHex[byte & 0xf]);
            else
                out.append(c);
        }
    }
    out.append('"');
}

std::optional<QString> momentText(const QDateTime &time)
{
    if (!time.isValid())
        return std::nullopt;
    return isoLocal(time.toLocalTime());
}

std::optional<QString> clockReadingText(const QDateTime &time)
{
    if (!time.isValid())
        return std::nullopt;
    // Keeps the date and time digits and only relabels them as local, where momentText() converts
    // the instant: a reading of 08:15 stays 08:15 whatever its time spec.
    return isoLocal(QDateTime(time.date(), time.time(), Qt::LocalTime));
}

JsonObject &JsonObject::add(const char *key, const QString &value)
{
    member(key);
    appendJsonString(m_out, value);
    return *this;
}

JsonObject &JsonObject::add(const char *key, double value)
{
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value))
        return raw(key, "null");
    // The fewest digits that read back as the same double, so 0.1 is written as 0.1.
    return raw(key, QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
}

JsonObject &JsonObject::raw(const char *key, const QByteArray &json)
{
    // The key is written without escaping and json exactly as given, so json must be one complete
    // value.
    member(key);
    m_out.append(json);
    return *this;
}

} // namespace Clockd
