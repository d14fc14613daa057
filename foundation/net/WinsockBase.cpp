#include "foundation/net/WinsockBase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#include "foundation/logging/Logging.h"
#include "platform/HostAddresses.h"
#include "platform/NetworkChanges.h"
#include "platform/PollSet.h"
#include "platform/Socket.h"
#include "platform/StopToken.h"
#include "platform/SystemError.h"

namespace {

// The calling thread's registry: its dispatcher and the count of its users (InitializeThread
// calls and live socket objects made on the thread).
struct ThreadRegistry {
    std::shared_ptr<CWinsockDispatcher> dispatcher;
    long users = 0;
};
thread_local ThreadRegistry t_registry;

constexpr long kNetworkChangeEvents =
    CWinsockBase::kAddressListChange | CWinsockBase::kRoutingInterfaceChange;

}  // namespace

// Takes a registry reference for the calling thread; null when no dispatcher can serve it.
CWinsockDispatcher* CWinsockBase::AcquireRegistry() {
    if (!t_registry.dispatcher) {
        try {
            auto made = std::make_shared<CWinsockDispatcher>();
            if (!CWinsockBase::InitializeThread(made)) return nullptr;
            // InitializeThread counted a user; the caller's reference is that one.
            return made.get();
        } catch (const std::system_error& e) {
            LOG_ERROR(SocketLogger(), "Unable to make the socket registry: " << e.what());
            return nullptr;
        }
    }
    ++t_registry.users;
    return t_registry.dispatcher.get();
}

// Drops one reference; with the last one the thread stops serving its dispatcher.
void CWinsockBase::ReleaseRegistry() {
    if (t_registry.users <= 0 || --t_registry.users > 0) return;
    std::shared_ptr<CWinsockDispatcher> dispatcher = std::move(t_registry.dispatcher);
    t_registry = {};
    // Retired after the registry is cleared: destroying the dropped tasks runs their captures'
    // destructors, which must find the thread without a registry.
    dispatcher->Retire();
}

// ---- CWinsockDispatcher ----

CWinsockDispatcher::CWinsockDispatcher() {
    m_work.SetErrorReporter([](const char* what) {
        LOG_ERROR(SocketLogger(), "A queued socket task failed: " << what);
    });
}

CWinsockDispatcher::~CWinsockDispatcher() = default;

bool CWinsockDispatcher::Post(Task task) { return m_work.Post(std::move(task)); }

bool CWinsockDispatcher::IsServingThread() const {
    std::lock_guard lock(m_bindMutex);
    return !m_retired && m_servingThread == std::this_thread::get_id();
}

bool CWinsockDispatcher::BindToCurrentThread() {
    std::lock_guard lock(m_bindMutex);
    if (m_retired || m_servingThread != std::thread::id()) return false;
    m_servingThread = std::this_thread::get_id();
    m_work.AttachToCurrentThread();
    return true;
}

void CWinsockDispatcher::Retire() {
    {
        std::lock_guard lock(m_bindMutex);
        m_retired = true;
    }
    m_work.Shutdown();
}

uint64_t CWinsockDispatcher::Register(CWinsockBase* socket) {
    uint64_t serial = m_nextSerial++;
    m_sockets.emplace(serial, socket);
    return serial;
}

void CWinsockDispatcher::Unregister(uint64_t serial) { m_sockets.erase(serial); }

CWinsockBase* CWinsockDispatcher::Find(uint64_t serial) const {
    auto found = m_sockets.find(serial);
    return found == m_sockets.end() ? nullptr : found->second;
}

bool CWinsockDispatcher::WatchNetworkChanges() {
    if (m_networkChanges) return true;
    if (m_networkChangesFailed) return false;
    auto opened = OpenNetworkChangeSocket();
    if (!opened) {
        // Said once: the sockets still serve, only address changes go unnoticed.
        m_networkChangesFailed = true;
        LOG_WARN(SocketLogger(),
                 "Address changes will not be noticed: " << opened.Error().Describe());
        return false;
    }
    m_networkChanges = std::move(opened).Value();
    return true;
}

