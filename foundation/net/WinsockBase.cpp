/*
 * Gives each thread one CWinsockDispatcher, kept in a thread_local registry with a count of users,
 * and builds socket objects on it. A socket object takes a registry reference when it is
 * constructed and drops it when it is destroyed. InitializeThread and CleanupThread add and drop
 * explicit references, and the last release clears the registry and retires the dispatcher. A
 * socket registers with the dispatcher once it holds a descriptor. PollEvents derives the poll
 * events it wants from the event mask and the armed flags, which Attach, Send and Receive set.
 * CallHandler routes an event code to its virtual On handler and stops any exception from going
 * further.
 */
#include "foundation/net/WinsockBase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#include "foundation/logging/Logging.h"
#include "platform/HostAddresses.h"
#include "platform/PollSet.h"
#include "platform/Socket.h"
#include "platform/StopToken.h"

namespace {

// The calling thread's registry: its dispatcher and the count of its users (InitializeThread
// calls and live socket objects made on the thread).
struct ThreadRegistry {
    // The registry's copy keeps the dispatcher alive while users is above zero; InitializeThread
    // also hands out copies.
    std::shared_ptr<CWinsockDispatcher> dispatcher;
    // When this falls to zero, ReleaseRegistry retires the dispatcher.
    long users = 0;
};
// Each thread has its own registry, so a socket object finds only the dispatcher of the thread it
// is used on.
thread_local ThreadRegistry t_registry;

// These two events are watched by the dispatcher as a whole, never through one socket's poll
// events.
constexpr long kNetworkChangeEvents =
    CWinsockBase::kAddressListChange | CWinsockBase::kRoutingInterfaceChange;

}  // namespace

// Takes a registry reference for the calling thread; null when no dispatcher can serve it.
CWinsockDispatcher* CWinsockBase::AcquireRegistry() {
    if (!t_registry.dispatcher) {
        // A std::system_error while making the dispatcher is logged and gives null, leaving the
        // socket object with no registry.
        try {
            auto made = std::make_shared<CWinsockDispatcher>();
            // On failure made is the only owner, so the new dispatcher is destroyed on return.
            if (!CWinsockBase::InitializeThread(made)) return nullptr;
            // InitializeThread counted a user; the caller's reference is that one.
            return made.get();
        } catch (const std::system_error& e) {
            LOG_ERROR(SocketLogger(), "Unable to make the socket registry: " << e.what());
            return nullptr;
        }
    }
    // Later objects on the same thread share the dispatcher and only add a user.
    ++t_registry.users;
    return t_registry.dispatcher.get();
}

// Drops one reference; with the last one the thread stops serving its dispatcher.
void CWinsockBase::ReleaseRegistry() {
    // Releases past zero are ignored, and a release that leaves users above zero keeps the
    // dispatcher. e.g. 2 becomes 1 and returns; 1 becomes 0 and continues.
    if (t_registry.users <= 0 || --t_registry.users > 0) return;
    // Moved out of the registry, the dispatcher stays alive through Retire.
    std::shared_ptr<CWinsockDispatcher> dispatcher = std::move(t_registry.dispatcher);
    t_registry = {};
    // Retired after the registry is cleared: destroying the dropped tasks runs their captures'
    // destructors, which must find the thread without a registry.
    dispatcher->Retire();
}

// ---- CWinsockBase: the thread registry ----

std::shared_ptr<CWinsockDispatcher> CWinsockBase::InitializeThread(
    std::shared_ptr<CWinsockDispatcher> dispatcher) {
    // A thread that already serves a dispatcher adds a user and returns it. Passing a different
    // dispatcher is refused.
    if (t_registry.dispatcher) {
        if (dispatcher && dispatcher != t_registry.dispatcher) {
            LOG_ERROR(SocketLogger(), "Bug: a thread can serve only one socket registry");
            return nullptr;
        }
        ++t_registry.users;
        return t_registry.dispatcher;
    }
    if (!dispatcher) {
        try {
            dispatcher = std::make_shared<CWinsockDispatcher>();
        } catch (const std::system_error& e) {
            LOG_ERROR(SocketLogger(), "Unable to make the socket registry: " << e.what());
            return nullptr;
        }
    }
    // The dispatcher is bound before it is stored, so a refused bind leaves the registry empty.
    if (!dispatcher->BindToCurrentThread()) {
        LOG_ERROR(SocketLogger(), "Bug: a socket registry serves one thread for one run");
        return nullptr;
    }
    t_registry.dispatcher = dispatcher;
    // This first reference belongs to the caller of InitializeThread; CleanupThread drops it.
    t_registry.users = 1;
    return dispatcher;
}

