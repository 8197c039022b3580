#include "records/RecordExport.h"

#include "records/RecordListModel.h"

#include <QFileDialog>
#include <QSaveFile>

namespace RecordExport {

namespace {

Chooser &chooser()
{
    static Chooser current;
    return current;
}

} // namespace

Chooser setChooser(Chooser next)
{
    Chooser previous = std::move(chooser());
    chooser() = std::move(next);
    return previous;
}

QString chooseFile(QWidget *owner)
{
    if (chooser())
        return chooser()(owner);
    return QFileDialog::getSaveFileName(owner, QStringLiteral("导出记录"), QStringLiteral("records.csv"),
                                        QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)"));
}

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
