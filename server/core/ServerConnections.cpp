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

// Codes 8 is the code NewConnection gives every CVintrellException it throws; its catch logs only
// the message, so the code never leaves this file.
constexpr int kConnectionFailure = 8;  // CVintrellException code of a connection not started
// The longest host name kept: a longer name from the listener keeps its first 79 bytes, so a
// 100-byte name is stored as bytes 0 to 78.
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

// Handles on the server thread the messages that change the server's own bookkeeping (new and
// ended connections, statistics, the host name, the starting state) and passes every other code to
// TellEvent unchanged; InterfacesStarted does both.
void CServer::HandleMessage(CComMsg& message) {
    const auto id = static_cast<unsigned>(message.GetConnectionId());
    switch (message.GetCode()) {
        case MsgCode::InsertUser:
            // The dynamic_cast drops a message whose code does not match its class; the counters
            // and ConnectionAdded follow only a connection NewConnection actually took on.
            if (auto* insert = dynamic_cast<CInsertUserMsg*>(&message);
                insert && NewConnection(*insert)) {
                ModifyStatistic(kTotalConnections, 1);
                ModifyStatistic(kCurrentConnections, 1);  // and its record
                Events().ConnectionAdded(id, insert->GetInterfaceId(), insert->GetClientAddress());
            }
            break;
        // The connection's thread ended by itself; this waits for it up to kRemoveTimeout. An id
        // already gone is ignored and changes no counter.
        case MsgCode::RemoveUser: RemoveConnectionThread(id, kRemoveTimeout); break;
        case MsgCode::ModifyStat:
            if (auto* stat = dynamic_cast<CModifyStatMsg*>(&message))
                ModifyStatistic(stat->GetStatType(), stat->GetAmount());
            break;
        case MsgCode::NewHostname:
            if (auto* host = dynamic_cast<CNewHostnameMsg*>(&message)) {
                {
                    // The lock covers only the store; it is released before HostNameFound, so the
                    // watcher's handler runs without it held.
                    std::lock_guard lock(m_hostNameMutex);
                    m_hostName = host->GetHostName().substr(0, kMaxHostNameBytes);
                }
                Events().HostNameFound();
            }
            break;
        case MsgCode::InterfacesStarted:
            // A start stopped before its report came is followed by another, whose interfaces
            // may not listen yet: only the last start's report ends the starting state.
            if (auto* started = dynamic_cast<const CInterfacesStartedMsg*>(&message);
                started && started->GetStartId() == m_interfacesStartId)
                m_interfacesStarting = false;
            // The report reaches the watcher even when it belongs to an older start and leaves the
            // starting state alone.
            TellEvent(message);
            break;
        default: TellEvent(message); break;
    }
}

