#pragma once
// The Connections list (5005): the view of CConnectionListModel, several rows selectable, the
// padlock icon while a control connection is secured.

#include <QString>
#include <vector>

#include "gui/controls/CustomListCtrl.h"
#include "gui/mainwindow/models/ConnectionListModel.h"

class CConnectionListCtrl : public CCustomListCtrl {
    Q_OBJECT

public:
    static constexpr int kId = 5005;
    using Column = CConnectionListModel::Column;
    static constexpr int kConnection = CConnectionListModel::kConnection;
    static constexpr int kLoginTime = CConnectionListModel::kLoginTime;
    static constexpr int kInterface = CConnectionListModel::kInterface;
    static constexpr int kUser = CConnectionListModel::kUser;
    static constexpr int kAddress = CConnectionListModel::kAddress;
    static constexpr int kLastCommand = CConnectionListModel::kLastCommand;
    static constexpr int kCommandStatus = CConnectionListModel::kCommandStatus;

    explicit CConnectionListCtrl(QWidget* parent = nullptr);

    CConnectionListModel* Rows() const { return m_rows; }

    // The connection ids and client addresses of the selected rows, top to bottom.
    std::vector<unsigned> SelectedConnections() const;
    std::vector<QString> SelectedAddresses() const;

private:
    CConnectionListModel* m_rows;
};
