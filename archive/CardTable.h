// The table "cards" of the record archive's database: a site's card lists as
// an attendance or HR system writes them, for clockctl cards to push. One row
// an entry, the column kind naming its list; see docs/records-db.md.
#pragma once

#include "rights/CardList.h"

#include <QString>

#include <vector>

namespace Archive {

// The rows of the kind's list, in the order of their id, each as the kind's
// CSV columns and named "row ID". False and *error set when the database
// cannot be opened or read (an SQLite file that does not exist included:
// nothing is created for a list to be read from).
bool readCardRows(const QString &location, CardList::ListKind kind, std::vector<CardList::Row> &rows,
                  QString *error);

// The table's columns for a kind's CSV columns, in order ("pwd8,pwd8" are the
// columns pwd8 and duress8).
QStringList cardColumns(CardList::ListKind kind);

} // namespace Archive
