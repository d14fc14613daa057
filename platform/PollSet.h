#pragma once
// One wait over many descriptors (poll, never select: descriptor numbers pass 1023), for a
// thread that serves several sockets at once. The set is rebuilt before every wait, so the
// caller's handlers may add and remove descriptors freely between waits.

#include <poll.h>

#include <cstddef>
#include <vector>

#include "platform/Deadline.h"
#include "platform/Wait.h"

class PollSet {
public:
    void Clear() { m_fds.clear(); }
    // Adds fd to wait for events (POLLIN, POLLOUT, POLLRDHUP); returns its index.
    size_t Add(int fd, short events);
    size_t Size() const { return m_fds.size(); }

    // Waits until an entry has events or the deadline passes: Ready, TimedOut, or Failed
    // (errno tells why). EINTR is absorbed.
    WaitResult Wait(Deadline deadline);

    // The events the last wait found on entry index (errors and hang-ups included).
    short Returned(size_t index) const { return m_fds[index].revents; }

private:
    std::vector<pollfd> m_fds;
};
