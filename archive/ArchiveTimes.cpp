// The one text form of the archive's times, written and read back.
#include "archive/ArchiveTimes.h"

namespace Archive {

namespace {
const QString kTimestampForm = QStringLiteral("yyyy-MM-dd HH:mm:ss");
} // namespace

QString timestampText(const QDateTime &time) { return wallClockText(time.toLocalTime()); }

QString wallClockText(const QDateTime &time) { return time.toString(kTimestampForm); }

QString swipeTimeText(QStringView timeText)
{
    // A 12-digit text has no seconds, so they are written as 00: "202403051407" becomes
    // "2024-03-05 14:07:00".
    const QStringView seconds = timeText.size() >= 14 ? timeText.mid(12, 2) : QStringView(u"00");
    QString text;
    text.reserve(19);
    text.append(timeText.mid(0, 4)).append(u'-').append(timeText.mid(4, 2)).append(u'-');
    text.append(timeText.mid(6, 2)).append(u' ').append(timeText.mid(8, 2)).append(u':');
    text.append(timeText.mid(10, 2)).append(u':').append(seconds);
    return text;
}

QString timestampSelect(Backend backend, const QString &column)
{
    // PostgreSQL is made to format the column itself, because timestampValue parses exactly this
    // form; SQLite already holds the text.
    if (backend == Backend::Postgres)
        return QStringLiteral("to_char(%1, 'YYYY-MM-DD HH24:MI:SS')").arg(column);
    return column;
}

std::optional<QDateTime> timestampValue(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    // The text carries no zone, so it is read as local time, matching what timestampText wrote.
    // Text in another form, such as one with fractional seconds, gives nullopt.
    QDateTime time = QDateTime::fromString(value.toString(), kTimestampForm);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

} // namespace Archive
