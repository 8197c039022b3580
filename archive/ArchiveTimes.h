// How the archive keeps a moment it notes itself (when a download began, when
// a terminal was last seen): this machine's local wall clock to the second,
// without a time zone, as text "yyyy-MM-dd HH:mm:ss" in SQLite and a
// TIMESTAMP in PostgreSQL.
#pragma once

#include "archive/ArchiveConnection.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>

namespace Archive {

// The time in that form (in local time, its milliseconds dropped): the value
// to bind for a timestamp column (behind
// ArchiveConnection::timestampParameter()), and how the time is shown.
QString timestampText(const QDateTime &time);

// What to select for a timestamp column so that both back ends answer the
// text timestampText writes (NULL stays NULL).
QString timestampSelect(Backend backend, const QString &column);

// A selected timestamp back as a local time; nullopt for NULL or a text that
// is no time.
std::optional<QDateTime> timestampValue(const QVariant &value);

} // namespace Archive
