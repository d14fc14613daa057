/*
 * Forwards the plain stream's sends and receives straight to the platform socket helpers on the
 * held descriptor, so their waits, deadlines, stops and errors come back unchanged.
 */
#include "foundation/net/SocketStream.h"

#include "platform/Socket.h"

Result<size_t> CPlainStream::SendAll(const void* data, size_t size, const StopToken* stop,
                                     Deadline deadline) {
    return ::SendAll(m_fd, data, size, stop, deadline);
}

Result<size_t> CPlainStream::ReceiveSome(void* buffer, size_t capacity, const StopToken* stop,
                                         Deadline deadline) {
    return ::ReceiveSome(m_fd, buffer, capacity, stop, deadline);
}
