// What the administration window asks of the server: backup and restore of the users file,
// and a notice of every start and stop, whoever asked for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/Server.h"
#include "server/users/Profiles.h"
#include "server/users/UsersFileFormat.h"
#include "tests/support/FileText.h"
#include "tests/support/RecordedEvents.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/UsersChanges.h"

namespace fs = std::filesystem;

namespace {

// A server started in a temporary home, asked from another thread than the server's; the
// backups go to a folder of their own.
class ServerBackupTest : public ServerFixture {
protected:
    CServer& Server() { return CServer::GetInstance(); }

    // The window's operations, waited for.
    bool Backup(const std::string& path, std::string& error) {
        // Hands the path and a completion callback to BackupProfiles, then blocks in Wait until
        // that callback has run. The result is the callback's success flag, and error holds
        // whatever reason it gave.
        return Wait([&](CServer::FileDone done) { Server().BackupProfiles(path, std::move(done)); },
                    error);
    }
    // Works like Backup, with the outcome of RestoreProfiles arriving through the same kind of
    // callback.
    bool Restore(const std::string& path, std::string& error) {
        return Wait(
            [&](CServer::FileDone done) { Server().RestoreProfiles(path, std::move(done)); },
            error);
    }
    // The callback writes error before it sets the promise, so once get() returns the reason is in
    // place, even when the callback ran on the server's thread. The operation must call the
    // callback exactly once: a second call makes set_value throw, and no call leaves get() waiting
    // for ever.
    static bool Wait(const std::function<void(CServer::FileDone)>& start, std::string& error) {
        std::promise<bool> finished;
        start([&](bool done, const std::string& reason) {
            error = reason;
            finished.set_value(done);
        });
        return finished.get_future().get();
    }

    // GetUserList returns 1 on success, and the tests compare the list in the order the server
    // gives it.
    std::list<std::string> Names() {
        std::list<std::string> names;
        EXPECT_EQ(Server().GetUserList(names), 1);
        return names;
    }
    // Holds the profiles' lock across the read, the change and the write, so no other thread's
    // change to the same user can fall between them.
    void SetCurrentLogins(const std::string& name, int logins) {
        CProfiles& users = CProfiles::GetInstance();
        std::lock_guard lock(users.GetLock());
        CProfileRecord user;
        // ASSERT_TRUE returns only from this helper, so the calling test goes on after a missing
        // user. The lookup must accept the name as given, and the restore test passes it in upper
        // case.
        ASSERT_TRUE(users.GetUser(name, user));
        user.SetCurrentLogins(logins);
        users.SetUser(user);
    }
    // Reads back through the server, as a window would. A missing user fails the expectation and
    // yields whatever a default record holds.
    int CurrentLogins(const std::string& name) {
        CProfileRecord user;
        EXPECT_EQ(Server().GetUserInformation(name, user), 1) << name;
        return user.GetCurrentLogins();
    }
    std::string Path(const std::string& name) const { return (m_folder.Path() / name).string(); }

    // Backups are written here, apart from the server's own home.
    TempDir m_folder;
};

// A started server that records its start and stop events.
class ServerStateNoticeTest : public ServerFixture {
protected:
    // The recorder is set on the server in the fixture's configuration step, so the start the
    // fixture itself performs is recorded too. The first notice test depends on that.
    void Configure(CServer& server) override { server.SetEvents(&m_events); }
    // An empty task runs on the server thread before the texts are read, so events the server
    // thread raised earlier have reached m_events. Each start maps to true and each stop to false;
    // every other event text is skipped.
    std::vector<bool> Notices() {
        std::vector<bool> notices;
        OnServerThread([] {});
        for (const std::string& text : m_events.Texts())
            if (text == "started" || text == "stopped") notices.push_back(text == "started");
        return notices;
    }

    CRecordedEvents m_events;
};

}  // namespace

