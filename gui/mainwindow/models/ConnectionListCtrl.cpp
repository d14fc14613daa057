#include "ConnectionListCtrl.h"

#include "ListRows.h"

CConnectionListCtrl::CConnectionListCtrl(QWidget* parent) : CCustomListCtrl(parent) {
    SetUpConnectionList(*this, kId);
    AppendColumnFittingTitle(*this, tr("ID"), 35);
    AppendColumnFittingTitle(*this, tr("Login Time"), 15);
    AppendColumn(*this, tr("Interface"), 60);
    AppendColumnFittingTitle(*this, tr("User"), 15);
    AppendColumn(*this, tr("IP Address"), 100);
    AppendColumn(*this, tr("Last Command"), 90);
    AppendColumnFittingTitle(*this, tr("Command Status"), 15);
}

int CConnectionListCtrl::FindRow(unsigned connectionId) const {
    return FindRowByItemData(*this, connectionId);
}

void CConnectionListCtrl::InsertUser(unsigned connectionId, unsigned interfaceId,
                                     const QString& loginTime, const QString& user,
                                     const QString& address) {
    const int row = InsertItem(GetItemCount(), QString::number(connectionId), kPlainImage);
    SetItemText(row, kLoginTime, loginTime);
    SetItemText(row, kInterface, QString::number(interfaceId));
    SetItemText(row, kUser, user);
    SetItemText(row, kAddress, address);
    SetItemData(row, connectionId);
}

bool CConnectionListCtrl::RemoveUser(unsigned connectionId, int& interfaceId) {
    const int row = FindRow(connectionId);
    if (row < 0) return false;
    interfaceId = GetItemText(row, kInterface).toInt();
    DeleteItem(row);
    return true;
}

void CConnectionListCtrl::SetLastCommand(unsigned connectionId, const QString& command) {
    SetItemText(FindRow(connectionId), kLastCommand, command);
}

void CConnectionListCtrl::SetCommandStatus(unsigned connectionId, int status) {
    if (status == 0) SetItemText(FindRow(connectionId), kCommandStatus, tr("In Progress"));
    if (status == 1) SetItemText(FindRow(connectionId), kCommandStatus, tr("Complete"));
}

void CConnectionListCtrl::SetSecureIcon(unsigned connectionId, bool secure) {
    Model()->SetItemImage(FindRow(connectionId), secure ? kSecureImage : kPlainImage);
}

void CConnectionListCtrl::ModifyUserName(unsigned connectionId, const QString& name) {
    SetItemText(FindRow(connectionId), kUser, name);
}

std::vector<unsigned> CConnectionListCtrl::SelectedConnections() const {
    return ::SelectedConnections(*this);
}

std::vector<QString> CConnectionListCtrl::SelectedAddresses() const {
    std::vector<QString> addresses;
    for (unsigned id : SelectedConnections())
        addresses.push_back(GetItemText(FindRow(id), kAddress));
    return addresses;
}
