/*
 * Runs one thread that takes queued users changes in batches, makes each batch on a single copy of
 * the users, writes that copy once, and only after a successful write moves it into the shared
 * users. Submit, SubmitReplacement, Commit and Save all enter through Queue; Commit and Save then
 * block on a future that the job's done callback fulfils. m_queueMutex guards the path, the flags,
 * the queue and the thread handle, while m_writeMutex keeps a batch's write apart from
 * RunExclusive work. Changes are taken only between Start and Stop.
 */
#include "server/users/UsersFileWriter.h"

#include <exception>
#include <future>
#include <utility>

#include "foundation/logging/LogContext.h"
#include "foundation/logging/Logging.h"
#include "platform/ThreadName.h"
#include "server/users/Profiles.h"

namespace {

using Outcome = CUsersFileWriter::Outcome;
using Status = CUsersFileWriter::Status;

Outcome Failed(std::string error) { return Outcome{Status::Failed, std::move(error)}; }

}  // namespace

CUsersFileWriter::CUsersFileWriter(std::function<CProfiles&()> users) : m_users(std::move(users)) {}

CUsersFileWriter::~CUsersFileWriter() { Stop(); }

void CUsersFileWriter::SetPath(std::string path) {
    std::lock_guard lock(m_queueMutex);
    m_path = std::move(path);
}

std::string CUsersFileWriter::Path() const {
    std::lock_guard lock(m_queueMutex);
    return m_path;
}

// m_stopping is cleared before the new thread starts, so Run does not return at once after an
// earlier Stop.
void CUsersFileWriter::Start() {
    std::lock_guard lock(m_queueMutex);
    m_accepting = true;
    if (m_thread.joinable()) return;
    m_stopping = false;
    m_thread = std::thread([this] { Run(); });
}

