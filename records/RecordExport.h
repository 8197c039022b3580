// Saving the record list as a CSV file that spreadsheet programs open with the
// Chinese headers and names intact: UTF-8 with a byte order mark, RFC 4180
// quoting, CRLF line ends, the ten headers first, absent cells empty.
#pragma once

#include "records/RecordCsv.h"

#include <QString>

#include <functional>

class QWidget;

namespace RecordExport {

// Asks for the file to write through the standard file dialog; empty when the
// user cancels.
QString chooseFile(QWidget *owner);
// Tests answer the file dialog through this seam; returns the previous one.
using Chooser = std::function<QString(QWidget *)>;
Chooser setChooser(Chooser chooser);

} // namespace RecordExport
