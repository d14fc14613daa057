// Logins, permissions and the directory commands of a session. The sessions run on the test's
// own thread: a system account's impersonation belongs to the thread that logged in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ExternalLib.h"
#include "foundation/Settings.h"
#include "foundation/logging/Logging.h"
#include "platform/Clock.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/blocking/IPBlockList.h"
#include "server/session/UIThread.h"
#include "server/session/User.h"
#include "server/users/Profiles.h"
#include "tests/support/FakeSystemAccounts.h"
#include "tests/support/FileText.h"
#include "tests/support/FtpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SessionTestServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAccount.h"
#include "tests/support/UserTestAccess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Replies are compared byte for byte, CR LF included, so any change to the server's wording must
// be made here too.
const std::string kLoggedIn = "230 Password Ok, User logged in\r\n";
// Every refusal in these tests gives this one reply: wrong or missing password, unknown, disabled
// or over-limit user, and system-account failures alike.
const std::string kRefused =
    "530 Not logged in. Username/password incorrect, user disabled, or user logged in too many "
    "times\r\n";
// PASS gets this reply unless the command just before it was a USER that has not yet had its one
// try.
const std::string kUserFirst = "503 Login with USER first\r\n";
const std::string kChanged = "250 Change directory ok\r\n";
// Shared by paths that are missing, that lie outside every root and that climb above the virtual
// root.
const std::string kNoPath = "550 Path does not exist\r\n";

// One session on a loopback connection; the test runs its commands and reads the replies.
class TestSession {
public:
    // services must outlive the session.
    explicit TestSession(const CSessionServices& services) {
        // The owner is never run: the session only needs its stop token and user-name copy.
        m_owner = std::make_shared<CUIThread>(services);
        // The owner thread is made, discarded and must be seen to exit within 5 seconds before the
        // session is built, so the commands below run only on the test's thread.
        EXPECT_TRUE(m_owner->Create());
        m_owner->Discard();
        EXPECT_TRUE(m_owner->WaitForExit(5s));
        // The client end stays with the test to read replies; the server end is handed to the
        // session.
        auto [client, server] = MakeLoopbackPair();
        m_client.emplace(std::move(client));
        // The session gets the raw owner pointer; m_owner keeps that object alive for as long as
        // the session exists.
        m_user = std::make_unique<CUser>(m_owner.get(), services);
        EXPECT_TRUE(m_user->Attach(std::move(server)));
        // Attach must succeed first: Initialize runs on the session that already holds the server
        // end.
        m_user->Initialize();
        // A zero delay makes refused logins return at once; the delay test sets it back to an hour
        // on its own session.
        CUserTestAccess::SetFailedLoginDelay(*m_user, 0ms);
    }

    // Runs one command line ("WORD arguments") and returns its reply.
    std::string Command(const std::string& line) {
        // Splits at the first blank only: "CWD /data/say \"hi\"" gives "CWD" and "/data/say
        // \"hi\"". For "PWD" find gives npos, so substr keeps the whole line and the argument is
        // empty.
        const size_t blank = line.find(' ');
        // HandleRequest runs synchronously here; its reply is read from the client end afterwards,
        // so replies pair with commands in order.
        m_user->HandleRequest(line.substr(0, blank),
                              blank == std::string::npos ? "" : line.substr(blank + 1));
        return m_client->ReadReply();
    }
    // USER then PASS; the PASS reply.
    std::string LogIn(const std::string& name, const std::string& password) {
        // USER's reply is read and dropped so it does not stay in the stream ahead of PASS's
        // reply.
        Command("USER " + name);
        return Command("PASS " + password);
    }
    std::string Pwd() { return Command("PWD"); }

    CUser& User() { return *m_user; }
    CUIThread& Owner() { return *m_owner; }
    FtpTestClient& Client() { return *m_client; }

private:
    // Shared ownership keeps the owner object alive after its thread has ended.
    std::shared_ptr<CUIThread> m_owner;
    // Optional because the client can only be built from the loopback pair inside the constructor
    // body.
    std::optional<FtpTestClient> m_client;
    // Declared last, so it is destroyed first, before the owner and client it uses.
    std::unique_ptr<CUser> m_user;
};

CProfileRecord MakeUser(const std::string& name, const std::string& password,
                        const std::vector<CVirtualDirectory>& roots = {}) {
    // No login limit by default; cases that need one call SetMaxLogins afterwards. With no roots
    // the user has no directories.
    CProfileRecord user(name, password, false, CProfileRecord::kNoLoginLimit, false, false);
    for (const CVirtualDirectory& root : roots) user.SetDirectory(root);
    return user;
}

