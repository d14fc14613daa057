#pragma once
// The stop request of a run: SIGTERM (the service manager's stop, a session's end) and SIGINT
// (Ctrl-C), and in the desktop run SIGHUP (the terminal or session went away), taken as
// readable events on a descriptor, so the server thread notices them in its own loop instead of
// in a signal handler.

#include "platform/Result.h"
#include "platform/UniqueFd.h"

class ServerLoop;

class StopSignals {
public:
    enum class HangUp { Default, Stops };

    // Blocks SIGTERM and SIGINT (and SIGHUP when hangUp is Stops) in the calling thread and
    // makes a descriptor that receives them. Call it before any other thread starts: threads
    // take the blocked set from their creator, so no thread is ended by the default action.
    static Result<StopSignals> Create(HangUp hangUp = HangUp::Default);

    // Readable while a stop signal is pending.
    int Fd() const { return m_fd.Get(); }
    // The number of a pending stop signal, taking it; EAGAIN when none is pending.
    Result<int> Take() const;

private:
    explicit StopSignals(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

// Runs loop's work on the calling thread (the server thread) until a stop signal arrives.
// Returns the signal's number, or a failure when waiting failed.
Result<int> RunUntilStopSignal(ServerLoop& loop, const StopSignals& stopSignals);
