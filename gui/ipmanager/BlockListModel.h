#pragma once
// The rows of the IP Manager's block list (1054): one per entry, in the list's order, with
// the columns "From", "To" (empty for a single address) and "Until" ("Forever", or the local
// time the entry expires). Each row keeps its entry, which the page acts on.

#include "gui/controls/ReportRows.h"
#include "server/blocking/IPBlockList.h"

class CBlockListModel : public CReportRows<CIPBlockEntry> {
    Q_OBJECT

public:
    enum Column { kFrom = 0, kTo = 1, kUntil = 2 };

    explicit CBlockListModel(QObject* parent = nullptr);

    // The entry of row; an entry without address out of range.
    CIPBlockEntry EntryAt(int row) const { return Has(row) ? At(row) : CIPBlockEntry(); }

protected:
    QVariant CellData(const QModelIndex& index, int role) const override;
};
