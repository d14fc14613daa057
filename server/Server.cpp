/*
 * Implements the process's single CServer, made on first use. On the server thread it sets up
 * paths, logging, settings, the command queue and the listener thread, then starts and stops the
 * FTP service and keeps the list of connection threads. Accepted clients arrive as InsertUser
 * messages through the command queue, and ProcessMessage routes them to HandleMessage. That path
 * counts the connection on its interface, starts a CUIThread and puts it in m_connections. A
 * connection leaves the list only through EraseConnection, which uncounts it on its interface and
 * in the current-connections counter. Stopping asks threads to end and waits to a deadline;
 * Uninitialize tears down the listener, the loop and the singletons, with logging last.
 */
#include "Server.h"

#include <algorithm>
#include <optional>

#include <openssl/crypto.h>

#include "FailedLoginTracker.h"
#include "IPBlockList.h"
#include "Interfaces.h"
#include "ListenerThread.h"
#include "Profiles.h"
#include "UIThread.h"
#include "foundation/BlockingSocket.h"
#include "foundation/CommandQueue.h"
#include "foundation/ExternalLib.h"
#include "foundation/LogSetup.h"
#include "foundation/Logging.h"
#include "foundation/Messages.h"
#include "foundation/RegistrySettings.h"
#include "foundation/VintrellException.h"
#include "platform/HomeDirectory.h"
#include "platform/ServerLoop.h"

namespace {

constexpr int kSetupFailure = 4;       // CVintrellException code of a failed set-up step
constexpr int kConnectionFailure = 8;  // ... of a connection that could not be started
constexpr size_t kMaxHostNameBytes = 79;
constexpr std::chrono::milliseconds kListenerStartupTimeout{60000};
constexpr std::chrono::milliseconds kListenerStopTimeout{60000};

// A function-local static: it exists before any CServer does, is empty until GetInstance runs, and
// is empty again after DeleteInstance.
std::unique_ptr<CServer>& Instance() {
    static std::unique_ptr<CServer> instance;
    return instance;
}

// The id handed out last; starting at 0, the first call to GetNextConnectionId yields 1.
std::atomic<uint32_t> g_lastConnectionId{0};

// "<what> for connection <id> from <client address>"
std::string ConnectionText(const char* what, const CInsertUserMsg& message) {
    return std::string(what) + " for connection " +
           std::to_string(static_cast<unsigned>(message.GetConnectionId())) + " from " +
           message.GetClientAddress().ToString();
}

}  // namespace

CServer& CServer::GetInstance() {
    // The object is made on the first call only; later calls return the same one.
    if (!Instance()) Instance() = std::make_unique<CServer>();
    return *Instance();
}

// reset clears the stored pointer before it deletes the object. So while the destructor runs,
// ProcessMessage already finds no instance and drops the message.
void CServer::DeleteInstance() { Instance().reset(); }

CServer::CServer() = default;

CServer::~CServer() {
    // The service is stopped before the final clean-up, because stopping still saves through the
    // settings and lists that Uninitialize destroys.
    StopServer();
    Uninitialize();
}

unsigned CServer::GetNextConnectionId() {
    // fetch_add returns the value before the add, hence the + 1. Example: with the counter at
    // 0xFFFFFFFF the first add gives id 0 and leaves the counter at 0, so the second add gives 1.
    uint32_t id = g_lastConnectionId.fetch_add(1) + 1;
    // 0 means "no connection": skipped when the counter wraps.
    if (id == 0) id = g_lastConnectionId.fetch_add(1) + 1;
    return id;
}

void CServer::InitializePaths() {
    const std::filesystem::path home = GetHomeDirectory();
    m_installDirectory = home.string();
    m_blockListPath = (home / "blockList.xml").string();
    m_usersPath = (home / "users.pro").string();
    m_registryKey = kServerRegistryKey;
}

