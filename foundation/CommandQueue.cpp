#include "foundation/CommandQueue.h"

#include "platform/ServerLoop.h"

namespace {

template <class T>
std::unique_ptr<CComMsg> CopyAs(const CComMsg& message) {
    // A class that claims another class's code is not copied rather than sliced.
    const T* typed = dynamic_cast<const T*>(&message);
    return typed ? std::make_unique<T>(*typed) : nullptr;
}

}  // namespace

bool CCommandQueue::Initialize(ServerLoop* loop, Handler handler) {
    m_loop = loop;
    m_handler = std::move(handler);
    return true;
}

std::unique_ptr<CComMsg> CCommandQueue::CopyForQueue(const CComMsg& message) {
    switch (message.GetCode()) {
        case MsgCode::LastCommand: return CopyAs<CLastCommandMsg>(message);
        case MsgCode::InsertUser: return CopyAs<CInsertUserMsg>(message);
        case MsgCode::RemoveUser: return CopyAs<CRemoveUserMsg>(message);
        case MsgCode::ModifyUserName: return CopyAs<CModifyUserNameMsg>(message);
        case MsgCode::ConnectionChange: return CopyAs<CConnectionChangeMsg>(message);
        case MsgCode::CommandUpdate: return CopyAs<CCommandUpdateMsg>(message);
        case MsgCode::LoginStatus: return CopyAs<CLoginStatusMsg>(message);
        case MsgCode::UpdateProgress: return CopyAs<CUpdateProgressMsg>(message);
        case MsgCode::ModifyStat: return CopyAs<CModifyStatMsg>(message);
        case MsgCode::NewHostname: return CopyAs<CNewHostnameMsg>(message);
        case MsgCode::Interface: return CopyAs<CInterfaceMsg>(message);
        case MsgCode::ActivateInterface: return CopyAs<CActivateInterfaceMsg>(message);
        case MsgCode::ShutdownInterface: return CopyAs<CShutdownInterfaceMsg>(message);
        case MsgCode::InterfaceDeleted: return CopyAs<CInterfaceDeletedMsg>(message);
        case MsgCode::NewInterface: return CopyAs<CNewInterfaceMsg>(message);
        case MsgCode::AddInterface: return CopyAs<CAddInterfaceMsg>(message);
        case MsgCode::RemoveInterface: return CopyAs<CRemoveInterfaceMsg>(message);
        case MsgCode::NewTransfer: return CopyAs<CNewTransferMsg>(message);
        case MsgCode::EndTransfer: return CopyAs<CEndTransferMsg>(message);
        case MsgCode::Timer: return CopyAs<CTimerMsg>(message);
        case MsgCode::InterfacesStarted: return CopyAs<CInterfacesStartedMsg>(message);
        default: return nullptr;  // log lines, WAN addresses and listener commands
    }
}

void CCommandQueue::Post(CComMsg& message) {
    if (!m_loop) return;
    if (m_loop->IsServerThread()) {
        if (m_handler) m_handler(message);
        return;
    }
    std::shared_ptr<CComMsg> copy = CopyForQueue(message);
    if (!copy) return;
    // When the loop refuses the task, the copy dies with it and releases what it carries.
    m_loop->Post([this, copy] { Deliver(*copy); });
}

void CCommandQueue::Deliver(CComMsg& message) {
    if (m_handler) m_handler(message);
}
