#pragma once
// Waiting for a descriptor together with a stop token and a deadline.

#include <poll.h>

#include "platform/Deadline.h"

class StopToken;

enum class WaitResult {
    Ready,     // the descriptor has one of the events (or an error/hang-up to read)
    Stopped,   // the stop token was set
    TimedOut,  // the deadline passed
    Failed,    // poll failed; errno tells why
};

// Waits until fd shows one of events (POLLIN, POLLOUT), stop is set, or the deadline passes.
// stop may be null. EINTR is absorbed. A stop already set wins over a ready descriptor.
WaitResult WaitForFd(int fd, short events, const StopToken* stop, Deadline deadline);
