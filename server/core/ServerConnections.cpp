// The server thread's bookkeeping of connections: new connections get their thread, ended
// ones leave the list; the operations that end connections or list them.

#include <algorithm>

#include "foundation/Messages.h"
#include "foundation/VintrellException.h"
#include "foundation/logging/Logging.h"
#include "server/core/ProcessSessionServices.h"
#include "server/core/Server.h"
#include "server/session/UIThread.h"

namespace {

constexpr int kConnectionFailure = 8;  // CVintrellException code of a connection not started
constexpr size_t kMaxHostNameBytes = 79;

// "<what> for connection <id> from <client address>"
std::string ConnectionText(const char* what, const CInsertUserMsg& message) {
    return std::string(what) + " for connection " +
           std::to_string(static_cast<unsigned>(message.GetConnectionId())) + " from " +
           message.GetClientAddress().ToString();
}

}  // namespace

void CServer::ProcessMessage(CComMsg& message) {
    // None while the server is being deleted: its messages are dropped.
    if (CServer* server = FindInstance()) server->HandleMessage(message);
}

void CServer::HandleMessage(CComMsg& message) {
    switch (message.GetCode()) {
        case MsgCode::InsertUser:
            if (auto* insert = dynamic_cast<CInsertUserMsg*>(&message);
                insert && NewConnection(*insert)) {
                ModifyStatistic(kTotalConnections, 1);
                ModifyStatistic(kCurrentConnections, 1);  // and its record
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
        default: break;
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
        auto thread = std::make_shared<CUIThread>(ProcessSessionServices());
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
    m_connections.push_front(Connection{std::move(thread)});
}

void CServer::RemoveConnection(int interfaceId) {
    if (m_interfaces && m_interfaces->RemoveConnection(interfaceId)) return;
    LOG_ERROR(ServerLogger(),
              "Error removing connection from interface: Unable to locate interface");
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
    RunOnServerThread("CloseInterfaceConnections", [&] {
        CloseConnections(
            [interfaceId](const CUIThread& thread) {
                return thread.GetInterfaceId() == interfaceId;
            },
            kCloseInterfaceTimeout);
    });
}

void CServer::CloseAllConnections() {
    CloseConnections([](const CUIThread&) { return true; }, kCloseAllTimeout);
}

void CServer::KillConnection(unsigned connectionId) {
    RunOnServerThread("KillConnection", [&] {
        for (Connection& connection : m_connections)
            if (connection.thread->GetConnectionId() == connectionId) {
                connection.thread->RequestStop();
                return;
            }
    });
}

int CServer::TerminateConnection(unsigned connectionId) {
    KillConnection(connectionId);
    return 1;
}

int CServer::GetConnectedUserList(std::list<CConnectionInfo>& out) {
    const bool listed = RunOnServerThread("GetConnectedUserList", [&] {
        for (const Connection& connection : m_connections) {
            const CUIThread& thread = *connection.thread;
            out.push_back({thread.GetConnectionId(), thread.GetInterfaceId(),
                           thread.GetInterfaceAddress(), thread.GetUserName()});
        }
    });
    return listed ? 1 : 0;
}
