// What the record page tests read back from the archive the window wrote.
#pragma once

#include "archive/RecordArchive.h"

#include <QDateTime>
#include <QStringList>
#include <QtGlobal>

// The cards the archive at CLOCKTOOL_DB holds, oldest swipe first.
inline QStringList archivedCards()
{
    QString error;
    const auto archive = Archive::RecordArchive::open(Archive::chooseLocation({}), &error);
    if (!archive)
        qFatal("archive: %s", qPrintable(error));
    Archive::Query query;
    query.from = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
    query.to = QDateTime(QDate(2100, 1, 1), QTime(0, 0));
    QStringList cards;
    const bool ok = archive->query(
        query,
        [&cards](const Archive::StoredRecord &stored) {
            cards.append(stored.record.card);
            return true;
        },
        &error);
    if (!ok)
        qFatal("archive: %s", qPrintable(error));
    return cards;
}