// Each successful InitializeThread needs one matching call; once the count is zero, extra calls do
// nothing.
void CWinsockBase::CleanupThread() { ReleaseRegistry(); }

std::shared_ptr<CWinsockDispatcher> CWinsockBase::ThreadDispatcher() {
    // Null on a thread without a registry.
    return t_registry.dispatcher;
}

bool CWinsockBase::ProcessNetworkEvents(const StopToken& stop, long eventMask, Deadline deadline) {
    CWinsockDispatcher* dispatcher = t_registry.dispatcher.get();
    if (!dispatcher) {
        LOG_ERROR(SocketLogger(), "Bug: socket events waited for on a thread without registry");
        return false;
    }
    // Returns whatever Run returns; a thread with no registry gets false without running anything.
    return dispatcher->Run(stop, eventMask, deadline);
}

// ---- CWinsockBase: the socket ----

CWinsockBase::CWinsockBase() : m_dispatcher(AcquireRegistry()) {}

CWinsockBase::~CWinsockBase() {
    // The registration is dropped before the descriptor is closed.
    CancelSelect();
    m_socket.Reset();
    if (!m_dispatcher) return;
    // An object destroyed on another thread must not change that thread's count, so its reference
    // is left unreleased and an error is logged.
    if (m_dispatcher != t_registry.dispatcher.get()) {
        LOG_ERROR(SocketLogger(),
                  "Bug: a socket object destroyed on a thread that did not make it");
        return;
    }
    ReleaseRegistry();
}

Result<void> CWinsockBase::RegisterSocket() {
    // An object whose registry could not be made cannot register; this is reported as ENOMEM.
    if (!m_dispatcher) return SysError{ENOMEM, "register socket: no socket registry"};
    if (!m_dispatcher->IsServingThread())
        LOG_ERROR(SocketLogger(), "Bug: a socket registered from a thread that does not serve it");
    // Registration happens only once: m_registration stays nonzero until CancelSelect, so repeated
    // calls do not register twice. A wrong thread is logged, but registration still goes ahead.
    if (m_registration == 0) m_registration = m_dispatcher->Register(this);
    return {};
}

void CWinsockBase::CancelSelect() {
    // The mask is cleared even when the object is not registered, so no events are polled until
    // EventSelect or Accept sets a new one.
    m_eventMask = 0;
    if (m_registration == 0) return;
    m_dispatcher->Unregister(m_registration);
    m_registration = 0;
}

void CWinsockBase::ClearState() {
    // Resets every connection flag; the descriptor and the registration are left as they are.
    m_connected = m_canSend = m_writeSeen = m_readSeen = false;
    m_listening = m_readArmed = m_writeArmed = m_peerClosed = false;
}

Result<void> CWinsockBase::CreateSocket(unsigned int port, const char* address) {
    // An object holds one descriptor, so making a second one is refused.
    if (m_socket) return SysError{EISCONN, "create socket"};
    // e.g. port 70000 is refused here rather than wrapping to 4464 in the cast below.
    if (port > UINT16_MAX) return SysError{EINVAL, "create socket: port " + std::to_string(port)};
    const uint16_t portNumber = static_cast<uint16_t>(port);
    Result<SocketAddress> local = SocketAddress::AnyIPv4(portNumber);
    // A null or empty address binds to every IPv4 interface; otherwise the text is tried as IPv4
    // first, then as IPv6.
    if (address && *address) {
        local = SocketAddress::FromIPv4(address, portNumber);
        if (!local) local = SocketAddress::FromIPv6(address, portNumber);
        if (!local) return SysError{EINVAL, std::string("create socket: address ") + address};
    }
    auto bound = BindTcp(local.Value());
    if (!bound) {
        // Only the log text depends on which call failed.
        const bool socketFailed = bound.Error().operation == "socket";
        LOG_TRACE(SocketLogger(), (socketFailed ? "socket failed: " : "bind failed: ")
                                      << bound.Error().Describe());
        return bound.Error();
    }
    ClearState();
    m_socket = std::move(bound).Value();
    return RegisterSocket();
}

