#pragma once
// The kernel's file-to-socket copy (sendfile), for plain downloads: the file's pages go to the
// socket without passing through the process.

#include <cstddef>
#include <cstdint>

#include "platform/Deadline.h"
#include "platform/Result.h"

class StopToken;

// Sends count bytes of the file fileFd from offset (the file position is not used or moved) to
// the non-blocking socket socketFd, waiting while the socket is full. Loops until every byte
// is sent; offsets are 64-bit. Returns count. Failures: ECANCELED (stop), ETIMEDOUT (deadline),
// the errno of sendfile (EPIPE, ECONNRESET...), or ENODATA when the file ends before count
// bytes (it shrank while it was sent). sendfile cannot suppress SIGPIPE: the process ignores
// it (IgnoreSigPipe).
Result<size_t> SendFileRange(int socketFd, int fileFd, uint64_t offset, size_t count,
                             const StopToken* stop, Deadline deadline);
