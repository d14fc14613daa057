#include "platform/SendFile.h"

#include <sys/sendfile.h>
#include <sys/types.h>

#include <cerrno>

#include "platform/StopToken.h"
#include "platform/Wait.h"

Result<size_t> SendFileSome(int socketFd, int fileFd, uint64_t offset, size_t count,
                            const StopToken* stop, Deadline deadline) {
    static_assert(sizeof(off_t) == 8, "file offsets past 4 GiB need a 64-bit off_t");
    if (count == 0) return size_t{0};
    // A client that keeps up never fills the socket, so the wait below would never see a stop.
    if (stop && stop->IsSet()) return SysError{ECANCELED, "sendfile"};
    auto position = static_cast<off_t>(offset);
    for (;;) {
        const ssize_t n = sendfile(socketFd, fileFd, &position, count);
        if (n > 0) return static_cast<size_t>(n);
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
}
