#pragma once
// Event-driven sockets: non-blocking sockets whose events (a connection to accept, data to
// read, room to write, the peer's close, a change of the host's addresses or routes) are
// delivered to virtual handlers by one thread's wait.
//
// Each thread that uses such sockets has a registry, its CWinsockDispatcher
// (WinsockDispatcher.h): the sockets made or attached on that thread, a queue of work that
// other threads hand to it, and the wait over both (CWinsockBase::ProcessNetworkEvents). A
// socket object is used only on the thread that registered it; other threads reach it only
// through tasks posted to that thread's dispatcher, which run inside its wait between socket
// events.
//
//     auto dispatcher = std::make_shared<CWinsockDispatcher>();   // by the owner, any thread
//     dispatcher->Post([] { ... });                               // from any thread
//     // on the serving thread:
//     CWinsockBase::InitializeThread(dispatcher);
//     CWinsockBase::ProcessNetworkEvents(stop, 0, Deadline::Never());
//     CWinsockBase::CleanupThread();

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/ErrnoException.h"
#include "foundation/IPAddress.h"
#include "foundation/net/WinsockDispatcher.h"
#include "platform/Deadline.h"
#include "platform/Result.h"
#include "platform/UniqueFd.h"

class StopToken;

// A socket failure thrown inside a handler; the code is an errno value.
class CWinsockBaseException : public CErrnoException {
public:
    using CErrnoException::CErrnoException;
};

// An event-driven socket. Subclasses override the handlers of the events they select.
class CWinsockBase {
public:
    // Network events, for EventSelect and the event mask of ProcessNetworkEvents.
    enum NetworkEvents : long {
        kRead = 0x01,     // data to read (OnReceive); again after each Receive
        kWrite = 0x02,    // room to send (OnSend): once after attach, again after a full Send
        kOob = 0x04,      // accepted in a mask, never reported on its own
        kAccept = 0x08,   // a connection to accept (OnAccept), while one is queued
        kConnect = 0x10,  // accepted in a mask; no operation here starts a connect
        kClose = 0x20,    // the peer closed or reset (OnClose), once
        kRoutingInterfaceChange = 0x100,  // an IPv4 route changed (OnRoutingInterfaceChange)
        kAddressListChange = 0x200,       // an IPv4 address changed (OnAddressListChanged)
    };

    // Takes a reference on the calling thread's registry (making one when it has none).
    CWinsockBase();
    // Cancels the selection, closes the socket when held, then drops the registry reference.
    virtual ~CWinsockBase();
    CWinsockBase(const CWinsockBase&) = delete;
    CWinsockBase& operator=(const CWinsockBase&) = delete;

    // Takes a registry reference for the calling thread, serving dispatcher (a new one when
    // null). Returns the thread's dispatcher, or null when the thread already serves another
    // one, dispatcher serves or has served another thread, or none could be made.
    static std::shared_ptr<CWinsockDispatcher> InitializeThread(
        std::shared_ptr<CWinsockDispatcher> dispatcher = nullptr);
    // Drops that reference. With the last reference the thread stops serving its dispatcher:
    // tasks still queued are destroyed unrun and further posts are refused.
    static void CleanupThread();
    // The calling thread's dispatcher; null when it has no registry.
    static std::shared_ptr<CWinsockDispatcher> ThreadDispatcher();

    // The calling thread's event loop: waits for its sockets' events, the queued tasks and
    // stop, and calls the handlers. Returns true when stop is set, or after a round that
    // delivered an event in eventMask (0: only stop ends the loop). Returns false when the
    // deadline passes, the wait fails, or the thread has no registry.
    static bool ProcessNetworkEvents(const StopToken& stop, long eventMask, Deadline deadline);

    // A TCP socket bound (with address reuse) to the numeric IPv4 or IPv6 address and port,
    // entered in this thread's registry; null or empty address means every IPv4 address.
    // Fails with EISCONN while a socket is held, EINVAL for a bad address or port.
    Result<void> CreateSocket(unsigned int port, const char* address);
    // Selects the events to deliver (0 delivers none). On failure (no socket, no registry)
    // the socket is closed.
    Result<void> EventSelect(long networkEvents);
    // Starts listening; EISCONN for a connected socket.
    Result<void> Listen(int backlog);
    // Accepts one queued connection into connection (which then holds it, registered on this
    // thread, with this socket's event selection). EAGAIN when none is queued.
    Result<void> Accept(CWinsockBase& connection);
    // Takes over a connected socket (closing any socket held) and registers it. EBADF for
    // an invalid descriptor.
    Result<void> Attach(UniqueFd socket);
    // Gives the socket away, its selection cancelled and out of the registry; the object is
    // left without a socket. An invalid descriptor when none is held.
    UniqueFd Detach();
    // Stops delivering events and leaves the registry; the socket stays open.
    void CancelSelect();
    // Cancels the selection and closes the socket.
    void Close();
    // shutdown(2); ENOTCONN without doing anything once sending has ended (close event).
    Result<void> ShutDown(int how);
    // One send without waiting: the bytes taken, or EAGAIN (an OnSend follows when there is
    // room again).
    Result<size_t> Send(const void* buffer, size_t length);
    // One receive without waiting: the bytes read, 0 when the peer closed, or EAGAIN. Reading
    // (or finding nothing yet) asks for the next OnReceive.
    Result<size_t> Receive(void* buffer, size_t capacity);
    Result<void> GetPeerName(CIPAddress& address) const;

    int GetSocket() const { return m_socket.Get(); }
    long GetEventMask() const { return m_eventMask; }
    bool IsConnected() const { return m_connected; }

protected:
    // Handlers, called on the registering thread with an errno value (0: none).
    virtual void OnConnect(int error);
    virtual void OnAccept(int error);
    virtual void OnClose(int error);
    virtual void OnReceive(int error);
    virtual void OnSend(int error);
    virtual void OnAddressListChanged(int error);
    virtual void OnRoutingInterfaceChange(int error);

    bool m_connected = false;
    bool m_canSend = false;
    bool m_writeSeen = false;
    bool m_readSeen = false;

private:
    friend class CWinsockDispatcher;

    static CWinsockDispatcher* AcquireRegistry();
    static void ReleaseRegistry();

    Result<void> RegisterSocket();
    void ClearState();
    short PollEvents() const;
    void CallHandler(long event, int error);

    CWinsockDispatcher* m_dispatcher = nullptr;  // the constructing thread's registry
    UniqueFd m_socket;
    long m_eventMask = 0;
    uint64_t m_registration = 0;  // 0 while not in the registry
    bool m_listening = false;
    bool m_readArmed = false;
    bool m_writeArmed = false;
    bool m_peerClosed = false;  // close seen: never reported twice
};

// The dotted IPv4 addresses of the host's interfaces that are up, loopback included, each
// once, appended to addresses. Read from the interfaces, never by resolving the host name.
// Returns false (addresses unchanged) when the interfaces cannot be read.
bool ResolveLocalHostAddresses(std::vector<CIPAddress>& addresses);

// The host's name, at most size-1 characters, always terminated. False when it is unknown.
bool GetLocalHostName(char* buffer, unsigned int size);

// Appends the numeric addresses of hostName (any family), in the resolver's order. Only for
// names the administrator configured. False (addresses unchanged) when it does not resolve.
bool ResolveHostAddresses(std::vector<CIPAddress>& addresses, const char* hostName);
