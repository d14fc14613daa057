/*
 * Wraps one TCP socket, listening or connected, behind a stream that starts plain and is swapped
 * for a TLS stream after a handshake. A process-wide TLS server context under a mutex is set by
 * InitializeSSL and copied out as a shared_ptr by SecureAccept, so a connection keeps its context
 * alive after CleanupSSL drops the global one. Failures return false or -1 and leave an
 * errno-style code in m_lastError. A listening socket comes from CreateSocket then Listen;
 * connections come from AcceptWithTimeout into another object, or from Connect.
 */
#include "foundation/net/BlockingSocket.h"

#include <cerrno>
#include <mutex>

#include "foundation/IPAddress.h"
#include "foundation/logging/Logging.h"
#include "foundation/net/TlsContext.h"
#include "foundation/net/TlsStream.h"
#include "platform/Socket.h"
#include "platform/StopToken.h"
#include "platform/SystemError.h"

namespace {

std::mutex g_contextMutex;
std::shared_ptr<CTlsContext> g_serverContext;  // guarded by g_contextMutex

// A numeric IPv4 or IPv6 address; null or empty text means every IPv4 address.
Result<SocketAddress> NumericAddress(const char* text, unsigned port) {
    // Ports above 65535 are refused before narrowing: 65536 would otherwise wrap to port 0.
    if (port > 65535) return SysError{EINVAL, "port " + std::to_string(port)};
    const auto port16 = static_cast<uint16_t>(port);
    if (!text || !*text) return SocketAddress::AnyIPv4(port16);
    // IPv4 is tried first; text it rejects, such as "::1", goes to IPv6, whose result is returned
    // as it is.
    if (auto v4 = SocketAddress::FromIPv4(text, port16)) return v4;
    return SocketAddress::FromIPv6(text, port16);
}

}  // namespace

CBlockingSocket::~CBlockingSocket() { Close(); }

bool CBlockingSocket::InitializeSSL(const char* certificateFile, const char* keyFile,
                                    const char* password, const char* caFile) {
    // An installed context is kept: a second call neither reloads the files nor reports their
    // errors.
    if (IsSSLInitialized()) return true;
    return initializeContext(certificateFile, keyFile, password, caFile);
}

bool CBlockingSocket::initializeContext(const char* certificateFile, const char* keyFile,
                                        const char* password, const char* caFile) {
    // The old context is dropped first, so a failed load leaves no context rather than the
    // previous one.
    CleanupSSL();
    std::shared_ptr<CTlsContext> context =
        CTlsContext::CreateServerContext(certificateFile, keyFile, password, caFile);
    std::lock_guard lock(g_contextMutex);
    g_serverContext = std::move(context);
    return g_serverContext != nullptr;
}

void CBlockingSocket::CleanupSSL() {
    // The swap runs under the lock but the release after it, so the context is never destroyed
    // while g_contextMutex is held.
    std::shared_ptr<CTlsContext> released;
    {
        std::lock_guard lock(g_contextMutex);
        released.swap(g_serverContext);
    }
    // released frees the context here unless a connection still holds it.
}

bool CBlockingSocket::IsSSLInitialized() { return GetServerContext() != nullptr; }

std::shared_ptr<CTlsContext> CBlockingSocket::GetServerContext() {
    std::lock_guard lock(g_contextMutex);
    return g_serverContext;
}

// Records the code and returns false, so callers can write return Failed(code).
bool CBlockingSocket::Failed(int error) {
    m_lastError = error;
    return false;
}

bool CBlockingSocket::CreateSocket(unsigned port, const char* address) {
    // A socket already made or attached is refused with EISCONN rather than replaced.
    if (m_socket) return Failed(EISCONN);
    auto local = NumericAddress(address, port);
    if (!local) {
        LOG_TRACE(SocketLogger(), "Not a numeric address: " << local.Error().Describe());
        return Failed(local.ErrorCode());
    }
    auto bound = BindTcp(local.Value());
    if (!bound) {
        LOG_TRACE(SocketLogger(), "bind failed: " << bound.Error().Describe());
        return Failed(bound.ErrorCode());
    }
    m_socket = std::move(bound).Value();
    return true;
}