class LoginTest : public ::testing::Test {
protected:
    // Builds data (with sub and file), pub and outside in a temp dir, plus two links in data:
    // escape leads out of the root, inner stays within it.
    void SetUp() override {
        {
            // Every settings write here and in SetSetting takes SettingsLock.
            std::lock_guard lock(SettingsLock());
            m_services.Settings().Set(TextSetting::WelcomeMsg, "220 Hello\r\n");
        }
        m_data = m_dir.Path() / "data";
        m_pub = m_dir.Path() / "pub";
        fs::create_directories(m_data / "sub");
        fs::create_directories(m_pub);
        fs::create_directories(m_dir.Path() / "outside");
        WriteFileBytes(m_data / "file", "data");
        // The relative target "../outside" resolves beside data, outside every root; the tree test
        // expects CWD through it to be refused.
        fs::create_directory_symlink("../outside", m_data / "escape");
        fs::create_directory_symlink("sub", m_data / "inner");
        // Users go into this fixture's services; the block-list test also fills its own services,
        // so AddUsers takes the profiles as an argument.
        AddUsers(m_services.Users());
    }

    void TearDown() override {
        // Sessions end first, while the system-accounts hook still points at a live object; the
        // hook is then cleared so that no later test uses this fixture's accounts object.
        m_sessions.clear();
        CExternalLib::SetSystemAccounts(nullptr);
    }

    // The users of every case: alice (roots Data, every permission, and Pub, download only),
    // simple (single root), anonymous, dora (disabled), solo (one login at a time) and full
    // (its one login taken).
    void AddUsers(CProfiles& users) const {
        // Data grants every permission; Pub only downloads, which the permission test checks.
        const std::vector<CVirtualDirectory> roots = {
            {"Data", m_data.string(), DirectoryPermission::All},
            {"Pub", m_pub.string(), DirectoryPermission::Download}};
        CProfileRecord simple = MakeUser("simple", "plain", roots);
        simple.SetSimpleDirectories(true);
        // Anonymous gets only the Pub root, so it can only download.
        CProfileRecord anonymous = MakeUser("anonymous", "", {roots[1]});
        anonymous.SetAnonymous(true);
        CProfileRecord disabled = MakeUser("dora", "door", roots);
        disabled.SetDisabled(true);
        CProfileRecord solo = MakeUser("solo", "alone", roots);
        solo.SetMaxLogins(1);
        CProfileRecord full = MakeUser("full", "busy", roots);
        full.SetMaxLogins(1);
        // Already at its limit of 1 with no session holding it, so every login as full is refused.
        full.SetCurrentLogins(1);
        std::lock_guard lock(users.GetLock());
        // A failed ASSERT_TRUE returns only from AddUsers; the failure is recorded and the test
        // goes on.
        for (const CProfileRecord& user :
             {MakeUser("alice", "secret", roots), simple, anonymous, disabled, solo, full})
            ASSERT_TRUE(users.SetUser(user));
    }

    TestSession& NewSession() {
        // Sessions are held by unique_ptr, so the returned reference stays valid when the vector
        // grows.
        return *m_sessions.emplace_back(std::make_unique<TestSession>(m_services));
    }

    int CurrentLogins(const std::string& name) const {
        CProfiles& users = m_services.Users();
        std::lock_guard lock(users.GetLock());
        CProfileRecord record;
        // -1 when no users-file user has the name, as for system accounts or a renamed user's old
        // name.
        return users.GetUser(name, record) ? record.GetCurrentLogins() : -1;
    }

    void SetSetting(NumberSetting setting, uint32_t value) {
        std::lock_guard lock(SettingsLock());
        m_services.Settings().Set(setting, value);
    }
    void SetSetting(TextSetting setting, const std::string& value) {
        std::lock_guard lock(SettingsLock());
        m_services.Settings().Set(setting, value);
    }

    // Declared before m_sessions, so it is destroyed after every session that refers to it.
    TestSessionServices m_services;
    TempDir m_dir;
    fs::path m_data;
    fs::path m_pub;
    std::vector<std::unique_ptr<TestSession>> m_sessions;
};

}  // namespace

