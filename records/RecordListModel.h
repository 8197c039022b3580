// The record list's model: compact rows (RecordRows::Row) and one text store,
// so that a million downloaded records stay small; rows come in unseen and are
// shown in one step by publish(), which lets a download add rows per record and
// let the view catch up once per frame.
#pragma once

#include "records/ArchiveRows.h"
#include "records/RecordRows.h"

#include <QAbstractTableModel>

#include <string>
#include <vector>

class RecordListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RecordListModel(QObject *parent = nullptr);

    // Adds a row behind the shown ones; it shows after the next publish().
    void append(const RecordRows::Row &row) { m_rows.push_back(row); }
    void appendClockRecord(int32_t clockId, const TClockRecord &record)
    {
        append(RecordRows::fromClockRecord(clockId, record, m_texts));
    }
    void appendBatchRecord(int32_t clockId, const TBatchRecord &record)
    {
        append(RecordRows::fromBatchRecord(clockId, record, m_texts));
    }
    // A record read back from the archive, shown as its download showed it.
    void appendArchived(const Archive::ArchivedRecord &record)
    {
        append(RecordRows::fromArchived(record, m_texts));
    }
    // Shows every row added since the last publish, after the shown ones.
    void publish();
    // Removes every row, shown or not.
    void clearRows();

    // Rows added, shown or not.
    std::size_t storedRows() const { return m_rows.size(); }
    // The cells of a shown row, in the order the view shows it.
    QStringList rowCells(int row) const;
    // Bytes held beyond the rows' own texts (for the benchmark).
    std::size_t overheadBytes() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Equal cells keep their download order. A cell a row does not have
    // sorts before every present one, ascending, and after them, descending.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    // Rows were added after a sort: the new ones stand at the end, so the
    // list is no longer sorted.
    void sortBroken();

private:
    const RecordRows::Row &shownRow(int row) const;

    std::vector<RecordRows::Row> m_rows;
    std::string m_texts;
    // The shown order after a sort (indexes into m_rows); empty: download order.
    std::vector<uint32_t> m_order;
    std::size_t m_shown = 0;
};