bool CBlockingSocket::Listen(int backlog) {
    if (m_connected) return Failed(EISCONN);
    if (!m_socket) return Failed(EBADF);
    if (auto listening = StartListening(m_socket.Get(), backlog); !listening)
        return Failed(listening.ErrorCode());
    return true;
}

bool CBlockingSocket::Connect(const char* host, unsigned port, const StopToken* stop,
                              Deadline deadline) {
    if (m_connected) return Failed(EISCONN);
    auto target = NumericAddress(host, port);
    // An explicit host is required: the null or empty default of NumericAddress (any IPv4 address)
    // is refused here with EINVAL, as is non-numeric text.
    if (!host || !*host || !target) {
        LOG_TRACE(SocketLogger(), "Not a numeric address: " << (host ? host : ""));
        return Failed(EINVAL);
    }
    Result<void> connected;
    if (m_socket) {
        connected = ConnectSocket(m_socket.Get(), target.Value(), stop, deadline);
    } else if (auto made = ConnectTcp(target.Value(), nullptr, stop, deadline)) {
        m_socket = std::move(made).Value();
    } else {
        connected = made.Error();
    }
    if (!connected) {
        LOG_TRACE(SocketLogger(), "connect failed: " << connected.Error().Describe());
        // The socket is dropped on failure, also one bound by CreateSocket, so the next Connect
        // makes a fresh one through ConnectTcp.
        m_socket.Reset();
        return Failed(connected.ErrorCode());
    }
    m_stream = std::make_unique<CPlainStream>(m_socket.Get());
    m_connected = m_canSend = true;
    return true;
}

bool CBlockingSocket::AcceptWithTimeout(CBlockingSocket& connection, const StopToken* stop,
                                        std::chrono::milliseconds timeout) {
    auto accepted = AcceptWithin(m_socket.Get(), nullptr, stop, Deadline::In(timeout));
    if (accepted) return connection.Attach(std::move(accepted).Value());
    const int error = accepted.ErrorCode();
    // A timeout or a stop request is logged as WARN, anything else as ERROR; the code lands in
    // this listening socket's m_lastError, not in connection's.
    if (error == ETIMEDOUT)
        LOG_WARN(SocketLogger(), "Timeout while waiting for connection");
    else if (error == ECANCELED)
        LOG_WARN(SocketLogger(), "Terminate command received while waiting for connection");
    else
        LOG_ERROR(SocketLogger(), "Error AcceptWithTimeout: " << ErrnoText(error));
    return Failed(error);
}

bool CBlockingSocket::Attach(UniqueFd socket) {
    // The descriptor is checked and made non-blocking before Close, so a failure leaves the
    // current connection as it was.
    if (!socket) return Failed(EBADF);
    if (auto nonBlocking = SetNonBlocking(socket.Get()); !nonBlocking)
        return Failed(nonBlocking.ErrorCode());
    Close();
    m_socket = std::move(socket);
    AttachStream(std::make_unique<CPlainStream>(m_socket.Get()));
    return true;
}

void CBlockingSocket::AttachStream(std::unique_ptr<CSocketStream> stream) {
    m_stream = std::move(stream);
    // A plain stream carries no TLS, so the context and reuse flag of an earlier session are
    // cleared.
    m_tlsContext.reset();
    m_sessionReused = false;
    m_connected = m_canSend = true;
}

bool CBlockingSocket::SecureAccept(const StopToken* stop, Deadline deadline) {
    return SecureAccept(GetServerContext(), stop, deadline);
}

