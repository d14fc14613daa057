/*
 * Polls fd, together with the stop token's descriptor when one is given, until fd has events, stop
 * is set, the deadline passes or poll fails.
 */
#include "platform/Wait.h"

#include <cerrno>

#include "platform/StopToken.h"

WaitResult WaitForFd(int fd, short events, const StopToken* stop, Deadline deadline) {
    pollfd fds[2] = {{fd, events, 0}, {stop ? stop->Fd() : -1, POLLIN, 0}};
    const nfds_t count = stop ? 2 : 1;
    for (;;) {
        if (stop && stop->IsSet()) return WaitResult::Stopped;
        int ready = ::poll(fds, count, deadline.PollTimeoutMs());
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (stop && stop->IsSet()) return WaitResult::Stopped;
        if (ready == 0) {
            if (deadline.HasPassed()) return WaitResult::TimedOut;
            continue;
        }
        // Any revents on fd count as Ready, errors and hang-ups included; when only the stop
        // descriptor wakes, the loop goes round again.
        if (fds[0].revents != 0) return WaitResult::Ready;
    }
}