int CServer::Initialize(ServerLoop& loop) {
    // Set first, so that the final clean-up undoes whatever the steps below got done.
    m_initialized = true;
    try {
        InitializePaths();
        InitializeLogging(m_installDirectory);
        CCommandQueue& queue = CCommandQueue::GetInstance();
        CRegistrySettings& settings = CRegistrySettings::GetInstance();
        settings.Load(m_registryKey);
        // This check comes after the settings load but before m_loop and the queue are bound, so a
        // call on the wrong thread leaves no route to the server and no listener thread.
        if (!loop.IsServerThread())
            throw CVintrellException("Unable to initialize the server away from the server thread",
                                     kSetupFailure);
        m_loop = &loop;
        // The handler goes through the static ProcessMessage, so it reaches whichever instance
        // exists when a message runs, or none.
        if (!queue.Initialize(&loop, [](CComMsg& message) { ProcessMessage(message); }))
            throw CVintrellException("Unable to initialize the Command Queue", kSetupFailure);
        // Account services: their failure only leaves system-account logins unavailable.
        if (CExternalLib::InitializeAuthentication() != 0) {
            // The domain controller is looked up only when system-account logins are enabled. The
            // name is widened byte by byte, each char becoming one wide character.
            std::lock_guard lock(SettingsLock());
            std::string controller;
            if (settings.Get(NumberSetting::EnableNTAuthentication) != 0 &&
                CExternalLib::GetDomainControllerName(settings.GetAuthenticationDomain().c_str(),
                                                      controller))
                settings.SetDomainControllerName(
                    std::wstring(controller.begin(), controller.end()));
        }
        // This starts the listener and blocks for up to 60 seconds. After a timeout the listener
        // has been stopped again.
        if (!WaitForListenerThreadStartup(kListenerStartupTimeout))
            throw CVintrellException("Listener thread initialization timed out", kSetupFailure);
        return 1;
    } catch (const CVintrellException& error) {
        LOG_ERROR(ServerLogger(), error.GetMessage());
        return 0;
    }
}

int CServer::WaitForListenerThreadStartup(std::chrono::milliseconds timeout) {
    // A second call finds the thread already made and only waits for it again.
    if (!m_listenerThread) {
        CListenerServices services;
        services.interfaces = &CInterfaceList::GetInstance();
        services.commandQueue = &CCommandQueue::GetInstance();
        services.settings = &CRegistrySettings::GetInstance();
        // This turns the block list's integer answer into a bool.
        services.isAllowed = [](const CIPAddress& address) {
            return CIPBlockList::GetInstance()->IsAllowed(address) != 0;
        };
        services.nextConnectionId = [] { return GetNextConnectionId(); };
        auto thread = std::make_shared<CListenerThread>(std::move(services));
        if (!thread->Create(0)) {
            LOG_ERROR(ServerLogger(), "Unable to initialize Listener thread");
            return 0;
        }
        thread->Resume();
        // The object is stored only after Create succeeded, so a failed Create leaves
        // m_listenerThread empty and the next call tries again.
        m_listenerThread = std::move(thread);
        // An object set earlier through SetConnectionInterfaces, such as a test's fake, is kept.
        if (!m_interfaces)
            m_interfaces = std::make_shared<InterfaceListConnections>(CInterfaceList::GetInstance());
    }
    if (m_listenerThread->WaitForStarted(timeout)) return 1;
    LOG_ERROR(ServerLogger(), "Listener thread initialization timed out");
    // Because the reference is dropped, a later call starts a fresh listener instead of waiting on
    // this one.
    StopListenerThread();
    return 0;
}

void CServer::StopListenerThread() {
    if (!m_listenerThread) return;
    if (!m_listenerThread->Stop(kListenerStopTimeout))
        LOG_ERROR(ServerLogger(), "Listener thread did not end in time - leaving it to end by itself");
    // A thread still running keeps its own reference to the object.
    m_listenerThread.reset();
}

int CServer::QueueListenerCommand(int command, int interfaceId, const char* failure) {
    // The failure is logged both when there is no listener thread and when the queue refuses.
    if (m_listenerThread && m_listenerThread->QueueCommand(command, interfaceId)) return 1;
    LOG_ERROR(ServerLogger(), failure);
    return 0;
}

int CServer::InitializeInterfaces() {
    return QueueListenerCommand(CListenerThreadMsg::kStartAll, 0,
                                "Unable to InitializeInterfaces() - QueueUserAPC failed");
}

void CServer::CleanupInterfaces() {
    QueueListenerCommand(CListenerThreadMsg::kShutdownAll, 0,
                         "Unable to CleanupInterfaces() - QueueUserAPC failed");
}

void CServer::CleanupListenerThread() {
    QueueListenerCommand(CListenerThreadMsg::kDeleteAll, 0,
                         "Unable to CleanupListenerThread() - QueueUserAPC failed");
}

