#include "PropertyListModel.h"

#include "CustomListCells.h"

CPropertyListModel::CPropertyListModel(std::vector<Property> properties, QObject* parent)
    : CReportModel({tr("Property"), tr("Value")}, parent), m_properties(std::move(properties)) {}

int CPropertyListModel::rowCount(const QModelIndex& parent) const {
    // Rows exist only at the top level, and none exist until ShowRows.
    return parent.isValid() || !m_shown ? 0 : static_cast<int>(m_properties.size());
}

QVariant CPropertyListModel::CellData(const QModelIndex& index, int role) const {
    // The row is in range: CReportModel::data checks the index before calling this.
    const Property& property = m_properties[static_cast<size_t>(index.row())];
    const bool label = index.column() == kProperty;
    switch (role) {
        case Qt::DisplayRole: return label ? property.label : ValueText(index.row());
        case Qt::DecorationRole:
            return label && !property.image.isNull() ? QVariant(property.image) : QVariant();
        case CustomListRole::CellKind:
            return static_cast<int>(HasBox(index) ? CellKind::CheckBox : CellKind::Text);
        // A cell without a box reads 0.
        case CustomListRole::CellValue: return HasBox(index) && Checked(index.row()) ? 1 : 0;
        default: return QVariant();
    }
}

bool CPropertyListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != CustomListRole::CellValue || !checkIndex(index, CheckIndexOption::IndexIsValid) ||
        !HasBox(index))
        return false;
    const bool checked = value.toInt() == 1;
    // Setting a box to the state it already has succeeds without redrawing.
    if (checked == Checked(index.row())) return true;
    SetChecked(index.row(), checked);
    RowChanged(index.row());
    return true;
}

bool CPropertyListModel::IsChecked(int row) const {
    return HasBox(index(row, kProperty)) && Checked(row);
}

// With these defaults, no box reads as checked and a click changes nothing. A subclass with boxes
// overrides both.
bool CPropertyListModel::Checked(int) const { return false; }

void CPropertyListModel::SetChecked(int, bool) {}

void CPropertyListModel::ShowRows() {
    if (m_shown) return;
    beginInsertRows(QModelIndex(), 0, static_cast<int>(m_properties.size()) - 1);
    m_shown = true;
    endInsertRows();
}

void CPropertyListModel::HideRows() {
    if (!m_shown) return;
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(m_properties.size()) - 1);
    m_shown = false;
    endRemoveRows();
}

void CPropertyListModel::Change(const std::function<void()>& change) {
    // While hidden, no row is in the view, so there is nothing to redraw.
    if (!m_shown) {
        change();
        return;
    }
    const auto before = Shown();
    change();
    const auto after = Shown();
    // The rows are fixed, so both snapshots have the same size. If a change alters only row 2's
    // text, exactly one dataChanged is emitted, for row 2.
    for (size_t row = 0; row < after.size(); ++row)
        if (before[row] != after[row]) RowChanged(static_cast<int>(row));
}

std::vector<std::pair<QString, bool>> CPropertyListModel::Shown() const {
    std::vector<std::pair<QString, bool>> shown;
    for (int row = 0; row < static_cast<int>(m_properties.size()); ++row)
        shown.emplace_back(ValueText(row), IsChecked(row));
    return shown;
}

bool CPropertyListModel::HasBox(const QModelIndex& index) const {
    return index.isValid() && index.column() == kProperty &&
           m_properties[static_cast<size_t>(index.row())].checkBox;
}
