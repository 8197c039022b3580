// Reading rows of the table "cards".
#include "archive/CardTable.h"

#include "archive/ArchiveOpening.h"

#include <QVariant>

namespace Archive {

bool readCardRows(const QString &location, const QString &kind, const QStringList &columns,
                  std::vector<CardRow> &rows, QString *error)
{
    const auto connection = openExistingArchive(location, error);
    if (!connection)
        return false;
    // The query is declared after the connection, so it is destroyed first on each return.
    QSqlQuery query(connection->db());
    query.setForwardOnly(true);
    // Column names go into the SQL text because a placeholder can bind only a value; kind is
    // bound.
    query.prepare(QStringLiteral("SELECT id, %1 FROM cards WHERE kind = ? ORDER BY id")
                      .arg(columns.join(QStringLiteral(", "))));
    query.addBindValue(kind);
    if (!connection->exec(query, QStringLiteral("cannot read the table cards"), error))
        return false;
    const int count = static_cast<int>(columns.size());
    while (query.next()) {
        CardRow row;
        row.id = query.value(0).toLongLong();
        // Index 0 is the id, so two requested columns are read from 1 and 2.
        for (int i = 1; i <= count; ++i)
            row.fields << (query.isNull(i) ? QString() : query.value(i).toString());
        rows.push_back(std::move(row));
    }
    // next() returns false both after the last row and on an error; only lastError tells them
    // apart. Rows appended before a failure stay in rows.
    if (query.lastError().isValid()) {
        *error = connection->failure(QStringLiteral("cannot read the table cards"), query.lastError());
        return false;
    }
    return true;
}

} // namespace Archive
