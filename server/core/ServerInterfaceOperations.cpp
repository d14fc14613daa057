// What the status page asks of one interface: a copy of its record, and its AllowLogin flag.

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