// The thread is moved out under the lock and joined without it, because Run needs m_queueMutex to
// drain the queue; joining while holding the lock would never finish.
void CUsersFileWriter::Stop() {
    std::thread thread;
    {
        std::lock_guard lock(m_queueMutex);
        m_accepting = false;
        m_stopping = true;
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    if (thread.joinable()) thread.join();
}

void CUsersFileWriter::Submit(Change change, Done done) {
    Queue({std::move(change), std::move(done), false, false});
}

void CUsersFileWriter::SubmitReplacement(Change change, Done done) {
    Queue({std::move(change), std::move(done), true, false});
}

void CUsersFileWriter::Queue(Job job) {
    {
        std::lock_guard lock(m_queueMutex);
        if (m_accepting) {
            m_queue.push_back(std::move(job));
            m_wake.notify_all();
            return;
        }
    }
    // Before the users are loaded a change would be lost to the load; after the final stop
    // nothing writes it.
    job.done(Failed("The users file is not open for changes (the server is not running)"));
}

CUsersFileWriter::Outcome CUsersFileWriter::Commit(Change change) {
    return QueueAndWait({std::move(change), {}, false, false});
}

CUsersFileWriter::Outcome CUsersFileWriter::Save() {
    // A change that always returns true forces a write of the current users; savesOnly keeps a
    // failure from being counted as a change not made.
    return QueueAndWait({[](CProfiles&) { return true; }, {}, false, true});
}

CUsersFileWriter::Outcome CUsersFileWriter::QueueAndWait(Job job) {
    // The promise is held in a shared_ptr because std::function needs a copyable callable and
    // std::promise is move-only.
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> outcome = promise->get_future();
    job.done = [promise](const Outcome& result) { promise->set_value(result); };
    Queue(std::move(job));
    return outcome.get();
}

void CUsersFileWriter::RunExclusive(const std::function<void()>& work) {
    std::lock_guard write(m_writeMutex);
    work();
}

void CUsersFileWriter::Run() {
    SetThreadName("Users Writer");
    ScopedLogContext context("Server");
    for (;;) {
        std::vector<Job> batch;
        {
            std::unique_lock lock(m_queueMutex);
            // batch.swap takes every queued job and leaves the queue empty, so jobs that arrive
            // during the write form the next batch, still in arrival order.
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // A stop still writes what was queued before it.
            if (m_queue.empty()) return;
            batch.swap(m_queue);
        }
        WriteBatch(batch);
    }
}

void CUsersFileWriter::WriteBatch(std::vector<Job>& batch) {
    std::vector<Outcome> outcomes;
    {
        std::lock_guard write(m_writeMutex);
        try {
            // Path() takes m_queueMutex while m_writeMutex is held, so the locks are always taken
            // in that order.
            outcomes = MakeAndWrite(batch, Path());
        } catch (const std::exception& error) {
            // Out of memory, say, possibly halfway through a change: nothing of the batch is
            // written or made.
            outcomes.assign(batch.size(), Failed("Unable to change the users in " + Path() + ": " +
                                                 error.what()));
        }
    }
    // Finish runs after m_writeMutex is released, so done callbacks never hold up RunExclusive.
    Finish(batch, outcomes);
}

std::vector<CUsersFileWriter::Outcome> CUsersFileWriter::MakeAndWrite(std::vector<Job>& batch,
                                                                      const std::string& path) {
    CProfiles& users = m_users();
    std::unique_ptr<CProfiles> changed;
    std::vector<Outcome> outcomes(batch.size());
    {
        std::lock_guard lock(users.GetLock());
        std::string unused;
        // A file that failed to load is kept for repair: nothing may be written over it but
        // a whole new set of users.
        if (users.LastLoadFailed() && users.Encode(path, unused) != CProfiles::kSuccess) {
            for (size_t i = 0; i < batch.size(); ++i)
                if (!batch[i].replacesAll) outcomes[i] = Failed(users.GetLastError());
        }
        changed = users.CopyForChange();
    }
    bool anyMade = false;
    for (size_t i = 0; i < batch.size(); ++i) {
        // Changes run on the copy without the users lock. One that returns false keeps the default
        // NotMade outcome.
        if (outcomes[i].status == Status::Failed || !batch[i].change(*changed)) continue;
        outcomes[i].status = Status::Written;
        anyMade = true;
    }
    // Nothing was made, so nothing is written; the outcomes are a mix of NotMade and Failed.
    if (!anyMade) return outcomes;
    std::string contents;
    std::string error;
    if (changed->Encode(path, contents) != CProfiles::kSuccess)
        error = changed->GetLastError();
    else
        users.WriteEncoded(path, contents, error);
    // The copy becomes the shared users only after the write succeeds, under the users lock again.
    if (error.empty()) {
        std::lock_guard lock(users.GetLock());
        users.TakeUsersOf(*changed);
        return outcomes;
    }
    const Outcome failed = Failed("Unable to save the users file " + path + ": " + error);
    // Example: if the first of three changes returns true, the second false, and the write fails,
    // the outcomes are Failed, NotMade and NotMade.
    for (Outcome& outcome : outcomes)
        if (outcome.status == Status::Written) outcome = failed;
    return outcomes;
}

void CUsersFileWriter::Finish(std::vector<Job>& batch, const std::vector<Outcome>& outcomes) {
    const Outcome* firstFailed = nullptr;
    size_t changesNotMade = 0;  // a save of the users as they are changes nothing
    for (size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].status != Status::Failed) continue;
        if (!firstFailed) firstFailed = &outcomes[i];
        // Example: a failed save together with two failed changes logs the first error with " (2
        // changes not made)".
        if (!batch[i].savesOnly) ++changesNotMade;
    }
    if (firstFailed) {
        LOG_ERROR(ServerLogger(), "Profile Save Error");
        if (changesNotMade == 0)
            LOG_ERROR(ServerLogger(), firstFailed->error);
        else
            LOG_ERROR(ServerLogger(), firstFailed->error
                                          << " (" << changesNotMade
                                          << (changesNotMade == 1 ? " change" : " changes")
                                          << " not made)");
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        try {
            // Each job still gets its outcome when an earlier callback throws a std::exception.
            batch[i].done(outcomes[i]);
        } catch (const std::exception& error) {
            LOG_ERROR(ServerLogger(), "A users change's caller failed: " << error.what());
        }
    }
}
