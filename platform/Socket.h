#pragma once
// TCP sockets for the rest of the system: non-blocking descriptors waited on with poll, so
// that every blocking step ends at its deadline or when its stop token is set.
//
// Failures are values: the errno and the operation. A wait that the stop token ends fails with
// ECANCELED, one that reaches its deadline with ETIMEDOUT. Short reads and writes and EINTR are
// absorbed here, so callers never loop on them.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Deadline.h"
#include "platform/Result.h"
#include "platform/UniqueFd.h"

class StopToken;

// An IPv4 or IPv6 address with a port.
class SocketAddress {
public:
    SocketAddress() = default;

    // Numeric addresses only: a client-supplied text is never resolved as a host name.
    static Result<SocketAddress> FromIPv4(std::string_view dotted, uint16_t port);
    static Result<SocketAddress> FromIPv6(std::string_view text, uint16_t port);
    static SocketAddress AnyIPv4(uint16_t port);

    // The local and the peer address of a connected or bound socket.
    static Result<SocketAddress> LocalOf(int fd);
    static Result<SocketAddress> PeerOf(int fd);

    int Family() const { return m_storage.ss_family; }
    bool IsIPv4() const { return Family() == AF_INET; }
    // Dotted text for IPv4 (an IPv4-mapped IPv6 address is shown as IPv4); empty when unset.
    std::string AddressText() const;
    uint16_t Port() const;
    void SetPort(uint16_t port);

    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&m_storage); }
    socklen_t RawLength() const { return m_length; }
    sockaddr* RawMutable() { return reinterpret_cast<sockaddr*>(&m_storage); }
    void SetRawLength(socklen_t length) { m_length = length; }

private:
    sockaddr_storage m_storage{};
    socklen_t m_length = 0;
};

// A listening TCP socket (SO_REUSEADDR, non-blocking) bound to address.
// backlog defaults to the largest the system takes, so bursts are not dropped by the kernel.
Result<UniqueFd> ListenTcp(const SocketAddress& address, int backlog = SOMAXCONN);

// A TCP socket (SO_REUSEADDR, non-blocking, close-on-exec) bound to address, neither listening
// nor connected yet: the caller goes on with StartListening or ConnectSocket.
Result<UniqueFd> BindTcp(const SocketAddress& address);

// Makes a socket from BindTcp listen.
Result<void> StartListening(int fd, int backlog = SOMAXCONN);

// Accepts one queued connection without waiting; fails with EAGAIN when none is queued.
// The new socket is non-blocking and close-on-exec. peer may be null.
Result<UniqueFd> TryAccept(int listenFd, SocketAddress* peer);

// Waits for a connection, then accepts it.
Result<UniqueFd> AcceptWithin(int listenFd, SocketAddress* peer, const StopToken* stop,
                              Deadline deadline);

// Connects to a numeric address. bindFrom (may be null) fixes the local address first.
Result<UniqueFd> ConnectTcp(const SocketAddress& to, const SocketAddress* bindFrom,
                            const StopToken* stop, Deadline deadline);

// Connects a non-blocking socket that is not connected yet (from BindTcp) to a numeric address.
Result<void> ConnectSocket(int fd, const SocketAddress& to, const StopToken* stop,
                           Deadline deadline);

// Sends every byte, waiting while the socket is full. Returns the byte count (== size).
Result<size_t> SendAll(int fd, const void* data, size_t size, const StopToken* stop,
                       Deadline deadline);

// Waits for data and receives what is there, at most capacity bytes; 0 means the peer closed.
Result<size_t> ReceiveSome(int fd, void* buffer, size_t capacity, const StopToken* stop,
                           Deadline deadline);

// One send(2) without waiting: the bytes the socket took (maybe fewer than size), or EAGAIN
// when it is full. Event-driven callers wait for writability themselves.
Result<size_t> TrySend(int fd, const void* data, size_t size);

// One recv(2) without waiting: 0 means the peer closed, EAGAIN that nothing is there yet.
Result<size_t> TryReceive(int fd, void* buffer, size_t capacity);

// The error pending on a socket (SO_ERROR), cleared by reading it; 0 when none.
int TakeSocketError(int fd);

// shutdown(2), for callers that act on its failure.
Result<void> ShutdownSocket(int fd, int how);

// shutdown(2) whose failure (peer gone, not connected) does not matter to the caller; used to
// wake a thread blocked on fd from outside without closing it under the thread's feet.
void ShutdownIgnoringErrors(int fd, int how = SHUT_RDWR);

// A second descriptor (close-on-exec) for the socket of fd: whoever holds it can shut the
// socket down from outside, and its number cannot be reused while it is held.
Result<UniqueFd> DuplicateSocket(int fd);

// Socket options; each failure names the option.
Result<void> SetNoDelay(int fd, bool on);
Result<void> SetOobInline(int fd, bool on);
Result<void> SetKeepAlive(int fd, bool on);
Result<void> SetSocketOption(int fd, int level, int name, const void* value, socklen_t length);

// Switches a descriptor handed over from elsewhere to non-blocking mode.
Result<void> SetNonBlocking(int fd);

// Ignores SIGPIPE for the whole process. Called once by the process entry: a peer that closes
// while we send must end only that connection, and TLS writes cannot pass MSG_NOSIGNAL.
void IgnoreSigPipe();