bool CWinsockDispatcher::Run(const StopToken& stop, long eventMask, Deadline deadline) {
    struct Watched {
        uint64_t serial;
        int fd;
        size_t index;
    };
    PollSet set;
    std::vector<Watched> watched;
    for (;;) {
        if (stop.IsSet()) return true;
        // Rebuilt for every wait: handlers and tasks may have added, closed or deleted sockets.
        set.Clear();
        watched.clear();
        set.Add(stop.Fd(), POLLIN);
        const size_t workIndex = set.Add(m_work.PollFd(), POLLIN);
        const size_t changesIndex =
            m_networkChanges ? set.Add(m_networkChanges.Get(), POLLIN) : SIZE_MAX;
        for (const auto& [serial, socket] : m_sockets) {
            short events = socket->PollEvents();
            if (events != 0) {
                int fd = socket->GetSocket();
                watched.push_back({serial, fd, set.Add(fd, events)});
            }
        }

        WaitResult waited = set.Wait(deadline);
        if (waited == WaitResult::TimedOut) return false;
        if (waited == WaitResult::Failed) {
            int error = errno;
            LOG_ERROR(SocketLogger(),
                      "poll over " << set.Size() << " descriptors failed: " << ErrnoText(error));
            return false;
        }
        if (stop.IsSet()) return true;

        if (set.Returned(workIndex) != 0) m_work.Dispatch();
        long delivered = 0;
        if (changesIndex != SIZE_MAX && set.Returned(changesIndex) != 0)
            delivered |= DeliverNetworkChanges();
        for (const Watched& entry : watched) {
            short returned = set.Returned(entry.index);
            if (returned != 0) delivered |= DeliverSocketEvents(entry.serial, entry.fd, returned);
        }
        if ((delivered & eventMask) != 0) return true;
    }
}

long CWinsockDispatcher::DeliverNetworkChanges() {
    auto read = ReadNetworkChanges(m_networkChanges.Get());
    if (!read) {
        LOG_ERROR(SocketLogger(), "Reading address changes failed: " << read.Error().Describe());
        return 0;
    }
    long changed = 0;
    if (read.Value().addresses) changed |= CWinsockBase::kAddressListChange;
    if (read.Value().routes) changed |= CWinsockBase::kRoutingInterfaceChange;
    if (changed == 0) return 0;
    std::vector<uint64_t> serials;
    for (const auto& [serial, socket] : m_sockets)
        if ((socket->m_eventMask & changed) != 0) serials.push_back(serial);
    long delivered = 0;
    for (long event : {CWinsockBase::kAddressListChange, CWinsockBase::kRoutingInterfaceChange}) {
        if ((changed & event) == 0) continue;
        for (uint64_t serial : serials) {
            // Looked up again: an earlier handler may have closed or deleted it.
            CWinsockBase* socket = Find(serial);
            if (!socket || (socket->m_eventMask & event) == 0) continue;
            socket->CallHandler(event, 0);
            delivered |= event;
        }
    }
    return delivered;
}

long CWinsockDispatcher::DeliverSocketEvents(uint64_t serial, int fd, short returned) {
    const bool failed = (returned & (POLLERR | POLLHUP)) != 0;
    int error = (returned & POLLERR) != 0 ? TakeSocketError(fd) : 0;
    long delivered = 0;
    // The order of a round: accept, read, write, close, so that a last connection or the last
    // data is handled before the close.
    for (long event :
         {CWinsockBase::kAccept, CWinsockBase::kRead, CWinsockBase::kWrite, CWinsockBase::kClose}) {
        // Looked up again for each handler: the one before may have closed, detached,
        // re-attached or deleted the socket.
        CWinsockBase* socket = Find(serial);
        if (!socket || socket->GetSocket() != fd) break;
        bool fire = false;
        switch (event) {
            case CWinsockBase::kAccept:
                fire = socket->m_listening && !socket->m_peerClosed &&
                       (returned & (POLLIN | POLLERR)) != 0;
                break;
            case CWinsockBase::kRead:
                fire = socket->m_readArmed && ((returned & POLLIN) != 0 || failed);
                if (fire) socket->m_readArmed = false;
                break;
            case CWinsockBase::kWrite:
                fire = socket->m_writeArmed && ((returned & POLLOUT) != 0 || failed);
                if (fire) socket->m_writeArmed = false;
                break;
            case CWinsockBase::kClose:
                // Noted even when not selected: a socket that hung up is polled no more.
                if (!socket->m_peerClosed && ((returned & POLLRDHUP) != 0 || failed)) {
                    socket->m_peerClosed = true;
                    fire = true;
                }
                break;
        }
        if (!fire || (socket->m_eventMask & event) == 0) continue;
        socket->CallHandler(event, error);
        delivered |= event;
    }
    return delivered;
}

