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

bool CCommandQueue::OnlyForDisplay(int code) {
    switch (code) {
        case MsgCode::LastCommand:
        case MsgCode::CommandUpdate:
        case MsgCode::ModifyUserName:
        case MsgCode::ConnectionChange:
        case MsgCode::LoginStatus:
        case MsgCode::UpdateProgress:
        case MsgCode::NewTransfer:
        case MsgCode::EndTransfer: return true;
        default: return false;
    }
}

void CCommandQueue::Post(CComMsg& message) {
    if (!m_loop) return;
    if (m_loop->IsServerThread()) {
        if (m_handler) m_handler(message);
        return;
    }
    const int code = message.GetCode();
    if (const auto* progress = dynamic_cast<const CUpdateProgressMsg*>(&message);
        progress && code == MsgCode::UpdateProgress)
        return PostProgress(message.GetConnectionId(), progress->GetPosition());
    if (code == MsgCode::NewTransfer || code == MsgCode::EndTransfer)
        EndProgressMerge(message.GetConnectionId());
    std::shared_ptr<CComMsg> copy = CopyForQueue(message);
    if (!copy) return;
    // When the loop refuses the task, the copy dies with it and releases what it carries.
    auto deliver = [this, copy] { Deliver(*copy); };
    if (OnlyForDisplay(code))
        m_loop->PostLowPriority(std::move(deliver));
    else
        m_loop->Post(std::move(deliver));
}

void CCommandQueue::PostProgress(int connectionId, uint64_t positionBytes) {
    std::shared_ptr<PendingProgress> pending;
    {
        std::lock_guard lock(m_progressMutex);
        auto& queued = m_pendingProgress[connectionId];
        if (queued) {
            // A report of this connection waits in the queue still: it carries this one too.
            queued->positionBytes = positionBytes;
            return;
        }
        queued = std::make_shared<PendingProgress>(PendingProgress{positionBytes});
        pending = queued;
    }
    if (!m_loop->PostLowPriority(
            [this, connectionId, pending] { DeliverProgress(connectionId, pending); }))
        EndProgressMerge(connectionId);
}

void CCommandQueue::DeliverProgress(int connectionId,
                                    const std::shared_ptr<PendingProgress>& pending) {
    uint64_t positionBytes = 0;
    {
        std::lock_guard lock(m_progressMutex);
        const auto queued = m_pendingProgress.find(connectionId);
        if (queued != m_pendingProgress.end() && queued->second == pending)
            m_pendingProgress.erase(queued);
        positionBytes = pending->positionBytes;
    }
    CUpdateProgressMsg message(connectionId, positionBytes);
    Deliver(message);
}

void CCommandQueue::EndProgressMerge(int connectionId) {
    std::lock_guard lock(m_progressMutex);
    m_pendingProgress.erase(connectionId);
}

void CCommandQueue::Deliver(CComMsg& message) {
    if (m_handler) m_handler(message);
}