// One session runs every case in order; each case's USER ends the previous login, so a success
// never carries over into the next case.
TEST_F(LoginTest, DecidesEachLogin) {
    struct Case {
        const char* name;
        std::string user;
        std::string password;
        bool loggedIn;
    } cases[] = {
        {"the right password", "alice", "secret", true},
        {"names in any case", "ALICE", "secret", true},
        {"a wrong password", "alice", "Secret", false},
        {"no password", "alice", "", false},
        {"an unknown user", "mallory", "secret", false},
        {"a disabled user", "dora", "door", false},
        {"a user at the login limit", "full", "busy", false},
        {"anonymous with any password", "anonymous", "me@example.com", true},
        {"anonymous with none", "anonymous", "", true},
        {"a name never cut to fit", std::string(255, 'a'), "secret", false},
    };
    TestSession& session = NewSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "names in any case" shows that names match regardless of case; the 255-character name
        // must be refused, not matched to alice after shortening.
        EXPECT_EQ(session.LogIn(c.user, c.password), c.loggedIn ? kLoggedIn : kRefused);
        EXPECT_EQ(session.User().IsLoggedIn(), c.loggedIn);
        // Roots are loaded only when a login succeeds and are empty after a refusal.
        EXPECT_EQ(session.User().GetVirtualDirectories().empty(), !c.loggedIn);
        // Refused sessions stay behind the login gate.
        EXPECT_EQ(session.Command("NOOP"),
                  c.loggedIn ? "200 NOOP command received\r\n" : "530 Not logged in\r\n");
    }
}

TEST_F(LoginTest, UserRepliesWithTheNameAndLogsAnonymousIdentifications) {
    TestSession& session = NewSession();
    // The 331 reply echoes the name, and the owner's copy of the user name is set as soon as USER
    // arrives.
    EXPECT_EQ(session.Command("USER alice"), "331 User alice, password please\r\n");
    EXPECT_EQ(session.Owner().GetUserName(), "alice");
    // The capture starts here, so only lines from the anonymous login are searched.
    LogCapture log(UserLogger());
    session.LogIn("anonymous", "me@example.com");
    EXPECT_TRUE(
        log.Contains("Anonymous user \"anonymous\" logged in with password \"me@example.com\""));
    // REIN ends the login and clears the owner's copy of the name.
    EXPECT_EQ(session.Command("REIN"), "220 User information flushed\r\n");
    EXPECT_FALSE(session.User().IsLoggedIn());
    EXPECT_EQ(session.Owner().GetUserName(), "");
}

TEST_F(LoginTest, PasswordOnlyRightAfterUser) {
    TestSession& session = NewSession();
    EXPECT_EQ(session.Command("PASS secret"), kUserFirst);
    session.Command("USER alice");
    // Any command between USER and PASS voids the pending USER.
    session.Command("NOOP");
    EXPECT_EQ(session.Command("PASS secret"), kUserFirst);
    EXPECT_EQ(session.LogIn("alice", "wrong"), kRefused);
    // A refused PASS uses up its USER; retrying the password needs a new USER.
    EXPECT_EQ(session.Command("PASS secret"), kUserFirst) << "one USER, one try";
    EXPECT_FALSE(session.User().IsLoggedIn());
    EXPECT_EQ(session.LogIn("alice", "secret"), kLoggedIn);
    // After a successful login a second PASS is refused, but the login stands.
    EXPECT_EQ(session.Command("PASS secret"), kUserFirst);
    EXPECT_TRUE(session.User().IsLoggedIn()) << "a stray PASS does not log the session out";
}

// The count is taken only after the password was checked, once per session.
TEST_F(LoginTest, LoginCountIsTakenAfterThePasswordAndGivenBack) {
    TestSession& first = NewSession();
    TestSession& second = NewSession();
    // solo has a limit of 1; a wrong password must not take the count.
    EXPECT_EQ(first.LogIn("solo", "wrong"), kRefused);
    EXPECT_EQ(CurrentLogins("solo"), 0) << "a failed login holds no count";
    EXPECT_EQ(first.LogIn("solo", "alone"), kLoggedIn);
    EXPECT_EQ(CurrentLogins("solo"), 1);
    // The second session is refused while the first holds solo's only login.
    EXPECT_EQ(second.LogIn("solo", "alone"), kRefused);
    EXPECT_EQ(CurrentLogins("solo"), 1);

    const struct {
        const char* name;
        std::string command;
    } endings[] = {{"REIN", "REIN"}, {"USER", "USER alice"}};
    // REIN and a new USER each end the first login and give back its count. Each pass ends with
    // first logged in again, ready for the next ending.
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        first.Command(ending.command);
        EXPECT_EQ(CurrentLogins("solo"), 0);
        EXPECT_EQ(second.LogIn("solo", "alone"), kLoggedIn);
        second.Command("REIN");
        EXPECT_EQ(first.LogIn("solo", "alone"), kLoggedIn);
    }
    // Logout twice leaves the count at 0, not -1: a login is given back only once.
    first.User().Logout();  // as the connection thread does at the end
    first.User().Logout();
    EXPECT_EQ(CurrentLogins("solo"), 0);
}

