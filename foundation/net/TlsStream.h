#pragma once
// TLS over a connected non-blocking TCP socket: the server side of the handshake, then the
// stream operations. Every wait polls the socket with the caller's stop token and deadline.
//
// Ending a connection: EndSending sends close-notify; the caller then shuts TCP down. The
// destructor frees the TLS object without a close-notify, so a transfer cut short never looks
// complete to the client.

#include <memory>
#include <string>

#include "foundation/net/OpenSsl.h"
#include "foundation/net/SocketStream.h"

class CTlsContext;

class CTlsStream final : public CSocketStream {
public:
    // Runs the server side of the handshake on fd, which the caller owns and keeps open while
    // the stream lives. Logs the outcome on the "Socket" logger. Failures: ECANCELED (stop),
    // ETIMEDOUT (deadline), ECONNABORTED (the peer closed), EPROTO (TLS failure; the operation
    // text carries OpenSSL's reason), or the socket's errno. The TLS object is freed on failure.
    // issueTickets: send TLS 1.3 session tickets after the handshake.
    static Result<std::unique_ptr<CTlsStream>> Accept(int fd, const CTlsContext& context,
                                                      bool issueTickets, const StopToken* stop,
                                                      Deadline deadline);

    Result<size_t> SendAll(const void* data, size_t size, const StopToken* stop,
                           Deadline deadline) override;
    // A close-notify, and a close without one, both end the stream (0).
    Result<size_t> ReceiveSome(void* buffer, size_t capacity, const StopToken* stop,
                               Deadline deadline) override;
    Result<void> EndSending(const StopToken* stop, Deadline deadline) override;

    // The handshake resumed an earlier session.
    bool SessionReused() const;

private:
    CTlsStream(SslPtr ssl, int fd) : m_ssl(std::move(ssl)), m_fd(fd) {}

    // Marks the stream broken (no close-notify may follow) and describes the failure of an
    // OpenSSL call that ended with SSL_get_error code and errno systemError.
    SysError Broken(int code, int systemError, const char* operation);

    SslPtr m_ssl;
    int m_fd;
    bool m_broken = false;
    bool m_closeNotifySent = false;
};

// The text for an SSL_get_error code. For SSL_ERROR_SSL it takes OpenSSL's queued reason.
std::string SslErrorText(int code);
