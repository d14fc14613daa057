#pragma once
// The rows of the status page's property list: the selected interface's "Current
// Connections", "Max Connections" and "Listen Port" (icons 287, 329, 328), an empty row and
// "Allow Logins", whose box and "Yes" or "No" both show whether the interface lets clients
// log in. Without an interface shown every value is empty and the box cleared.

#include "gui/controls/PropertyListModel.h"

class CInterfaceMsg;

class CInterfacePropertiesModel : public CPropertyListModel {
    Q_OBJECT

public:
    enum Row {
        kCurrentConnections = 0,
        kMaxConnections = 1,
        kListenPort = 2,
        kAllowLogins = 4,
        kRowCount = 5
    };

    explicit CInterfacePropertiesModel(QObject* parent = nullptr);

    // Shows the interface's values as the record holds them.
    void Show(const CInterfaceMsg& record);
    // Shows no interface.
    void Clear();
    // The shown interface lost a connection: one less (nothing while none is shown).
    void ConnectionRemoved();
    // Whether the shown interface lets clients log in, as its box shows it.
    bool AllowLogins() const { return m_allowLogins; }
    void SetAllowLogins(bool allow);

protected:
    QString ValueText(int row) const override;
    bool Checked(int row) const override;
    void SetChecked(int row, bool checked) override;

private:
    bool m_showing = false;
    int m_connections = 0;
    unsigned m_connectionLimit = 0;
    unsigned m_listenPort = 0;
    bool m_allowLogins = false;
};
