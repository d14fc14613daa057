#include "platform/StopSignals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/ServerLoop.h"

namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

Result<StopSignals> StopSignals::Create() {
    const sigset_t set = StopSet();
    if (int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
        return SysError{error, "pthread_sigmask"};
    int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return LastSysError("signalfd");
    return StopSignals(UniqueFd(fd));
}

Result<RunEnd> RunUntilStopSignal(ServerLoop& loop, const StopSignals& signals) {
    for (;;) {
        pollfd fds[2] = {{signals.Fd(), POLLIN, 0}, {loop.PollFd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return LastSysError("poll");
        }
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            if (read(signals.Fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                return RunEnd{.signal = static_cast<int>(info.ssi_signo)};
        }
        if (fds[1].revents != 0) loop.Dispatch();
        if (auto exitCode = loop.TakeQuit()) return RunEnd{.exitCode = *exitCode};
    }
}
