#pragma once
// The registry and wait of one thread's event-driven sockets (WinsockBase.h): the sockets made
// or attached on that thread, a queue of work that other threads hand to it, and the wait over
// both, which delivers each socket's events to its handlers and runs the queued work between
// them.

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/Deadline.h"
#include "platform/ServerLoop.h"
#include "platform/UniqueFd.h"

class CWinsockBase;
class StopToken;

// The registry and wait of one thread's event-driven sockets. Owned by shared pointers: the
// serving thread holds it from CWinsockBase::InitializeThread to CleanupThread, and anyone
// who posts work to that thread may keep one. A dispatcher serves one thread for one run:
// once that thread has released it, posts are refused.
class CWinsockDispatcher {
public:
    using Task = std::function<void()>;

    // Throws std::system_error when the work queue's descriptors cannot be made.
    CWinsockDispatcher();
    ~CWinsockDispatcher();
    CWinsockDispatcher(const CWinsockDispatcher&) = delete;
    CWinsockDispatcher& operator=(const CWinsockDispatcher&) = delete;

    // From any thread: task runs on the serving thread inside ProcessNetworkEvents, after the
    // tasks posted before it. Returns false, destroying the task unrun (and so releasing what
    // it carries), once the serving thread has released the dispatcher.
    bool Post(Task task);

    // True on the thread that serves this dispatcher.
    bool IsServingThread() const;

private:
    friend class CWinsockBase;

    bool BindToCurrentThread();
    void Retire();

    uint64_t Register(CWinsockBase* socket);
    void Unregister(uint64_t serial);
    CWinsockBase* Find(uint64_t serial) const;
    bool WatchNetworkChanges();

    bool Run(const StopToken& stop, long eventMask, Deadline deadline);
    long DeliverNetworkChanges();
    long DeliverSocketEvents(uint64_t serial, int fd, short returned);

    ServerLoop m_work;  // the queued tasks

    mutable std::mutex m_bindMutex;
    std::thread::id m_servingThread;  // none until bound
    bool m_retired = false;

    // Serving thread only:
    UniqueFd m_networkChanges;  // netlink route socket, opened when a socket first asks
    bool m_networkChangesFailed = false;
    std::unordered_map<uint64_t, CWinsockBase*> m_sockets;
    uint64_t m_nextSerial = 1;
};