// Turns one message into at most one pair of typed IServerEvents calls; a code not listed, or a
// message of the wrong class for its code, reaches the watcher not at all.
void CServer::TellEvent(const CComMsg& message) {
    IServerEvents& events = Events();
    const auto id = static_cast<unsigned>(message.GetConnectionId());
    switch (message.GetCode()) {
        case MsgCode::LastCommand:
            if (auto* last = dynamic_cast<const CLastCommandMsg*>(&message)) {
                events.CommandReceived(id, last->GetCommand());
                // A received command is shown in progress at once; CommandUpdate later moves it to
                // complete.
                events.CommandStatusChanged(id, CommandStatus::InProgress);
            }
            break;
        case MsgCode::CommandUpdate:
            // Another status than 0 and 1 tells nothing the window shows.
            if (auto* update = dynamic_cast<const CCommandUpdateMsg*>(&message);
                update && (update->GetStatus() == static_cast<int>(CommandStatus::InProgress) ||
                           update->GetStatus() == static_cast<int>(CommandStatus::Complete)))
                events.CommandStatusChanged(id, static_cast<CommandStatus>(update->GetStatus()));
            break;
        case MsgCode::ModifyUserName:
            if (auto* name = dynamic_cast<const CModifyUserNameMsg*>(&message))
                events.UserNamed(id, name->GetUserName());
            break;
        case MsgCode::ConnectionChange:
            if (auto* change = dynamic_cast<const CConnectionChangeMsg*>(&message))
                events.SecurityChanged(id, change->IsSecure());
            break;
        case MsgCode::LoginStatus:
            if (auto* login = dynamic_cast<const CLoginStatusMsg*>(&message))
                events.LoginFinished(id, login->GetUserName(), login->GetLoggedIn() != 0);
            break;
        case MsgCode::NewTransfer:
            if (auto* transfer = dynamic_cast<const CNewTransferMsg*>(&message))
                events.TransferStarted(id, {transfer->GetUserName(), transfer->GetFileName(),
                                            transfer->GetDirection() == CNewTransferMsg::kUpload,
                                            transfer->GetStartOffset(), transfer->GetTotalSize(),
                                            transfer->IsSecure()});
            break;
        case MsgCode::UpdateProgress:
            if (auto* progress = dynamic_cast<const CUpdateProgressMsg*>(&message))
                events.TransferProgressed(id, progress->GetPosition());
            break;
        case MsgCode::EndTransfer: events.TransferEnded(id); break;
        case MsgCode::Interface:
            if (auto* report = dynamic_cast<const CInterfaceMsg*>(&message))
                events.InterfaceReported(*report);
            break;
        case MsgCode::NewInterface:
            if (auto* record = dynamic_cast<const CInterfaceMsg*>(&message))
                events.InterfaceListed(*record);
            break;
        case MsgCode::InterfaceDeleted:
            if (auto* record = dynamic_cast<const CInterfaceMsg*>(&message))
                events.InterfaceUnlisted(*record);
            break;
        case MsgCode::InterfacesStarted:
            if (auto* started = dynamic_cast<const CInterfacesStartedMsg*>(&message))
                events.InterfacesStarted(started->GetListening(), started->GetFailure());
            break;
        default: break;
    }
}

// True only when a started thread holds the socket and the connection is in the list. The socket
// and slot are taken out of the message first, so every false return, before or inside the try,
// closes or frees them through their owners.
bool CServer::NewConnection(CInsertUserMsg& message) {
    // Whatever happens below, a socket no thread took over closes on the way out, and a slot
    // no connection took over gives its place back.
    UniqueFd socket = message.TakeSocket();
    CConnectionSlot slot = message.TakeSlot();
    // A stopped server takes on no connection, even one accepted before the stop, and raises no
    // error.
    if (!m_started.load()) {
        LOG_WARN(ServerLogger(), ConnectionText("Server stopped: closing the socket", message));
        return false;
    }
    try {
        if (!socket)
            throw CVintrellException(ConnectionText("No socket", message), kConnectionFailure);
        // SECURITY: a connection not counted on an interface would be served outside every
        // interface's limits.
        if (!slot)
            throw CVintrellException(
                ConnectionText("Not counted on its interface: refused", message),
                kConnectionFailure);
        // Every value is set before Create and Resume, while the thread does not run yet.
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
        // On failure the thread object already owns the socket, so the socket is closed with it.
        if (!thread->Create(0))
            throw CVintrellException(ConnectionText("Unable to create thread", message),
                                     kConnectionFailure);
        thread->Resume();
        // The slot moves into the list entry, so the place on the interface stays counted until
        // EraseConnection releases it.
        AddConnectionThread(std::move(thread), std::move(slot));
        return true;
    } catch (const CVintrellException& error) {
        LOG_ERROR(ServerLogger(), error.GetMessage());
        return false;  // the thread object, never started, closes the socket it holds
    }
}

// The index maps the id to the new front entry's iterator; lookups by id rely on that iterator
// staying valid while other entries are added and erased.
void CServer::AddConnectionThread(std::shared_ptr<CUIThread> thread, CConnectionSlot slot) {
    const unsigned id = thread->GetConnectionId();
    m_connections.push_front(Connection{std::move(thread), std::move(slot)});
    m_connectionIndex[id] = m_connections.begin();
}

