// The one text form of the archive's own times, written and read back.
#include "archive/ArchiveTimes.h"

namespace Archive {

namespace {
const QString kTimestampForm = QStringLiteral("yyyy-MM-dd HH:mm:ss");
} // namespace

QString timestampText(const QDateTime &time) { return time.toLocalTime().toString(kTimestampForm); }

QString timestampSelect(Backend backend, const QString &column)
{
    if (backend == Backend::Postgres)
        return QStringLiteral("to_char(%1, 'YYYY-MM-DD HH24:MI:SS')").arg(column);
    return column;
}

std::optional<QDateTime> timestampValue(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(value.toString(), kTimestampForm);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

} // namespace Archive