// The count follows the user, not the name: a rename takes it along and the logout gives it
// back there; a new user of the old name is never given anything.
TEST_F(LoginTest, TheLoginCountGoesBackToTheUserWhateverItIsCalledNow) {
    CProfiles& users = m_services.Users();
    TestSession& renamed = NewSession();
    TestSession& deleted = NewSession();
    ASSERT_EQ(renamed.LogIn("solo", "alone"), kLoggedIn);
    ASSERT_EQ(deleted.LogIn("alice", "secret"), kLoggedIn);
    {
        std::lock_guard lock(users.GetLock());
        // The rename happens while solo is logged in; its count of 1 moves to the new name.
        ASSERT_TRUE(users.RenameUser("solo", "single"));
        users.DeleteUser("alice");
        // A new alice with a limit of 1 (the fourth constructor argument, where MakeUser passes
        // kNoLoginLimit).
        ASSERT_TRUE(users.SetUser(CProfileRecord("alice", "secret", false, 1, false, false)));
    }
    EXPECT_EQ(CurrentLogins("single"), 1);
    TestSession& fresh = NewSession();
    // The fresh session takes the new alice's only login.
    ASSERT_EQ(fresh.LogIn("alice", "secret"), kLoggedIn);
    renamed.Command("REIN");
    // Ending the session of the deleted alice must not lower the new alice's count.
    deleted.Command("REIN");
    EXPECT_EQ(CurrentLogins("single"), 0);
    EXPECT_EQ(CurrentLogins("alice"), 1) << "the new alice keeps her session's count";
    EXPECT_EQ(renamed.LogIn("single", "alone"), kLoggedIn) << "the limit of 1 admits again";
    // The new alice's single login is held by the fresh session, so this login is refused.
    EXPECT_EQ(deleted.LogIn("alice", "secret"), kRefused) << "the new alice's limit holds";
}

TEST_F(LoginTest, LoadsTheRootsWithTheLogin) {
    TestSession& session = NewSession();
    ASSERT_EQ(session.LogIn("alice", "secret"), kLoggedIn);
    EXPECT_FALSE(session.User().IsSingleRoot());
    ASSERT_EQ(session.User().GetVirtualDirectories().size(), 2u);
    // Root names match regardless of case: "/pub" reaches the Pub root.
    EXPECT_EQ(session.Command("CWD /pub"), kChanged);

    // A second login on the same session; its USER resets the current directory to /.
    ASSERT_EQ(session.LogIn("simple", "plain"), kLoggedIn);
    EXPECT_TRUE(session.User().IsSingleRoot());
    EXPECT_EQ(session.Pwd(), "257 \"/\" is the current directory\r\n") << "USER went back to /";
    EXPECT_EQ(session.Command("CWD sub"), kChanged);
    // With simple directories the first root's contents appear at /, so /Data is not a name there.
    EXPECT_EQ(session.Command("CWD /Data"), kNoPath) << "only the first root is reachable";

    session.Command("REIN");
    EXPECT_TRUE(session.User().GetVirtualDirectories().empty());
    EXPECT_EQ(session.User().GetCurrentDirectory(), "/");
}

