#include "foundation/DeferredSave.h"

#include <exception>
#include <optional>
#include <utility>

#include "foundation/logging/LogContext.h"
#include "foundation/logging/Logging.h"
#include "platform/ThreadName.h"

CDeferredSave::CDeferredSave(std::string what, TakeContents take, WriteContents write,
                             std::chrono::milliseconds delay, std::chrono::milliseconds retryDelay)
    : m_what(std::move(what)),
      m_take(std::move(take)),
      m_write(std::move(write)),
      m_delay(delay),
      m_outage(retryDelay, kMaxRetryDelay) {}

CDeferredSave::~CDeferredSave() { Stop(); }

void CDeferredSave::SetPath(std::string path) {
    std::lock_guard lock(m_stateMutex);
    m_path = std::move(path);
}

std::string CDeferredSave::Path() const {
    std::lock_guard lock(m_stateMutex);
    return m_path;
}

void CDeferredSave::Start() {
    std::lock_guard lock(m_stateMutex);
    m_accepting = true;
    if (m_thread.joinable()) return;
    m_stopping = false;
    m_thread = std::thread([this] { Run(); });
}

void CDeferredSave::Request() {
    {
        std::lock_guard lock(m_stateMutex);
        if (!m_accepting) return;
        // A write waiting to be tried again is brought forward to this change's time.
        const auto due = std::chrono::steady_clock::now() + m_delay;
        if (m_requested == m_taken || due < m_due) m_due = due;
        ++m_requested;
        m_onlyRetryPending = false;
    }
    m_wake.notify_all();
}

bool CDeferredSave::SaveNow(std::string& error) { return Save(false, error, false); }

void CDeferredSave::SaveNowThen(SaveDone done) {
    {
        std::lock_guard lock(m_stateMutex);
        if (m_thread.joinable() && !m_stopping) {
            m_waiters.push_back(std::move(done));
            ++m_requested;
            m_onlyRetryPending = false;
            m_due = std::chrono::steady_clock::now();
            m_wake.notify_all();
            return;
        }
    }
    std::string error;
    const bool written = SaveNow(error);
    done(written, error);
}

void CDeferredSave::SaveThenLoad(const std::function<void()>& load) {
    SaveLoggingFailure();
    std::lock_guard save(m_saveMutex);
    load();
}

void CDeferredSave::Stop() {
    std::thread thread;
    {
        std::lock_guard lock(m_stateMutex);
        m_accepting = false;
        m_stopping = true;
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    if (thread.joinable()) thread.join();
    {
        // Contents that failed and were said already are not tried, nor said, once more on
        // the way out: nothing changed since, and the stop's own lines were the last word.
        std::lock_guard lock(m_stateMutex);
        if (m_onlyRetryPending) m_taken = m_requested;
        m_onlyRetryPending = false;
    }
    SaveLoggingFailure();
}

void CDeferredSave::Run() {
    SetThreadName("Deferred Save");
    ScopedLogContext context("Server");
    std::unique_lock lock(m_stateMutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_requested != m_taken; });
        if (m_stopping) return;  // a stop writes what is pending itself
        // The requests of the delay join the first. Looked at again after the wait: a SaveNow
        // may have taken them meanwhile, and the first request after it starts a new delay.
        if (const auto due = m_due; std::chrono::steady_clock::now() < due) {
            // A change brings a retry's wait forward.
            m_wake.wait_until(lock, due, [&] { return m_stopping || m_due != due; });
            continue;
        }
        lock.unlock();
        SaveLoggingFailure();
        lock.lock();
    }
}

void CDeferredSave::SaveLoggingFailure() {
    std::string error;
    (void)Save(true, error, true);
}

bool CDeferredSave::Save(bool onlyPending, std::string& error, bool logFailure) {
    std::vector<SaveDone> waiters;
    const bool written = Save(onlyPending, error, waiters, logFailure);
    for (const SaveDone& done : waiters) done(written, error);
    return written;
}

bool CDeferredSave::Save(bool onlyPending, std::string& error, std::vector<SaveDone>& waiters,
                         bool logFailure) {
    std::lock_guard save(m_saveMutex);
    std::string path;
    {
        std::lock_guard lock(m_stateMutex);
        if (onlyPending && m_requested == m_taken) return true;
        // Every request counted so far changed the data before this point, so the contents
        // taken below hold it; later ones start a new delay.
        m_taken = m_requested;
        m_onlyRetryPending = false;
        path = m_path;
        waiters.swap(m_waiters);
    }
    bool taken = false;
    bool written = false;
    try {
        std::string contents;
        taken = m_take(contents, error);
        written = taken && m_write(path, contents, error);
    } catch (const std::exception& exception) {
        // Out of memory, say: the thread and the stop go on.
        error = exception.what();
    }
    if (!written) {
        // Refused contents wait for the data to change; a failed write is tried again, and
        // said once however often it fails.
        const bool first = !taken || RetryLater();
        if (logFailure && first)
            LOG_ERROR(ServerLogger(),
                      "Unable to save the " << m_what << " " << path << ": " << error);
        return false;
    }
    std::optional<CWriteOutage::Gap> gap;
    {
        std::lock_guard lock(m_stateMutex);
        gap = m_outage.Written(std::chrono::steady_clock::now());
    }
    if (gap)
        LOG_WARN(ServerLogger(),
                 "The " << m_what << " " << path << " is saved again; it could not be saved for "
                        << std::chrono::duration_cast<std::chrono::seconds>(gap->duration).count()
                        << " s");
    return true;
}

bool CDeferredSave::RetryLater() {
    std::unique_lock lock(m_stateMutex);
    const bool first = m_outage.Failed(std::chrono::steady_clock::now());
    // Stopped, nothing will try again (said, whatever failed before); the next change after a
    // new start writes it all.
    if (!m_accepting) return true;
    // Requests that came meanwhile are written at their own time, which is sooner.
    if (m_requested == m_taken) {
        ++m_requested;
        m_due = m_outage.NextTry();
        m_onlyRetryPending = true;
    }
    lock.unlock();
    m_wake.notify_all();
    return first;
}
