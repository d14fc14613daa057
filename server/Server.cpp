#include "Server.h"

#include <algorithm>
#include <optional>

#include "UIThread.h"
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

std::unique_ptr<CServer>& Instance() {
    static std::unique_ptr<CServer> instance;
    return instance;
}

std::atomic<uint32_t> g_lastConnectionId{0};

// "<what> for connection <id> from <client address>"
std::string ConnectionText(const char* what, const CInsertUserMsg& message) {
    return std::string(what) + " for connection " +
           std::to_string(static_cast<unsigned>(message.GetConnectionId())) + " from " +
           message.GetClientAddress().ToString();
}

}  // namespace

CServer& CServer::GetInstance() {
    if (!Instance()) Instance() = std::make_unique<CServer>();
    return *Instance();
}

void CServer::DeleteInstance() { Instance().reset(); }

CServer::CServer() = default;

CServer::~CServer() {
    StopServer();
    Uninitialize();
}

unsigned CServer::GetNextConnectionId() {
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
        if (!loop.IsServerThread())
            throw CVintrellException("Unable to initialize the server away from the server thread",
                                     kSetupFailure);
        m_loop = &loop;
        if (!queue.Initialize(&loop, [](CComMsg& message) { ProcessMessage(message); }))
            throw CVintrellException("Unable to initialize the Command Queue", kSetupFailure);
        // Account services: their failure only leaves system-account logins unavailable.
        if (CExternalLib::InitializeAuthentication() != 0) {
            std::lock_guard lock(SettingsLock());
            std::string controller;
            if (settings.Get(NumberSetting::EnableNTAuthentication) != 0 &&
                CExternalLib::GetDomainControllerName(settings.GetAuthenticationDomain().c_str(),
                                                      controller))
                settings.SetDomainControllerName(
                    std::wstring(controller.begin(), controller.end()));
        }
        if (!WaitForListenerThreadStartup(kListenerStartupTimeout))
            throw CVintrellException("Listener thread initialization timed out", kSetupFailure);
        return 1;
    } catch (const CVintrellException& error) {
        LOG_ERROR(ServerLogger(), error.GetMessage());
        return 0;
    }
}

int CServer::WaitForListenerThreadStartup(std::chrono::milliseconds /*timeout*/) {
    // No listener thread exists yet: there is nothing to start.
    return 1;
}

void CServer::StopListenerThread() {
    // No listener thread exists yet: there is nothing to stop.
}

void CServer::Uninitialize() {
    if (!m_initialized) return;
    m_initialized = false;
    StopListenerThread();
    if (m_loop) {
        // Messages still queued for the server are released unrun (accepted sockets closed),
        // and nothing is queued any more: the command queue they would reach goes next.
        m_loop->Shutdown();
        m_loop = nullptr;
    }
    CCommandQueue::DeleteInstance();
    CRegistrySettings::DeleteInstance();
    ShutdownLogging();
}

int CServer::StartServer() {
    if (m_started.load()) return 1;
    CRegistrySettings::GetInstance().Load(m_registryKey);
    m_started = 1;
    LOG_SYSTEM(ServerLogger(), "FTP server started");
    return 1;
}

void CServer::StopServer() {
    if (!m_started.load()) return;
    m_started = 0;
    CloseAllConnections();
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
    if (type < 0 || type >= kStatisticCount) return 0;
    return m_statistics[static_cast<size_t>(type)];
}

void CServer::ProcessMessage(CComMsg& message) {
    if (Instance()) Instance()->HandleMessage(message);
}

void CServer::HandleMessage(CComMsg& message) {
    switch (message.GetCode()) {
        case MsgCode::InsertUser:
            if (auto* insert = dynamic_cast<CInsertUserMsg*>(&message);
                insert && NewConnection(*insert)) {
                m_connections.front().countedOnInterface = AddConnection(insert->GetInterfaceId());
                ++m_statistics[kTotalConnections];
                ++m_statistics[kCurrentConnections];
            }
            break;
        case MsgCode::RemoveUser:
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
        std::optional<CConnectionInterfaces::Flags> flags;
        if (m_interfaces) flags = m_interfaces->FindInterface(message.GetInterfaceId());
        // SECURITY: a connection whose interface is gone cannot take over its flags, and
        // without them it would skip the TLS the interface requires.
        if (!flags)
            throw CVintrellException(ConnectionText("Unable to locate the interface", message),
                                     kConnectionFailure);
        auto thread = std::make_shared<CUIThread>();
        thread->SetConnectionId(static_cast<unsigned>(message.GetConnectionId()));
        thread->SetSocket(std::move(socket));
        thread->SetInterfaceId(message.GetInterfaceId());
        thread->SetPASVAddress(message.GetPASVAddress().ToString());
        thread->SetInterfaceAddress(message.GetInterfaceAddress().ToString());
        thread->SetRequiresSecureControl(flags->requiresSecureControl);
        thread->SetRequiresSecureData(flags->requiresSecureData);
        thread->SetDontUseExternalIPForLocal(flags->dontUseExternalIPForLocal);
        if (!thread->Create(0))
            throw CVintrellException(ConnectionText("Unable to create thread", message),
                                     kConnectionFailure);
        thread->Resume();
        AddConnectionThread(std::move(thread));
        return true;
    } catch (const CVintrellException& error) {
        LOG_ERROR(ServerLogger(), error.GetMessage());
        return false;  // the thread object, never started, closes the socket it holds
    }
}

void CServer::AddConnectionThread(std::shared_ptr<CUIThread> thread) {
    m_connections.push_front(Connection{std::move(thread), false});
}

bool CServer::AddConnection(int interfaceId) {
    if (m_interfaces && m_interfaces->AddConnection(interfaceId)) return true;
    LOG_ERROR(ServerLogger(), "Error adding connection to interface: Unable to locate interface");
    return false;
}

void CServer::RemoveConnection(int interfaceId) {
    if (m_interfaces && m_interfaces->RemoveConnection(interfaceId)) return;
    LOG_ERROR(ServerLogger(),
              "Error removing connection from interface: Unable to locate interface");
}

void CServer::ModifyStatistic(int type, int64_t amount) {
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
    if (connection->countedOnInterface) RemoveConnection(connection->thread->GetInterfaceId());
    --m_statistics[kCurrentConnections];
    return m_connections.erase(connection);
}

int CServer::RemoveConnectionThread(unsigned connectionId, std::chrono::milliseconds timeout) {
    auto found = std::ranges::find_if(m_connections, [connectionId](const Connection& c) {
        return c.thread->GetConnectionId() == connectionId;
    });
    // Already removed (a close or a stop came first) and uncounted then.
    if (found == m_connections.end()) return 1;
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
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds{0});
        WaitForThreadShutdown(*connection->thread, left);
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
            connection.thread->RequestStop();
            return;
        }
}

int CServer::TerminateConnection(unsigned connectionId) {
    KillConnection(connectionId);
    return 1;
}

int CServer::GetConnectedUserList(std::list<CConnectionInfo>& out) {
    for (const Connection& connection : m_connections) {
        const CUIThread& thread = *connection.thread;
        out.push_back({thread.GetConnectionId(), thread.GetInterfaceId(),
                       thread.GetInterfaceAddress(), thread.GetUserName()});
    }
    return 1;
}
