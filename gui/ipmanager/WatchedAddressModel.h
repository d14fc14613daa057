#pragma once
// The rows of the IP Manager's watched addresses (268): one per address the failed-login
// tracker counts, in its order, with the columns "Address", "# Failed" and "Last Failure"
// (the first failure of the current count, local time). Each row keeps its address, which
// the page acts on.

#include "gui/controls/ReportRows.h"
#include "server/blocking/FailedLoginTracker.h"

class CWatchedAddressModel : public CReportRows<CFailedLoginEntry> {
    Q_OBJECT

public:
    enum Column { kAddress = 0, kFailed = 1, kLastFailure = 2 };

    explicit CWatchedAddressModel(QObject* parent = nullptr);

    // The address of row; no address out of range.
    CIPAddress AddressAt(int row) const { return Has(row) ? At(row).address : CIPAddress(); }

protected:
    QVariant CellData(const QModelIndex& index, int role) const override;
};
