#pragma once
// The byte stream of one connection: plain TCP or TLS over it. The connection object talks to
// whichever it holds through this seam, so no send or receive path asks "is this TLS?", and a
// test can put a fake in its place.

#include <cstddef>

#include "platform/Deadline.h"
#include "platform/Result.h"

class StopToken;

class CSocketStream {
public:
    virtual ~CSocketStream() = default;

    // Sends every byte, waiting while the socket is full. Returns size, or the error: ECANCELED
    // when stop was set during a wait, ETIMEDOUT at the deadline, EPIPE/ECONNRESET when the peer
    // is gone, EPROTO for a TLS failure (the operation text carries OpenSSL's reason).
    virtual Result<size_t> SendAll(const void* data, size_t size, const StopToken* stop,
                                   Deadline deadline) = 0;

    // Waits for data and returns what is there, at most capacity bytes; 0 means the peer ended
    // the stream. Errors as for SendAll.
    virtual Result<size_t> ReceiveSome(void* buffer, size_t capacity, const StopToken* stop,
                                       Deadline deadline) = 0;

    // Ends our sending at the stream's own level before the TCP shutdown: TLS sends its
    // close-notify, plain TCP has nothing to do.
    virtual Result<void> EndSending(const StopToken* stop, Deadline deadline) = 0;
};

// Plain TCP on a non-blocking socket the caller owns and keeps open while the stream lives.
class CPlainStream final : public CSocketStream {
public:
    explicit CPlainStream(int fd) : m_fd(fd) {}

    Result<size_t> SendAll(const void* data, size_t size, const StopToken* stop,
                           Deadline deadline) override;
    Result<size_t> ReceiveSome(void* buffer, size_t capacity, const StopToken* stop,
                               Deadline deadline) override;
    Result<void> EndSending(const StopToken*, Deadline) override { return {}; }

private:
    int m_fd;
};
