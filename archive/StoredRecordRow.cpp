// A stored record's columns, selected and read back in one order.
#include "archive/StoredRecordRow.h"

#include "archive/ArchiveTimes.h"

#include <QStringList>
#include <QVariant>

namespace Archive {

QString storedRecordColumns(Backend backend, const QString &table)
{
    const QString lead = table.isEmpty() ? QString() : table + QLatin1Char('.');
    QStringList columns;
    for (const char *column :
         {"terminal", "position", "entry", "clock_id", "card", "swipe_time", "flag", "recharge_count",
          "amount", "balance", "version", "serial_no", "trade_type", "extra_value", "batch"})
        columns.append(lead + QLatin1String(column));
    columns.append(timestampSelect(backend, lead + QStringLiteral("collected_at")));
    return columns.join(QStringLiteral(", "));
}

void readStoredRecord(const QSqlQuery &query, int first, StoredRecord &into)
{
    const auto value = [&](int i) { return query.value(first + i); };
    const auto isNull = [&](int i) { return query.isNull(first + i); };
    into.terminal = value(0).toString();
    into.position = value(1).toLongLong();
    into.entry = value(2).toString();
    ArchivedRecord &r = into.record;
    r.clockId = value(3).toInt();
    r.card = value(4).toString();
    r.swipeTime = value(5).toString();
    r.flag = value(6).toInt();
    r.rechargeCount = value(7).toInt();
    r.amount = value(8).toInt();
    r.balance = value(9).toInt();
    r.version = isNull(10) ? std::nullopt : std::optional(value(10).toString());
    r.serialNo = isNull(11) ? std::nullopt : std::optional(value(11).toInt());
    r.tradeType = isNull(12) ? std::nullopt : std::optional(value(12).toInt());
    r.extraValue = isNull(13) ? std::nullopt : std::optional(static_cast<uint32_t>(value(13).toLongLong()));
    r.batch = value(14).toBool();
    r.swipedAt = ArchivedRecord::timeOf(r.swipeTime);
    into.collectedAt = timestampValue(value(15)).value_or(QDateTime());
}

} // namespace Archive
