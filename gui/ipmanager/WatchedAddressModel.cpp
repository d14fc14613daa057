/*
 * Turns each tracker entry into display text for the three columns of its row.
 */
#include "WatchedAddressModel.h"

#include "IPManager.h"

CWatchedAddressModel::CWatchedAddressModel(QObject* parent)
    : CReportRows({tr("Address"), tr("# Failed"), tr("Last Failure")}, parent) {}

QVariant CWatchedAddressModel::CellData(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole) return QVariant();
    const CFailedLoginEntry& entry = At(index.row());
    switch (index.column()) {
        case kAddress: return QString::fromStdString(entry.address.ToString());
        case kFailed: return QString::number(entry.count);
        // Any column past the first two shows the time, which is empty when no local time exists.
        default: return FormatIPManagerTime(entry.time);
    }
}