TEST_F(LoginTest, MovesThroughTheTreeAndNeverLeavesIt) {
    // A name with quotes, to check how PWD's 257 reply quotes it.
    fs::create_directories(m_data / "say \"hi\"");
    const std::string outside = (m_dir.Path() / "outside").string();
    const struct {
        std::string command;
        std::string reply;
        std::string directory;  // the current directory afterwards
    } steps[] = {
        {"CWD /Data", kChanged, "/Data"},
        {"CWD sub", kChanged, "/Data/sub"},
        {"CDUP", kChanged, "/Data"},
        {"XCUP", kChanged, "/"},
        {"CDUP", "550 You are already at the root\r\n", "/"},
        {"CWD ..", kNoPath, "/"},
        {"CWD /../..", kNoPath, "/"},
        {"CWD %2e%2e", kNoPath, "/"},
        {"CWD " + outside, kNoPath, "/"},
        {"CWD /Data/escape", kNoPath, "/"},
        {"CWD /Data/escape/..", kChanged, "/Data"},  // the text climbs back: never followed
        {"CWD escape", kNoPath, "/Data"},
        {"CWD file", "550 Path is not a directory\r\n", "/Data"},
        {"CWD missing", kNoPath, "/Data"},
        {"XCWD inner", kChanged, "/Data/inner"},
        {"CWD \\Pub", kChanged, "/Pub"},
        {"CWD /", kChanged, "/"},
        {"CWD /data/say \"hi\"", kChanged, "/data/say \"hi\""},
    };
    TestSession& session = NewSession();
    ASSERT_EQ(session.LogIn("alice", "secret"), kLoggedIn);
    // Steps build on each other: each starts in the directory the previous step left.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        EXPECT_EQ(session.Command(step.command), step.reply);
        EXPECT_EQ(session.User().GetCurrentDirectory(), step.directory);
    }
    // Quotes inside the path are doubled within the quoted 257 reply: say "hi" becomes say ""hi"".
    EXPECT_EQ(session.Command("XPWD"), "257 \"/data/say \"\"hi\"\"\" is the current directory\r\n");

    // The parent vanished meanwhile.
    ASSERT_EQ(session.Command("CWD /Data/sub"), kChanged);
    fs::create_directories(m_data / "sub" / "deep");
    ASSERT_EQ(session.Command("CWD deep"), kChanged);
    // Removing sub also removes deep, the current directory.
    fs::remove_all(m_data / "sub");
    // CDUP needs the parent to exist, so it fails and the current directory stays as it was.
    EXPECT_EQ(session.Command("CDUP"), kNoPath);
    EXPECT_EQ(session.User().GetCurrentDirectory(), "/Data/sub/deep");
}

TEST_F(LoginTest, FileCommandPermissionsFollowTheRootAndSpareRoots) {
    TestSession& session = NewSession();
    ASSERT_EQ(session.LogIn("alice", "secret"), kLoggedIn);
    const struct {
        const char* path;
        int code;
        int granted;
    } cases[] = {
        {"/Data/file", CUser::kMayDownload, 1},
        {"/Data/file", CUser::kMayDelete, 1},
        {"/Data/file", CUser::kMayRename, 1},
        {"/Data", CUser::kMayDelete, 0},  // a root itself
        {"/Data", CUser::kMayRename, 0},
        {"/Data", CUser::kMayCreateDirectory, 1},
        {"/Pub/x", CUser::kMayDownload, 1},
        {"/Pub/x", CUser::kMayUpload, 0},
        {"/Pub/x", CUser::kMayDelete, 0},
        {"/", CUser::kMayCreateDirectory, 0},  // the virtual root
        {"/", CUser::kMayDownload, 0},
        {"/Data/file", CUser::kIsDisabled, 0},  // not a path question
    };
    // CheckPathPermission gives 1 for granted and 0 for refused; roots themselves cannot be
    // deleted or renamed, and the virtual root grants nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.code));
        CMappedPath mapped;
        ASSERT_TRUE(session.User().MapVirtualPath(c.path, mapped));
        EXPECT_EQ(session.User().CheckPathPermission(c.code, mapped), c.granted);
    }
    // simple's one root is Data, shown at /: mapped / is that root, so delete is refused as for
    // any root, while upload follows Data's permissions.
    ASSERT_EQ(session.LogIn("simple", "plain"), kLoggedIn);
    CMappedPath top;
    ASSERT_TRUE(session.User().MapVirtualPath("/", top));
    EXPECT_EQ(session.User().CheckPathPermission(CUser::kMayDelete, top), 0);
    EXPECT_EQ(session.User().CheckPathPermission(CUser::kMayUpload, top), 1);
}

TEST_F(LoginTest, TheFailedLoginDelayEndsWithTheStop) {
    TestSession& session = NewSession();
    CUserTestAccess::SetFailedLoginDelay(session.User(), 1h);
    session.Command("USER alice");
    // The stop is requested before PASS, so the hour-long delay after the wrong password must end
    // early; 30 seconds bounds that.
    session.Owner().RequestStop();
    const auto started = std::chrono::steady_clock::now();
    session.User().HandleRequest("PASS", "wrong");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_FALSE(session.User().IsLoggedIn());
}

