#include "platform/SendFile.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>

#include "platform/Socket.h"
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

Result<void> WaitForSendQueueDrained(int socketFd, const StopToken* stop,
                                     std::chrono::milliseconds stallLimit) {
    using std::chrono::milliseconds;
    // No event tells of an acknowledgement: the queue is looked at again, soon at first (a
    // near peer answers within a millisecond), then less often.
    constexpr milliseconds kFirstLook{1};
    constexpr milliseconds kLongestLook{20};
    milliseconds pause = kFirstLook;
    int queued = -1;
    Deadline deadline = Deadline::In(stallLimit);
    for (;;) {
        int now = 0;
        if (::ioctl(socketFd, SIOCOUTQ, &now) < 0) return LastSysError("ioctl SIOCOUTQ");
        if (now == 0) break;
        if (queued < 0 || now < queued) deadline = Deadline::In(stallLimit);
        queued = now;
        const Deadline look = std::min(deadline, Deadline::In(pause));
        // No descriptor of its own: only the stop or the pause ends the wait.
        const WaitResult waited = WaitForFd(-1, 0, stop, look);
        if (waited == WaitResult::Stopped)
            return SysError{ECANCELED, "waiting for the peer to take the data"};
        if (waited == WaitResult::Failed) return LastSysError("poll");
        if (deadline.HasPassed())
            return SysError{ETIMEDOUT, "waiting for the peer to take the data"};
        pause = std::min(pause * 2, kLongestLook);
    }
    // A reset empties the queue as well as an acknowledgement does.
    if (const int error = TakeSocketError(socketFd))
        return SysError{error, "waiting for the peer to take the data"};
    return {};
}
