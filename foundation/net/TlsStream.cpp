/*
 * Wraps an OpenSSL server session around a non-blocking socket that the caller owns. Accept,
 * SendAll, ReceiveSome and EndSending all drive OpenSSL the same way: clear the error queue and
 * errno, make the call, and on WANT_READ or WANT_WRITE poll the socket through WaitAsAsked before
 * calling again. Any other failure goes through DescribeFailure, which turns the SSL_get_error
 * code and the saved errno into a SysError. On the stream, such a failure also passes through
 * Broken, which sets m_broken so that later sends, reads and shutdowns fail at once with EPIPE.
 */
#include "foundation/net/TlsStream.h"

#include <openssl/err.h>

#include <cerrno>

#include "foundation/logging/Logging.h"
#include "foundation/net/TlsContext.h"
#include "platform/StopToken.h"
#include "platform/Wait.h"

namespace {

// Only these two codes mean the call may be repeated after polling; callers treat every other
// SSL_get_error code as final.
bool WantsIo(int code) { return code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE; }

// Waits for the socket as OpenSSL asked (code is SSL_ERROR_WANT_READ or _WRITE).
Result<void> WaitAsAsked(int fd, int code, const StopToken* stop, Deadline deadline,
                         const char* operation) {
    // Any code other than WANT_READ waits for POLLOUT. Any WaitResult besides the three named ones
    // is reported with the current errno.
    switch (WaitForFd(fd, code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, stop, deadline)) {
        case WaitResult::Ready: return {};
        case WaitResult::Stopped: return SysError{ECANCELED, operation};
        case WaitResult::TimedOut: return SysError{ETIMEDOUT, operation};
        default: return LastSysError(operation);
    }
}

// Describes a failed OpenSSL call: the errno for I/O errors, EPROTO with OpenSSL's text else.
SysError DescribeFailure(int code, int systemError, const char* operation) {
    switch (code) {
        case SSL_ERROR_SYSCALL:
            // The errno alone describes this failure, so anything the failed call queued is
            // dropped and cannot show up as the reason of a later failure on this thread.
            ERR_clear_error();
            // errno 0 means the peer closed the TCP connection in the middle of a TLS exchange.
            return SysError{systemError != 0 ? systemError : ECONNABORTED, operation};
        case SSL_ERROR_ZERO_RETURN: return SysError{ECONNABORTED, operation};
        // This must run before the queue is cleared again, because SslErrorText takes OpenSSL's
        // queued reason for SSL_ERROR_SSL; e.g. operation "SSL_read" gives "SSL_read: A failure in
        // the SSL library occurred...".
        default: return SysError{EPROTO, std::string(operation) + ": " + SslErrorText(code)};
    }
}

void LogPeerCertificate(const SSL* ssl) {
    auto logger = SocketLogger();
    // SSL_get1_peer_certificate adds a reference to the certificate, which the caller must drop.
    X509Ptr certificate(SSL_get1_peer_certificate(ssl));
    if (!certificate) {
        LOG_DEBUG(logger, "Client does not have a certificate");
        return;
    }
    auto oneLine = [](const X509_NAME* name) {
        // With a null buffer X509_NAME_oneline allocates the text, so it is copied into a
        // std::string and then freed with OPENSSL_free; a null result becomes an empty string.
        char* text = X509_NAME_oneline(name, nullptr, 0);
        std::string copy = text ? text : "";
        OPENSSL_free(text);
        return copy;
    };
    LOG_DEBUG(logger,
              "Peer Certificate Subject: " << oneLine(X509_get_subject_name(certificate.get())));
    LOG_DEBUG(logger,
              "Peer Certificate Issuer: " << oneLine(X509_get_issuer_name(certificate.get())));
}

}  // namespace

std::string SslErrorText(int code) {
    switch (code) {
        case SSL_ERROR_NONE: return "The TLS/SSL I/O operation completed";
        case SSL_ERROR_SSL: {
            // An empty reason leaves the text with no trailing colon; reason R gives "...usually a
            // protocol error: R".
            std::string reason = TakeOpenSslReason();
            return "A failure in the SSL library occurred, usually a protocol error" +
                   (reason.empty() ? reason : ": " + reason);
        }
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
        case SSL_ERROR_WANT_CONNECT:
        case SSL_ERROR_WANT_ACCEPT:
            return "The operation did not complete; the same TLS/SSL I/O function should be "
                   "called again later";
        case SSL_ERROR_WANT_X509_LOOKUP:
            return "The operation did not complete because an application callback set by "
                   "SSL_CTX_set_client_cert_cb() has asked to be called again";
        case SSL_ERROR_SYSCALL: return "An I/O error occurred";
        case SSL_ERROR_ZERO_RETURN: return "The TLS/SSL connection has been closed";
        default: return "Unknown SSL Error";
    }
}

