// The users file written through: a change is answered once the file holds it, one that cannot
// be written is not made, changes that come while a write runs share the next one, and a file
// that failed to load is never written over but by a restore.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/users/Profiles.h"
#include "server/users/UsersFileWriter.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileChecks.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using Status = CUsersFileWriter::Status;

namespace {

// How the writes of the users file fare: counted, held at a gate, or failing as a full disk.
struct Disk {
    // Guards every field below; changed is notified when writing becomes true and when held is
    // cleared.
    std::mutex mutex;
    std::condition_variable changed;
    // Counts calls of the write function, each of which goes through WriteToDisk.
    int writes = 0;
    bool full = false;
    // While true, each write waits at the gate in WriteToDisk.
    bool held = false;
    // True while a write is parked at the gate; WaitUntilWriting waits for it.
    bool writing = false;
};
// Global because the write function handed to CProfiles is a free function with no state of its
// own.
Disk g_disk;

// Counts the call, signals that a write is under way, waits while held, and then either fails as a
// full disk or writes all the data once the lock is released.
Result<size_t> WriteToDisk(int fd, const void* data, size_t size) {
    {
        std::unique_lock lock(g_disk.mutex);
        ++g_disk.writes;
        g_disk.writing = true;
        g_disk.changed.notify_all();
        g_disk.changed.wait(lock, [] { return !g_disk.held; });
        g_disk.writing = false;
        if (g_disk.full) return WriteHalfThenFail(fd, data, size);
    }
    return WriteAll(fd, data, size);
}

class UsersFileWriterTest : public ::testing::Test {
protected:
    // The disk state is reset after the Load, which creates the empty users file and may go
    // through the write function, so Writes() counts only the writer's saves.
    void SetUp() override {
        ASSERT_EQ(m_users.Load(Path()), CProfiles::kSuccess);
        {
            std::lock_guard lock(g_disk.mutex);
            g_disk.writes = 0;
            g_disk.full = false;
            g_disk.held = false;
        }
        m_writer.SetPath(Path());
        m_writer.Start();
    }
    // Release comes first so that no write stays parked at the gate while the writer is stopped.
    void TearDown() override {
        Release();
        m_writer.Stop();
    }

    std::string Path() const { return (m_dir.Path() / "users.pro").string(); }
    int Writes() {
        std::lock_guard lock(g_disk.mutex);
        return g_disk.writes;
    }
    void Hold() {
        std::lock_guard lock(g_disk.mutex);
        g_disk.held = true;
    }
    void Release() {
        std::lock_guard lock(g_disk.mutex);
        g_disk.held = false;
        g_disk.changed.notify_all();
    }
    void WaitUntilWriting() {
        std::unique_lock lock(g_disk.mutex);
        // The 20-second bound makes a test fail, not hang, when no write starts.
        ASSERT_TRUE(g_disk.changed.wait_for(lock, 20s, [] { return g_disk.writing; }));
    }
    void SetFull(bool full) {
        std::lock_guard lock(g_disk.mutex);
        g_disk.full = full;
    }

    // Captures by value because the change runs later on the writer's side; SetUser's false result
    // means the change was not made.
    static CUsersFileWriter::Change Add(const std::string& name, const std::string& password) {
        return [=](CProfiles& users) {
            return users.SetUser(CProfileRecord(name, password, false, -1, false, false));
        };
    }
    // The names of the users as the next start would read them from the file.
    std::vector<std::string> NamesOnDisk() {
        CProfiles fresh;
        std::vector<std::string> names;
        // A file that fails to load shows up as this one marker name.
        if (fresh.Load(Path()) != CProfiles::kSuccess) return {"unreadable"};
        for (const CProfileRecord& user : fresh.GetUsers()) names.push_back(user.GetName());
        return names;
    }
    std::vector<std::string> NamesInMemory() {
        // Takes the store's lock, because the writer may change m_users at the same moment.
        std::lock_guard lock(m_users.GetLock());
        std::vector<std::string> names;
        for (const CProfileRecord& user : m_users.GetUsers()) names.push_back(user.GetName());
        return names;
    }

    TempDir m_dir;
    // The users go to disk through WriteToDisk, so the tests can count, hold or fail each write.
    CProfiles m_users{SystemClock(), WriteToDisk};
    // The writer reaches the store through this accessor; m_users is declared earlier, so it is
    // built first and destroyed last.
    CUsersFileWriter m_writer{[this]() -> CProfiles& { return m_users; }};
};

}  // namespace

