/*
 * Answers the alignment role itself, as left and vertically centred, and passes every other role
 * of a valid index to the subclass's CellData. Headers give their titles only horizontally and
 * only for sections that have a title. Every valid cell is enabled, selectable and childless.
 * RowChanged covers every column of the row.
 */
#include "ReportModel.h"

namespace {

QVariant LeftAligned() {
    return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
}

}  // namespace

CReportModel::CReportModel(QStringList titles, QObject* parent)
    : QAbstractTableModel(parent), m_titles(std::move(titles)) {}

int CReportModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
}

QVariant CReportModel::data(const QModelIndex& index, int role) const {
    // Because of this check, CellData never sees an invalid index or one from another model.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return QVariant();
    return role == Qt::TextAlignmentRole ? LeftAligned() : CellData(index, role);
}

QVariant CReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= m_titles.size())
        return QVariant();
    if (role == Qt::TextAlignmentRole) return LeftAligned();
    return role == Qt::DisplayRole ? QVariant(m_titles[section]) : QVariant();
}

Qt::ItemFlags CReportModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void CReportModel::RowChanged(int row) {
    // With two titles, the changed range runs from (row, 0) to (row, 1).
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}
