#pragma once
// The stop request of a run: SIGTERM (the service manager's stop, a session's end), SIGINT
// (Ctrl-C) and, when asked, SIGHUP (the terminal or session went away), taken as readable
// events on a descriptor, so the server thread notices them in its own loop instead of in a
// signal handler.

#include "platform/Result.h"
#include "platform/UniqueFd.h"

class ServerLoop;

class StopSignals {
public:
    // What SIGHUP does: Default leaves it alone; Stops makes it a stop signal unless the
    // process found it ignored (nohup and the like ask that a hang-up go unnoticed), and then it
    // stays ignored.
    enum class HangUp { Default, Stops };

    // Blocks SIGTERM and SIGINT (and SIGHUP as hangUp says) in the calling thread and makes a
    // descriptor that receives them. Call it before any other thread starts: threads take the
    // blocked set from their creator, so no thread is ended by the default action.
    static Result<StopSignals> Create(HangUp hangUp = HangUp::Default);

    // Readable while a stop signal is pending.
    int Fd() const { return m_fd.Get(); }
    // The number of a pending stop signal, taking it; EAGAIN when none is pending.
    Result<int> Take() const;

private:
    explicit StopSignals(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

// How a run ended: by a stop signal, or by the loop's Quit.
struct RunEnd {
    int signal = 0;    // the stop signal's number; 0 when Quit ended the run
    int exitCode = 0;  // Quit's exit code
};

// Runs loop's work on the calling thread (the server thread) until a stop signal arrives or
// a task calls loop.Quit. A failure when waiting failed.
Result<RunEnd> RunUntilStopSignal(ServerLoop& loop, const StopSignals& stopSignals);
