#include "TransferListCtrl.h"

#include "ListRows.h"

CTransferListCtrl::CTransferListCtrl(QWidget* parent)
    : CCustomListCtrl(new CTransferListModel, parent),
      m_rows(static_cast<CTransferListModel*>(model())) {
    SetUpConnectionList(*this, kId);
    SetAlternateRows(true);
    FitColumnToTitle(*this, kConnection, 35);
    FitColumnToTitle(*this, kUser, 15);
    FitColumnToTitle(*this, kType, 15);
    setColumnWidth(kTransferred, fontMetrics().horizontalAdvance(tr("Downloaded/Total")) + 30);
    FitColumnToTitle(*this, kSpeed, 15);
    FitColumnToTitle(*this, kProgress, 15);
    FitColumnToTitle(*this, kTimeRemaining, 15);
    FitColumnToTitle(*this, kFile, 80);
}

std::vector<unsigned> CTransferListCtrl::SelectedConnections() const {
    return ::SelectedConnections(*this);
}
