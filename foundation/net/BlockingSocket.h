#pragma once
// The TCP connection, plain or TLS, of the FTP control session and of each data connection.
//
// "Blocking" for its caller: each call returns when its work is done, its deadline passes or
// the caller's stop token is set. Underneath the socket is non-blocking and waited on with
// poll. Failing calls return false (or -1) and keep the errno in GetLastError(): ECANCELED for
// a stop, ETIMEDOUT for a deadline, EPROTO for a TLS failure; OpenSSL's reason goes to the log.
//
// Plain and TLS are two implementations of one stream (SocketStream.h); SecureAccept swaps the
// plain stream for TLS. Logs go to the "Socket" logger.
//
// Process-wide: the server's TLS context (InitializeSSL / CleanupSSL). A connection keeps the
// context of its own handshake, so the context can be replaced while connections run.

#include <chrono>
#include <memory>
#include <string>

#include "foundation/ErrnoException.h"
#include "foundation/net/SocketStream.h"
#include "platform/Deadline.h"
#include "platform/UniqueFd.h"

class CIPAddress;
class CTlsContext;
class StopToken;

// A failed send or receive of a data transfer, carrying its errno.
class CBlockingSocketException : public CErrnoException {
public:
    using CErrnoException::CErrnoException;
};

class CBlockingSocket {
public:
    // How long ShutDown waits, by default, for a close-notify to leave a full socket.
    static constexpr std::chrono::milliseconds kCloseNotifyTimeout{5000};

    CBlockingSocket() = default;
    virtual ~CBlockingSocket();
    CBlockingSocket(const CBlockingSocket&) = delete;
    CBlockingSocket& operator=(const CBlockingSocket&) = delete;

    // --- The server's TLS context ---

    // Builds the server context (CTlsContext::CreateServerContext) unless one exists; true when
    // a context exists afterwards. A failure is logged and leaves TLS unavailable.
    static bool InitializeSSL(const char* certificateFile, const char* keyFile,
                              const char* password, const char* caFile);
    // Replaces the server context with a new one built from the files; on failure there is
    // none. Connections keep the context they started with.
    static bool initializeContext(const char* certificateFile, const char* keyFile,
                                  const char* password, const char* caFile);
    // Drops the server context. OpenSSL itself stays set up: the server may start again.
    static void CleanupSSL();
    // A server context exists: AUTH TLS can be accepted.
    static bool IsSSLInitialized();
    static std::shared_ptr<CTlsContext> GetServerContext();

    // --- One connection ---

    // Makes a socket bound to a numeric IPv4 or IPv6 address (null or empty: every IPv4
    // address) and port, for Listen or Connect. EISCONN when a socket is held already.
    bool CreateSocket(unsigned port, const char* address);
    bool Listen(int backlog);
    // Connects to a numeric address (never resolved as a host name), from the socket of
    // CreateSocket when there is one. EISCONN when connected already.
    bool Connect(const char* host, unsigned port, const StopToken* stop, Deadline deadline);
    // On a listening socket: waits up to timeout for a connection and attaches it to
    // connection. A time-out or stop is logged at WARN, other failures at ERROR.
    bool AcceptWithTimeout(CBlockingSocket& connection, const StopToken* stop,
                           std::chrono::milliseconds timeout);
    // Takes over a connected socket (closing what was held) as a plain connection.
    bool Attach(UniqueFd socket);
    // Takes over a stream that stands for the connection (a fake in tests).
    void AttachStream(std::unique_ptr<CSocketStream> stream);

    // The server side of the TLS handshake with the server context, or with context. False
    // when there is no context (not logged), when not connected, when secured already, or when
    // the handshake fails (logged; the TLS object is freed). Afterwards Receive and SendAll go
    // through TLS.
    bool SecureAccept(const StopToken* stop, Deadline deadline);
    bool SecureAccept(std::shared_ptr<CTlsContext> context, const StopToken* stop,
                      Deadline deadline);

    // Whether the TLS handshake sends TLS 1.3 session tickets (the default). Data connections
    // turn them off: clients resume their control connection's session there, and a client
    // that only uploads never reads a ticket, which turns its close into a reset.
    void SetIssueSessionTickets(bool issue) { m_issueSessionTickets = issue; }

    // Waits for data and receives at most length bytes: the count, 0 when the peer ended the
    // stream (with or without close-notify), -1 on failure.
    int Receive(void* buffer, int length, const StopToken* stop, Deadline deadline);
    // Sends every byte. An empty buffer succeeds at once; a stop already set fails (ECANCELED)
    // before anything is sent.
    bool SendAll(const void* buffer, size_t length, const StopToken* stop, Deadline deadline);
    // Ends the connection in an orderly way: for how SHUT_WR or SHUT_RDWR the TLS close-notify
    // goes first (waiting until deadline at most), then the TCP shutdown. False when sending
    // was ended already or the close-notify could not be sent.
    bool ShutDown(int how, Deadline deadline = Deadline::In(kCloseNotifyTimeout));
    // Frees the TLS object and closes the socket. Sends no close-notify: a connection closed
    // without ShutDown was cut short, and the peer must not take it as complete.
    void Close();

    // The numeric local and peer address.
    bool GetSockName(CIPAddress& address) const;
    bool GetPeerName(CIPAddress& address) const;
    bool SetSockOpt(int level, int name, const void* value, unsigned length);
    // Urgent data (the Telnet "synch" of ABOR) read in line, for control connections.
    bool SetOobInline(bool on);
    // Each write goes out at once, not held back until the last one is acknowledged.
    bool SetNoDelay(bool on);

    // The errno of the last failed call (0 when none failed).
    int GetLastError() const { return m_lastError; }
    int GetHandle() const { return m_socket.Get(); }
    bool IsConnected() const { return m_connected; }
    bool IsSecure() const { return m_tlsContext != nullptr; }
    // The TLS handshake resumed an earlier session (a data connection the control session's).
    bool IsSessionReused() const { return m_sessionReused; }
    // The context of this connection's handshake (null while plain): data connections of a
    // session pass their control connection's context, so their sessions can resume.
    const std::shared_ptr<CTlsContext>& GetTlsContext() const { return m_tlsContext; }

private:
    bool Failed(int error);

    UniqueFd m_socket;
    std::unique_ptr<CSocketStream> m_stream;
    std::shared_ptr<CTlsContext> m_tlsContext;
    bool m_connected = false;
    bool m_canSend = false;
    bool m_sessionReused = false;
    bool m_issueSessionTickets = true;
    int m_lastError = 0;
};
