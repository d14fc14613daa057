#pragma once
// Wakes a thread that waits in poll: other threads Signal, the waiter watches Fd() for POLLIN
// and Drains it before it looks at what changed, so a signal sent meanwhile is never lost.

#include "platform/UniqueFd.h"

class WakeEvent {
public:
    // Throws std::system_error when the eventfd cannot be made.
    WakeEvent();

    // Any thread; never blocks.
    void Signal();
    // The waiter: readable again only after the next Signal.
    void Drain();
    int Fd() const { return m_eventFd.Get(); }

private:
    UniqueFd m_eventFd;
};
