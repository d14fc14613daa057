/*
 * Waits with poll over the pollfd entries that Add appends. Wait retries on EINTR and polls again
 * when a zero return comes before the deadline has passed.
 */
#include "platform/PollSet.h"

#include <cerrno>

size_t PollSet::Add(int fd, short events) {
    m_fds.push_back(pollfd{fd, events, 0});
    return m_fds.size() - 1;
}

WaitResult PollSet::Wait(Deadline deadline) {
    for (;;) {
        int ready = ::poll(m_fds.data(), m_fds.size(), deadline.PollTimeoutMs());
        if (ready > 0) return WaitResult::Ready;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (deadline.HasPassed()) return WaitResult::TimedOut;
    }
}
