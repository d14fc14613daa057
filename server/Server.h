#pragma once
// The one server object of the process.
//
// CServer::Initialize, called once on the thread that runs the ServerLoop, prepares what lives
// as long as the process: paths, logging, settings, the command queue's route to the server
// thread, the account services and the listener thread. Then the FTP service can be started
// and stopped any number of times. The final clean-up (Uninitialize, also run by the
// destructor) releases it all.
//
// The server thread (the loop's) handles the messages of the other threads (ProcessMessage)
// and keeps the connection list: every accepted connection gets its own CUIThread, counted on
// its interface from its start until it leaves the list. The list and the counters are touched
// by the server thread only: the operations marked "server thread" must be called there (other
// threads hand them over with ServerLoop::InvokeAndWait).
//
// Connection threads are never ended by force: a thread is asked through its stop token, its
// sockets are shut down from outside, and it is awaited to a deadline; one that still runs
// then is logged and left to end by itself (it owns a reference to itself).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "ConnectionInterfaces.h"
#include "ServerImpl.h"

class CComMsg;
class CInsertUserMsg;
class CListenerThread;
class CRegistrySettings;
class CUIThread;
class ServerLoop;

class CServer : public CServerImpl {
public:
    // Statistic types: indexes of the counters.
    enum Statistic {
        kTotalConnections = 0,
        kCurrentConnections = 1,
        kFilesDownloaded = 2,
        kFilesUploaded = 3,
        kFailedDownloads = 4,
        kFailedUploads = 5,
        kStatisticCount = 6,
    };

    // How long a connection is awaited when it is removed, when its interface closes and when
    // the server stops.
    static constexpr std::chrono::milliseconds kRemoveTimeout{60000};
    static constexpr std::chrono::milliseconds kCloseInterfaceTimeout{60000};
    static constexpr std::chrono::milliseconds kCloseAllTimeout{30000};

    // The process's server, made on first use (on the server thread). DeleteInstance destroys
    // it: the service stops and the final clean-up runs.
    static CServer& GetInstance();
    static void DeleteInstance();

    CServer();
    ~CServer() override;

    // The calling thread must run loop: it becomes the server thread. Returns 1 when every step
    // succeeded, 0 after a failure (logged; what was done before stays done).
    int Initialize(ServerLoop& loop);

    // The id of a newly accepted connection: 1, 2, 3... (0 means "none"). Any thread.
    static unsigned GetNextConnectionId();

    // The command queue's handler: the bookkeeping of connections, statistics and the host
    // name. Server thread.
    static void ProcessMessage(CComMsg& message);

    // The interfaces' flags and connection counts. Until one is set, no interface is known and
    // every connection is refused. Server thread (or before Initialize).
    void SetConnectionInterfaces(std::shared_ptr<CConnectionInterfaces> interfaces);

    // --- Operations (CServerImpl).
    int ServerStarted() override { return m_started.load(); }
    const char* GetInstallDirectory() override { return m_installDirectory.c_str(); }
    std::string GetHostName() override;
    void Uninitialize() override;
    int StartServer() override;                                          // server thread
    void StopServer() override;                                          // server thread
    void CloseInterfaceConnections(int interfaceId) override;            // server thread
    void KillConnection(unsigned connectionId) override;                 // server thread
    int GetConnectedUserList(std::list<CConnectionInfo>& out) override;  // server thread
    int TerminateConnection(unsigned connectionId) override;             // server thread

    // Ends every connection: all are asked at once, then each is awaited up to
    // kCloseAllTimeout. The list ends empty. Server thread.
    void CloseAllConnections();

    // A statistics counter (Statistic). Server thread.
    uint64_t GetStatistic(int type) const;

    // Paths of the files the server keeps in its home folder.
    const std::string& GetUsersPath() const { return m_usersPath; }
    const std::string& GetBlockListPath() const { return m_blockListPath; }

private:
    void InitializePaths();
    // Starts the listener thread and waits up to timeout for it to be ready; 1 when it is.
    int WaitForListenerThreadStartup(std::chrono::milliseconds timeout);
    // Stops the listener thread and waits for its end.
    void StopListenerThread();
    // The listener commands: start every interface, shut every interface down, discard every
    // interface record (queued, not awaited). failure is logged when the queue refuses.
    int QueueListenerCommand(int command, int interfaceId, const char* failure);
    int InitializeInterfaces();
    void CleanupInterfaces();
    void CleanupListenerThread();
    // Converts an old users file, then loads the users and the block list; saves them back.
    void LoadProfileAndBlockList();
    void SaveProfileAndBlockList();
    // Builds the TLS context from the settings when TLS is allowed.
    void StartTls(CRegistrySettings& settings);

    void HandleMessage(CComMsg& message);
    bool NewConnection(CInsertUserMsg& message);
    void AddConnectionThread(std::shared_ptr<CUIThread> thread);
    void RemoveConnection(int interfaceId);
    void ModifyStatistic(int type, int64_t amount);

    // A live connection, counted on its interface from NewConnection to EraseConnection.
    struct Connection {
        std::shared_ptr<CUIThread> thread;
    };
    using ConnectionList = std::list<Connection>;

    // Waits for the connection with that id (asking it to stop first) and removes it; 1 when
    // no connection has that id or it ended within timeout.
    int RemoveConnectionThread(unsigned connectionId, std::chrono::milliseconds timeout);
    // Stops the thread and waits up to timeout; 1 when it ended (or was not running), 0 when
    // it was left running.
    static int WaitForThreadShutdown(CUIThread& thread, std::chrono::milliseconds timeout);
    // Takes the connection out of the list and uncounts it: the one place a connection is
    // uncounted, so it happens exactly once however the connection ends.
    ConnectionList::iterator EraseConnection(ConnectionList::iterator connection);
    // Stops and removes every connection for which select is true.
    template <class Select>
    void CloseConnections(Select select, std::chrono::milliseconds timeout);

    std::atomic<int> m_started{0};
    bool m_initialized = false;
    ServerLoop* m_loop = nullptr;
    std::string m_installDirectory;
    std::string m_registryKey;
    std::string m_blockListPath;
    std::string m_usersPath;

    mutable std::mutex m_hostNameMutex;
    std::string m_hostName;

    ConnectionList m_connections;  // newest first
    std::shared_ptr<CConnectionInterfaces> m_interfaces;
    std::shared_ptr<CListenerThread> m_listenerThread;
    std::array<uint64_t, kStatisticCount> m_statistics{};
};
