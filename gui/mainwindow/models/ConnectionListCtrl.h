#pragma once
// The Connections list (5005): one row per connection, item data the connection id, the
// padlock icon while the control connection is secured.

#include <vector>

#include "gui/controls/CustomListCtrl.h"

class CConnectionListCtrl : public CCustomListCtrl {
    Q_OBJECT

public:
    static constexpr int kId = 5005;
    enum Column {
        kConnection = 0,
        kLoginTime = 1,
        kInterface = 2,
        kUser = 3,
        kAddress = 4,
        kLastCommand = 5,
        kCommandStatus = 6,
    };
    // Row images: icons 347 and 345.
    enum Image { kPlainImage = 0, kSecureImage = 1 };

    explicit CConnectionListCtrl(QWidget* parent = nullptr);

    // The row of a connection; -1 when it has none.
    int FindRow(unsigned connectionId) const;

    // Appends the row of a new connection.
    void InsertUser(unsigned connectionId, unsigned interfaceId, const QString& loginTime,
                    const QString& user, const QString& address);
    // Deletes the connection's row and gives the interface id it showed; false when the
    // connection has no row.
    bool RemoveUser(unsigned connectionId, int& interfaceId);
    // The changes of a row; a connection without a row changes nothing.
    void SetLastCommand(unsigned connectionId, const QString& command);
    // 0 "In Progress", 1 "Complete"; other values leave the text.
    void SetCommandStatus(unsigned connectionId, int status);
    void SetSecureIcon(unsigned connectionId, bool secure);
    void ModifyUserName(unsigned connectionId, const QString& name);

    // The connection ids and client addresses of the selected rows, top to bottom.
    std::vector<unsigned> SelectedConnections() const;
    std::vector<QString> SelectedAddresses() const;
};
