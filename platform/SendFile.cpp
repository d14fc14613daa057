#include "platform/SendFile.h"

#include <sys/sendfile.h>
#include <sys/types.h>

#include <cerrno>

#include "platform/Wait.h"

Result<size_t> SendFileRange(int socketFd, int fileFd, uint64_t offset, size_t count,
                             const StopToken* stop, Deadline deadline) {
    static_assert(sizeof(off_t) == 8, "file offsets past 4 GiB need a 64-bit off_t");
    auto position = static_cast<off_t>(offset);
    size_t sent = 0;
    while (sent < count) {
        const ssize_t n = sendfile(socketFd, fileFd, &position, count - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return SysError{ENODATA, "sendfile: the file ended early"};
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return LastSysError("sendfile");
        switch (WaitForFd(socketFd, POLLOUT, stop, deadline)) {
            case WaitResult::Ready: break;
            case WaitResult::Stopped: return SysError{ECANCELED, "sendfile"};
            case WaitResult::TimedOut: return SysError{ETIMEDOUT, "sendfile"};
            default: return LastSysError("sendfile");
        }
    }
    return sent;
}
