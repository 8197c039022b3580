// A card list's rows from the archive's table "cards".
#include "rights/CardListTable.h"

#include "archive/CardTable.h"

namespace CardList {

QStringList tableColumns(ListKind kind)
{
    QStringList columns = QString::fromLatin1(info(kind).columns).split(QLatin1Char(','));
    // The CSV header names pwd8 twice; the third column, index 2, is read from duress8 instead.
    if (kind == ListKind::SuperUser)
        columns[2] = QStringLiteral("duress8");
    return columns;
}

bool readTable(const QString &location, ListKind kind, std::vector<Row> &rows, QString *error)
{
    std::vector<Archive::CardRow> stored;
    // On failure rows is left as it was.
    if (!Archive::readCardRows(location, QString::fromLatin1(info(kind).name), tableColumns(kind), stored,
                               error))
        return false;
    rows.reserve(rows.size() + stored.size());
    // Not const, so that the fields can be moved out; a row with id 12 is named "row 12".
    for (Archive::CardRow &row : stored)
        rows.push_back(Row{QStringLiteral("row %1").arg(row.id), std::move(row.fields)});
    return true;
}

} // namespace CardList
