// The record list as a CSV file, written through a temporary file renamed into place.
#include "records/RecordCsv.h"

#include "records/RecordListModel.h"
#include "records/RecordRows.h"

#include <QSaveFile>

namespace RecordExport {

bool writeCsv(const RecordListModel &model, const QString &path, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("不能写入 %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray chunk("\xEF\xBB\xBF");
    chunk += RecordRows::csvLine(RecordRows::headers()).toUtf8();
    constexpr qsizetype kChunkBytes = 1 << 20;
    const int rows = model.rowCount();
    for (int row = 0; row < rows; ++row) {
        chunk += RecordRows::csvLine(model.rowCells(row)).toUtf8();
        if (chunk.size() >= kChunkBytes) {
            if (file.write(chunk) != chunk.size())
                break;
            chunk.clear();
        }
    }
    if (file.error() == QFileDevice::NoError && file.write(chunk) == chunk.size() && file.commit())
        return true;
    if (error)
        *error = QStringLiteral("不能写入 %1: %2").arg(path, file.errorString());
    return false;
}

} // namespace RecordExport
