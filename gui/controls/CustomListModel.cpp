/*
 * Stores the list's rows in m_rows and its columns in m_columns, and serves them to views through
 * Qt's model roles. Insert and delete calls wrap each change in Qt's begin/end notifications, and
 * the Set methods emit dataChanged only when a value really changes. A row's texts may be fewer
 * than the columns, and its cell list is sized apart from them, so reads fall back to an empty
 * text, the Text kind or the value 0.
 */
#include "CustomListModel.h"

CCustomListModel::CCustomListModel(QObject* parent) : QAbstractTableModel(parent) {}

int CCustomListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CCustomListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant CCustomListModel::data(const QModelIndex& index, int role) const {
    // An invalid index, or one outside this model's rows and columns, gets an empty QVariant for
    // every role.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return QVariant();
    const Row& row = m_rows[index.row()];
    switch (role) {
        // value() gives an empty text for a column past the row's stored texts.
        case Qt::DisplayRole: return row.texts.value(index.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(m_columns[index.column()].alignment | Qt::AlignVCenter);
        case CellKindRole: return static_cast<int>(GetCellKind(index.row(), index.column()));
        case CellValueRole: return GetCellValue(index.row(), index.column());
        // Only column 0 shows the row's image; every other column reports -1, meaning no image.
        case ImageRole: return index.column() == 0 ? row.image : -1;
        case ItemDataRole: return QVariant::fromValue(row.data);
        default: return QVariant();
    }
}

QVariant CCustomListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return QVariant();
    if (role == Qt::DisplayRole) return m_columns[section].title;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(m_columns[section].alignment | Qt::AlignVCenter);
    return QVariant();
}

Qt::ItemFlags CCustomListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // With m_editableColumn at -1 no column matches, because a valid index never has a negative
    // column.
    if (index.column() == m_editableColumn) flags |= Qt::ItemIsEditable;
    return flags;
}

int CCustomListModel::InsertColumn(int column, const QString& title, Qt::Alignment alignment) {
    // An out-of-range column is appended: with 3 columns, a column of 7 becomes 3.
    if (column < 0 || column > columnCount()) column = columnCount();
    beginInsertColumns(QModelIndex(), column, column);
    m_columns.insert(m_columns.begin() + column, Column{title, alignment});
    for (Row& row : m_rows)
        if (column <= row.texts.size()) row.texts.insert(column, QString());
    endInsertColumns();
    return column;
}

bool CCustomListModel::DeleteColumn(int column) {
    if (column < 0 || column >= columnCount()) return false;
    beginRemoveColumns(QModelIndex(), column, column);
    m_columns.erase(m_columns.begin() + column);
    for (Row& row : m_rows) {
        if (column < row.texts.size()) row.texts.removeAt(column);
        // The cells past the erased one shift left, so each stays under its column.
        if (column < row.cells.size()) {
            row.cells.erase(row.cells.begin() + column);
            row.cells.emplace_back();  // the row keeps its room for cells
        }
    }
    endRemoveColumns();
    return true;
}

int CCustomListModel::InsertItem(int index, const QString& text, int image) {
    if (index < 0 || index > rowCount()) index = rowCount();
    beginInsertRows(QModelIndex(), index, index);
    Row row;
    row.texts << text;
    row.image = image;
    m_rows.insert(m_rows.begin() + index, std::move(row));
    endInsertRows();
    return index;
}

bool CCustomListModel::DeleteItem(int row) {
    if (!HasRow(row)) return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    return true;
}

void CCustomListModel::DeleteAllItems() {
    if (m_rows.empty()) return;
    beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
    m_rows.clear();
    endRemoveRows();
}

bool CCustomListModel::SetItemText(int row, int column, const QString& text) {
    if (!HasRow(row) || column < 0 || column >= columnCount()) return false;
    QStringList& texts = m_rows[row].texts;
    // Comparing through value() treats a missing entry as empty, so setting an empty text past the
    // stored ones changes nothing and emits nothing.
    if (texts.value(column) == text) return true;
    while (texts.size() <= column) texts << QString();
    texts[column] = text;
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
    return true;
}

QString CCustomListModel::GetItemText(int row, int column) const {
    if (!HasRow(row)) return QString();
    return m_rows[row].texts.value(column);
}

bool CCustomListModel::SetItemData(int row, quintptr data) {
    if (!HasRow(row)) return false;
    if (m_rows[row].data == data) return true;
    m_rows[row].data = data;
    EmitRowChanged(row);
    return true;
}

quintptr CCustomListModel::GetItemData(int row) const { return HasRow(row) ? m_rows[row].data : 0; }

bool CCustomListModel::SetItemImage(int row, int image) {
    if (!HasRow(row)) return false;
    if (m_rows[row].image == image) return true;
    m_rows[row].image = image;
    EmitRowChanged(row);
    return true;
}

int CCustomListModel::GetItemImage(int row) const { return HasRow(row) ? m_rows[row].image : -1; }

bool CCustomListModel::SetCellKind(int row, int column, CellKind kind) {
    if (!HasRow(row) || column < 0) return false;
    // Only a cell of this kind whose value is 0 is left as it is; setting the same kind on a cell
    // with a value resets that value to 0 and emits.
    if (const Cell* cell = FindCell(row, column); cell && cell->kind == kind && cell->value == 0)
        return true;
    QList<Cell>& cells = m_rows[row].cells;
    // The size doubles until the list holds the column: with 8 cells, column 20 takes it to 16 and
    // then 32; a column already inside leaves the size as it is.
    qsizetype size = cells.size();
    while (size <= column) size *= 2;
    cells.resize(size);
    cells[column] = Cell{kind, 0};
    // A cell may lie past the current columns; only a cell that views can show gets a dataChanged.
    if (column < columnCount()) {
        const QModelIndex cell = index(row, column);
        emit dataChanged(cell, cell, {CellKindRole, CellValueRole});
    }
    return true;
}

CellKind CCustomListModel::GetCellKind(int row, int column) const {
    const Cell* cell = FindCell(row, column);
    return cell ? cell->kind : CellKind::Text;
}

bool CCustomListModel::SetCellValue(int row, int column, int value) {
    // A value needs a cell that already exists in the row's list; unlike SetCellKind, this never
    // grows the list.
    const Cell* found = FindCell(row, column);
    if (!found) return false;
    if (found->value == value) return true;
    // Writes through m_rows, because FindCell hands out only a const pointer.
    m_rows[row].cells[column].value = value;
    if (column < columnCount()) {
        const QModelIndex cell = index(row, column);
        emit dataChanged(cell, cell, {CellValueRole});
    }
    return true;
}

int CCustomListModel::GetCellValue(int row, int column) const {
    const Cell* cell = FindCell(row, column);
    return cell ? cell->value : 0;
}

const CCustomListModel::Cell* CCustomListModel::FindCell(int row, int column) const {
    // Null for a row out of range, a negative column, or a column past the row's cell list.
    if (!HasRow(row) || column < 0 || column >= static_cast<int>(m_rows[row].cells.size()))
        return nullptr;
    return &m_rows[row].cells[column];
}

void CCustomListModel::EmitRowChanged(int row) {
    if (columnCount() == 0) return;
    // No roles are given, so views treat every role of the row as changed.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}