TEST_F(UsersFileWriterTest, AChangeIsAnsweredOnceTheFileHoldsIt) {
    // Commit returns only after the file holds the change, which is already in memory as well.
    EXPECT_EQ(m_writer.Commit(Add("ann", "pw")).status, Status::Written);
    EXPECT_EQ(NamesOnDisk(), std::vector<std::string>{"ann"});
    EXPECT_EQ(NamesInMemory(), std::vector<std::string>{"ann"});
    EXPECT_EQ(Writes(), 1);
    EXPECT_EQ(EntriesIn(m_dir.Path()), 1u) << "no temporary file is left";

    // A change that does not apply writes nothing.
    const auto missing = m_writer.Commit([](CProfiles& users) {
        CProfileRecord user;
        return users.GetUser("nobody", user);
    });
    // A change that returns false gives NotMade and adds no write.
    EXPECT_EQ(missing.status, Status::NotMade);
    EXPECT_EQ(Writes(), 1);
}

TEST_F(UsersFileWriterTest, AChangeThatCannotBeWrittenIsNotMade) {
    ASSERT_EQ(m_writer.Commit(Add("ann", "pw")).status, Status::Written);
    const std::string before = ReadFileBytes(Path());
    SetFull(true);
    // The change cannot be written, so it is taken back: memory keeps only ann, the file keeps its
    // bytes, and no other file is left.
    const auto outcome = m_writer.Commit(Add("bob", "pw"));
    EXPECT_EQ(outcome.status, Status::Failed);
    EXPECT_EQ(outcome.error, "Unable to save the users file " + Path() +
                                 ": Error Saving User file : No space left on device");
    EXPECT_EQ(NamesInMemory(), std::vector<std::string>{"ann"}) << "as the file holds them";
    EXPECT_EQ(ReadFileBytes(Path()), before);
    EXPECT_EQ(EntriesIn(m_dir.Path()), 1u);

    // Room again: the next change is written, with nothing of the refused one.
    SetFull(false);
    // The refused change is not replayed: the file now holds ann and cid but no bob.
    EXPECT_EQ(m_writer.Commit(Add("cid", "pw")).status, Status::Written);
    EXPECT_EQ(NamesOnDisk(), (std::vector<std::string>{"ann", "cid"}));
}

TEST_F(UsersFileWriterTest, ChangesThatComeWhileAWriteRunsShareTheNextWrite) {
    Hold();
    // The first change's write stays parked at the gate until Release.
    auto first = std::async(std::launch::async, [&] { return m_writer.Commit(Add("first", "")); });
    WaitUntilWriting();
    // Sessions and clients at once: each queued before the first write ends.
    constexpr size_t kChanges = 30;
    std::vector<std::promise<CUsersFileWriter::Outcome>> outcomes(kChanges);
    // Submit does not block; each callback receives its change's outcome after the shared write.
    for (size_t i = 0; i < kChanges; ++i)
        m_writer.Submit(Add("user" + std::to_string(i), ""),
                        [&, i](const auto& outcome) { outcomes[i].set_value(outcome); });
    Release();
    EXPECT_EQ(first.get().status, Status::Written);
    for (auto& outcome : outcomes) EXPECT_EQ(outcome.get_future().get().status, Status::Written);
    EXPECT_EQ(NamesOnDisk().size(), kChanges + 1u);
    // All 30 queued changes are written by one save.
    EXPECT_EQ(Writes(), 2) << "the first change's write, then one for all that waited";
}

TEST_F(UsersFileWriterTest, ChangesOfOneBatchApplyInTheOrderTheyCame) {
    Hold();
    auto first = std::async(std::launch::async, [&] { return m_writer.Commit(Add("dan", "")); });
    WaitUntilWriting();
    std::promise<CUsersFileWriter::Outcome> renamed;
    std::promise<CUsersFileWriter::Outcome> readded;
    // The rename and the re-add run in the order submitted, so "dan" ends up after "eve"; the
    // other order would fail the rename.
    m_writer.Submit([](CProfiles& users) { return users.RenameUser("dan", "eve"); },
                    [&](const auto& outcome) { renamed.set_value(outcome); });
    m_writer.Submit(Add("dan", "again"), [&](const auto& outcome) { readded.set_value(outcome); });
    Release();
    EXPECT_EQ(first.get().status, Status::Written);
    EXPECT_EQ(renamed.get_future().get().status, Status::Written);
    EXPECT_EQ(readded.get_future().get().status, Status::Written);
    EXPECT_EQ(NamesOnDisk(), (std::vector<std::string>{"eve", "dan"}));
}

