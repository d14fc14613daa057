#pragma once
// The rows of the Connections list: one per connection the server took on, in the order they
// came, found by connection id. Rows hold the data; data() makes the texts. Changes show at
// the next Commit (CKeyedRowsModel).
//
// Columns: "ID", "Login Time", "Interface", "User", "IP Address", "Last Command",
// "Command Status"; the row image (ConnectionImage) shows whether the control connection is
// secured. A change to what a row shows already changes nothing.

#include <QString>
#include <ctime>
#include <optional>

#include "foundation/IPAddress.h"
#include "gui/mainwindow/models/KeyedRowsModel.h"
#include "server/core/ServerEvents.h"

struct ConnectionRow {
    unsigned id = 0;
    int interfaceId = 0;
    CIPAddress client;
    QString user;
    std::time_t loginTime = 0;
    QString lastCommand;
    std::optional<CommandStatus> commandStatus;  // none yet
    bool secure = false;
};

class CConnectionListModel : public CKeyedRowsModel<ConnectionRow> {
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
    explicit CConnectionListModel(QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The row of a new connection, logged in at loginTime, user showing user; a row the
    // connection had goes.
    void AddConnection(unsigned connectionId, int interfaceId, const CIPAddress& client,
                       const QString& user, std::time_t loginTime);
    // The connection's row goes. False when the connection has no row.
    bool RemoveConnection(unsigned connectionId);
    // The changes of a row; a connection without a row changes nothing.
    void SetLastCommand(unsigned connectionId, const QString& command);
    void SetCommandStatus(unsigned connectionId, CommandStatus status);
    void SetUserName(unsigned connectionId, const QString& name);
    void SetSecure(unsigned connectionId, bool secure);

    // The client address of a shown row (an unset address out of range).
    CIPAddress AddressAt(int row) const;

    // The "Command Status" text of a status: "In Progress", "Complete"; "" for none.
    static QString CommandStatusText(std::optional<CommandStatus> status);
    // The "User" text of a connection that has not given a name yet.
    static QString LoggingInText() { return tr("Logging In..."); }

private:
    QString Text(const ConnectionRow& row, int column) const;
    // Sets field of the connection's row to value; the row is redrawn when it changed.
    template <class Field, class Value>
    void Change(unsigned connectionId, Field ConnectionRow::*field, const Value& value);
};
