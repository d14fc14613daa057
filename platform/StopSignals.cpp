#include "platform/StopSignals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/ServerLoop.h"

namespace {

sigset_t StopSet(StopSignals::HangUp hangUp) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (hangUp == StopSignals::HangUp::Stops) sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

Result<StopSignals> StopSignals::Create(HangUp hangUp) {
    const sigset_t set = StopSet(hangUp);
    if (int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
        return SysError{error, "pthread_sigmask"};
    int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return LastSysError("signalfd");
    return StopSignals(UniqueFd(fd));
}

Result<int> StopSignals::Take() const {
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t read = ::read(m_fd.Get(), &info, sizeof info);
        if (read == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return LastSysError("read signalfd");
        return SysError{EIO, "read signalfd"};
    }
}

Result<int> RunUntilStopSignal(ServerLoop& loop, const StopSignals& stopSignals) {
    for (;;) {
        pollfd fds[2] = {{stopSignals.Fd(), POLLIN, 0}, {loop.PollFd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return LastSysError("poll");
        }
        if (fds[0].revents != 0) {
            if (auto taken = stopSignals.Take(); taken || taken.ErrorCode() != EAGAIN) return taken;
        }
        if (fds[1].revents != 0) loop.Dispatch();
    }
}