bool CBlockingSocket::SecureAccept(std::shared_ptr<CTlsContext> context, const StopToken* stop,
                                   Deadline deadline) {
    // Checked in this order: no context gives ENOPROTOOPT, an unconnected socket ENOTCONN, a
    // second handshake EALREADY.
    if (!context) return Failed(ENOPROTOOPT);
    if (!m_connected || !m_socket) return Failed(ENOTCONN);
    if (IsSecure()) return Failed(EALREADY);
    auto secured =
        CTlsStream::Accept(m_socket.Get(), *context, m_issueSessionTickets, stop, deadline);
    if (!secured) return Failed(secured.ErrorCode());
    // Read before secured's stream is moved into m_stream.
    m_sessionReused = secured.Value()->SessionReused();
    m_stream = std::move(secured).Value();
    // Holding the context keeps it alive for this session even if the global one is replaced or
    // dropped.
    m_tlsContext = std::move(context);
    return true;
}

int CBlockingSocket::Receive(void* buffer, int length, const StopToken* stop, Deadline deadline) {
    if (!m_stream) {
        m_lastError = ENOTCONN;
        return -1;
    }
    // A length of zero or less returns 0 without touching the stream or m_lastError.
    if (length <= 0) return 0;
    auto received = m_stream->ReceiveSome(buffer, static_cast<size_t>(length), stop, deadline);
    if (!received) {
        m_lastError = received.ErrorCode();
        return -1;
    }
    return static_cast<int>(received.Value());
}

bool CBlockingSocket::SendAll(const void* buffer, size_t length, const StopToken* stop,
                              Deadline deadline) {
    // An empty send succeeds even without a stream; a stop already set fails with ECANCELED before
    // any byte goes out.
    if (length == 0) return true;
    if (!m_stream) return Failed(ENOTCONN);
    if (stop && stop->IsSet()) return Failed(ECANCELED);
    if (auto sent = m_stream->SendAll(buffer, length, stop, deadline); !sent)
        return Failed(sent.ErrorCode());
    return true;
}

bool CBlockingSocket::ShutDown(int how, Deadline deadline) {
    // m_canSend is cleared by the first send shutdown, so any later ShutDown, even SHUT_RD, fails
    // with ENOTCONN.
    if (!m_canSend || !m_stream) return Failed(ENOTCONN);
    bool ended = true;
    if (how != SHUT_RD) {
        m_canSend = false;
        // close-notify before the TCP shutdown: after it the close-notify could not be sent,
        // and clients that wait for it report a failed download.
        if (auto notified = m_stream->EndSending(nullptr, deadline); !notified)
            ended = Failed(notified.ErrorCode());
    }
    // The TCP shutdown runs even when the close-notify failed, and its own errors are not
    // reported.
    ShutdownIgnoringErrors(m_socket.Get(), how);
    return ended;
}

void CBlockingSocket::Close() {
    m_stream.reset();  // frees the TLS object while its socket is still open
    m_socket.Reset();
    // The context goes after the TLS stream that used it.
    m_tlsContext.reset();
    m_connected = m_canSend = m_sessionReused = false;
}

bool CBlockingSocket::GetSockName(CIPAddress& address) const {
    auto local = SocketAddress::LocalOf(m_socket.Get());
    if (!local) return false;
    // Only the address text is kept; the port is dropped.
    return address.SetAddress(local.Value().AddressText().c_str());
}

bool CBlockingSocket::GetPeerName(CIPAddress& address) const {
    auto peer = SocketAddress::PeerOf(m_socket.Get());
    if (!peer) return false;
    return address.SetAddress(peer.Value().AddressText().c_str());
}

bool CBlockingSocket::SetSockOpt(int level, int name, const void* value, unsigned length) {
    if (auto set = SetSocketOption(m_socket.Get(), level, name, value, length); !set)
        return Failed(set.ErrorCode());
    return true;
}

bool CBlockingSocket::SetOobInline(bool on) {
    if (auto set = ::SetOobInline(m_socket.Get(), on); !set) return Failed(set.ErrorCode());
    return true;
}

bool CBlockingSocket::SetNoDelay(bool on) {
    if (auto set = ::SetNoDelay(m_socket.Get(), on); !set) return Failed(set.ErrorCode());
    return true;
}
