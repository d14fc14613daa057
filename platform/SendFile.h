#pragma once
// The kernel's file-to-socket copy (sendfile), for plain downloads: the file's pages go to the
// socket without passing through the process.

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