// ---- CWinsockBase: the thread registry ----

std::shared_ptr<CWinsockDispatcher> CWinsockBase::InitializeThread(
    std::shared_ptr<CWinsockDispatcher> dispatcher) {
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
    if (!dispatcher->BindToCurrentThread()) {
        LOG_ERROR(SocketLogger(), "Bug: a socket registry serves one thread for one run");
        return nullptr;
    }
    t_registry.dispatcher = dispatcher;
    t_registry.users = 1;
    return dispatcher;
}

void CWinsockBase::CleanupThread() { ReleaseRegistry(); }

std::shared_ptr<CWinsockDispatcher> CWinsockBase::ThreadDispatcher() {
    return t_registry.dispatcher;
}

bool CWinsockBase::ProcessNetworkEvents(const StopToken& stop, long eventMask, Deadline deadline) {
    CWinsockDispatcher* dispatcher = t_registry.dispatcher.get();
    if (!dispatcher) {
        LOG_ERROR(SocketLogger(), "Bug: socket events waited for on a thread without registry");
        return false;
    }
    return dispatcher->Run(stop, eventMask, deadline);
}

// ---- CWinsockBase: the socket ----

CWinsockBase::CWinsockBase() : m_dispatcher(AcquireRegistry()) {}

CWinsockBase::~CWinsockBase() {
    CancelSelect();
    m_socket.Reset();
    if (!m_dispatcher) return;
    if (m_dispatcher != t_registry.dispatcher.get()) {
        LOG_ERROR(SocketLogger(),
                  "Bug: a socket object destroyed on a thread that did not make it");
        return;
    }
    ReleaseRegistry();
}

Result<void> CWinsockBase::RegisterSocket() {
    if (!m_dispatcher) return SysError{ENOMEM, "register socket: no socket registry"};
    if (!m_dispatcher->IsServingThread())
        LOG_ERROR(SocketLogger(), "Bug: a socket registered from a thread that does not serve it");
    if (m_registration == 0) m_registration = m_dispatcher->Register(this);
    return {};
}

void CWinsockBase::CancelSelect() {
    m_eventMask = 0;
    if (m_registration == 0) return;
    m_dispatcher->Unregister(m_registration);
    m_registration = 0;
}

void CWinsockBase::ClearState() {
    m_connected = m_canSend = m_writeSeen = m_readSeen = false;
    m_listening = m_readArmed = m_writeArmed = m_peerClosed = false;
}

