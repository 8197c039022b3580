// A card list of one kind read from the archive's table "cards"
// (archive/CardTable.h): which of the table's columns hold the kind's CSV
// columns, and the rows as the card list checks them.
#pragma once

#include "rights/CardList.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace CardList {

// The table's columns for a kind's CSV columns, in order ("pwd8,pwd8" are the
// columns pwd8 and duress8).
QStringList tableColumns(ListKind kind);

// The rows of the kind's list, in the order of their id, each as the kind's
// CSV columns and named "row ID". False and *error set when the database
// cannot be opened or read (an SQLite file that does not exist included).
bool readTable(const QString &location, ListKind kind, std::vector<Row> &rows, QString *error);

} // namespace CardList
