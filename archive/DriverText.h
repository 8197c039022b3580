// A database driver's error as one clause of a message: Qt SQL gives two
// texts (the database's own and its driver's), each with or without a stop
// and sometimes on several lines, that read as two run-on sentences when
// simply put side by side.
#pragma once

#include <QSqlError>
#include <QString>

namespace Archive {

// The texts as one clause: each line of each text a part, in order (the
// database's first), without its closing stop; a part another already says
// (compared without regard to case) left out; the parts joined by "; ", or by
// a blank after a part that ends in "?" or "!". A part's first word is put in
// lower case when only its first letter is a capital ("Unable" but not
// "QPSQL" or "PostgreSQL"), except where a new sentence begins after "?" or
// "!". Empty when both texts are.
QString driverErrorText(const QString &databaseText, const QString &driverText);
QString driverErrorText(const QSqlError &error);

} // namespace Archive
