#pragma once
// Routes messages from any thread to the server thread.
//
// On the server thread a message goes straight to the server's handler. From any other thread
// the queue copies the message (only messages whose class makes a copy for it cross threads:
// CComMsg::CopyForQueue) and posts the copy to the server loop, where the handler sees it. The
// sender always keeps its own object. The handler (the server's) is the only one who hears the
// messages; what the window shows it learns from the server.
//
// Messages that only tell what the window shows (CComMsg::OnlyForDisplay: a connection's last
// command, its user name, a transfer's start, progress and end...) go behind the work the
// server needs (a new connection, a connection's end, statistics): the loop runs them at low
// priority. Progress reports of a connection that pile up are merged into one that carries
// the last position, so a flood of them holds one place in the queue at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "foundation/Messages.h"
#include "foundation/ProcessSingleton.h"

class ServerLoop;

// The process-wide queue is GetInstance() (ProcessSingleton); DeleteInstance is the final
// clean-up's.
class CCommandQueue : public ProcessSingleton<CCommandQueue> {
public:
    using Handler = std::function<void(CComMsg&)>;

    CCommandQueue() = default;

    // Binds the queue to the server loop and the server's handler (which may be empty).
    // Called once on the server thread before any thread posts; returns true.
    bool Initialize(ServerLoop* loop, Handler handler);

    // Delivers message as described above. Before Initialize, nothing is delivered.
    void Post(CComMsg& message);
    void Post(CComMsg&& message) { Post(message); }

private:
    // The position a connection's queued progress report will carry.
    struct PendingProgress {
        uint64_t positionBytes = 0;
    };

    void Deliver(CComMsg& message);
    void PostProgress(int connectionId, uint64_t positionBytes);
    void DeliverProgress(int connectionId, const std::shared_ptr<PendingProgress>& pending);
    // A transfer's start or end: progress queued before it stays before it.
    void EndProgressMerge(int connectionId);

    ServerLoop* m_loop = nullptr;
    Handler m_handler;
    std::mutex m_progressMutex;
    std::unordered_map<int, std::shared_ptr<PendingProgress>> m_pendingProgress;
};