TEST_F(UsersFileWriterTest, LoginsCountedDuringAWriteAreKept) {
    ASSERT_EQ(m_writer.Commit(Add("ann", "pw")).status, Status::Written);
    Hold();
    auto change = std::async(std::launch::async, [&] {
        return m_writer.Commit([](CProfiles& users) {
            CProfileRecord ann;
            // Raises ann's limit to 4, while her write is held at the gate.
            return users.GetUser("ann", ann) && ann.SetMaxLogins(4) && users.SetUser(ann);
        });
    });
    WaitUntilWriting();
    {
        // A session logs in meanwhile, in the users everyone sees.
        std::lock_guard lock(m_users.GetLock());
        CProfileRecord ann;
        ASSERT_TRUE(m_users.GetUser("ann", ann));
        // The change is not visible in the store while its write is held.
        EXPECT_EQ(ann.GetMaxLogins(), -1) << "not yet written, not yet made";
        ann.SetCurrentLogins(1);
        ASSERT_TRUE(m_users.SetUser(ann));
    }
    Release();
    EXPECT_EQ(change.get().status, Status::Written);
    std::lock_guard lock(m_users.GetLock());
    CProfileRecord ann;
    ASSERT_TRUE(m_users.GetUser("ann", ann));
    EXPECT_EQ(ann.GetMaxLogins(), 4);
    // The new limit and the login counted during the write are both present after it ends.
    EXPECT_EQ(ann.GetCurrentLogins(), 1);
}

TEST_F(UsersFileWriterTest, AFileThatFailedToLoadTakesNoChangeButARestore) {
    WriteFileBytes(Path(), "not a users file");
    {
        std::lock_guard lock(m_users.GetLock());
        // The lock is taken because the writer shares m_users with this thread.
        ASSERT_NE(m_users.Load(Path()), CProfiles::kSuccess);
    }
    const auto refused = m_writer.Commit(Add("ann", "pw"));
    EXPECT_EQ(refused.status, Status::Failed);
    EXPECT_NE(refused.error.find("could not be loaded"), std::string::npos) << refused.error;
    // A plain Save is refused as well, and the unreadable file keeps its bytes.
    EXPECT_EQ(m_writer.Save().status, Status::Failed);
    EXPECT_EQ(ReadFileBytes(Path()), "not a users file");
    EXPECT_TRUE(NamesInMemory().empty());

    std::promise<CUsersFileWriter::Outcome> restored;
    // A replacement is the one thing written over a file that failed to load; after it, ordinary
    // changes are written again.
    m_writer.SubmitReplacement(
        [](CProfiles& users) {
            users.ReplaceUsers({CProfileRecord("kept", "pw", false, -1, false, false)});
            return true;
        },
        [&](const auto& outcome) { restored.set_value(outcome); });
    EXPECT_EQ(restored.get_future().get().status, Status::Written);
    EXPECT_EQ(NamesOnDisk(), std::vector<std::string>{"kept"});
    EXPECT_EQ(m_writer.Commit(Add("ann", "pw")).status, Status::Written);
}

TEST_F(UsersFileWriterTest, NoChangeIsTakenBeforeTheStartOrAfterTheStop) {
    // While stopped, Commit fails at once with an error and the change is not applied; Start makes
    // the writer take changes again.
    m_writer.Stop();
    const auto outcome = m_writer.Commit(Add("ann", "pw"));
    EXPECT_EQ(outcome.status, Status::Failed);
    EXPECT_FALSE(outcome.error.empty());
    EXPECT_TRUE(NamesInMemory().empty());
    m_writer.Start();
    EXPECT_EQ(m_writer.Commit(Add("ann", "pw")).status, Status::Written);
}

TEST_F(UsersFileWriterTest, AChangeThatThrowsMakesNothingOfItsWrite) {
    Hold();
    auto first = std::async(std::launch::async, [&] { return m_writer.Commit(Add("first", "")); });
    WaitUntilWriting();
    std::promise<CUsersFileWriter::Outcome> added;
    std::promise<CUsersFileWriter::Outcome> thrown;
    m_writer.Submit(Add("second", ""), [&](const auto& outcome) { added.set_value(outcome); });
    // The change throws, so its whole batch fails, "second" included; the first write, already
    // done, stays on disk and in memory.
    m_writer.Submit([](CProfiles&) -> bool { throw std::bad_alloc(); },
                    [&](const auto& outcome) { thrown.set_value(outcome); });
    Release();
    EXPECT_EQ(first.get().status, Status::Written);
    EXPECT_EQ(added.get_future().get().status, Status::Failed);
    EXPECT_EQ(thrown.get_future().get().status, Status::Failed);
    EXPECT_EQ(NamesOnDisk(), std::vector<std::string>{"first"});
    EXPECT_EQ(NamesInMemory(), std::vector<std::string>{"first"});
}
