#pragma once
// The rows of the Connections list: one per connection the server took on, in the order they
// came, found by connection id. Rows hold the data; data() makes the texts.
//
// Columns: "ID", "Login Time", "Interface", "User", "IP Address", "Last Command",
// "Command Status"; the item data (CCustomListModel::ItemDataRole) is the connection id, the
// row image 0 plain or 1 secured. A change to what a row shows already emits nothing.

#include <QAbstractTableModel>
#include <QString>
#include <ctime>

#include "foundation/IPAddress.h"
#include "gui/mainwindow/models/KeyedRows.h"

class CConnectionListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        kConnection = 0,
        kLoginTime = 1,
        kInterface = 2,
        kUser = 3,
        kAddress = 4,
        kLastCommand = 5,
        kCommandStatus = 6,
        kColumnCount = 7,
    };
    // Row images: icons 347 and 345.
    enum Image { kPlainImage = 0, kSecureImage = 1 };

    explicit CConnectionListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Appends the row of a new connection, logged in at loginTime, user showing user. A
    // connection that has a row keeps it, with these values.
    void AddConnection(unsigned connectionId, int interfaceId, const CIPAddress& client,
                       const QString& user, std::time_t loginTime);
    // Deletes the connection's row and gives the interface id it had; false when it has none.
    bool RemoveConnection(unsigned connectionId, int* interfaceId);
    // The changes of a row; a connection without a row changes nothing.
    void SetLastCommand(unsigned connectionId, const QString& command);
    // 0 "In Progress", 1 "Complete"; other values leave the text.
    void SetCommandStatus(unsigned connectionId, int status);
    void SetUserName(unsigned connectionId, const QString& name);
    void SetSecure(unsigned connectionId, bool secure);

    // The row of a connection; -1 when it has none.
    int RowOf(unsigned connectionId) const { return m_rows.Find(connectionId); }
    // The connection id and client address of a row (0 and an unset address out of range).
    unsigned IdAt(int row) const;
    CIPAddress AddressAt(int row) const;

private:
    struct Row {
        unsigned id = 0;
        int interfaceId = 0;
        CIPAddress client;
        QString user;
        std::time_t loginTime = 0;
        QString lastCommand;
        int commandStatus = -1;  // none yet
        bool secure = false;
    };

    QString Text(const Row& row, int column) const;
    // Sets field of the connection's row to value, and tells column changed when it did.
    template <class Field, class Value>
    void Change(unsigned connectionId, Field Row::*field, const Value& value, int column);

    KeyedRows<Row> m_rows;
};