void CServer::LoadProfileAndBlockList() {
    CProfiles& users = *CProfiles::GetInstance();
    {
        std::lock_guard lock(users.GetLock());
        // The users file is converted first and then loaded from the same path. Both steps only
        // log on failure, and the start goes on.
        if (users.ConvertOldFormat(m_usersPath) != 0)
            LOG_ERROR(ServerLogger(), "Profile Conversion Error: " << users.GetLastError());
        if (users.Load(m_usersPath) != 0)
            LOG_ERROR(ServerLogger(), "Unable to load the users: " << users.GetLastError());
    }
    CIPBlockList& blockList = *CIPBlockList::GetInstance();
    // Each list is locked on its own; both locks are never held at once.
    std::lock_guard lock(blockList.GetLock());
    // A missing file is a first start, not a failure: the list starts empty.
    if (!blockList.Load(m_blockListPath) && blockList.LastLoadFailed())
        LOG_ERROR(ServerLogger(), "Unable to load the block list: " << blockList.GetLastError());
}

void CServer::SaveProfileAndBlockList() {
    {
        CIPBlockList& blockList = *CIPBlockList::GetInstance();
        std::lock_guard lock(blockList.GetLock());
        if (!blockList.Save(m_blockListPath))
            LOG_ERROR(ServerLogger(), "Unable to save the block list: " << blockList.GetLastError());
    }
    CProfiles& users = *CProfiles::GetInstance();
    std::lock_guard lock(users.GetLock());
    if (users.Save(m_usersPath) != 0)
        LOG_ERROR(ServerLogger(), "Unable to save the users: " << users.GetLastError());
}

void CServer::Uninitialize() {
    // A second call, such as the destructor's after an explicit Uninitialize, does nothing.
    if (!m_initialized) return;
    m_initialized = false;
    // The listener goes first, because it holds pointers to the interface list, the command queue
    // and the settings that are deleted below.
    StopListenerThread();
    if (m_loop) {
        // Messages still queued for the server are released unrun (accepted sockets closed),
        // and nothing is queued any more: the command queue they would reach goes next.
        m_loop->Shutdown();
        m_loop = nullptr;
    }
    CInterfaceList::DeleteInstance();
    CRegistrySettings::DeleteInstance();
    CProfiles::DestroyInstance();
    CIPBlockList::DestroyInstance();
    CFailedLoginTracker::DestroyInstance();
    // The command queue is deleted only after the loop has stopped delivering. Logging ends last,
    // so every step before it can still log.
    CCommandQueue::DeleteInstance();
    ShutdownLogging();
}

int CServer::StartServer() {
    // A second start does nothing but still reports success.
    if (m_started.load()) return 1;
    CRegistrySettings& settings = CRegistrySettings::GetInstance();
    // The settings are reread on every start, so changes made while the service was stopped take
    // effect.
    settings.Load(m_registryKey);
    StartTls(settings);
    {
        std::lock_guard lock(SettingsLock());
        CFailedLoginTracker::GetInstance()->SetSettings(
            settings.Get(NumberSetting::AllowAutoBlocking) != 0,
            settings.Get(NumberSetting::FailedAttempLimit),
            settings.Get(NumberSetting::TimeBeforeReset), settings.Get(NumberSetting::BlockTime));
        if (settings.Get(NumberSetting::UseOptimizedSendFile) != 0 &&
            CExternalLib::InitializeTransmitFile() == 0)
            LOG_ERROR(ServerLogger(), "Unable to initialize efficient transfers");
    }
    // The listener is only queued a start for every interface and is not awaited. A refusal is
    // logged but does not fail the start, which always returns 1.
    InitializeInterfaces();
    LoadProfileAndBlockList();
    m_started = 1;
    LOG_SYSTEM(ServerLogger(), "FTP server started");
    return 1;
}

void CServer::StartTls(CRegistrySettings& settings) {
    std::string certificate, key, password;
    {
        std::lock_guard lock(SettingsLock());
        // With TLS off, nothing is copied and no context is built.
        if (settings.Get(NumberSetting::AllowSSL) == 0) return;
        certificate = settings.Get(TextSetting::ServerCertificate);
        key = settings.Get(TextSetting::ServerPrivateKey);
        password = settings.Get(TextSetting::ServerCertificatePassword);
    }
    // The secrets were copied out under the lock, so InitializeSSL runs without holding the
    // settings lock.
    if (CBlockingSocket::InitializeSSL(certificate.c_str(), key.c_str(), password.c_str(),
                                       nullptr)) {
        LOG_SYSTEM(ServerLogger(), "TLS/SSL support initialized");
    } else {
        LOG_ERROR(ServerLogger(), "Unable to initialize TLS/SSL");
        LOG_ERROR(ServerLogger(), "Secure connections will be unavailable");
    }
    // This overwrites the local copy of the password once it has been used. Unlike a plain memset,
    // OPENSSL_cleanse is not optimized away.
    OPENSSL_cleanse(password.data(), password.size());
}