// Stop first, then a wait bounded by timeout: 1 when the thread exited in time, 0 when it did not.
// On 0 the callers still erase the entry and leave the thread to end by itself.
int CServer::WaitForThreadShutdown(CUIThread& thread, std::chrono::milliseconds timeout) {
    thread.Stop();
    if (thread.WaitForExit(timeout)) return 1;
    LOG_ERROR(ServerLogger(), "Unable to confirm thread shutdown for connection "
                                  << thread.GetConnectionId()
                                  << " - leaving the thread to end by itself");
    return 0;
}

// Id and interface id are read before the erase, which destroys the entry and may destroy the
// thread with it. Returns the next entry so the loops below can go on.
CServer::ConnectionList::iterator CServer::EraseConnection(ConnectionList::iterator connection) {
    const unsigned id = connection->thread->GetConnectionId();
    const int interfaceId = connection->thread->GetInterfaceId();
    connection->slot.ReleasePlace();
    m_connectionIndex.erase(id);
    const auto next = m_connections.erase(connection);
    ModifyStatistic(kCurrentConnections, -1);
    Events().ConnectionRemoved(id, interfaceId);
    return next;
}

// Returns 1 when the id is unknown or its thread exited in time, 0 when the wait ran out; a known
// entry is erased in both cases.
int CServer::RemoveConnectionThread(unsigned connectionId, std::chrono::milliseconds timeout) {
    const auto found = m_connectionIndex.find(connectionId);
    // Already removed (a close or a stop came first) and uncounted then.
    if (found == m_connectionIndex.end()) return 1;
    const auto connection = found->second;
    const int result = WaitForThreadShutdown(*connection->thread, timeout);
    EraseConnection(connection);
    return result;
}

template <class Select>
void CServer::CloseConnections(Select select, std::chrono::milliseconds timeout) {
    // All are asked first, so that they end side by side; the wait has one deadline for all.
    for (Connection& connection : m_connections)
        if (select(*connection.thread)) connection.thread->Stop();
    // One deadline for the whole batch: with a 5000 ms timeout, if the first wait takes 4800 ms,
    // the second gets 200 ms, and every later one gets 0 ms, because the rest is never allowed
    // below zero.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Selected entries are erased as they are waited for and the loop continues from the entry
    // after them; unselected entries are stepped over and stay.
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
    // The list is handled by the server thread, so the work is handed to it by name.
    RunOnServerThread("CloseInterfaceConnections", [&] {
        CloseConnections(
            [interfaceId](const CUIThread& thread) {
                return thread.GetInterfaceId() == interfaceId;
            },
            kCloseInterfaceTimeout);
    });
}

void CServer::CloseAllConnections() {
    // Unlike the other operations, this runs CloseConnections on the calling thread without
    // handing it to the server thread.
    CloseConnections([](const CUIThread&) { return true; }, kCloseAllTimeout);
}

void CServer::KillConnection(unsigned connectionId) {
    RunOnServerThread("KillConnection", [&] {
        const auto found = m_connectionIndex.find(connectionId);
        // Only asks the thread to stop: nothing is waited for and the entry stays listed, unlike
        // CloseConnections. An unknown id does nothing.
        if (found != m_connectionIndex.end()) found->second->thread->RequestStop();
    });
}

// Always 1, also for an id that is not listed.
int CServer::TerminateConnection(unsigned connectionId) {
    KillConnection(connectionId);
    return 1;
}

// Appends to out without clearing it; 0 when RunOnServerThread reports failure, 1 otherwise.
int CServer::GetConnectedUserList(std::list<CConnectionInfo>& out) {
    const bool listed = RunOnServerThread("GetConnectedUserList", [&] {
        for (const Connection& connection : m_connections) {
            const CUIThread& thread = *connection.thread;
            // Each entry is read on the server thread as the list stands at that moment; the copy
            // is not updated afterwards.
            out.push_back({thread.GetConnectionId(), thread.GetInterfaceId(),
                           thread.GetInterfaceAddress(), thread.GetUserName()});
        }
    });
    return listed ? 1 : 0;
}
