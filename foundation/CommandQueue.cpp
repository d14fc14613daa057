/*
 * Hands messages to the server's handler: at once on the server thread, otherwise as a copy posted
 * to the server loop. Progress reports posted from other threads are merged per connection in
 * m_pendingProgress. A connection's entry lives from its first queued report until that report is
 * delivered, the post is refused, or a transfer of that connection starts or ends.
 */
#include "foundation/CommandQueue.h"

#include "platform/ServerLoop.h"

bool CCommandQueue::Initialize(ServerLoop* loop, Handler handler) {
    m_loop = loop;
    m_handler = std::move(handler);
    return true;
}

void CCommandQueue::Post(CComMsg& message) {
    if (!m_loop) return;
    // Here the sender's own object is handled in place, with no copy and no merging.
    if (m_loop->IsServerThread()) {
        if (m_handler) m_handler(message);
        return;
    }
    const int code = message.GetCode();
    // Both the class and the code must match before a report is merged; anything else goes through
    // the copying path below.
    if (const auto* progress = dynamic_cast<const CUpdateProgressMsg*>(&message);
        progress && code == MsgCode::UpdateProgress)
        return PostProgress(message.GetConnectionId(), progress->GetPosition());
    // Later progress then gets its own place behind this message and is not folded into a report
    // queued before it.
    if (code == MsgCode::NewTransfer || code == MsgCode::EndTransfer)
        EndProgressMerge(message.GetConnectionId());
    std::shared_ptr<CComMsg> copy = message.CopyForQueue();
    if (!copy) return;
    // When the loop refuses the task, the copy dies with it and releases what it carries.
    auto deliver = [this, copy] { Deliver(*copy); };
    if (message.OnlyForDisplay())
        m_loop->PostLowPriority(std::move(deliver));
    else
        m_loop->Post(std::move(deliver));
}

void CCommandQueue::PostProgress(int connectionId, uint64_t positionBytes) {
    std::shared_ptr<PendingProgress> pending;
    {
        std::lock_guard lock(m_progressMutex);
        // operator[] leaves an empty pointer for a connection that has nothing queued.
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
        // The entry is erased only if it is still this one: after EndProgressMerge a newer report
        // may own the slot, and it must stay. The position is read under the lock because
        // PostProgress may still be writing it.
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