Result<std::unique_ptr<CTlsStream>> CTlsStream::Accept(int fd, const CTlsContext& context,
                                                       bool issueTickets, const StopToken* stop,
                                                       Deadline deadline) {
    auto logger = SocketLogger();
    // OpenSSL's error queue is per thread; clearing it first keeps errors left by earlier calls
    // out of the reasons reported below.
    ERR_clear_error();
    SslPtr ssl(SSL_new(context.Native()));
    if (!ssl) {
        std::string reason = OpenSslReasonSuffix();
        LOG_ERROR(logger, "SSL_new Error" << reason);
        return SysError{ENOMEM, "SSL_new" + reason};
    }
    // Zero tickets applies to this connection only; the context's setting stays as it is.
    if (!issueTickets) SSL_set_num_tickets(ssl.get(), 0);
    if (SSL_set_fd(ssl.get(), fd) != 1) {
        std::string reason = OpenSslReasonSuffix();
        LOG_ERROR(logger, "SSL_set_fd Error" << reason);
        return SysError{EPROTO, "SSL_set_fd" + reason};
    }
    for (;;) {
        ERR_clear_error();
        // errno is zeroed so that DescribeFailure can tell a peer that dropped TCP (errno still 0)
        // from a socket error. It is read right after the call, before logging or polling can
        // change it.
        errno = 0;
        const int result = SSL_accept(ssl.get());
        const int systemError = errno;
        if (result == 1) break;
        const int code = SSL_get_error(ssl.get(), result);
        // A WANT code polls, and the loop then calls SSL_accept again. Any other code becomes a
        // SysError, so waited is false and the handshake ends.
        Result<void> waited = WantsIo(code) ? WaitAsAsked(fd, code, stop, deadline, "SSL_accept")
                                            : DescribeFailure(code, systemError, "SSL_accept");
        if (waited) continue;
        // ssl is freed on return: a failed handshake leaves nothing behind.
        if (waited.ErrorCode() == ECANCELED)
            LOG_WARN(logger, "SSL_accept Error: terminate command received");
        else
            LOG_ERROR(logger, "SSL_accept Error: " << waited.Error().Describe());
        return waited.Error();
    }

    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl.get());
    // e.g. "SSL connection using TLSv1.3, 256 bit encryption".
    LOG_CONNECT(logger, "SSL connection using " << SSL_CIPHER_get_version(cipher) << ", "
                                                << SSL_CIPHER_get_bits(cipher, nullptr)
                                                << " bit encryption");
    LogPeerCertificate(ssl.get());
    // The stream owns the SSL object but not fd.
    return std::unique_ptr<CTlsStream>(new CTlsStream(std::move(ssl), fd));
}

Result<size_t> CTlsStream::SendAll(const void* data, size_t size, const StopToken* stop,
                                   Deadline deadline) {
    // After a fatal error OpenSSL allows no further I/O on the object, so writes are refused here.
    if (m_broken) return SysError{EPIPE, "SSL_write on a failed connection"};
    const char* bytes = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < size) {
        ERR_clear_error();
        errno = 0;
        size_t written = 0;
        // After a WANT_* the call is repeated with the same arguments, as OpenSSL requires.
        const int result = SSL_write_ex(m_ssl.get(), bytes + sent, size - sent, &written);
        const int systemError = errno;
        if (result == 1) {
            // The loop runs until all size bytes are written, so size 0 returns 0 without calling
            // OpenSSL.
            sent += written;
            continue;
        }
        const int code = SSL_get_error(m_ssl.get(), result);
        if (!WantsIo(code)) return Broken(code, systemError, "SSL_write");
        if (auto waited = WaitAsAsked(m_fd, code, stop, deadline, "SSL_write"); !waited) {
            // OpenSSL holds a part-written record that only the same call may finish.
            m_broken = true;
            return waited.Error();
        }
    }
    return sent;
}

Result<size_t> CTlsStream::ReceiveSome(void* buffer, size_t capacity, const StopToken* stop,
                                       Deadline deadline) {
    if (m_broken) return SysError{EPIPE, "SSL_read on a failed connection"};
    // Returns without calling SSL_read_ex. The result 0 is the same value that reports the end of
    // the stream.
    if (capacity == 0) return size_t{0};
    for (;;) {
        ERR_clear_error();
        errno = 0;
        size_t received = 0;
        const int result = SSL_read_ex(m_ssl.get(), buffer, capacity, &received);
        const int systemError = errno;
        if (result == 1) return received;
        const int code = SSL_get_error(m_ssl.get(), result);
        // With SSL_OP_IGNORE_UNEXPECTED_EOF a bare TCP close reads as ZERO_RETURN too.
        if (code == SSL_ERROR_ZERO_RETURN) return size_t{0};
        if (!WantsIo(code)) return Broken(code, systemError, "SSL_read");
        // A failed wait, such as a time-out, does not mark the stream broken, so the caller may
        // read again or still call EndSending.
        if (auto waited = WaitAsAsked(m_fd, code, stop, deadline, "SSL_read"); !waited)
            return waited.Error();
    }
}

Result<void> CTlsStream::EndSending(const StopToken* stop, Deadline deadline) {
    // OpenSSL forbids SSL_shutdown after a fatal error.
    if (m_broken) return SysError{EPIPE, "SSL_shutdown on a failed connection"};
    if (m_closeNotifySent) return {};
    for (;;) {
        ERR_clear_error();
        errno = 0;
        // 0: our close-notify is sent (the peer's is not awaited); 1: both are done.
        const int result = SSL_shutdown(m_ssl.get());
        const int systemError = errno;
        if (result >= 0) {
            // Set on 0 as well as 1, so a repeated EndSending returns at once instead of sending a
            // second close-notify.
            m_closeNotifySent = true;
            return {};
        }
        const int code = SSL_get_error(m_ssl.get(), result);
        if (!WantsIo(code)) return Broken(code, systemError, "SSL_shutdown");
        if (auto waited = WaitAsAsked(m_fd, code, stop, deadline, "SSL_shutdown"); !waited)
            return waited.Error();
    }
}

bool CTlsStream::SessionReused() const { return SSL_session_reused(m_ssl.get()) == 1; }

SysError CTlsStream::Broken(int code, int systemError, const char* operation) {
    // Every non-WANT failure in SendAll, ReceiveSome and EndSending passes through here, so no
    // close-notify follows any of them.
    m_broken = true;
    return DescribeFailure(code, systemError, operation);
}
