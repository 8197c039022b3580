#include "records/RecordListModel.h"

#include <algorithm>
#include <numeric>
#include <string_view>

using RecordRows::Row;

RecordListModel::RecordListModel(QObject *parent) : QAbstractTableModel(parent) {}

void RecordListModel::publish()
{
    if (m_rows.size() <= m_shown)
        return;
    const bool wasSorted = !m_order.empty();
    beginInsertRows({}, static_cast<int>(m_shown), static_cast<int>(m_rows.size() - 1));
    for (std::size_t i = m_shown; wasSorted && i < m_rows.size(); ++i)
        m_order.push_back(static_cast<uint32_t>(i));
    m_shown = m_rows.size();
    endInsertRows();
    if (wasSorted)
        emit sortBroken();
}

void RecordListModel::clearRows()
{
    beginResetModel();
    m_rows = {};
    m_texts = {};
    m_order = {};
    m_shown = 0;
    endResetModel();
}

const Row &RecordListModel::shownRow(int row) const
{
    return m_order.empty() ? m_rows[static_cast<std::size_t>(row)] : m_rows[m_order[static_cast<std::size_t>(row)]];
}

QStringList RecordListModel::rowCells(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_shown)
        return {};
    return RecordRows::cellTexts(shownRow(row), m_texts);
}

std::size_t RecordListModel::overheadBytes() const
{
    return m_rows.capacity() * sizeof(Row) + m_order.capacity() * sizeof(uint32_t) +
           (m_texts.capacity() - m_texts.size());
}

int RecordListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_shown);
}

int RecordListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : RecordRows::kColumnCount;
}

QVariant RecordListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || static_cast<std::size_t>(index.row()) >= m_shown)
        return {};
    return RecordRows::cellText(shownRow(index.row()), index.column(), m_texts);
}

QVariant RecordListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= RecordRows::kColumnCount)
        return {};
    return RecordRows::headers().at(section);
}

namespace {

// Orders rows by one column; absent cells first.
class ColumnLess {
public:
    ColumnLess(const std::vector<Row> &rows, const std::string &texts, int column)
        : m_rows(rows), m_texts(texts), m_column(column)
    {
    }
    bool operator()(uint32_t a, uint32_t b) const
    {
        const Row &x = m_rows[a];
        const Row &y = m_rows[b];
        const bool hasX = m_column < x.cells, hasY = m_column < y.cells;
        if (!hasX || !hasY)
            return !hasX && hasY;
        switch (m_column) {
        case 0: return x.clockId < y.clockId;
        case 1: return text(x, 0, x.cardLength) < text(y, 0, y.cardLength);
        case 2: return text(x, x.cardLength, x.timeLength) < text(y, y.cardLength, y.timeLength);
        case 3: return x.flag < y.flag;
        case 4: return x.column5 < y.column5;
        case 5: return x.amount < y.amount;
        case 6: return x.balance < y.balance;
        case 7:
            return text(x, x.cardLength + x.timeLength, x.versionLength) <
                   text(y, y.cardLength + y.timeLength, y.versionLength);
        case 8: return x.serialNo < y.serialNo;
        default: return x.tradeType < y.tradeType;
        }
    }

private:
    std::string_view text(const Row &row, std::size_t from, std::size_t length) const
    {
        return std::string_view(m_texts).substr(row.textOffset + from, length);
    }
    const std::vector<Row> &m_rows;
    const std::string &m_texts;
    int m_column;
};

} // namespace

void RecordListModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= RecordRows::kColumnCount)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<uint32_t> sorted(m_shown);
    std::iota(sorted.begin(), sorted.end(), 0u);
    const ColumnLess less(m_rows, m_texts, column);
    if (order == Qt::AscendingOrder)
        std::stable_sort(sorted.begin(), sorted.end(), less);
    else
        std::stable_sort(sorted.begin(), sorted.end(), [&less](uint32_t a, uint32_t b) { return less(b, a); });
    // The selection and the current row follow their records.
    const QModelIndexList before = persistentIndexList();
    if (!before.isEmpty()) {
        std::vector<uint32_t> newRowOf(m_shown);
        for (std::size_t r = 0; r < sorted.size(); ++r)
            newRowOf[sorted[r]] = static_cast<uint32_t>(r);
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex &index : before) {
            const auto row = static_cast<std::size_t>(index.row());
            const uint32_t stored = m_order.empty() ? static_cast<uint32_t>(row) : m_order[row];
            after.append(createIndex(static_cast<int>(newRowOf[stored]), index.column()));
        }
        changePersistentIndexList(before, after);
    }
    m_order = std::move(sorted);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
