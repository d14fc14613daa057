/*
 * Turns block-list entries into the three text cells of each row.
 */
#include "BlockListModel.h"

#include "IPManager.h"

CBlockListModel::CBlockListModel(QObject* parent)
    : CReportRows({tr("From"), tr("To"), tr("Until")}, parent) {}

// Only the display role has text. "Until" adds the minutes as seconds, so an entry blocked at T
// for 30 minutes shows T + 1800; the product is computed in 64 bits so that a large minute count
// cannot overflow int.
QVariant CBlockListModel::CellData(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole) return QVariant();
    const CIPBlockEntry& entry = At(index.row());
    switch (index.column()) {
        case kFrom: return QString::fromStdString(entry.GetAddress().ToString());
        case kTo:
            if (entry.GetType() == CIPBlockEntry::kSingle) return QString();
            return QString::fromStdString(entry.GetAddressTo().ToString());
        default:
            // Any negative time never expires.
            if (entry.GetBlockFor() < 0) return tr("Forever");
            return FormatIPManagerTime(entry.GetBlockedSince() + int64_t{entry.GetBlockFor()} * 60);
    }
}
