// The archive's tables: the one list of numbered schema steps and the check
// that brings a database to this program's version, or refuses it.
#pragma once

#include "archive/ArchiveConnection.h"

#include <QString>

namespace Archive {

// The schema version this program writes: the number of the last step.
int schemaVersion();

// Makes the database's schema this program's: creates the tables on first
// use and runs the later steps an older database lacks, under a lock so that
// several programs opening one new database at once all succeed. Refuses a
// database with a newer schema or a records table of someone else's.
bool ensureSchema(ArchiveConnection &connection, QString *error);

} // namespace Archive
