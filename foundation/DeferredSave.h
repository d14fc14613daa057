#pragma once
// A state file (blockList.xml) written soon after each change, on a thread of its own, with
// the changes of a burst written together: for changes that nobody waits to hear are on disk.
//
//     CDeferredSave save("block list", take, write);
//     save.SetPath(home / "blockList.xml");
//     save.Start();               // from now on requests count (the data has been loaded)
//     ... change the data under its lock ...
//     save.Request();             // any thread; never waits for the disk
//     save.SaveNow(error);        // a stop's save: on disk when it returns
//     save.SaveNowThen(done);     // the same on the save thread: done hears how it went
//     save.Stop();                // writes what is pending, ends the thread
//
// A save takes the file's whole contents (take: briefly, under the data's own lock) and then
// writes them (write: temporary file, fsync, rename) with no lock of the data held, so
// neither the requesting threads nor the data's other users wait for the disk. The first
// request after a save starts the delay, and every request made until it runs out goes into
// the same save: a deferred save starts at least the delay after the save before it however
// fast requests come, and a request is on disk about the delay plus one write after it.
//
// Order: every save, deferred or SaveNow, takes its contents and writes them under one mutex,
// in that order, so the file never goes back to older contents, and when SaveNow returns the
// file holds contents at least as new as the data was when it was called.
//
// Failures: a deferred save that fails is logged at ERROR with the file and the reason; the
// next request or SaveNow writes the data as it is then (each save holds everything). SaveNow
// reports to its caller instead. A write that failed (a full disk, say) is tried again on its
// own, first after the retry delay and then at twice the wait each time, up to kMaxRetryDelay:
// a change reaches the disk soon after there is room again, even when nothing else changes.
// The writes that fail again meanwhile are not logged again; the first one that succeeds logs
// how long the file could not be written (CWriteOutage). Contents that were refused are not
// tried again: the data must change first.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/WriteOutage.h"

class CDeferredSave {
public:
    // Puts the file's whole contents as the data is now into contents. False, with why in
    // error, when the file must not be written now (the data failed to load, say).
    using TakeContents = std::function<bool(std::string& contents, std::string& error)>;
    // Replaces the file at path with contents atomically. False with the reason in error.
    using WriteContents = std::function<bool(const std::string& path, const std::string& contents,
                                             std::string& error)>;

    // The wait between the first request after a save and the next save.
    static constexpr std::chrono::milliseconds kDefaultDelay{500};
    // The wait before a failed write is first tried again; it doubles up to kMaxRetryDelay.
    static constexpr std::chrono::milliseconds kDefaultRetryDelay{2000};
    static constexpr std::chrono::milliseconds kMaxRetryDelay{5000};

    // what names the file in log lines ("block list").
    CDeferredSave(std::string what, TakeContents take, WriteContents write,
                  std::chrono::milliseconds delay = kDefaultDelay,
                  std::chrono::milliseconds retryDelay = kDefaultRetryDelay);
    // Stop().
    ~CDeferredSave();
    CDeferredSave(const CDeferredSave&) = delete;
    CDeferredSave& operator=(const CDeferredSave&) = delete;

    // Where the file goes. Set before the first save.
    void SetPath(std::string path);

    // Requests are taken from now on (before, they are dropped: the data is not loaded yet and
    // must not replace the file). Starts the save thread; nothing when it runs already.
    void Start();
    // The data changed: it is written soon. Any thread, any lock held; returns at once.
    void Request();
    // Writes the data now, after any save under way. False with the reason in error.
    bool SaveNow(std::string& error);
    // Writes the data now on the save thread and calls done there with the outcome (written,
    // or false and why), so the caller never waits for the disk. Without the thread (not
    // started) it saves and calls done at once.
    using SaveDone = std::function<void(bool written, const std::string& error)>;
    void SaveNowThen(SaveDone done);
    // Writes what is pending now, then runs load with saves held off: the file is read as last
    // written, and no save sees the data half loaded.
    void SaveThenLoad(const std::function<void()>& load);
    // Drops requests from now on, ends the thread, then writes what is pending (logged when it
    // fails); a write that failed and waits only to be tried again, with no change since, is
    // neither tried nor said again. Start may follow.
    void Stop();

private:
    void Run();
    // Takes the contents and writes them under m_saveMutex; with onlyPending, nothing (true)
    // unless a request is pending. A failed write leaves a request pending, due after the
    // retry wait. With logFailure, the first failure of a spell is logged (one that SaveNow
    // met first is its caller's to say, and the spell's later ones are then not logged here);
    // the first write after a spell is logged with its length either way.
    bool Save(bool onlyPending, std::string& error, bool logFailure);
    // The same; waiters are those who asked to hear of this save (told by the above).
    bool Save(bool onlyPending, std::string& error, std::vector<SaveDone>& waiters,
              bool logFailure);
    // After a failed write: a request is due after the retry wait. True when the write is the
    // first to fail since the last one written.
    bool RetryLater();
    void SaveLoggingFailure();
    std::string Path() const;

    const std::string m_what;
    const TakeContents m_take;
    const WriteContents m_write;
    const std::chrono::milliseconds m_delay;

    // Held from taking the contents until they are written: one save at a time, in order.
    std::mutex m_saveMutex;

    mutable std::mutex m_stateMutex;
    std::condition_variable m_wake;
    std::string m_path;
    bool m_accepting = false;
    bool m_stopping = false;
    uint64_t m_requested = 0;                     // requests so far
    uint64_t m_taken = 0;                         // requests the latest contents taken hold
    bool m_onlyRetryPending = false;              // what is pending is a failed write's retry
    std::vector<SaveDone> m_waiters;              // told how the next save went
    std::chrono::steady_clock::time_point m_due;  // when the pending requests are written
    CWriteOutage m_outage;                        // the failed writes since the last one written
    std::thread m_thread;
};
