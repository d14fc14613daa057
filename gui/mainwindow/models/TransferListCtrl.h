/*
 * Wraps the transfer model for the main window and re-exports its column numbers under the
 * control's name. FindItem looks up a connection's CTransferItem through the model and gives null
 * when that connection has no running transfer. SelectedConnections returns the connection ids of
 * the selected rows.
 */
#pragma once
// The Transfers list (5007): the view of CTransferListModel, several rows selectable, the
// padlock icon for a secured data connection, every other row shaded.

#include <vector>

#include "gui/controls/CustomListCtrl.h"
#include "gui/mainwindow/models/TransferListModel.h"

class CTransferListCtrl : public CCustomListCtrl {
    Q_OBJECT

public:
    static constexpr int kId = 5007;
    static constexpr int kConnection = CTransferListModel::kConnection;
    static constexpr int kUser = CTransferListModel::kUser;
    static constexpr int kType = CTransferListModel::kType;
    static constexpr int kTransferred = CTransferListModel::kTransferred;
    static constexpr int kSpeed = CTransferListModel::kSpeed;
    static constexpr int kProgress = CTransferListModel::kProgress;
    static constexpr int kTimeRemaining = CTransferListModel::kTimeRemaining;
    static constexpr int kFile = CTransferListModel::kFile;

    explicit CTransferListCtrl(QWidget* parent = nullptr);

    CTransferListModel* Rows() const { return m_rows; }
    const CTransferItem* FindItem(unsigned connectionId) const {
        return m_rows->FindItem(connectionId);
    }

    std::vector<unsigned> SelectedConnections() const;

private:
    CTransferListModel* m_rows;
};