TEST_F(LoginTest, TooManyFailuresBlockTheAddressAndEndTheSession) {
    const struct {
        const char* name;
        int mode;
    } modes[] = {{"deny list", CIPBlockList::kDenyListed},
                 {"allow list", CIPBlockList::kAllowListed}};
    const CIPAddress client("127.0.0.1");
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        // A block list and tracker of this case's own.
        TestSessionServices services;
        AddUsers(services.Users());
        // The last argument reappears below as the deny-list entry's GetBlockFor value.
        services.FailedLogins().SetSettings(true, 1, 10, 5);
        CIPBlockList& blockList = services.BlockList();
        {
            std::lock_guard lock(blockList.GetLock());
            blockList.SetMode(mode.mode);
            // In allow-list mode the client's address is listed so the session is admitted;
            // blocking then takes the entry out, leaving the list empty.
            if (mode.mode == CIPBlockList::kAllowListed) blockList.AddEntry(CIPBlockEntry(client));
        }
        TestSession session(services);
        EXPECT_EQ(session.LogIn("alice", "wrong"), kRefused);
        EXPECT_EQ(session.LogIn("alice", "secret"), kLoggedIn) << "a success clears the count";
        EXPECT_EQ(session.LogIn("alice", "wrong"), kRefused);
        // One failure after the success is not enough; the second one stops the session and closes
        // the connection.
        EXPECT_FALSE(session.Owner().GetStopToken().IsSet());
        EXPECT_EQ(services.blockListChanges, 0);
        EXPECT_EQ(session.LogIn("alice", "wrong"), kRefused);
        EXPECT_TRUE(session.Owner().GetStopToken().IsSet());
        EXPECT_TRUE(session.Client().SeesEndOfConnection());
        // The block is reported, so that it is saved.
        EXPECT_EQ(services.blockListChanges, 1);
        std::lock_guard lock(blockList.GetLock());
        if (mode.mode == CIPBlockList::kDenyListed) {
            ASSERT_EQ(blockList.GetEntries().size(), 1u);
            EXPECT_EQ(blockList.GetEntries()[0].GetAddress().ToString(), "127.0.0.1");
            EXPECT_EQ(blockList.GetEntries()[0].GetBlockFor(), 5);
        } else {
            EXPECT_TRUE(blockList.GetEntries().empty());
        }
    }
}

TEST_F(LoginTest, SitePswdIsAnsweredAsDoneOnlyWhenItsChangeWasWritten) {
    TestSession& session = NewSession();
    ASSERT_EQ(session.LogIn("alice", "secret"), kLoggedIn);
    // A wrong old password is refused without writing the users file.
    EXPECT_EQ(session.Command("SITE PSWD wrong fresh"), "550 Password not changed\r\n");
    EXPECT_EQ(m_services.usersChanges, 0);
    // The users file cannot be written: the password stays as it was.
    m_services.refuseUsersChanges = true;
    EXPECT_EQ(session.Command("SITE PSWD secret fresh"), "550 Password not changed\r\n");
    EXPECT_EQ(m_services.usersChanges, 0);
    {
        CProfiles& users = m_services.Users();
        std::lock_guard lock(users.GetLock());
        CProfileRecord alice;
        EXPECT_TRUE(users.CheckPassword("alice", "secret", alice));
        EXPECT_FALSE(users.CheckPassword("alice", "fresh", alice));
    }
    m_services.refuseUsersChanges = false;
    // Only a change that was written gets "200", and the counter shows exactly one write.
    EXPECT_EQ(session.Command("SITE PSWD secret fresh"), "200 Password changed\r\n");
    EXPECT_EQ(m_services.usersChanges, 1);
    CProfiles& users = m_services.Users();
    std::lock_guard lock(users.GetLock());
    CProfileRecord alice;
    EXPECT_TRUE(users.CheckPassword("alice", "fresh", alice));
}

// System accounts, against an in-memory stand-in for the host's accounts ("alice", password
// "wonder", uid 1001, groups alice and ftpusers, home /home/alice).
class SystemAccountLoginTest : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        // Not in the users file: the users-file "alice" would answer first.
        {
            CProfiles& users = m_services.Users();
            std::lock_guard lock(users.GetLock());
            // alice is removed from the users file here; otherwise the users-file user would
            // answer before the system account.
            users.DeleteUser("alice");
        }
        // The accounts hook is installed before InitializeAuthentication runs.
        CExternalLib::SetSystemAccounts(&m_accounts);
        CExternalLib::InitializeAuthentication();
        m_ntRoot = m_dir.Path() / "nt";
        fs::create_directories(m_ntRoot);
        SetSetting(NumberSetting::EnableNTAuthentication, 1);
        SetSetting(TextSetting::NTRootDirectory, m_ntRoot.string());
    }

    FakeSystemAccounts m_accounts;
    fs::path m_ntRoot;
};

