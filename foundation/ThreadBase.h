#pragma once
// Base of every worker thread (listener, connection, remote administration).
//
// Create() starts the thread "suspended": its body waits at a start gate until the owner has
// finished setting up and calls Resume(). Threads are never killed; a subclass stops its
// thread through its own StopToken and the owner then waits with WaitForExit().
//
// The object must be owned by a std::shared_ptr: the running thread holds a reference, so an
// owner that gives up waiting can drop its own and the object lives until the thread ends.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class CThreadBase : public std::enable_shared_from_this<CThreadBase> {
public:
    CThreadBase() = default;
    virtual ~CThreadBase();
    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

    // Starts the thread, held at its start gate. priority is kept for callers' sake; Linux
    // threads of one process share the scheduling class. Returns false when the thread cannot
    // be made, when the object is not owned by a shared_ptr, or while an earlier thread of
    // this object still runs. Subclasses call the base first, then make what they own.
    virtual bool Create(int priority = 0);

    // Lets the created thread run Run(). Without a created thread, nothing happens.
    void Resume();
    // Lets the created thread end without running Run() (set-up failed after Create).
    void Discard();

    // True from Create until Run has returned.
    bool IsRunning() const;

    // Waits up to timeout for the thread to end. True when there is no thread or it ended.
    bool WaitForExit(std::chrono::milliseconds timeout);

    // The value Run returned, once the thread ended; empty while it runs or never ran.
    std::optional<int> GetExitCode() const;

protected:
    // Releases what the subclass owns; the base returns m_exitCode.
    virtual int Cleanup();
    // The thread body; subclasses end by calling the base Run, which calls Cleanup.
    virtual int Run();

    int m_exitCode = 0;

private:
    enum class Gate { Closed, Open, Discarded };
    static void ThreadProc(std::shared_ptr<CThreadBase> self);
    void JoinIfEnded();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    Gate m_gate = Gate::Closed;
    bool m_running = false;
    std::optional<int> m_threadExitCode;
};
