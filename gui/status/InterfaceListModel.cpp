/*
 * Presents a flat, three-column table of interfaces: an enable check with an icon, the interface
 * id, and its address. Rows are appended and removed by the owner, and they are found by interface
 * id rather than by position. Any check change, whether from a view or from SetChecked, goes
 * through setData, which first asks m_request and may be refused. Each change emits the matching
 * row-insert, row-remove, reset or dataChanged signals so attached views stay in step.
 */
#include "InterfaceListModel.h"

CInterfaceListModel::CInterfaceListModel(QIcon icon, QObject* parent)
    : QAbstractTableModel(parent), m_icon(std::move(icon)) {}

int CInterfaceListModel::rowCount(const QModelIndex& parent) const {
    // Flat table: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CInterfaceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CInterfaceListModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes from other models, out-of-range rows and child indexes.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    switch (index.column()) {
        case kEnable:
            if (role == Qt::CheckStateRole) return row.checked ? Qt::Checked : Qt::Unchecked;
            if (role == Qt::DecorationRole) return m_icon;
            break;
        case kId:
            if (role == Qt::DisplayRole) return QString::number(row.id);
            break;
        case kInterface:
            if (role == Qt::DisplayRole) return row.address;
            break;
        default: break;
    }
    return {};
}

QVariant CInterfaceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case kEnable: return tr("Enable");
        case kId: return tr("#");
        case kInterface: return tr("Interface");
        default: return {};
    }
}

Qt::ItemFlags CInterfaceListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Only the enable column can be checked; no column is editable as text.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == kEnable) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool CInterfaceListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != kEnable ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    // A partially checked state counts as unchecked.
    const bool checked = value.toInt() == Qt::Checked;
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    // An unchanged state succeeds without asking m_request.
    if (row.checked == checked) return true;
    const int id = row.id;
    // With no request callback, every change is accepted.
    if (m_request && !m_request(index.row(), checked)) return false;
    // The request may have changed the rows (a stop ends connections, whose reports arrive).
    const int at = FindRow(id);
    // If the row vanished during the request, the change is reported as failed.
    if (at < 0) return false;
    m_rows[static_cast<size_t>(at)].checked = checked;
    const QModelIndex cell = this->index(at, kEnable);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
    return true;
}

int CInterfaceListModel::FindRow(int interfaceId) const {
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (m_rows[row].id == interfaceId) return static_cast<int>(row);
    return -1;
}

int CInterfaceListModel::AppendRow(int interfaceId) {
    const int at = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), at, at);
    // A new row starts with no address and unchecked. Its index is returned for SetAddress.
    m_rows.push_back(Row{interfaceId, {}, false});
    endInsertRows();
    return at;
}

void CInterfaceListModel::SetAddress(int row, const QString& address) {
    // at() throws on a row that does not exist.
    m_rows.at(static_cast<size_t>(row)).address = address;
    const QModelIndex cell = index(row, kInterface);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

bool CInterfaceListModel::SetChecked(int row, bool checked) {
    // Goes through setData so programmatic changes are also put to m_request.
    return setData(index(row, kEnable), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

void CInterfaceListModel::RemoveRow(int row) {
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void CInterfaceListModel::Clear() {
    // An empty model is left without a reset, so views see no spurious reset signal.
    if (m_rows.empty()) return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}
