/*
 * Keeps the column titles in m_columns and one Row per line, holding its column texts and one
 * colour. Each change is wrapped in the begin/end calls or the dataChanged signal that views rely
 * on. A row's texts may be shorter than the column count: reads go through QStringList::value,
 * which gives an empty string past the end, and SetItemText pads a row only when it writes.
 */
#include "ColorListModel.h"

#include <QBrush>

#include "ColorRef.h"

CColorListModel::CColorListModel(QObject* parent) : QAbstractTableModel(parent) {}

int CColorListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: only the invisible root has rows, and any valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CColorListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant CColorListModel::data(const QModelIndex& index, int role) const {
    // checkIndex rejects invalid indexes and ones outside the current rows and columns, so the row
    // lookup below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return QVariant();
    const Row& row = m_rows[index.row()];
    switch (role) {
        // This gives "" for a column this row holds no text for yet.
        case Qt::DisplayRole: return row.texts.value(index.column());
        case Qt::ForegroundRole: return QBrush(ColorFromColorRef(row.color));
        case Qt::BackgroundRole: return QBrush(Qt::white);
        // This is the raw 0x00BBGGRR number, as opposed to the brush that the foreground role
        // gives.
        case ColorRefRole: return row.color;
        default: return QVariant();
    }
}

QVariant CColorListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= columnCount())
        return QVariant();
    return m_columns[section];
}

Qt::ItemFlags CColorListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int CColorListModel::InsertColumn(int column, const QString& title) {
    // An out-of-range position appends: -1 with three columns inserts at 3.
    if (column < 0 || column > columnCount()) column = columnCount();
    beginInsertColumns(QModelIndex(), column, column);
    m_columns.insert(column, title);
    for (Row& row : m_rows)
        if (column <= row.texts.size()) row.texts.insert(column, QString());
    endInsertColumns();
    return column;
}

int CColorListModel::InsertItem(int index, const QString& text) {
    if (index < 0 || index > rowCount()) index = rowCount();
    beginInsertRows(QModelIndex(), index, index);
    // A new row holds only its column-0 text, and colour 0.
    m_rows.insert(m_rows.begin() + index, Row{QStringList{text}, 0});
    endInsertRows();
    return index;
}

bool CColorListModel::DeleteItem(int row) {
    if (!HasRow(row)) return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    return true;
}

void CColorListModel::DeleteAllItems() {
    // With no rows, beginRemoveRows would get a last row of -1, so an empty model returns before
    // signalling.
    if (m_rows.empty()) return;
    beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
    m_rows.clear();
    endRemoveRows();
}

bool CColorListModel::SetItemText(int row, int column, const QString& text) {
    if (!HasRow(row) || column < 0 || column >= columnCount()) return false;
    QStringList& texts = m_rows[row].texts;
    // An equal text emits nothing. Writing "" to a column the row has no text for also counts as
    // equal.
    if (texts.value(column) == text) return true;
    while (texts.size() <= column) texts << QString();
    texts[column] = text;
    emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole});
    return true;
}

QString CColorListModel::GetItemText(int row, int column) const {
    return HasRow(row) ? m_rows[row].texts.value(column) : QString();
}

bool CColorListModel::SetItemData(int row, uint32_t color) {
    if (!HasRow(row)) return false;
    if (m_rows[row].color == color) return true;
    m_rows[row].color = color;
    // With no columns there is no index to span, so the colour changes silently.
    if (columnCount() > 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::ForegroundRole});
    return true;
}

uint32_t CColorListModel::GetItemData(int row) const { return HasRow(row) ? m_rows[row].color : 0; }
