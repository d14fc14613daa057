// What the administration window asks of the server: backup and restore of the users file,
// and a notice of every start and stop, whoever asked for it.

#include <gtest/gtest.h>

#include <filesystem>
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

namespace fs = std::filesystem;

namespace {

// A server that was never initialised: the users operations work on the process's
// collection, which the test ends.
class ServerBackupTest : public ::testing::Test {
protected:
    void TearDown() override { CProfiles::DeleteInstance(); }

    std::list<std::string> Names() {
        std::list<std::string> names;
        EXPECT_EQ(m_server.GetUserList(names), 1);
        return names;
    }
    void SetCurrentLogins(const std::string& name, int logins) {
        CProfiles& users = CProfiles::GetInstance();
        std::lock_guard lock(users.GetLock());
        CProfileRecord user;
        ASSERT_TRUE(users.GetUser(name, user));
        user.SetCurrentLogins(logins);
        users.SetUser(user);
    }
    int CurrentLogins(const std::string& name) {
        CProfileRecord user;
        EXPECT_EQ(m_server.GetUserInformation(name, user), 1) << name;
        return user.GetCurrentLogins();
    }
    std::string Path(const std::string& name) const { return (m_folder.Path() / name).string(); }

    CServer m_server;
    TempDir m_folder;
};

// A started server that records its start and stop events.
class ServerStateNoticeTest : public ServerFixture {
protected:
    void Configure(CServer& server) override { server.SetEvents(&m_events); }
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

TEST_F(ServerBackupTest, ARestoreBringsBackTheBackupAndKeepsTheLoginsOfUsersByName) {
    ASSERT_EQ(m_server.AddUser("ann", "pw", 0, 3, 0, 0), 1);
    ASSERT_EQ(m_server.AddUser("bob", "pw", 0, 3, 0, 0), 1);
    std::string error;
    ASSERT_TRUE(m_server.BackupProfiles(Path("user.backup.pro"), error)) << error;
    EXPECT_EQ(fs::status(Path("user.backup.pro")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_EQ(m_server.DeleteUser("ann"), 1);
    ASSERT_EQ(m_server.AddUser("cid", "pw", 0, 3, 0, 0), 1);
    SetCurrentLogins("BOB", 2);
    ASSERT_TRUE(m_server.RestoreProfiles(Path("user.backup.pro"), error)) << error;

    EXPECT_EQ(Names(), (std::list<std::string>{"ann", "bob"}));
    EXPECT_EQ(CurrentLogins("bob"), 2);
    EXPECT_EQ(CurrentLogins("ann"), 0);
}

TEST_F(ServerBackupTest, AFailedRestoreChangesNothingAndBlocksNoSave) {
    ASSERT_EQ(m_server.AddUser("ann", "pw", 0, 3, 0, 0), 1);
    ASSERT_EQ(m_server.AddRoot("ann", "root", "/srv", 1), 1);  // so a cut lands in a root
    std::string error;
    ASSERT_TRUE(m_server.BackupProfiles(Path("good.pro"), error)) << error;
    const std::string good = ReadFileBytes(Path("good.pro"));
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file at all
    };
    const Case cases[] = {
        {"missing", ""},
        {"other version", UsersFile::EncodeVersion(5) + good.substr(UsersFile::kVersionBytes)},
        {"cut inside a root", good.substr(0, good.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::string(c.name) + ".pro");
        if (!c.bytes.empty()) WriteFileBytes(path, c.bytes);
        error.clear();
        EXPECT_FALSE(m_server.RestoreProfiles(path, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(Names(), std::list<std::string>{"ann"});
        EXPECT_EQ(fs::exists(path), !c.bytes.empty());
        // Saves of the users file go on.
        EXPECT_FALSE(CProfiles::GetInstance().LastLoadFailed());
        EXPECT_TRUE(m_server.BackupProfiles(Path("after.pro"), error)) << error;
    }
}

TEST_F(ServerBackupTest, ARestoreEndsTheRefusalOfSavesAfterAFailedLoad) {
    ASSERT_EQ(m_server.AddUser("ann", "pw", 0, 3, 0, 0), 1);
    std::string error;
    ASSERT_TRUE(m_server.BackupProfiles(Path("good.pro"), error)) << error;
    WriteFileBytes(Path("users.pro"), "garbage!");
    {
        CProfiles& users = CProfiles::GetInstance();
        std::lock_guard lock(users.GetLock());
        ASSERT_NE(users.Load(Path("users.pro")), CProfiles::kSuccess);
    }
    EXPECT_FALSE(m_server.BackupProfiles(Path("refused.pro"), error));

    ASSERT_TRUE(m_server.RestoreProfiles(Path("good.pro"), error)) << error;
    EXPECT_TRUE(m_server.BackupProfiles(Path("users.pro"), error)) << error;
}

TEST_F(ServerBackupTest, ABackupIntoAMissingFolderFailsWithItsReason) {
    std::string error;
    EXPECT_FALSE(m_server.BackupProfiles(Path("missing/user.backup.pro"), error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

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
