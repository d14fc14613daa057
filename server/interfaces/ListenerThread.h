#pragma once
// The listener thread: the one thread that owns every listening socket. It keeps the interface
// registry, opens and closes the listening sockets, accepts connections through their
// CListener objects and reports every interface that is added, changes state or is removed as
// a CInterfaceMsg family message through the command queue.
//
// Other threads never touch its sockets or records for writing: they queue requests with
// QueueMessage, which run on the thread between socket events, in the order queued.
//
//     auto listener = std::make_shared<CListenerThread>(services);
//     listener->Create();  listener->Resume();
//     listener->WaitForStarted(timeout);
//     listener->QueueCommand(CListenerThreadMsg::kStartAll);
//     ...
//     listener->Stop(timeout);

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Messages.h"
#include "foundation/ThreadBase.h"
#include "server/interfaces/Listener.h"

class CInterfaceRecord;
class CWinsockDispatcher;
class StopToken;

class CListenerThread : public CThreadBase {
public:
    // services.interfaces, .commandQueue and .settings must be set and outlive the thread.
    explicit CListenerThread(CListenerServices services);
    ~CListenerThread() override;

    // Makes the (suspended) thread, its request queue and its stop event. False when one of
    // them cannot be made.
    bool Create(int priority = 0) override;

    // Waits until the thread serves requests (after the start-up WAN probe, which its own time
    // limits bound). False at the timeout, or when the thread ended without starting.
    bool WaitForStarted(std::chrono::milliseconds timeout);
    // Asks the thread to end and waits for it. True when it ended in time (or never ran). Its
    // listening sockets are closed on its way out; the records stay.
    bool Stop(std::chrono::milliseconds timeout);

    // From any thread: hands message over to the thread, which carries it out and drops it.
    // Takes CListenerThreadMsg, CAddInterfaceMsg, CRemoveInterfaceMsg and CNewWANAddressMsg.
    // False, the message destroyed, for any other message, before Create, or once the
    // thread no longer takes requests.
    bool QueueMessage(std::unique_ptr<CComMsg> message);
    // Queues a CListenerThreadMsg with command (CListenerThreadMsg::Command) and argument.
    bool QueueCommand(int command, int argument = 0);
    // Waits until every request queued before this call has run. False at the timeout, or when
    // the thread takes no requests.
    bool WaitForQueuedRequests(std::chrono::milliseconds timeout);

protected:
    int Run() override;

private:
    struct RunState;

    std::shared_ptr<RunState> GetRunState() const;
    void MarkStarted();
    void MarkFinished();
    void Dispatch(CComMsg& message);
    void DetectWANAddress(const StopToken& stop);
    void CloseListeners();

    // Requests, each run on the thread.
    // StartEveryInterface, then a CInterfacesStartedMsg report of its outcome, with startId.
    int InitializeInterfaces(int startId);
    // Makes a record for each of the host's addresses and those added by hand, and starts the
    // active ones.
    int StartEveryInterface();
    int AddInterface(const CInterfaceMsg& message);
    void RemoveInterface(const CInterfaceMsg& message);
    void ProcessInitializeInterfaceMsg(int id);
    void ProcessShutdownInterfaceMsg(int id);
    void ShutdownAllInterfaces();
    int UpdateInterfacesWithNewWANIP(const CNewWANAddressMsg& message);

    // Nonzero when the interface listens.
    int ListenOnInterface(CInterfaceRecord& record);
    void ShutdownInterface(CInterfaceRecord& record);
    // The record with that id, unless it was removed.
    CInterfaceRecord* FindLiveInterface(int id) const;
    void UpdateInterface(CInterfaceRecord& record, const CInterfaceMsg& message);
    void CopyOptions(CInterfaceRecord& record, const CInterfaceMsg& message);
    void Report(CComMsg& message);

    CListenerServices m_services;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<RunState> m_runState;  // made by Create
    bool m_started = false;
    bool m_finished = false;
    // The first failure of the running StartEveryInterface to listen; listener thread only.
    std::string m_listenFailure;
};
