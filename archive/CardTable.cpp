// Reading rows of the table "cards".
#include "archive/CardTable.h"

#include "archive/ArchiveConnection.h"
#include "archive/ArchiveSchema.h"

#include <QFileInfo>
#include <QVariant>

namespace Archive {

bool readCardRows(const QString &location, const QString &kind, const QStringList &columns,
                  std::vector<CardRow> &rows, QString *error)
{
    const auto target = Target::fromLocation(location, error);
    if (!target)
        return false;
    if (target->backend == Backend::Sqlite && !QFileInfo(target->path).isFile()) {
        *error = QStringLiteral("there is no archive file %1").arg(target->display);
        return false;
    }
    auto connection = ArchiveConnection::open(*target, error);
    if (!connection || !ensureSchema(*connection, error))
        return false;
    QSqlQuery query(connection->db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id, %1 FROM cards WHERE kind = ? ORDER BY id")
                      .arg(columns.join(QStringLiteral(", "))));
    query.addBindValue(kind);
    if (!connection->exec(query, QStringLiteral("cannot read the table cards"), error))
        return false;
    const int count = static_cast<int>(columns.size());
    while (query.next()) {
        CardRow row;
        row.id = query.value(0).toLongLong();
        for (int i = 1; i <= count; ++i)
            row.fields << (query.isNull(i) ? QString() : query.value(i).toString());
        rows.push_back(std::move(row));
    }
    if (query.lastError().isValid()) {
        *error = connection->failure(QStringLiteral("cannot read the table cards"), query.lastError());
        return false;
    }
    return true;
}

} // namespace Archive
