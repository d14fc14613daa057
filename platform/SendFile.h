#pragma once
// The kernel's file-to-socket copy (sendfile), for plain downloads: the file's pages go to the
// socket without passing through the process.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/Deadline.h"
#include "platform/Result.h"

class StopToken;

// Sends up to count bytes of the file fileFd from offset (the file position is not used or
// moved) to the non-blocking socket socketFd: waits while the socket is full, then sends as
// much as the socket takes in one sendfile. A caller that loops on it makes one call per
// fill of the socket buffer, not one per fixed piece. Offsets are 64-bit. Returns the count
// sent, at least 1 when count is. Failures: ECANCELED (stop), ETIMEDOUT (deadline), the errno
// of sendfile (EPIPE, ECONNRESET...), or ENODATA when the file ends at offset (it shrank
// while it was sent). sendfile cannot suppress SIGPIPE: the process ignores it (IgnoreSigPipe).
Result<size_t> SendFileSome(int socketFd, int fileFd, uint64_t offset, size_t count,
                            const StopToken* stop, Deadline deadline);

// Waits until the peer has taken every byte sent on the TCP socket socketFd (its send queue,
// SIOCOUTQ, is empty). The socket holds the file's pages that SendFileSome sent, not a copy:
// until they are acknowledged, a change to the file can still reach the peer. Fails with
// ECANCELED (stop), ETIMEDOUT when the queue has not shrunk for stallLimit (a peer that
// stopped reading), the socket's pending error (ECONNRESET: the queue went with the
// connection), or the errno of ioctl.
Result<void> WaitForSendQueueDrained(int socketFd, const StopToken* stop,
                                     std::chrono::milliseconds stallLimit);
