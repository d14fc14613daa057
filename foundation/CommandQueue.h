#pragma once
// Routes messages from any thread to the server thread.
//
// On the server thread a message goes straight to the server's handler. From any other thread
// the queue copies the message (only the codes of its copy table cross threads) and posts the
// copy to the server loop, where the handler sees it. The sender always keeps its own object.
// The handler (the server's) is the only one who hears the messages; what the window shows it
// learns from the server.

#include <functional>
#include <memory>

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

    // The heap copy the queue makes for a code of its copy table; null for any other code.
    static std::unique_ptr<CComMsg> CopyForQueue(const CComMsg& message);

private:
    void Deliver(CComMsg& message);

    ServerLoop* m_loop = nullptr;
    Handler m_handler;
};