Result<void> CWinsockBase::CreateSocket(unsigned int port, const char* address) {
    if (m_socket) return SysError{EISCONN, "create socket"};
    if (port > UINT16_MAX) return SysError{EINVAL, "create socket: port " + std::to_string(port)};
    const uint16_t portNumber = static_cast<uint16_t>(port);
    Result<SocketAddress> local = SocketAddress::AnyIPv4(portNumber);
    if (address && *address) {
        local = SocketAddress::FromIPv4(address, portNumber);
        if (!local) local = SocketAddress::FromIPv6(address, portNumber);
        if (!local) return SysError{EINVAL, std::string("create socket: address ") + address};
    }
    auto bound = BindTcp(local.Value());
    if (!bound) {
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
    Result<void> registered = m_socket ? RegisterSocket() : SysError{EBADF, "select events"};
    if (!registered) {
        Close();
        return registered;
    }
    m_eventMask = networkEvents;
    if ((networkEvents & kNetworkChangeEvents) != 0) m_dispatcher->WatchNetworkChanges();
    return {};
}

Result<void> CWinsockBase::Listen(int backlog) {
    if (m_connected) return SysError{EISCONN, "listen"};
    if (!m_socket) return SysError{EBADF, "listen"};
    auto listening = StartListening(m_socket.Get(), backlog);
    if (listening) m_listening = true;
    return listening;
}

Result<void> CWinsockBase::Accept(CWinsockBase& connection) {
    if (!m_socket) return SysError{EBADF, "accept"};
    auto accepted = TryAccept(m_socket.Get(), nullptr);
    if (!accepted) return accepted.Error();
    auto attached = connection.Attach(std::move(accepted).Value());
    if (!attached) return attached;
    connection.m_eventMask = m_eventMask;
    return {};
}

Result<void> CWinsockBase::Attach(UniqueFd socket) {
    if (!socket) return SysError{EBADF, "attach socket"};
    CancelSelect();
    m_socket = std::move(socket);
    ClearState();
    if (auto registered = RegisterSocket(); !registered) return registered;
    m_connected = m_canSend = true;
    // As after a connect: the first read and the first room to write are both reported.
    m_readArmed = m_writeArmed = true;
    return {};
}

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
    if (!m_canSend) return SysError{ENOTCONN, "shutdown"};
    return ShutdownSocket(m_socket.Get(), how);
}

Result<size_t> CWinsockBase::Send(const void* buffer, size_t length) {
    if (!m_socket) return SysError{EBADF, "send"};
    auto sent = TrySend(m_socket.Get(), buffer, length);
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
    address.SetAddress(peer.Value().AddressText().c_str());
    return {};
}

short CWinsockBase::PollEvents() const {
    if (!m_socket || m_registration == 0) return 0;
    if (m_listening) return (m_eventMask & kAccept) != 0 && !m_peerClosed ? POLLIN : 0;
    short events = 0;
    if ((m_eventMask & kRead) != 0 && m_readArmed) events |= POLLIN;
    if ((m_eventMask & kWrite) != 0 && m_writeArmed) events |= POLLOUT;
    if ((m_eventMask & kClose) != 0 && !m_peerClosed) events |= POLLRDHUP;
    return events;
}

void CWinsockBase::CallHandler(long event, int error) {
    // No exception may leave the event loop: the thread goes on serving its other sockets.
    try {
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

void CWinsockBase::OnConnect(int /*error*/) { m_connected = m_canSend = true; }
void CWinsockBase::OnAccept(int /*error*/) {}
void CWinsockBase::OnClose(int /*error*/) { m_canSend = false; }
void CWinsockBase::OnReceive(int /*error*/) { m_readSeen = true; }
void CWinsockBase::OnSend(int /*error*/) { m_writeSeen = true; }
void CWinsockBase::OnAddressListChanged(int /*error*/) {}
void CWinsockBase::OnRoutingInterfaceChange(int /*error*/) {}

// ---- Host names and addresses ----

bool ResolveLocalHostAddresses(std::vector<CIPAddress>& addresses) {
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
    if (!buffer || size == 0) return false;
    auto name = LocalHostName();
    if (!name) return false;
    size_t copied = std::min<size_t>(name.Value().size(), size - 1);
    std::memcpy(buffer, name.Value().data(), copied);
    buffer[copied] = '\0';
    return true;
}

bool ResolveHostAddresses(std::vector<CIPAddress>& addresses, const char* hostName) {
    if (!hostName) return false;
    auto resolved = ResolveHostName(hostName, AF_UNSPEC, 0);
    if (!resolved) {
        LOG_TRACE(SocketLogger(), resolved.Error().Describe());
        return false;
    }
    for (const SocketAddress& address : resolved.Value())
        addresses.emplace_back(address.AddressText());
    return true;
}
