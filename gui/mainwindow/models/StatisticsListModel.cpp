/*
 * Serves the six statistics rows to a view from m_values. data() gives each row's fixed label in
 * the Stat column and its counter, formatted by FormatUInt64, in the Value column. SetValue is the
 * only writer. It emits dataChanged for the single Value cell only when the number differs, so
 * repeated reports of the same count cause no redraw.
 */
#include "StatisticsListModel.h"

#include "gui/mainwindow/RateText.h"

CStatisticsListModel::CStatisticsListModel(QObject* parent) : QAbstractTableModel(parent) {}

int CStatisticsListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: an index used as a parent has no rows under it.
    return parent.isValid() ? 0 : kRowCount;
}

int CStatisticsListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CStatisticsListModel::data(const QModelIndex& index, int role) const {
    // checkIndex turns away indexes of another model or outside the 6 by 2 grid before m_values is
    // indexed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return QVariant();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole) return QVariant();
    if (index.column() == kValue)
        return QString::fromStdString(FormatUInt64(m_values[static_cast<size_t>(index.row())]));
    switch (index.row()) {
        case 0: return tr("Total Connections");
        case 1: return tr("Current Connections");
        case 2: return tr("Files Downloaded");
        case 3: return tr("Files Uploaded");
        case 4: return tr("Failed Downloads");
        // The default case is row 5, the last counter: checkIndex has already bounded the row to
        // 0..5.
        default: return tr("Failed Uploads");
    }
}

QVariant CStatisticsListModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return QVariant();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole) return QVariant();
    return section == kStat ? tr("Stat") : tr("Value");
}

Qt::ItemFlags CStatisticsListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void CStatisticsListModel::SetValue(int type, uint64_t value) {
    if (type < 0 || type >= kRowCount) return;
    uint64_t& shown = m_values[static_cast<size_t>(type)];
    // An unchanged value returns before the signal, so the view repaints nothing.
    if (shown == value) return;
    shown = value;
    const QModelIndex cell = index(type, kValue);
    emit dataChanged(cell, cell);
}
