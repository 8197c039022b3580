// The columns of a row of "records" that make a StoredRecord: the one list
// every reader of the table selects (the archive's query, the outbox's swipe
// events) and the one reading of it.
#pragma once

#include "archive/ArchiveConnection.h"
#include "archive/ArchivedRecord.h"

#include <QSqlQuery>
#include <QString>

namespace Archive {

inline constexpr int kStoredRecordColumns = 16;

// The columns to select, in the order readStoredRecord takes them, each led
// by "table." when a table (or its alias) is named.
QString storedRecordColumns(Backend backend, const QString &table = {});

// The record whose columns the query answers from `first` on.
void readStoredRecord(const QSqlQuery &query, int first, StoredRecord &into);

} // namespace Archive
