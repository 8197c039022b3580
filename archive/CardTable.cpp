// Reading a card list from the table "cards".
#include "archive/CardTable.h"

#include "archive/ArchiveConnection.h"
#include "archive/ArchiveSchema.h"

#include <QFileInfo>
#include <QVariant>

namespace Archive {

// Reads one kind of card list out of the table cards. readCardRows opens the archive, brings its
// schema up to date and selects the columns cardColumns names; their order must stay that of the
// CSV, because fields are filled by position. Rows are appended to the caller's vector, and those
// read before a failure remain in it.
QStringList cardColumns(CardList::ListKind kind)
{
    QStringList columns = QString::fromLatin1(CardList::info(kind).columns).split(QLatin1Char(','));
    if (kind == CardList::ListKind::SuperUser)
        columns[2] = QStringLiteral("duress8");
    return columns;
}

bool readCardRows(const QString &location, CardList::ListKind kind, std::vector<CardList::Row> &rows,
                  QString *error)
{
    const auto target = Target::fromLocation(location, error);
    if (!target)
        return false;
    // SQLite by default creates a missing file on opening, so this test has to come before open.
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
                      .arg(cardColumns(kind).join(QStringLiteral(", "))));
    query.addBindValue(QString::fromLatin1(CardList::info(kind).name));
    if (!connection->exec(query, QStringLiteral("cannot read the table cards"), error))
        return false;
    const int columns = static_cast<int>(cardColumns(kind).size());
    while (query.next()) {
        CardList::Row row;
        row.where = QStringLiteral("row %1").arg(query.value(0).toLongLong());
        for (int i = 1; i <= columns; ++i)
            row.fields << (query.isNull(i) ? QString() : query.value(i).toString());
        rows.push_back(std::move(row));
    }
    // next() returns false at the end and on an error alike; only lastError tells a complete list
    // from a broken-off one.
    if (query.lastError().isValid()) {
        *error = connection->failure(QStringLiteral("cannot read the table cards"), query.lastError());
        return false;
    }
    return true;
}

} // namespace Archive
