#pragma once
// The users file written through: a change of the users is made on a copy of them, the copy is
// written to users.pro (temporary file, fsync, rename, folder synced), and only then does it
// become the users that logins and everyone else see. So a change is answered as done only
// once it is on disk, and a change that cannot be written is not made at all: the users in
// memory stay as the file holds them.
//
//     CUsersFileWriter writer([]() -> CProfiles& { return CProfiles::GetInstance(); });
//     writer.SetPath(home / "users.pro");
//     writer.Start();                         // the users are loaded: changes are taken
//     const auto outcome = writer.Commit([&](CProfiles& users) { return users.SetUser(bob); });
//     if (outcome.status == CUsersFileWriter::Status::Failed) ... outcome.error ...
//
// Changes that arrive while a write runs share the next write, in the order they arrived; a
// change that arrives while no write runs is written at once. One thread writes: Commit waits
// for it (never call it on the server thread), Submit has the outcome handed to a callback.
//
// Locking: the users lock is held only to copy the users and to put the written copy in
// place, never during the write, so logins go on meanwhile and keep their counts.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CProfiles;

class CUsersFileWriter {
public:
    // Makes a change on users (a copy of the collection). True when it changed them; false
    // when it does not apply (an unknown user, a wrong password), which writes nothing.
    using Change = std::function<bool(CProfiles& users)>;

    enum class Status {
        Written,  // made and on disk
        NotMade,  // the change did not apply; nothing changed
        Failed,   // not made: the file could not be written, or saves are refused
    };
    struct Outcome {
        Status status = Status::NotMade;
        std::string error;  // Failed: why, naming the file
    };
    // Called once per change with its outcome, on the writer's thread (or on the caller's
    // when the change is refused at once). No lock is held; it must return quickly.
    using Done = std::function<void(const Outcome&)>;

    // users gives the collection the changes are made to, looked up at each write.
    explicit CUsersFileWriter(std::function<CProfiles&()> users);
    // Stop().
    ~CUsersFileWriter();
    CUsersFileWriter(const CUsersFileWriter&) = delete;
    CUsersFileWriter& operator=(const CUsersFileWriter&) = delete;

    // Where the users are written. Set before Start.
    void SetPath(std::string path);
    // Changes are taken from now on (the users are loaded); starts the writer's thread. Nothing
    // when it runs already.
    void Start();
    // Writes what is queued, then ends the thread; changes submitted later fail. Start may
    // follow.
    void Stop();

    // Queues change; done gets its outcome once it is written or refused. Never waits.
    void Submit(Change change, Done done);
    // As Submit, for a change that replaces every user (a restore from a backup): it is
    // taken even after a failed load, and once written saves are allowed again.
    void SubmitReplacement(Change change, Done done);
    // Submit, then waits for the outcome.
    Outcome Commit(Change change);
    // Writes the users as they are now, after everything queued, and waits (a stop's save).
    Outcome Save();
    // Runs work with no write under way and none starting until it returns (a load).
    void RunExclusive(const std::function<void()>& work);

private:
    struct Job {
        Change change;
        Done done;
        bool replacesAll = false;
        bool savesOnly = false;  // writes the users as they are: no change to be "not made"
    };

    void Queue(Job job);
    // Queues job, whose done is set here, and waits for its outcome.
    Outcome QueueAndWait(Job job);

    void Run();
    // Makes the batch's changes on one copy, writes it once and puts it in place.
    void WriteBatch(std::vector<Job>& batch);
    std::vector<Outcome> MakeAndWrite(std::vector<Job>& batch, const std::string& path);
    // Each job gets its outcome; one failure line names the file and the reason, and how
    // many changes were not made when any was.
    static void Finish(std::vector<Job>& batch, const std::vector<Outcome>& outcomes);
    std::string Path() const;

    const std::function<CProfiles&()> m_users;

    // Held while a batch is made and written, and by RunExclusive.
    std::mutex m_writeMutex;

    mutable std::mutex m_queueMutex;
    std::condition_variable m_wake;
    std::string m_path;
    bool m_accepting = false;
    bool m_stopping = false;
    std::vector<Job> m_queue;
    std::thread m_thread;
};
