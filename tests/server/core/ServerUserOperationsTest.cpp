// The operations the User Manager edits with: users changed one field at a time where they
// live, the users file saved with its failure reported, and the settings a frame changed
// applied and saved.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "foundation/RegistrySettings.h"
#include "foundation/Settings.h"
#include "server/core/Server.h"
#include "server/users/Profiles.h"
#include "tests/support/FileText.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/UsersChanges.h"

namespace {

using Refusal = UsersVerdict::Refusal;

// A server started in a temporary home; the test calls it from another thread than the
// server's (the waiting forms of the operations are for those).
class ServerUserEditTest : public ServerFixture {
protected:
    CProfileRecord User(const std::string& name) {
        CProfileRecord user;
        EXPECT_EQ(Server().GetUserInformation(name, user), 1) << name;
        return user;
    }
    // What a session does when it logs in.
    void CountLogin(const std::string& name) {
        CProfiles& users = CProfiles::GetInstance();
        std::lock_guard lock(users.GetLock());
        CProfileRecord user;
        ASSERT_TRUE(users.GetUser(name, user));
        user.SetCurrentLogins(user.GetCurrentLogins() + 1);
        ASSERT_TRUE(users.SetUser(user));
    }

    CServer& Server() { return CServer::GetInstance(); }
};

}  // namespace

TEST_F(ServerUserEditTest, CreateUserRefusesATakenNameOrAProblemAndCountsNoLogin) {
    CProfileRecord ann("Ann", "pw", false, 3, false, false);
    ann.SetCurrentLogins(4);
    EXPECT_TRUE(CreateUser(Server(), ann).IsWritten());
    EXPECT_EQ(User("ann").GetCurrentLogins(), 0);
    EXPECT_TRUE(CreateUser(Server(), CProfileRecord("ANN", "other", false, -1, false, false))
                    .IsRefused(Refusal::NameTaken));
    EXPECT_TRUE(User("ann").GetPasswordDigest() == *ComputeSha1("pw"));

    const UsersVerdict tooLong =
        CreateUser(Server(), CProfileRecord(std::string(128, 'x'), "pw", false, -1, false, false));
    EXPECT_TRUE(tooLong.IsRefused(Refusal::BadValue));
    EXPECT_EQ(tooLong.reason, "User name is longer than 127 bytes");
}

TEST_F(ServerUserEditTest, UpdateUserChangesOnlyWhatTheChangeTouches) {
    ASSERT_TRUE(
        CreateUser(Server(), CProfileRecord("bob", "pw", false, 2, false, false)).IsWritten());
    ASSERT_EQ(AddRoot(Server(), "bob", "pub", "/srv/pub", 0x101), 1);
    CountLogin("bob");

    // A change made from a copy taken before the login and before the root.
    EXPECT_TRUE(UpdateUser(Server(), "BOB", [](CProfileRecord& user) {
                    user.SetMaxLogins(5);
                    user.SetName("renamed");  // names change only through RenameUser
                    user.SetCurrentLogins(0);
                }).IsWritten());
    const CProfileRecord bob = User("bob");
    EXPECT_EQ(bob.GetMaxLogins(), 5);
    EXPECT_EQ(bob.GetCurrentLogins(), 1);
    ASSERT_EQ(bob.GetDirectories().size(), 1u);
    EXPECT_EQ(bob.GetDirectories()[0].GetPermissions(), 0x101u);

    EXPECT_TRUE(UpdateUser(Server(), "nobody", [](CProfileRecord&) {
                    return UsersVerdict::Written();
                }).IsRefused(Refusal::UnknownUser));
    // A change that builds a record the file cannot hold.
    const UsersVerdict refused = UpdateUser(Server(), "bob", [](CProfileRecord& user) {
        user = CProfileRecord("bob", "pw", false, 40000, false, false);
    });
    EXPECT_TRUE(refused.IsRefused(Refusal::BadValue));
    EXPECT_EQ(refused.reason, "Maximum logins must lie between -32768 and 32767 (-1 for no limit)");
    EXPECT_EQ(User("bob").GetMaxLogins(), 5);
    EXPECT_EQ(User("bob").GetDirectories().size(), 1u);
}

namespace {

class ServerSavesTest : public ServerFixture {};

}  // namespace

TEST_F(ServerSavesTest, SaveProfilesReportsWhyItFailed) {
    CServer& server = CServer::GetInstance();
    std::string error;
    ASSERT_EQ(AddUser(server, "carol", "pw", 0, -1, 0, 0), 1);
    EXPECT_TRUE(server.SaveProfiles(error)) << error;
    {
        CProfiles profiles;
        ASSERT_EQ(profiles.Load(server.GetUsersPath()), CProfiles::kSuccess);
        CProfileRecord carol;
        EXPECT_TRUE(profiles.GetUser("carol", carol));
    }
    // An unreadable users file is kept for the administrator: saves are refused.
    WriteFileBytes(server.GetUsersPath(), "junk");
    server.LoadProfiles();
    EXPECT_FALSE(server.SaveProfiles(error));
    EXPECT_NE(error.find("could not be loaded"), std::string::npos) << error;
    EXPECT_EQ(ReadFileBytes(server.GetUsersPath()), "junk");
}

TEST_F(ServerSavesTest, OnlyTheSettingsAFrameChangedAreAppliedAndSaved) {
    CServer& server = CServer::GetInstance();
    CSettings original;
    server.CopySettings(original);
    CSettings edited = original;
    edited.Set(TextSetting::NTRootDirectory, "/srv/ftp/home");
    edited.Set(NumberSetting::EnableNTAuthentication, 1);
    {
        // The server changes something else meanwhile.
        std::lock_guard lock(SettingsLock());
        CRegistrySettings::GetInstance().SetPASVAddress(CIPAddress("198.51.100.7"));
        CRegistrySettings::GetInstance().Set(NumberSetting::DenyFXP, 1);
    }
    std::string error;
    ASSERT_TRUE(server.ApplySettingChanges(original, edited, error)) << error;
    {
        std::lock_guard lock(SettingsLock());
        const CRegistrySettings& live = CRegistrySettings::GetInstance();
        EXPECT_EQ(live.GetNTRootDirectory(), "/srv/ftp/home");
        EXPECT_EQ(live.Get(NumberSetting::EnableNTAuthentication), 1u);
        EXPECT_EQ(live.GetPASVAddress().ToString(), "198.51.100.7");
        EXPECT_EQ(live.Get(NumberSetting::DenyFXP), 1u);
    }
    // Saved at once: a fresh load of the registry finds the values.
    CRegistrySettings reloaded;
    reloaded.Load(kServerRegistryKey);
    EXPECT_EQ(reloaded.GetNTRootDirectory(), "/srv/ftp/home");
    EXPECT_EQ(reloaded.Get(NumberSetting::EnableNTAuthentication), 1u);
}
