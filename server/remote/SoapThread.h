#pragma once
// The remote-administration thread: runs the server's endpoint (CServerImpl::serve) from a
// start until the endpoint is stopped. The server starts it when it starts with remote access
// allowed and stops it when it stops (CServer::SetRemoteAdministration hands it over).

#include <memory>
#include <mutex>

#include "foundation/ThreadBase.h"
#include "server/remote/RemoteAdministration.h"

class CServerImpl;
class StopToken;

class CSoapThread : public CThreadBase, public CRemoteAdministrationThread {
public:
    // server must outlive the thread (the server owns it and stops it before it goes).
    explicit CSoapThread(CServerImpl& server);

    bool IsRunning() const override { return CThreadBase::IsRunning(); }
    bool IsCurrentThread() const override;
    // Refused (false, logged) while the administrator's password is empty: an endpoint that
    // anybody could use is never started.
    bool Start(const Parameters& parameters) override;
    void Stop() override;
    bool WaitForExit(std::chrono::milliseconds timeout) override {
        return CThreadBase::WaitForExit(timeout);
    }

protected:
    int Run() override;

private:
    CServerImpl& m_server;
    mutable std::mutex m_mutex;
    Parameters m_parameters;
    std::shared_ptr<StopToken> m_stop;
    std::thread::id m_threadId;
};
