#pragma once
// One thread per FTP control connection: it runs the connection's session (CUser) from the
// welcome text to the end, then reports its end to the server thread with a CRemoveUserMsg.
//
// The server thread makes it (Create), fills in the connection's data, resumes it and keeps it
// in its connection list. While the thread runs, other threads only touch its stop token, its
// last-activity time, the display copy of the user name and the shutdown of its sockets.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ThreadBase.h"
#include "platform/StopToken.h"
#include "platform/UniqueFd.h"

class CSessionServices;
class CUser;

class CUIThread : public CThreadBase {
public:
    // Exit codes of the thread.
    static constexpr int kExitNormal = 0;
    static constexpr int kExitAttachFailed = -2;
    static constexpr int kExitSessionFailed = -6;  // welcome not sent, or the event loop failed

    // services: what the session uses of the server; they must outlive the thread.
    explicit CUIThread(const CSessionServices& services);
    ~CUIThread() override;

    // Makes the stop token, then the thread, held at its start gate until Resume. False when
    // either cannot be made.
    bool Create(int priority = 0) override;

    // --- Set by the server thread between Create and Resume; fixed afterwards.
    void SetSocket(UniqueFd socket) { m_socket = std::move(socket); }
    void SetConnectionId(unsigned id) { m_connectionId = id; }
    void SetInterfaceId(int id) { m_interfaceId = id; }
    void SetInterfaceAddress(std::string address) { m_interfaceAddress = std::move(address); }
    void SetPASVAddress(std::string address) { m_pasvAddress = std::move(address); }
    void SetRequiresSecureControl(bool value) { m_requiresSecureControl = value; }
    void SetRequiresSecureData(bool value) { m_requiresSecureData = value; }
    void SetDontUseExternalIPForLocal(bool value) { m_dontUseExternalIPForLocal = value; }

    unsigned GetConnectionId() const { return m_connectionId; }
    int GetInterfaceId() const { return m_interfaceId; }
    const std::string& GetInterfaceAddress() const { return m_interfaceAddress; }

    // --- Any thread.
    // Asks the connection to end: its stop token wakes every wait of the session at once.
    void RequestStop();
    // RequestStop, and shuts the connection's sockets down from outside (never closes them), so
    // that the peer sees the end even if the session is slow to notice.
    void Stop();
    // When the connection last received a command or opened a data connection (monotonic ms).
    int64_t GetLastActivityMs() const { return m_lastActivityMs.load(); }
    // The name the client gave with USER (empty before), as the server's lists show it.
    std::string GetUserName() const;

    // --- The session, on the connection's own thread.
    const StopToken& GetStopToken() const { return *m_stop; }
    void TouchActivity();
    void SetUserName(std::string name);
    // Adds a socket that Stop shuts down, and removes it again before the socket is closed.
    // The thread keeps its own duplicate of the descriptor while it is watched, so a socket
    // closed meanwhile can never be confused with a new one under the same number. Returns a
    // key for UnwatchSocket; -1 when the descriptor could not be duplicated.
    int WatchSocket(int fd);
    void UnwatchSocket(int key);

protected:
    int Run() override;
    int Cleanup() override;

private:
    friend class CUIThreadTestAccess;  // sessions driven without their thread

    void Start();
    void UnwatchAllSockets();

    const CSessionServices& m_services;
    UniqueFd m_socket;  // until the session takes it over
    unsigned m_connectionId = 0;
    int m_interfaceId = -1;
    std::string m_interfaceAddress;
    std::string m_pasvAddress;
    bool m_requiresSecureControl = false;
    bool m_requiresSecureData = false;
    bool m_dontUseExternalIPForLocal = false;

    std::unique_ptr<CUser> m_session;  // this thread's only
    std::unique_ptr<StopToken> m_stop;
    std::atomic<int64_t> m_lastActivityMs;

    mutable std::mutex m_userNameMutex;
    std::string m_userName;

    struct WatchedSocket {
        int key;
        UniqueFd duplicate;
    };
    std::mutex m_watchMutex;
    std::vector<WatchedSocket> m_watched;
    int m_nextWatchKey = 0;
};