Result<void> CWinsockBase::EventSelect(long networkEvents) {
    // A missing descriptor fails with EBADF, and any failure closes the socket.
    Result<void> registered = m_socket ? RegisterSocket() : SysError{EBADF, "select events"};
    if (!registered) {
        Close();
        return registered;
    }
    m_eventMask = networkEvents;
    // Address and routing changes are watched by the dispatcher, outside PollEvents.
    if ((networkEvents & kNetworkChangeEvents) != 0) m_dispatcher->WatchNetworkChanges();
    return {};
}

Result<void> CWinsockBase::Listen(int backlog) {
    if (m_connected) return SysError{EISCONN, "listen"};
    if (!m_socket) return SysError{EBADF, "listen"};
    auto listening = StartListening(m_socket.Get(), backlog);
    // While m_listening is set, PollEvents waits only for incoming connections.
    if (listening) m_listening = true;
    return listening;
}

Result<void> CWinsockBase::Accept(CWinsockBase& connection) {
    if (!m_socket) return SysError{EBADF, "accept"};
    auto accepted = TryAccept(m_socket.Get(), nullptr);
    if (!accepted) return accepted.Error();
    auto attached = connection.Attach(std::move(accepted).Value());
    if (!attached) return attached;
    // The mask is copied after Attach, because Attach clears it through CancelSelect. The new
    // connection is then polled for the listener's events without its own EventSelect.
    connection.m_eventMask = m_eventMask;
    return {};
}

Result<void> CWinsockBase::Attach(UniqueFd socket) {
    if (!socket) return SysError{EBADF, "attach socket"};
    // Any earlier registration and mask are dropped before the new descriptor replaces the old
    // one.
    CancelSelect();
    m_socket = std::move(socket);
    ClearState();
    if (auto registered = RegisterSocket(); !registered) return registered;
    m_connected = m_canSend = true;
    // As after a connect: the first read and the first room to write are both reported.
    m_readArmed = m_writeArmed = true;
    return {};
}

// The caller gets the descriptor; the object is left unregistered, with no descriptor and with its
// flags cleared.
UniqueFd CWinsockBase::Detach() {
    CancelSelect();
    ClearState();
    return std::move(m_socket);
}

void CWinsockBase::Close() {
    CancelSelect();
    m_socket.Reset();
    ClearState();
}

Result<void> CWinsockBase::ShutDown(int how) {
    // m_canSend is set by Attach and OnConnect and cleared by OnClose and ClearState, so a
    // shutdown is refused before connecting and after the peer closed.
    if (!m_canSend) return SysError{ENOTCONN, "shutdown"};
    return ShutdownSocket(m_socket.Get(), how);
}

Result<size_t> CWinsockBase::Send(const void* buffer, size_t length) {
    if (!m_socket) return SysError{EBADF, "send"};
    auto sent = TrySend(m_socket.Get(), buffer, length);
    // EAGAIN arms write interest again, so PollEvents asks for POLLOUT while kWrite is selected.
    if (sent.ErrorCode() == EAGAIN) m_writeArmed = true;
    return sent;
}

Result<size_t> CWinsockBase::Receive(void* buffer, size_t capacity) {
    if (!m_socket) return SysError{EBADF, "recv"};
    auto received = TryReceive(m_socket.Get(), buffer, capacity);
    // After the end of the data or a failure there is nothing more to report.
    if ((received && received.Value() > 0) || received.ErrorCode() == EAGAIN) m_readArmed = true;
    return received;
}

Result<void> CWinsockBase::GetPeerName(CIPAddress& address) const {
    auto peer = SocketAddress::PeerOf(m_socket.Get());
    if (!peer) return peer.Error();
    // Only the address text is kept; the port is dropped.
    address.SetAddress(peer.Value().AddressText().c_str());
    return {};
}

