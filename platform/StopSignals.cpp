/*
 * Turns the stop signals into reads on a signalfd and runs the server loop until one of them is
 * read or the loop quits. Create must block the set before other threads exist; RunUntilStopSignal
 * then polls that descriptor together with loop.PollFd.
 */
#include "platform/StopSignals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/ServerLoop.h"

namespace {

sigset_t StopSet(bool hangUpStops) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (hangUpStops) sigaddset(&set, SIGHUP);
    return set;
}

bool IsIgnored(int number) {
    struct sigaction current {};
    // A failed query counts as not ignored.
    return sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

Result<StopSignals> StopSignals::Create(HangUp hangUp) {
    // An ignored SIGHUP stays out of the set, so it is neither blocked nor read and stays ignored.
    const sigset_t set = StopSet(hangUp == HangUp::Stops && !IsIgnored(SIGHUP));
    // pthread_sigmask returns its error number instead of setting errno.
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
        // Anything but a whole signalfd_siginfo is EIO; EAGAIN comes from the non-blocking read
        // when no signal is pending.
        if (read == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return LastSysError("read signalfd");
        return SysError{EIO, "read signalfd"};
    }
}

Result<RunEnd> RunUntilStopSignal(ServerLoop& loop, const StopSignals& stopSignals) {
    for (;;) {
        pollfd fds[2] = {{stopSignals.Fd(), POLLIN, 0}, {loop.PollFd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return LastSysError("poll");
        }
        // The signal is checked first, so a stop that is pending alongside work ends the run
        // before that work is dispatched.
        if (fds[0].revents != 0) {
            auto taken = stopSignals.Take();
            if (taken) return RunEnd{.signal = taken.Value()};
            // EAGAIN means the signal was already taken, and the loop goes on.
            if (taken.ErrorCode() != EAGAIN) return taken.Error();
        }
        if (fds[1].revents != 0) loop.Dispatch();
        // This is checked after each pass, so a Quit from a dispatched task ends the run.
        if (auto exitCode = loop.TakeQuit()) return RunEnd{.exitCode = *exitCode};
    }
}
