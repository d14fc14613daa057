#pragma once
// The server thread's work: posted calls run in order on one thread, and a periodic timer.
//
// Other threads hand work to the server thread with Post; InvokeAndWait runs a call "in step
// with the server thread" and waits for it. Headless, Run() drives the loop with its own poll.
// A foreign event loop (the GUI) watches PollFd() and calls Dispatch() when it is readable.
//
// Work that only shows what happened (the window's views) is posted with PostLowPriority: it
// never holds up the work the server needs (a greeting, a command), which runs before it even
// when it was posted later.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/UniqueFd.h"

class ServerLoop {
public:
    using Task = std::function<void()>;
    using ErrorReporter = std::function<void(const char* what)>;

    // Makes the descriptors; the constructing thread becomes the server thread.
    // Throws std::system_error when a descriptor cannot be made.
    ServerLoop();
    // Shuts down: pending tasks are destroyed without running (releasing what they carry).
    ~ServerLoop();
    ServerLoop(const ServerLoop&) = delete;
    ServerLoop& operator=(const ServerLoop&) = delete;

    // Makes the calling thread the server thread (before any work is posted).
    void AttachToCurrentThread();
    bool IsServerThread() const;

    // Queues task to run on the server thread after everything queued before it with Post.
    // Returns false, destroying the task unrun, once the loop was shut down.
    bool Post(Task task);
    // Queues task to run after the tasks of PostLowPriority queued before it, and after every
    // task of Post that is queued when it is its turn. Returns false as Post does.
    bool PostLowPriority(Task task);

    // Runs call on the server thread and waits for it: at once when already there. Returns
    // true when the call ran. On timeout it returns false and the call never runs; a call
    // that has begun is always waited for, so its references stay valid. A call that the
    // loop drops unrun (Shutdown) returns false at once.
    bool InvokeAndWait(const Task& call, std::chrono::milliseconds timeout);

    // Headless loop: dispatches until Quit; returns Quit's exit code. Server thread only.
    int Run();
    // Ends Run after the tasks queued so far; callable from any thread.
    void Quit(int exitCode);
    // For another driver of the loop: the exit code of a Quit not taken yet (then cleared).
    std::optional<int> TakeQuit();

    // Readable whenever Dispatch has work (tasks or a timer tick).
    int PollFd() const { return m_epollFd.Get(); }
    // Runs the queued tasks (those of Post first) and a due timer tick without blocking.
    // Server thread only.
    void Dispatch() { Dispatch(std::chrono::steady_clock::time_point::max()); }
    // The same, but starts no task after deadline (one task always runs): the tasks left run
    // at the next dispatch, in their order, and the loop is readable again for them. A driver
    // that has other work (a window's input) keeps to its turn this way.
    void Dispatch(std::chrono::steady_clock::time_point deadline);

    // Arms the periodic timer; onTick runs on the server thread each interval (missed ticks
    // are folded into one). Re-arming replaces the old timer. From any thread.
    void SetPeriodicTimer(std::chrono::milliseconds interval, Task onTick);
    void CancelTimer();

    // Refuses further posts and destroys pending tasks. Idempotent.
    void Shutdown();

    // Where exceptions escaping a task are reported (stderr by default). Set it before any
    // work is posted.
    void SetErrorReporter(ErrorReporter reporter);

private:
    using Deadline = std::chrono::steady_clock::time_point;
    enum class BatchEnd { Done, OutOfTime, ShutDown };

    bool Enqueue(std::deque<Task>& queue, Task task);
    // Runs the tasks of queue queued now, up to deadline; those left go back to its front.
    BatchEnd RunBatch(std::deque<Task>& queue, Deadline deadline, bool& ranOne);
    // Runs the low-priority tasks queued now, each after the tasks of Post that came.
    BatchEnd RunLowPriorityBatch(Deadline deadline, bool& ranOne);
    bool HasPostedTasks() const;
    void RunTasks(Deadline deadline);
    void RunTimerTick();
    void RunGuarded(const Task& task);
    void Wake();

    UniqueFd m_epollFd;
    UniqueFd m_wakeFd;   // eventfd
    UniqueFd m_timerFd;  // timerfd, CLOCK_MONOTONIC

    mutable std::mutex m_mutex;
    std::deque<Task> m_tasks;
    std::deque<Task> m_lowPriorityTasks;
    bool m_shutDown = false;
    bool m_quit = false;
    int m_exitCode = 0;
    std::thread::id m_serverThread;

    Task m_onTick;  // server thread only
    ErrorReporter m_reportError;
};
