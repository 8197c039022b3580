/*
 * Keeps downloaded rows in arrival order and shows them through an optional permutation. Appended
 * rows stay invisible until publish() raises m_shown; rowCount(), rowCells(), data() and sort() go
 * by that bound. Sorting never moves a row: it sorts compact keys and leaves the resulting indexes
 * in m_order, through which shownRow() reads. m_order is therefore either empty or exactly m_shown
 * entries long, and publish(), clearRows() and sort() each keep it so.
 */
#include "records/RecordListModel.h"

#include <algorithm>
#include <string_view>

using RecordRows::Row;

RecordListModel::RecordListModel(QObject *parent) : QAbstractTableModel(parent) {}

void RecordListModel::publish()
{
    if (m_rows.size() <= m_shown)
        return;
    const bool wasSorted = !m_order.empty();
    beginInsertRows({}, static_cast<int>(m_shown), static_cast<int>(m_rows.size() - 1));
    // New rows join the permutation as themselves, at the end: with 3 sorted rows shown and 5
    // stored, 3 and 4 are appended. Without this, shownRow() would index past m_order.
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

// Expects 0 <= row < m_shown and checks nothing; the callers test the range first.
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

// One row's sort key: whether the cell is present (absent cells sort first),
// then the value, or the first seven bytes of a text; rows whose keys tie are
// told apart by their whole texts, then by download order.
struct SortKey {
    uint64_t key;
    uint32_t index;
};

bool isTextColumn(int column) { return column == 1 || column == 2 || column == 7; }

// A row's three texts lie back to back from textOffset: card, time, version. With lengths 8 and
// 14, the version starts 22 bytes in.
std::string_view columnText(const Row &row, const std::string &texts, int column)
{
    const std::string_view all(texts);
    switch (column) {
    case 1: return all.substr(row.textOffset, row.cardLength);
    case 2: return all.substr(row.textOffset + row.cardLength, row.timeLength);
    default: return all.substr(row.textOffset + row.cardLength + row.timeLength, row.versionLength);
    }
}

uint64_t sortKey(const Row &row, const std::string &texts, int column)
{
    constexpr uint64_t kPresent = uint64_t(1) << 63;
    // 0 is below every present key, as those have bit 63 set; a text that is present but empty
    // still sorts after an absent cell.
    if (column >= row.cells)
        return 0;
    if (isTextColumn(column)) {
        const std::string_view text = columnText(row, texts, column);
        uint64_t prefix = 0;
        // The first byte lands highest, so numeric order is byte order; short texts are padded
        // with zeros, putting "AB" before "ABC". The unsigned cast keeps bytes above 0x7F from
        // sign-extending over the others.
        for (std::size_t i = 0; i < 7; ++i)
            prefix = (prefix << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
        return kPresent | (prefix << 7);
    }
    // The bias added below keeps signed order in an unsigned key: -1 becomes 2^40 - 1, just below
    // 0 at 2^40.
    int64_t value = 0;
    switch (column) {
    case 0: value = row.clockId; break;
    case 3: value = row.flag; break;
    case 4: value = row.column5; break;
    case 5: value = row.amount; break;
    case 6: value = row.balance; break;
    case 8: value = row.serialNo; break;
    default: value = row.tradeType; break;
    }
    // Every value is a 32-bit number: biased, it fits below the present bit.
    return kPresent | static_cast<uint64_t>(value + (int64_t(1) << 40));
}

} // namespace

void RecordListModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= RecordRows::kColumnCount)
        return;
    // Must come before the persistent indexes are read: a view's selection model turns its
    // selection into persistent indexes on this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<SortKey> keys(m_shown);
    for (uint32_t i = 0; i < keys.size(); ++i)
        keys[i] = {sortKey(m_rows[i], m_texts, column), i};
    const bool text = isTextColumn(column);
    const bool ascending = order == Qt::AscendingOrder;
    // Equal cells keep their download order in both directions.
    std::sort(keys.begin(), keys.end(), [&](const SortKey &a, const SortKey &b) {
        if (a.key != b.key)
            return ascending ? a.key < b.key : a.key > b.key;
        // Key 0 means both cells are absent, so there is no text to compare.
        if (text && a.key != 0) {
            const int c = columnText(m_rows[a.index], m_texts, column)
                              .compare(columnText(m_rows[b.index], m_texts, column));
            if (c != 0)
                return ascending ? c < 0 : c > 0;
        }
        return a.index < b.index;
    });
    std::vector<uint32_t> sorted(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        sorted[i] = keys[i].index;
    keys = {};
    // The selection and the current row follow their records.
    const QModelIndexList before = persistentIndexList();
    if (!before.isEmpty()) {
        // Inverts the permutation: sorted {2, 0, 1} gives newRowOf {1, 2, 0}, so the record stored
        // first moves to row 1.
        std::vector<uint32_t> newRowOf(m_shown);
        for (std::size_t r = 0; r < sorted.size(); ++r)
            newRowOf[sorted[r]] = static_cast<uint32_t>(r);
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex &index : before) {
            const auto row = static_cast<std::size_t>(index.row());
            // Goes through the old order, so m_order may be replaced only after this loop.
            const uint32_t stored = m_order.empty() ? static_cast<uint32_t>(row) : m_order[row];
            after.append(createIndex(static_cast<int>(newRowOf[stored]), index.column()));
        }
        changePersistentIndexList(before, after);
    }
    m_order = std::move(sorted);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
