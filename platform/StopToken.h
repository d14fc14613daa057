#pragma once
// The stop event of a worker thread: a flag that every blocking wait polls together with
// its socket, so that setting it wakes the wait at once. Shared by the thread and its owner.

#include <atomic>

#include "platform/UniqueFd.h"

class StopToken {
public:
    // Throws std::system_error when the eventfd cannot be made.
    StopToken();

    // Signals the stop; idempotent, callable from any thread.
    void Set();
    bool IsSet() const { return m_set.load(std::memory_order_acquire); }

    // Readable (POLLIN) once Set was called; stays readable.
    int Fd() const { return m_eventFd.Get(); }

private:
    std::atomic<bool> m_set{false};
    UniqueFd m_eventFd;
};