// Worked case: the backup holds ann and bob. Then ann is deleted, cid is added and bob is given 2
// current logins. The restore brings back exactly ann and bob and drops cid. Bob keeps his 2
// logins, matched by name though they were set as BOB, and ann has 0.
TEST_F(ServerBackupTest, ARestoreBringsBackTheBackupAndKeepsTheLoginsOfUsersByName) {
    ASSERT_EQ(AddUser(Server(), "ann", "pw", 0, 3, 0, 0), 1);
    ASSERT_EQ(AddUser(Server(), "bob", "pw", 0, 3, 0, 0), 1);
    std::string error;
    ASSERT_TRUE(Backup(Path("user.backup.pro"), error)) << error;
    // Masking with perms::all leaves only the permission bits, which must be read and write for
    // the owner alone.
    EXPECT_EQ(fs::status(Path("user.backup.pro")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_EQ(DeleteUser(Server(), "ann"), 1);
    ASSERT_EQ(AddUser(Server(), "cid", "pw", 0, 3, 0, 0), 1);
    SetCurrentLogins("BOB", 2);
    ASSERT_TRUE(Restore(Path("user.backup.pro"), error)) << error;

    EXPECT_EQ(Names(), (std::list<std::string>{"ann", "bob"}));
    EXPECT_EQ(CurrentLogins("bob"), 2);
    EXPECT_EQ(CurrentLogins("ann"), 0);
}

// Each broken file is tried in turn against the same server. The user list must stay as it was,
// and the source file must be neither created nor removed. Saves must not be blocked afterwards:
// LastLoadFailed stays false and a fresh backup succeeds.
TEST_F(ServerBackupTest, AFailedRestoreChangesNothingAndBlocksNoSave) {
    ASSERT_EQ(AddUser(Server(), "ann", "pw", 0, 3, 0, 0), 1);
    ASSERT_EQ(AddRoot(Server(), "ann", "root", "/srv", 1), 1);  // so a cut lands in a root
    std::string error;
    ASSERT_TRUE(Backup(Path("good.pro"), error)) << error;
    const std::string good = ReadFileBytes(Path("good.pro"));
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file at all
    };
    // The other-version case keeps the good bytes but replaces the first kVersionBytes with the
    // encoding of version 5. The cut case drops only the last byte.
    const Case cases[] = {
        {"missing", ""},
        {"other version", UsersFile::EncodeVersion(5) + good.substr(UsersFile::kVersionBytes)},
        {"cut inside a root", good.substr(0, good.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::string(c.name) + ".pro");
        // An empty byte string writes nothing, which gives the missing-file case.
        if (!c.bytes.empty()) WriteFileBytes(path, c.bytes);
        error.clear();
        EXPECT_FALSE(Restore(path, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(Names(), std::list<std::string>{"ann"});
        EXPECT_EQ(fs::exists(path), !c.bytes.empty());
        // Saves of the users file go on.
        EXPECT_FALSE(CProfiles::GetInstance().LastLoadFailed());
        EXPECT_TRUE(Backup(Path("after.pro"), error)) << error;
    }
}

// Loading garbage sets LastLoadFailed. From then on backups fail, adding a user returns 0, and the
// users file keeps its garbage bytes because no save overwrites it.
TEST_F(ServerBackupTest, ARestoreEndsTheRefusalOfSavesAfterAFailedLoad) {
    ASSERT_EQ(AddUser(Server(), "ann", "pw", 0, 3, 0, 0), 1);
    std::string error;
    ASSERT_TRUE(Backup(Path("good.pro"), error)) << error;
    WriteFileBytes(Server().GetUsersPath(), "garbage!");
    Server().LoadProfiles();
    ASSERT_TRUE(CProfiles::GetInstance().LastLoadFailed());
    EXPECT_FALSE(Backup(Path("refused.pro"), error));
    EXPECT_EQ(AddUser(Server(), "bob", "pw", 0, 3, 0, 0), 0);
    EXPECT_EQ(ReadFileBytes(Server().GetUsersPath()), "garbage!");

    // The restore is written over the file that failed to load, and saves go on after it.
    ASSERT_TRUE(Restore(Path("good.pro"), error)) << error;
    // The restored users file must equal the backup byte for byte.
    EXPECT_EQ(ReadFileBytes(Server().GetUsersPath()), ReadFileBytes(Path("good.pro")));
    EXPECT_EQ(AddUser(Server(), "bob", "pw", 0, 3, 0, 0), 1);
    EXPECT_TRUE(Backup(Path("users.pro"), error)) << error;
}

// The folder does not exist, so the error must carry the system's text for that failure.
TEST_F(ServerBackupTest, ABackupIntoAMissingFolderFailsWithItsReason) {
    std::string error;
    EXPECT_FALSE(Backup(Path("missing/user.backup.pro"), error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// Worked sequence: the fixture's start gives true, and the stop on the server thread gives false.
// The first start from this thread gives true; the second finds the server running and adds
// nothing. The stop from this thread gives false, and the last stop on the server thread finds the
// server stopped and adds nothing.
TEST_F(ServerStateNoticeTest, EveryStartAndStopIsNoticedWhoeverAskedForIt) {
    // The fixture's own start came first.
    EXPECT_EQ(Notices(), std::vector<bool>{true});
    OnServerThread([] { CServer::GetInstance().StopServer(); });
    // From another thread, as remote administration asks.
    CServer::GetInstance().StartServer();
    CServer::GetInstance().StartServer();
    CServer::GetInstance().StopServer();
    OnServerThread([] { CServer::GetInstance().StopServer(); });
    EXPECT_EQ(Notices(), (std::vector<bool>{true, false, true, false}));
}
