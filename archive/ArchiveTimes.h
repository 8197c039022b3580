// How the archive keeps its times, as text "yyyy-MM-dd HH:mm:ss" in SQLite and
// a TIMESTAMP in PostgreSQL, to the second and without a time zone: the
// moments it notes itself (when a download began, when a terminal was last
// seen) in this machine's local time, the terminals' swipe times as their
// clocks read.
#pragma once

#include "archive/ArchiveConnection.h"

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <optional>

namespace Archive {

// A moment in that form (in local time, its milliseconds dropped): the value
// to bind for a timestamp column (behind
// ArchiveConnection::timestampParameter()), and how the time is shown.
QString timestampText(const QDateTime &time);

// A clock's reading in that form as it reads, no time zone applied: a swipe
// time (ArchivedRecord::swipedAt) and the bounds of a question about swipe
// times.
QString wallClockText(const QDateTime &time);

// The same for a swipe time, put together from the terminal's time text
// (yyyymmddhhnn[ss]) that ArchivedRecord::timeOf found valid: formatting a
// date-time would cost more than the insert's binding of it.
QString swipeTimeText(QStringView timeText);

// What to select for a timestamp column so that both back ends answer the
// text timestampText writes (NULL stays NULL).
QString timestampSelect(Backend backend, const QString &column);

// A selected timestamp back as a local time; nullopt for NULL or a text that
// is no time.
std::optional<QDateTime> timestampValue(const QVariant &value);

} // namespace Archive
