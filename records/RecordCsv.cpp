// The record list as a CSV file, written through a temporary file renamed into place.
#include "records/RecordCsv.h"

#include "records/ArchiveRows.h"
#include "records/RecordListModel.h"
#include "records/RecordRows.h"

namespace RecordExport {
namespace {

constexpr qsizetype kChunkBytes = 1 << 20;

QString cannotWrite(const QString &path, const QSaveFile &file)
{
    return QStringLiteral("不能写入 %1: %2").arg(path, file.errorString());
}

} // namespace

QByteArray csvHead() { return "\xEF\xBB\xBF" + RecordRows::csvLine(RecordRows::headers()).toUtf8(); }

QByteArray archivedCsvLine(const Archive::ArchivedRecord &record, std::string &texts)
{
    // The row made below keeps its texts in this string; emptying it first stops it growing from
    // record to record.
    texts.clear();
    return RecordRows::csvLine(RecordRows::cellTexts(RecordRows::fromArchived(record, texts), texts))
        .toUtf8();
}

CsvFile::CsvFile(const QString &path) : m_path(path), m_file(path) {}

bool CsvFile::open(QString *error)
{
    if (!m_file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = cannotWrite(m_path, m_file);
        // Makes a later flush() fail too, so commit() cannot succeed on a file that never opened.
        m_failed = true;
        return false;
    }
    // Only buffered: the headers reach the temporary file with the first flush().
    m_chunk = csvHead();
    return true;
}

void CsvFile::addRow(const QStringList &cells) { addLine(RecordRows::csvLine(cells).toUtf8()); }

void CsvFile::addLine(const QByteArray &line)
{
    m_chunk += line;
    // A failed flush is not reported here; m_failed keeps it until commit().
    if (m_chunk.size() >= kChunkBytes)
        flush();
}

bool CsvFile::flush()
{
    if (!m_failed && m_file.write(m_chunk) != m_chunk.size())
        m_failed = true;
    // Emptied after a failure as well, so rows still being added do not pile up in memory.
    m_chunk.clear();
    return !m_failed;
}

bool CsvFile::commit(QString *error)
{
    // The last partial chunk goes out first; the rename happens only when every write before it
    // succeeded.
    if (flush() && m_file.error() == QFileDevice::NoError && m_file.commit())
        return true;
    m_file.cancelWriting();
    if (error)
        *error = cannotWrite(m_path, m_file);
    return false;
}

bool writeCsv(const RecordListModel &model, const QString &path, QString *error)
{
    CsvFile file(path);
    if (!file.open(error))
        return false;
    const int rows = model.rowCount();
    for (int row = 0; row < rows; ++row)
        file.addRow(model.rowCells(row));
    return file.commit(error);
}

} // namespace RecordExport
