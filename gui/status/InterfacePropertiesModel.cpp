/*
 * Holds the selected interface's values and turns them into the property list's texts and its
 * check state. Each change to the values runs inside Change, and m_showing decides whether any
 * value text shows at all.
 */
#include "InterfacePropertiesModel.h"

#include "foundation/Messages.h"
#include "gui/framework/GuiResources.h"

// The empty fourth entry is row 3, the blank row between kListenPort (2) and kAllowLogins (4), so
// the entries' order must follow the Row enum.
CInterfacePropertiesModel::CInterfacePropertiesModel(QObject* parent)
    : CPropertyListModel({{tr("Current Connections"), LoadIconResource(287)},
                          {tr("Max Connections"), LoadIconResource(329)},
                          {tr("Listen Port"), LoadIconResource(328)},
                          {},
                          {tr("Allow Logins"), QIcon(), true}},
                         parent) {
    ShowRows();
}

void CInterfacePropertiesModel::Show(const CInterfaceMsg& record) {
    Change([&] {
        m_showing = true;
        m_connections = record.GetConnectionCount();
        m_connectionLimit = record.GetConnectionLimit();
        m_listenPort = record.GetListenPort();
        m_allowLogins = record.GetAllowLogin() != 0;
    });
}

// The counts are kept, but ValueText hides them while m_showing is false. The login flag is
// dropped so that Checked reports the box as cleared.
void CInterfacePropertiesModel::Clear() {
    Change([this] {
        m_showing = false;
        m_allowLogins = false;
    });
}

void CInterfacePropertiesModel::ConnectionRemoved() {
    if (m_showing) Change([this] { --m_connections; });
}

void CInterfacePropertiesModel::SetAllowLogins(bool allow) {
    Change([&] { m_allowLogins = allow; });
}

QString CInterfacePropertiesModel::ValueText(int row) const {
    if (!m_showing) return QString();
    switch (row) {
        case kCurrentConnections: return QString::number(m_connections);
        // Shown as the signed numbers they were always shown as.
        case kMaxConnections: return QString::number(static_cast<int>(m_connectionLimit));
        case kListenPort: return QString::number(static_cast<int>(m_listenPort));
        case kAllowLogins: return m_allowLogins ? tr("Yes") : tr("No");
        default: return QString();
    }
}

// The row is ignored here and in SetChecked: every row reads and writes the same login flag.
bool CInterfacePropertiesModel::Checked(int) const { return m_allowLogins; }

void CInterfacePropertiesModel::SetChecked(int, bool checked) { m_allowLogins = checked; }
