// The table "cards" of the record archive's database: a site's card lists as
// an attendance or HR system writes them, for clockctl cards to push. One row
// an entry, the column kind naming its list; see docs/records-db.md. The
// archive reads the rows as plain texts; what a kind's columns are and what
// they mean is the card list's (rights/CardListTable.h).
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace Archive {

// One row of the table: its id and the texts of the columns asked for, in
// their order, a NULL as an empty text.
struct CardRow {
    int64_t id = 0;
    QStringList fields;
};

// The rows whose column kind holds kind, in the order of their id. columns are
// names of the table's columns (the program's own, never a user's text). False
// and *error set when the database cannot be opened or read (an SQLite file
// that does not exist included: nothing is created for a list to be read from).
bool readCardRows(const QString &location, const QString &kind, const QStringList &columns,
                  std::vector<CardRow> &rows, QString *error);

} // namespace Archive
