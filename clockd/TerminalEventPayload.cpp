// The terminal event's JSON object, one field a column of the status row.
#include "clockd/TerminalEventPayload.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdlib>

namespace Clockd {

QString eventTimeText(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    // The offset in force at that moment, so times on either side of a clock change can carry
    // different ones.
    const int offset = time.offsetFromUtc();
    // The sign is written apart, so the division works on the absolute value: -12600 seconds gives
    // 210 minutes, written "-03:30".
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString terminalEventPayload(const Archive::TerminalStatus &row, const QString &state)
{
    // Marks an optional field the row has not, so a receiver can tell an unknown drift or count
    // from a real 0.
    const QJsonValue null(QJsonValue::Null);
    const QJsonObject o{
        {"state", state},
        {"online", row.online},
        {"since", eventTimeText(row.since)},
        {"last_seen", row.lastSeen ? QJsonValue(eventTimeText(*row.lastSeen)) : null},
        {"last_error", row.lastError},
        {"clock_drift_s", row.clockDriftS ? QJsonValue(*row.clockDriftS) : null},
        {"records_held", row.recordsHeld ? QJsonValue(static_cast<qint64>(*row.recordsHeld)) : null},
        {"version", row.version},
    };
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace Clockd
