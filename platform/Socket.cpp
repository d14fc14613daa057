/*
 * Wraps the BSD socket calls into Result-returning steps on non-blocking descriptors. Each
 * blocking helper first tries its call and, only on EAGAIN, waits with WaitForFd on the
 * descriptor, the stop token and the deadline, then tries again. WaitError turns a wait that did
 * not end ready into ECANCELED, ETIMEDOUT or the poll's errno. SocketAddress keeps a zeroed
 * sockaddr_storage with its length, and its accessors switch on the family. Sockets are opened
 * non-blocking and close-on-exec in one step, and a UniqueFd closes each one on every failure
 * path.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/StopToken.h"
#include "platform/Wait.h"

namespace {

// The default case covers a failure of the wait itself, whose errno is still set.
SysError WaitError(WaitResult result, const char* operation) {
    switch (result) {
        case WaitResult::Stopped: return SysError{ECANCELED, operation};
        case WaitResult::TimedOut: return SysError{ETIMEDOUT, operation};
        default: return LastSysError(operation);
    }
}

Result<void> SetFlagOption(int fd, int level, int option, bool on, const char* name) {
    int value = on ? 1 : 0;
    if (setsockopt(fd, level, option, &value, sizeof value) != 0) return LastSysError(name);
    return {};
}

}  // namespace

// The text is copied into a std::string because inet_pton needs a terminated string. inet_pton
// returns 1 only for a valid numeric address, so host names and malformed text fail with EINVAL.
Result<SocketAddress> SocketAddress::FromIPv4(std::string_view dotted, uint16_t port) {
    SocketAddress address;
    auto* in = reinterpret_cast<sockaddr_in*>(&address.m_storage);
    std::string text(dotted);
    if (inet_pton(AF_INET, text.c_str(), &in->sin_addr) != 1)
        return SysError{EINVAL, "parse IPv4 address " + text};
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    address.m_length = sizeof(sockaddr_in);
    return address;
}

// The same steps as FromIPv4; the flow info and scope id stay zero from the zeroed storage.
Result<SocketAddress> SocketAddress::FromIPv6(std::string_view text, uint16_t port) {
    SocketAddress address;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.m_storage);
    std::string copy(text);
    if (inet_pton(AF_INET6, copy.c_str(), &in6->sin6_addr) != 1)
        return SysError{EINVAL, "parse IPv6 address " + copy};
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    address.m_length = sizeof(sockaddr_in6);
    return address;
}

SocketAddress SocketAddress::AnyIPv4(uint16_t port) {
    SocketAddress address;
    auto* in = reinterpret_cast<sockaddr_in*>(&address.m_storage);
    in->sin_family = AF_INET;
    // INADDR_ANY binds to every local IPv4 address.
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(port);
    address.m_length = sizeof(sockaddr_in);
    return address;
}

Result<SocketAddress> SocketAddress::LocalOf(int fd) {
    SocketAddress address;
    // The length goes in as the size of the storage and comes back as the size the kernel wrote.
    address.m_length = sizeof address.m_storage;
    if (getsockname(fd, address.RawMutable(), &address.m_length) != 0)
        return LastSysError("getsockname");
    return address;
}

Result<SocketAddress> SocketAddress::PeerOf(int fd) {
    SocketAddress address;
    address.m_length = sizeof address.m_storage;
    if (getpeername(fd, address.RawMutable(), &address.m_length) != 0)
        return LastSysError("getpeername");
    return address;
}

std::string SocketAddress::AddressText() const {
    // Zero-filled, so an unset or unknown family yields the empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (Family() == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&m_storage);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (Family() == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(&m_storage);
        // An IPv4-mapped address holds the IPv4 address in its last four bytes, s6_addr[12] to
        // s6_addr[15].
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    return text;
}

uint16_t SocketAddress::Port() const {
    if (Family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&m_storage)->sin_port);
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&m_storage)->sin6_port);
    // An unset storage has family 0 and lands here.
    return 0;
}

// For any other family the address is left unchanged.
void SocketAddress::SetPort(uint16_t port) {
    if (Family() == AF_INET) reinterpret_cast<sockaddr_in*>(&m_storage)->sin_port = htons(port);
    if (Family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&m_storage)->sin6_port = htons(port);
}

Result<UniqueFd> ListenTcp(const SocketAddress& address, int backlog) {
    auto bound = BindTcp(address);
    // On failure, bound carries the error. If listen fails, bound's descriptor is closed when
    // bound leaves scope.
    if (!bound) return bound;
    if (auto listening = StartListening(bound.Value().Get(), backlog); !listening)
        return listening.Error();
    return bound;
}

Result<UniqueFd> BindTcp(const SocketAddress& address) {
    UniqueFd fd(socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return LastSysError("socket");
    // SO_REUSEADDR lets a restarted server bind a port whose earlier connections are still in
    // TIME_WAIT.
    if (auto set = SetFlagOption(fd.Get(), SOL_SOCKET, SO_REUSEADDR, true, "SO_REUSEADDR"); !set)
        return set.Error();
    if (bind(fd.Get(), address.Raw(), address.RawLength()) != 0)
        return LastSysError("bind " + address.AddressText() + ":" + std::to_string(address.Port()));
    return fd;
}

Result<void> StartListening(int fd, int backlog) {
    if (listen(fd, backlog) != 0) return LastSysError("listen");
    return {};
}

Result<UniqueFd> TryAccept(int listenFd, SocketAddress* peer) {
    SocketAddress ignored;
    // When peer is null, the address is written into a local that is then dropped.
    SocketAddress& target = peer ? *peer : ignored;
    for (;;) {
        // The length is reset on each try because accept4 overwrites it with the length of the
        // peer's address.
        socklen_t length = sizeof(sockaddr_storage);
        int fd = accept4(listenFd, target.RawMutable(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            target.SetRawLength(length);
            return UniqueFd(fd);
        }
        if (errno == EINTR) continue;
        // A connection reset while queued is not the listener's failure: report it as "none".
        if (errno == ECONNABORTED) errno = EAGAIN;
        // Every other error is returned as is, including EAGAIN when nothing is queued.
        return LastSysError("accept");
    }
}

Result<UniqueFd> AcceptWithin(int listenFd, SocketAddress* peer, const StopToken* stop,
                              Deadline deadline) {
    for (;;) {
        // Trying before waiting takes an already queued connection without a poll. If another
        // accept takes the connection after the wait, EAGAIN brings the loop back to waiting.
        auto accepted = TryAccept(listenFd, peer);
        if (accepted || accepted.ErrorCode() != EAGAIN) return accepted;
        WaitResult waited = WaitForFd(listenFd, POLLIN, stop, deadline);
        if (waited != WaitResult::Ready) return WaitError(waited, "accept");
    }
}

Result<UniqueFd> ConnectTcp(const SocketAddress& to, const SocketAddress* bindFrom,
                            const StopToken* stop, Deadline deadline) {
    UniqueFd fd(socket(to.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return LastSysError("socket");
    // Binding before connect fixes the local address; without bindFrom the kernel picks one.
    if (bindFrom && bind(fd.Get(), bindFrom->Raw(), bindFrom->RawLength()) != 0)
        return LastSysError("bind " + bindFrom->AddressText());
    if (auto connected = ConnectSocket(fd.Get(), to, stop, deadline); !connected)
        return connected.Error();
    return fd;
}

Result<void> ConnectSocket(int fd, const SocketAddress& to, const StopToken* stop,
                           Deadline deadline) {
    const std::string operation = "connect " + to.AddressText() + ":" + std::to_string(to.Port());
    // On a non-blocking socket connect usually fails with EINPROGRESS while the handshake runs. An
    // interrupted connect also continues in the background, so both cases are waited for.
    if (connect(fd, to.Raw(), to.RawLength()) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return LastSysError(operation);
        // Writability means the attempt has finished either way, and SO_ERROR then holds its
        // outcome, such as ECONNREFUSED.
        WaitResult waited = WaitForFd(fd, POLLOUT, stop, deadline);
        if (waited != WaitResult::Ready) return WaitError(waited, operation.c_str());
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return LastSysError(operation);
        if (error != 0) return SysError{error, operation};
    }
    // An immediate success skips the wait.
    return {};
}

Result<size_t> SendAll(int fd, const void* data, size_t size, const StopToken* stop,
                       Deadline deadline) {
    const char* bytes = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        ssize_t n = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        // For example, a 10-byte send that takes 6 bytes and then meets EAGAIN waits for POLLOUT
        // and sends the last 4.
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return LastSysError("send");
        // Reached on EAGAIN and when send takes no bytes.
        WaitResult waited = WaitForFd(fd, POLLOUT, stop, deadline);
        if (waited != WaitResult::Ready) return WaitError(waited, "send");
    }
    // A zero size skips the loop and returns 0.
    return sent;
}

Result<size_t> ReceiveSome(int fd, void* buffer, size_t capacity, const StopToken* stop,
                           Deadline deadline) {
    for (;;) {
        ssize_t n = recv(fd, buffer, capacity, 0);
        // A result of 0 is passed through as the peer's close.
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        // Only EAGAIN leads to a wait.
        if (errno != EAGAIN) return LastSysError("recv");
        WaitResult waited = WaitForFd(fd, POLLIN, stop, deadline);
        if (waited != WaitResult::Ready) return WaitError(waited, "recv");
    }
}

Result<size_t> TrySend(int fd, const void* data, size_t size) {
    for (;;) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<size_t>(n);
        // EAGAIN is returned too, for the caller's own event loop.
        if (errno != EINTR) return LastSysError("send");
    }
}

Result<size_t> TryReceive(int fd, void* buffer, size_t capacity) {
    for (;;) {
        ssize_t n = recv(fd, buffer, capacity, 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return LastSysError("recv");
    }
}

int TakeSocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    // When the query itself fails, its errno is returned, so the caller still sees a nonzero
    // value.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

Result<void> ShutdownSocket(int fd, int how) {
    if (shutdown(fd, how) != 0) return LastSysError("shutdown");
    return {};
}

void ShutdownIgnoringErrors(int fd, int how) {
    // A negative descriptor is skipped, so an unset fd can be passed.
    if (fd >= 0) shutdown(fd, how);
}

Result<UniqueFd> DuplicateSocket(int fd) {
    // Takes the lowest free number from 0 and sets close-on-exec in the same call.
    int duplicate = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return SysError{errno, "fcntl(F_DUPFD_CLOEXEC)"};
    return UniqueFd(duplicate);
}

Result<void> SetNoDelay(int fd, bool on) {
    return SetFlagOption(fd, IPPROTO_TCP, TCP_NODELAY, on, "TCP_NODELAY");
}

Result<void> SetOobInline(int fd, bool on) {
    return SetFlagOption(fd, SOL_SOCKET, SO_OOBINLINE, on, "SO_OOBINLINE");
}

Result<void> SetKeepAlive(int fd, bool on) {
    return SetFlagOption(fd, SOL_SOCKET, SO_KEEPALIVE, on, "SO_KEEPALIVE");
}

Result<void> SetSocketOption(int fd, int level, int name, const void* value, socklen_t length) {
    if (setsockopt(fd, level, name, value, length) != 0)
        return LastSysError("setsockopt " + std::to_string(level) + "/" + std::to_string(name));
    return {};
}

Result<void> SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return LastSysError("fcntl F_GETFL");
    // Other status flags are kept as they were, and the second call is skipped when the descriptor
    // is already non-blocking.
    if ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return LastSysError("fcntl F_SETFL O_NONBLOCK");
    return {};
}

// The setting is process-wide and affects every thread.
void IgnoreSigPipe() { signal(SIGPIPE, SIG_IGN); }