short CWinsockBase::PollEvents() const {
    // Nothing is polled for an object that has no descriptor or is not registered.
    if (!m_socket || m_registration == 0) return 0;
    // A listening socket waits only for POLLIN, and only while kAccept is selected.
    if (m_listening) return (m_eventMask & kAccept) != 0 && !m_peerClosed ? POLLIN : 0;
    short events = 0;
    // Read and write interest also need their armed flags.
    if ((m_eventMask & kRead) != 0 && m_readArmed) events |= POLLIN;
    if ((m_eventMask & kWrite) != 0 && m_writeArmed) events |= POLLOUT;
    // POLLRDHUP is the Linux poll flag for the peer shutting down its sending side. It is asked
    // for until m_peerClosed is set.
    if ((m_eventMask & kClose) != 0 && !m_peerClosed) events |= POLLRDHUP;
    return events;
}

void CWinsockBase::CallHandler(long event, int error) {
    // No exception may leave the event loop: the thread goes on serving its other sockets.
    try {
        // Unknown event codes are ignored.
        switch (event) {
            case kConnect: OnConnect(error); break;
            case kAccept: OnAccept(error); break;
            case kRead: OnReceive(error); break;
            case kWrite: OnSend(error); break;
            case kClose: OnClose(error); break;
            case kAddressListChange: OnAddressListChanged(error); break;
            case kRoutingInterfaceChange: OnRoutingInterfaceChange(error); break;
            default: break;
        }
    } catch (const std::exception& e) {  // CWinsockBaseException's text is its errno's
        LOG_ERROR(SocketLogger(), "Socket event " << event << " handler failed: " << e.what());
    } catch (...) {
        LOG_ERROR(SocketLogger(), "Socket event " << event << " handler failed");
    }
}

// The base handlers only set flags and ignore error; OnConnect marks the socket connected even
// when error is set.
void CWinsockBase::OnConnect(int /*error*/) { m_connected = m_canSend = true; }
void CWinsockBase::OnAccept(int /*error*/) {}
void CWinsockBase::OnClose(int /*error*/) { m_canSend = false; }
void CWinsockBase::OnReceive(int /*error*/) { m_readSeen = true; }
void CWinsockBase::OnSend(int /*error*/) { m_writeSeen = true; }
void CWinsockBase::OnAddressListChanged(int /*error*/) {}
void CWinsockBase::OnRoutingInterfaceChange(int /*error*/) {}

// ---- Host names and addresses ----

bool ResolveLocalHostAddresses(std::vector<CIPAddress>& addresses) {
    // Addresses are appended, not replaced; on failure the vector is left unchanged.
    auto local = LocalIPv4Addresses();
    if (!local) {
        LOG_ERROR(SocketLogger(),
                  "Unable to list the host's addresses: " << local.Error().Describe());
        return false;
    }
    for (const std::string& text : local.Value()) addresses.emplace_back(text);
    return true;
}

bool GetLocalHostName(char* buffer, unsigned int size) {
    // A null or zero-size buffer fails without writing.
    if (!buffer || size == 0) return false;
    auto name = LocalHostName();
    if (!name) return false;
    // The name is cut to size - 1 bytes so the terminator fits; e.g. size 5 and name "server" give
    // "serv".
    size_t copied = std::min<size_t>(name.Value().size(), size - 1);
    std::memcpy(buffer, name.Value().data(), copied);
    buffer[copied] = '\0';
    return true;
}

bool ResolveHostAddresses(std::vector<CIPAddress>& addresses, const char* hostName) {
    if (!hostName) return false;
    // AF_UNSPEC lets both IPv4 and IPv6 results through; the port does not matter, since only the
    // address text is kept.
    auto resolved = ResolveHostName(hostName, AF_UNSPEC, 0);
    if (!resolved) {
        // A failed lookup is logged only at TRACE, and addresses is left unchanged.
        LOG_TRACE(SocketLogger(), resolved.Error().Describe());
        return false;
    }
    for (const SocketAddress& address : resolved.Value())
        addresses.emplace_back(address.AddressText());
    return true;
}
