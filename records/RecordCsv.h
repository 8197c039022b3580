// Saving the record list as a CSV file that spreadsheet programs open with the
// Chinese headers and names intact: UTF-8 with a byte order mark, RFC 4180
// quoting, CRLF line ends, the ten headers first, absent cells empty. Shared by
// the record page's export, clockctl and clockd's records.csv.
#pragma once

#include "archive/ArchivedRecord.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <string>

class RecordListModel;

namespace RecordExport {

// How such a text begins: the byte order mark and the headers' line.
QByteArray csvHead();
// The line of an archived record, as the download that took it would have
// listed it; texts is room the caller keeps from one record to the next.
QByteArray archivedCsvLine(const Archive::ArchivedRecord &record, std::string &texts);

// A CSV file of records written row by row: the text goes to a temporary file
// that replaces the file only on commit, so a file is never left half written.
class CsvFile {
public:
    explicit CsvFile(const QString &path);
    // Opens the temporary file and writes the headers; false and *error set
    // when it cannot be written.
    bool open(QString *error);
    // The cells a row has, in column order; absent cells are left empty.
    void addRow(const QStringList &cells);
    // A line made already (archivedCsvLine).
    void addLine(const QByteArray &line);
    // Replaces the file with what was written; false and *error set on failure.
    bool commit(QString *error);

private:
    bool flush();
    QString m_path;
    QSaveFile m_file;
    QByteArray m_chunk;
    bool m_failed = false;
};

// Writes the shown rows in the order shown; the file is replaced only when the
// whole text was written. On failure error (when given) holds the reason.
bool writeCsv(const RecordListModel &model, const QString &path, QString *error = nullptr);

} // namespace RecordExport
