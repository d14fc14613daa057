#include "server/interfaces/Listener.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "foundation/CommandQueue.h"
#include "foundation/Messages.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/Logging.h"
#include "platform/SystemError.h"
#include "server/interfaces/Interfaces.h"

namespace {

// What the decision needs from the interface's record, copied under the registry's lock.
struct InterfaceView {
    std::string address;
    CIPAddress pasvAddress;
    int allowLogin = 0;
    long connectionCount = 0;
    unsigned int connectionLimit = 0;
    bool requiresSecureControl = false;
    bool requiresSecureData = false;
    bool dontUseExternalIPForLocal = true;
};

bool FindInterface(const CInterfaceList& interfaces, int id, InterfaceView& view) {
    auto lock = interfaces.Lock();
    CInterfaceRecord* record = nullptr;
    if (!interfaces.FindById(id, &record)) return false;
    view.address = record->m_address;
    view.pasvAddress = record->m_pasvAddress;
    view.allowLogin = record->m_allowLogin.load();
    view.connectionCount = record->m_connectionCount.load();
    view.connectionLimit = record->m_connectionLimit;
    view.requiresSecureControl = record->m_requiresSecureControl != 0;
    view.requiresSecureData = record->m_requiresSecureData != 0;
    view.dontUseExternalIPForLocal = record->m_dontUseExternalIPForLocal;
    return true;
}

// 0 is "no connection"; all bits set reads as -1, the id of the server's own log lines.
bool IsUsableConnectionId(unsigned int id) { return id != 0 && id != UINT_MAX; }

}  // namespace

CListener::CListener(int interfaceId, const CListenerServices& services)
    : m_interfaceId(interfaceId), m_services(services) {}

void CListener::OnAccept(int error) {
    if (error != 0) {
        LOG_CONNECT(ServerLogger(), ErrnoText(error));
    } else {
        // Everything queued now, so that a burst is not left to the kernel's queue; at most a
        // backlog's worth, so that a flood on one interface cannot hold up the thread's other
        // work (what is left is reported again at once).
        for (int accepted = 0; accepted < SOMAXCONN && AcceptNext(); ++accepted) {
        }
    }
    CWinsockBase::OnAccept(error);
}

bool CListener::AcceptNext() {
    // Closes the connection when it goes, unless it was handed over.
    CWinsockBase connection;
    if (Result<void> accepted = Accept(connection); !accepted) {
        if (accepted.ErrorCode() != EAGAIN)
            LOG_CONNECT(ServerLogger(), "Unable to accept a connection on interface "
                                            << m_interfaceId << ": "
                                            << accepted.Error().Describe());
        return false;
    }
    // Taken whether or not the client is admitted.
    const unsigned int connectionId =
        m_services.nextConnectionId ? m_services.nextConnectionId() : 0;
    ScopedLogContext context(connectionId);
    try {
        Decide(connection, connectionId);
    } catch (const std::exception& e) {
        LOG_ERROR(ServerLogger(),
                  "Unable to hand over connection " << connectionId << ": " << e.what());
    }
    return true;
}

void CListener::Decide(CWinsockBase& connection, unsigned int connectionId) {
    InterfaceView view;
    if (!m_services.interfaces || !FindInterface(*m_services.interfaces, m_interfaceId, view)) {
        LOG_CONNECT(ServerLogger(), "Unable to find interface for connection");
        return;
    }
    LOG_CONNECT(ServerLogger(), "Incoming connection request on interface " << view.address);

    if (view.allowLogin == 0)
        return Refuse(connection, TextSetting::WelcomeMsgDeniedMsg,
                      "Logins are disabled on this interface - connection closed");
    // The count does not yet hold the connections still on their way to the server thread.
    if (!IsUsableConnectionId(connectionId) ||
        static_cast<int64_t>(view.connectionCount) >= static_cast<int64_t>(view.connectionLimit))
        return Refuse(connection, TextSetting::ConnectionLimitMsg,
                      "Max connections on interface - connection closed");

    CIPAddress client;
    if (Result<void> peer = connection.GetPeerName(client); !peer) {
        LOG_CONNECT(ServerLogger(),
                    "Unable to read the client's address: " << peer.Error().Describe());
        return;
    }
    // SECURITY: a blocked client is told nothing.
    if (m_services.isAllowed && !m_services.isAllowed(client)) {
        LOG_CONNECT(ServerLogger(),
                    "Connection request rejected from blocked address " << client.ToString());
        return;
    }
    LOG_CONNECT(ServerLogger(), "Connection request accepted from " << client.ToString());

    CInsertUserMsg message(static_cast<int>(connectionId), m_interfaceId, client, view.pasvAddress,
                           CIPAddress(view.address), connection.Detach());
    message.SetInterfaceOptions(view.requiresSecureControl, view.requiresSecureData,
                                view.dontUseExternalIPForLocal);
    // The message owns the socket: if it is never handled, the socket is closed with it.
    if (m_services.commandQueue) m_services.commandQueue->Post(message);
}

void CListener::Refuse(CWinsockBase& connection, TextSetting setting, const char* reason) {
    std::string text;
    if (m_services.settings) {
        std::lock_guard lock(SettingsLock());
        text = m_services.settings->Get(setting);
    }
    // One send: the refused client is not waited for.
    if (!text.empty()) (void)connection.Send(text.data(), text.size());
    LOG_CONNECT(ServerLogger(), reason);
}

void CListener::OnClose(int error) {
    Close();
    CWinsockBase::OnClose(error);
}

void CListener::OnAddressListChanged(int error) {
    LOG_SYSTEM(UserLogger(), "New address detected");
    CWinsockBase::OnAddressListChanged(error);
}
