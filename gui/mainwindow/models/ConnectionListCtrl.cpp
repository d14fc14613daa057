#include "ConnectionListCtrl.h"

#include "ListRows.h"

CConnectionListCtrl::CConnectionListCtrl(QWidget* parent)
    : CCustomListCtrl(new CConnectionListModel, parent),
      m_rows(static_cast<CConnectionListModel*>(model())) {
    SetUpConnectionList(*this, kId);
    FitColumnToTitle(*this, kConnection, 35);
    FitColumnToTitle(*this, kLoginTime, 15);
    setColumnWidth(kInterface, 60);
    FitColumnToTitle(*this, kUser, 15);
    setColumnWidth(kAddress, 100);
    setColumnWidth(kLastCommand, 90);
    FitColumnToTitle(*this, kCommandStatus, 15);
}

std::vector<unsigned> CConnectionListCtrl::SelectedConnections() const {
    return ::SelectedConnections(*this);
}

std::vector<QString> CConnectionListCtrl::SelectedAddresses() const {
    const std::vector<int> rows = SelectedRows(*this);
    std::vector<QString> addresses;
    addresses.reserve(rows.size());
    for (int row : rows)
        addresses.push_back(QString::fromStdString(m_rows->AddressAt(row).ToString()));
    return addresses;
}