void CServer::StopServer() {
    if (!m_started.load()) return;
    // The flag is cleared first, so InsertUser messages handled from here on close their sockets
    // instead of starting threads.
    m_started = 0;
    if (!CRegistrySettings::GetInstance().Save(m_registryKey))
        LOG_ERROR(ServerLogger(), "Unable to save the settings");
    SaveProfileAndBlockList();
    // The interfaces are told to shut down before the connections are closed, and the interface
    // records are discarded only after that.
    CleanupInterfaces();
    CloseAllConnections();
    CleanupListenerThread();
    CExternalLib::CleanupTransmitFile();
    // TLS is cleaned up only after the connections have been awaited.
    CBlockingSocket::CleanupSSL();
    LOG_SYSTEM(ServerLogger(), "FTP server stopped");
}

void CServer::SetConnectionInterfaces(std::shared_ptr<CConnectionInterfaces> interfaces) {
    m_interfaces = std::move(interfaces);
}

std::string CServer::GetHostName() {
    std::lock_guard lock(m_hostNameMutex);
    return m_hostName;
}

uint64_t CServer::GetStatistic(int type) const {
    // Example: a type of 6 or -1 returns 0 instead of reading outside the array.
    if (type < 0 || type >= kStatisticCount) return 0;
    return m_statistics[static_cast<size_t>(type)];
}

void CServer::ProcessMessage(CComMsg& message) {
    if (Instance()) Instance()->HandleMessage(message);
}

void CServer::HandleMessage(CComMsg& message) {
    switch (message.GetCode()) {
        case MsgCode::InsertUser:
            // dynamic_cast guards against a message whose code does not match its class; such a
            // message is ignored.
            if (auto* insert = dynamic_cast<CInsertUserMsg*>(&message);
                insert && NewConnection(*insert)) {
                // Both counters go up only when a thread was actually started.
                ++m_statistics[kTotalConnections];
                ++m_statistics[kCurrentConnections];
            }
            break;
        case MsgCode::RemoveUser:
            // This blocks the server thread for up to kRemoveTimeout while the connection ends.
            RemoveConnectionThread(static_cast<unsigned>(message.GetConnectionId()),
                                   kRemoveTimeout);
            break;
        case MsgCode::ModifyStat:
            if (auto* stat = dynamic_cast<CModifyStatMsg*>(&message))
                ModifyStatistic(stat->GetStatType(), stat->GetAmount());
            break;
        case MsgCode::NewHostname:
            if (auto* host = dynamic_cast<CNewHostnameMsg*>(&message)) {
                std::lock_guard lock(m_hostNameMutex);
                // Example: a 100-byte name keeps its first 79 bytes.
                m_hostName = host->GetHostName().substr(0, kMaxHostNameBytes);
            }
            break;
        default:
            break;
    }
}

bool CServer::NewConnection(CInsertUserMsg& message) {
    // Whatever happens below, a socket no thread took over closes on the way out.
    UniqueFd socket = message.TakeSocket();
    if (!m_started.load()) {
        LOG_WARN(ServerLogger(), ConnectionText("Server stopped: closing the socket", message));
        return false;
    }
    try {
        if (!socket)
            throw CVintrellException(ConnectionText("No socket", message), kConnectionFailure);
        // SECURITY: counted before anything runs; a connection whose interface is gone is
        // refused rather than served outside every interface's limits.
        if (!m_interfaces || !m_interfaces->AddConnection(message.GetInterfaceId())) {
            LOG_ERROR(ServerLogger(),
                      "Error adding connection to interface: Unable to locate interface");
            throw CVintrellException(ConnectionText("Unable to locate the interface", message),
                                     kConnectionFailure);
        }
        auto thread = std::make_shared<CUIThread>();
        thread->SetConnectionId(static_cast<unsigned>(message.GetConnectionId()));
        thread->SetSocket(std::move(socket));
        thread->SetInterfaceId(message.GetInterfaceId());
        thread->SetPASVAddress(message.GetPASVAddress().ToString());
        thread->SetInterfaceAddress(message.GetInterfaceAddress().ToString());
        // The interface's requirements as they were when the listener accepted the client.
        thread->SetRequiresSecureControl(message.GetRequiresSecureControl());
        thread->SetRequiresSecureData(message.GetRequiresSecureData());
        thread->SetDontUseExternalIPForLocal(message.GetDontUseExternalIPForLocal());
        if (!thread->Create(0)) {
            // The count taken above is given back here, because a connection that never reaches
            // the list is never erased.
            RemoveConnection(message.GetInterfaceId());
            throw CVintrellException(ConnectionText("Unable to create thread", message),
                                     kConnectionFailure);
        }
        thread->Resume();
        AddConnectionThread(std::move(thread));
        return true;
    } catch (const CVintrellException& error) {
        LOG_ERROR(ServerLogger(), error.GetMessage());
        return false;  // the thread object, never started, closes the socket it holds
    }
}