TEST_F(SystemAccountLoginTest, LogsOnImpersonatesAndMapsTheRoot) {
    const struct {
        const char* name;
        uint32_t mappingMode;
        std::string root;
    } cases[] = {
        {"shared root", 0, m_ntRoot.string()},
        {"a root per user", 1, (m_ntRoot / "alice").string()},
        {"the home directory", 2, "/home/alice"},
    };
    // One session for all modes; REIN at the end of each pass ends the login and its impersonation
    // before the next mode.
    TestSession& session = NewSession();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSetting(NumberSetting::NTUserDirectoryMappingMode, c.mappingMode);
        ASSERT_EQ(session.LogIn("alice", "wonder"), kLoggedIn);
        EXPECT_EQ(m_accounts.identity.uid, 1001u) << "the thread acts as the account";
        EXPECT_TRUE(session.User().IsSingleRoot());
        ASSERT_EQ(session.User().GetVirtualDirectories().size(), 1u);
        const CVirtualDirectory& root = session.User().GetVirtualDirectories()[0];
        // Mode 0 uses the shared root, mode 1 a folder named after the user below it, mode 2 the
        // account's home.
        EXPECT_EQ(root.GetPath(), c.root);
        EXPECT_EQ(root.GetPermissions(), DirectoryPermission::All);
        EXPECT_EQ(CurrentLogins("alice"), -1) << "not a users-file user";
        session.Command("REIN");
        EXPECT_EQ(m_accounts.identity.uid, 0u) << "REIN ends the impersonation";
    }
    // Mode 1 made the per-user folder when it logged in.
    EXPECT_TRUE(fs::is_directory(m_ntRoot / "alice"));
}

TEST_F(SystemAccountLoginTest, RefusesWithoutLeavingTheThreadImpersonating) {
    const struct {
        const char* name;
        std::string user;
        std::string password;
        bool enabled;
        // Required group, with RequireSecurityGroup set only when this is not empty.
        std::string requiredGroup;  // empty: none
        // -1 in every case but the last; there, switching the thread to uid 1001 fails after the
        // password was accepted.
        int failSwitchTo;
        const char* logged;
    } cases[] = {
        {"system logins off", "alice", "wonder", false, "", -1, nullptr},
        {"wrong password", "alice", "wander", true, "", -1, "The logon attempt failed"},
        {"unknown account", "bob", "wonder", true, "", -1,
         "Logon failure: The user name did not belong to a valid NT user"},
        {"user id 0", "toor", "toorpw", true, "", -1, "The logon attempt failed"},
        {"not in the required group", "alice", "wonder", true, "staff", -1,
         "User is not a member of the required security group"},
        {"impersonation fails", "alice", "wonder", true, "", 1001,
         "Unable to impersonate user. User failed authentication."},
    };
    TestSession& session = NewSession();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSetting(NumberSetting::EnableNTAuthentication, c.enabled ? 1 : 0);
        // The group setting is written in every case, so a group from one case never lingers into
        // the next.
        SetSetting(NumberSetting::RequireSecurityGroup, c.requiredGroup.empty() ? 0 : 1);
        SetSetting(TextSetting::SecurityGroup, c.requiredGroup);
        m_accounts.failSwitchTo = c.failSwitchTo;
        LogCapture log(UserLogger());
        EXPECT_EQ(session.LogIn(c.user, c.password), kRefused);
        EXPECT_EQ(m_accounts.identity.uid, 0u);
        EXPECT_TRUE(session.User().GetVirtualDirectories().empty());
        // With system logins off no particular log line is required.
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
    }
    SetSetting(NumberSetting::EnableNTAuthentication, 1);
    SetSetting(TextSetting::SecurityGroup, "ftpusers");
    m_accounts.failSwitchTo = -1;
    // alice belongs to ftpusers, so with that group required the login succeeds.
    EXPECT_EQ(session.LogIn("alice", "wonder"), kLoggedIn) << "a member of the required group";
}

