// What the status page asks of one interface (a copy of its record, its AllowLogin flag), and
// whether the service listens at all.

#include "server/core/Server.h"
#include "server/interfaces/Interfaces.h"

bool CServer::GetInterface(int interfaceId, CInterfaceMsg& out) {
    CInterfaceList& interfaces = CInterfaceList::GetInstance();
    auto lock = interfaces.Lock();
    CInterfaceRecord* record = nullptr;
    if (!interfaces.FindById(interfaceId, &record)) return false;
    CopyInterfaceRecordToMsg(out, *record);
    return true;
}

bool CServer::SetInterfaceAllowLogin(int interfaceId, bool allow) {
    CInterfaceList& interfaces = CInterfaceList::GetInstance();
    auto lock = interfaces.Lock();
    CInterfaceRecord* record = nullptr;
    if (!interfaces.FindById(interfaceId, &record)) return false;
    record->m_allowLogin.store(allow ? 1 : 0);
    return true;
}

bool CServer::IsListening() const {
    if (!m_started.load()) return false;
    return m_interfacesStarting || CInterfaceList::GetInstance().CountListening() > 0;
}
