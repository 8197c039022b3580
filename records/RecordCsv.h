// Saving the record list as a CSV file that spreadsheet programs open with the
// Chinese headers and names intact: UTF-8 with a byte order mark, RFC 4180
// quoting, CRLF line ends, the ten headers first, absent cells empty. Shared by
// the record page's export and clockctl.
#pragma once

#include <QString>

class RecordListModel;

namespace RecordExport {

// Writes the shown rows in the order shown; the file is replaced only when the
// whole text was written. On failure error (when given) holds the reason.
bool writeCsv(const RecordListModel &model, const QString &path, QString *error = nullptr);

} // namespace RecordExport