TEST_F(SystemAccountLoginTest, RefusesALoginIntoAGlobalHomeFolderThatIsNotSet) {
    SetSetting(TextSetting::NTRootDirectory, "");
    TestSession& session = NewSession();
    // Modes 0 and 1 both build the root from NTRootDirectory, so both must refuse when it is
    // empty.
    for (uint32_t mappingMode : {0u, 1u}) {
        SCOPED_TRACE(mappingMode);
        SetSetting(NumberSetting::NTUserDirectoryMappingMode, mappingMode);
        LogCapture log(UserLogger());
        EXPECT_EQ(session.LogIn("alice", "wonder"), kRefused);
        EXPECT_EQ(m_accounts.identity.uid, 0u);
        EXPECT_TRUE(session.User().GetVirtualDirectories().empty());
        EXPECT_TRUE(
            log.Contains("the global home folder for system accounts (NTRootDirectory) "
                         "is not set"))
            << log.Text();
    }
    // The home directory needs no global folder.
    SetSetting(NumberSetting::NTUserDirectoryMappingMode, 2);
    // Mode 2 uses the account's home directory and needs no global folder.
    EXPECT_EQ(session.LogIn("alice", "wonder"), kLoggedIn);
}

// Against the host's real accounts and PAM (root only): files the logged-in account makes
// through the session's paths belong to it, and stop doing so once the login ends.
TEST_F(LoginTest, SystemAccountFilesBelongToTheAccount) {
    // Making an account and switching thread identity both need root, so the test is skipped
    // without it.
    if (geteuid() != 0 || !HostSystemAccounts().CanSwitchThreadIdentity())
        GTEST_SKIP() << "System-account logins need root (the test makes an account); skipped";
    ASSERT_TRUE(fs::exists("/etc/pam.d/vintrell"))
        << "The PAM service file is not installed: run scripts/setup as root";
    TestAccount account;
    ASSERT_TRUE(account.Made());
    AccountInfo info;
    ASSERT_TRUE(CExternalLib::GetAccountInfo(".", account.User().c_str(), info));
    // The account must reach its root: a folder open to everyone below searchable folders.
    const fs::path ntRoot = m_dir.Path() / "nt";
    fs::create_directories(ntRoot);
    // The account must be able to search the temp dir to reach the root; 01777 lets it create
    // files there, with the sticky bit set.
    fs::permissions(m_dir.Path(), fs::perms(0755));
    fs::permissions(ntRoot, fs::perms(01777));
    CExternalLib::InitializeAuthentication();
    SetSetting(NumberSetting::EnableNTAuthentication, 1);
    SetSetting(NumberSetting::NTUserDirectoryMappingMode, 0);
    SetSetting(TextSetting::NTRootDirectory, ntRoot.string());

    TestSession& session = NewSession();
    ASSERT_EQ(session.LogIn(account.User(), TestAccount::Password()), kLoggedIn);
    // Owner of a file and a folder made through the session's virtual paths.
    auto makeAndOwner = [&](const std::string& name) -> uid_t {
        CMappedPath mapped;
        EXPECT_TRUE(session.User().MapVirtualPath(name, mapped));
        auto resolved = CVirtualFileSystem::Resolve(mapped);
        EXPECT_TRUE(resolved);
        // On a failed resolve, uid_t(-1) is returned; the EXPECT_TRUE above has already recorded
        // the failure.
        if (!resolved) return static_cast<uid_t>(-1);
        // O_EXCL makes the open fail if the file already exists, so each name is new for this
        // call.
        auto file = resolved.Value().Open(O_CREAT | O_EXCL | O_WRONLY, 0644);
        EXPECT_TRUE(file) << file.Error().Describe();
        auto parent = resolved.Value().OpenParent();
        EXPECT_TRUE(parent);
        // The folder is made relative to the parent descriptor from the resolved path, not by a
        // host path.
        EXPECT_EQ(mkdirat(parent.Value().parent.Get(), (name + ".d").c_str(), 0755), 0);
        struct stat fileInfo {
        }, folderInfo{};
        EXPECT_EQ(stat((ntRoot / name).c_str(), &fileInfo), 0);
        EXPECT_EQ(stat((ntRoot / (name + ".d")).c_str(), &folderInfo), 0);
        EXPECT_EQ(fileInfo.st_uid, folderInfo.st_uid);
        return fileInfo.st_uid;
    };
    EXPECT_EQ(makeAndOwner("made-by-account"), info.uid);

    // The next login on this thread, a users-file user with the same folder, acts as the
    // server again.
    CProfileRecord keeper = MakeUser("keeper", "kept", {{"Root", ntRoot.string(), 0}});
    keeper.SetSimpleDirectories(true);
    {
        CProfiles& users = m_services.Users();
        std::lock_guard lock(users.GetLock());
        ASSERT_TRUE(users.SetUser(keeper));
    }
    // This login on the same thread ends the system-account login, so files made from here on
    // belong to the server's own uid.
    ASSERT_EQ(session.LogIn("keeper", "kept"), kLoggedIn);
    EXPECT_EQ(makeAndOwner("made-by-server"), geteuid());
}
