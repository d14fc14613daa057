/*
 * Runs a subclass's Run on a std::thread that first waits at a gate kept under m_mutex: Create
 * makes the thread with the gate Closed, Resume opens it, and Discard lets the thread end without
 * Run. The thread holds its own shared_ptr to the object, so the object lives until both the owner
 * and the thread let go. m_running and the exit code change under the same mutex and are announced
 * on m_changed, which WaitForExit waits on before it joins.
 */
#include "foundation/ThreadBase.h"

#include <system_error>

CThreadBase::~CThreadBase() {
    // No joinable thread: never created, already joined, or detached.
    if (!m_thread.joinable()) return;
    // The thread held the last reference and is destroying us on its way out.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();  // it has dropped its reference, so it is ending
}

bool CThreadBase::Create(int /*priority*/) {
    // The locked pointer becomes the thread's own reference once it is moved into the std::thread
    // below.
    std::shared_ptr<CThreadBase> self = weak_from_this().lock();
    if (!self) return false;
    std::unique_lock lock(m_mutex);
    if (m_running) return false;
    // An earlier thread that ended but was never joined is joined before reuse, without holding
    // m_mutex, so the wait blocks no caller of IsRunning, Resume or Discard.
    if (m_thread.joinable()) {
        lock.unlock();
        m_thread.join();
        lock.lock();
    }
    m_exitCode = 0;
    m_threadExitCode.reset();
    m_gate = Gate::Closed;
    // std::thread reports a failed start with std::system_error; m_running then stays false.
    try {
        m_thread = std::thread(&CThreadBase::ThreadProc, std::move(self));
    } catch (const std::system_error&) {
        return false;
    }
    m_running = true;
    return true;
}

void CThreadBase::Resume() {
    std::lock_guard lock(m_mutex);
    if (m_gate == Gate::Closed) m_gate = Gate::Open;
    m_changed.notify_all();
}

void CThreadBase::Discard() {
    std::lock_guard lock(m_mutex);
    if (m_gate == Gate::Closed) m_gate = Gate::Discarded;
    m_changed.notify_all();
}

void CThreadBase::ThreadProc(std::shared_ptr<CThreadBase> self) {
    Gate gate;
    {
        std::unique_lock lock(self->m_mutex);
        // The predicate covers spurious wakeups and a Resume or Discard that came before this wait
        // began.
        self->m_changed.wait(lock, [&] { return self->m_gate != Gate::Closed; });
        gate = self->m_gate;
    }
    std::optional<int> result;
    if (gate == Gate::Open) result = self->Run();
    {
        std::lock_guard lock(self->m_mutex);
        // Stays empty when Discard ended the thread, so GetExitCode then gives no value.
        self->m_threadExitCode = result;
        self->m_running = false;
        self->m_changed.notify_all();
    }
    // self goes out of scope here; if it was the last reference the object dies on this thread.
}

bool CThreadBase::IsRunning() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

bool CThreadBase::WaitForExit(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [&] { return !m_running; })) return false;
    }
    JoinIfEnded();
    return true;
}

void CThreadBase::JoinIfEnded() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

std::optional<int> CThreadBase::GetExitCode() const {
    std::lock_guard lock(m_mutex);
    return m_threadExitCode;
}

int CThreadBase::Cleanup() { return m_exitCode; }

int CThreadBase::Run() { return Cleanup(); }