void CServer::AddConnectionThread(std::shared_ptr<CUIThread> thread) {
    // push_front keeps the list newest first.
    m_connections.push_front(Connection{std::move(thread)});
}

void CServer::RemoveConnection(int interfaceId) {
    if (m_interfaces && m_interfaces->RemoveConnection(interfaceId)) return;
    LOG_ERROR(ServerLogger(),
              "Error removing connection from interface: Unable to locate interface");
}

void CServer::ModifyStatistic(int type, int64_t amount) {
    // The current-connections counter moves by amount. A negative amount converts to a large
    // unsigned value that wraps the counter down, so -1 makes it one less. Any other counter goes
    // up by one whatever amount is, and out-of-range types change nothing.
    if (type == kCurrentConnections)
        m_statistics[kCurrentConnections] += static_cast<uint64_t>(amount);
    else if (type >= 0 && type < kStatisticCount)
        ++m_statistics[static_cast<size_t>(type)];
}

int CServer::WaitForThreadShutdown(CUIThread& thread, std::chrono::milliseconds timeout) {
    thread.Stop();
    if (thread.WaitForExit(timeout)) return 1;
    LOG_ERROR(ServerLogger(), "Unable to confirm thread shutdown for connection "
                                  << thread.GetConnectionId()
                                  << " - leaving the thread to end by itself");
    return 0;
}

CServer::ConnectionList::iterator CServer::EraseConnection(ConnectionList::iterator connection) {
    RemoveConnection(connection->thread->GetInterfaceId());
    --m_statistics[kCurrentConnections];
    return m_connections.erase(connection);
}

int CServer::RemoveConnectionThread(unsigned connectionId, std::chrono::milliseconds timeout) {
    auto found = std::ranges::find_if(m_connections, [connectionId](const Connection& c) {
        return c.thread->GetConnectionId() == connectionId;
    });
    // Already removed (a close or a stop came first) and uncounted then.
    if (found == m_connections.end()) return 1;
    // The connection is erased even when the wait failed: a thread left running keeps itself
    // alive, while the list and the counts drop it.
    const int result = WaitForThreadShutdown(*found->thread, timeout);
    EraseConnection(found);
    return result;
}

template <class Select>
void CServer::CloseConnections(Select select, std::chrono::milliseconds timeout) {
    // All are asked first, so that they end side by side; the wait has one deadline for all.
    for (Connection& connection : m_connections)
        if (select(*connection.thread)) connection.thread->Stop();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (auto connection = m_connections.begin(); connection != m_connections.end();) {
        if (!select(*connection->thread)) {
            ++connection;
            continue;
        }
        // Each wait gets what is left of the single deadline, clamped at zero. Example: with 30000
        // ms and a first wait of 25000 ms, the second wait gets about 5000 ms and any later one
        // gets 0.
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds{0});
        WaitForThreadShutdown(*connection->thread, left);
        // The connection is erased whatever the wait returned, and the iterator moves to the next
        // one.
        connection = EraseConnection(connection);
    }
}

void CServer::CloseInterfaceConnections(int interfaceId) {
    CloseConnections(
        [interfaceId](const CUIThread& thread) { return thread.GetInterfaceId() == interfaceId; },
        kCloseInterfaceTimeout);
}

void CServer::CloseAllConnections() {
    CloseConnections([](const CUIThread&) { return true; }, kCloseAllTimeout);
}

void CServer::KillConnection(unsigned connectionId) {
    for (Connection& connection : m_connections)
        if (connection.thread->GetConnectionId() == connectionId) {
            // This only asks the thread to stop. It stays listed and counted until
            // RemoveConnectionThread or CloseConnections takes it out.
            connection.thread->RequestStop();
            return;
        }
}

int CServer::TerminateConnection(unsigned connectionId) {
    KillConnection(connectionId);
    // Returns 1 even when no connection has that id.
    return 1;
}

int CServer::GetConnectedUserList(std::list<CConnectionInfo>& out) {
    for (const Connection& connection : m_connections) {
        const CUIThread& thread = *connection.thread;
        // Entries are appended to out without clearing it first, and they come newest first.
        out.push_back({thread.GetConnectionId(), thread.GetInterfaceId(),
                       thread.GetInterfaceAddress(), thread.GetUserName()});
    }
    return 1;
}
