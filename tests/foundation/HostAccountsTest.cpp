// System-account logins against this machine's real accounts and PAM. They need root (CI runs
// as root): each run makes its own account and group and removes them afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ExternalLib.h"
#include "foundation/logging/Logging.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAccount.h"

namespace {

// The account is made once for the whole suite, and only as root. Each test is skipped unless the
// process is root and can switch a single thread's identity, and it fails if the PAM service file
// or the account is missing.
class HostAccounts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without root, s_account stays null; SetUp skips before Account() could dereference it.
        if (geteuid() == 0) s_account = std::make_unique<TestAccount>();
    }
    // Resetting once, after the last test, ends the TestAccount's lifetime.
    static void TearDownTestSuite() { s_account.reset(); }

    void SetUp() override {
        if (geteuid() != 0 || !HostSystemAccounts().CanSwitchThreadIdentity()) {
            GTEST_SKIP() << "System-account tests need root (they create an account and act "
                            "as it); skipped";
        }
        ASSERT_TRUE(std::filesystem::exists("/etc/pam.d/vintrell"))
            << "The PAM service file is not installed: run scripts/setup as root";
        ASSERT_TRUE(s_account && s_account->Made()) << "Unable to create the test account";
    }

    static const TestAccount& Account() { return *s_account; }
    // Every host logon names this machine as its domain (".").
    static bool LogOn(const std::string& user, const std::string& password,
                      CExternalLib::_AUTH_SEQ& sequence) {
        return CExternalLib::ValidateCredentials(".", user.c_str(), password.c_str(), &sequence);
    }

private:
    static std::unique_ptr<TestAccount> s_account;
};

std::unique_ptr<TestAccount> HostAccounts::s_account;

// Only the exact password is accepted. An empty password, a wrong one, and the right one with a
// character appended are all refused. HasCredentials always matches the logon's result.
TEST_F(HostAccounts, PamAcceptsOnlyTheRightPassword) {
    struct Case {
        const char* name;
        std::string password;
        bool accepted;
    } cases[] = {
        {"right", TestAccount::Password(), true},
        {"wrong", "corr3ct-horse", false},
        {"empty", "", false},
        {"longer", TestAccount::Password() + "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CExternalLib::_AUTH_SEQ sequence;
        EXPECT_EQ(LogOn(Account().User(), c.password, sequence), c.accepted);
        EXPECT_EQ(sequence.HasCredentials(), c.accepted);
    }
    CExternalLib::_AUTH_SEQ sequence;
    ASSERT_TRUE(LogOn(Account().User(), TestAccount::Password(), sequence));
    EXPECT_EQ(sequence.GetAccount().name, Account().User());
    // The logged-on account must have a non-zero uid, since user id 0 is refused.
    EXPECT_NE(sequence.GetAccount().uid, 0u);
}

// Root is refused whatever the password, and the log names user id 0 as the reason.
TEST_F(HostAccounts, RootIsRefused) {
    LogCapture log(ExternalLibLogger());
    CExternalLib::_AUTH_SEQ sequence;
    EXPECT_FALSE(LogOn("root", "anything", sequence));
    EXPECT_NE(log.Text().find("user id 0"), std::string::npos) << log.Text();
}

// The two refusals fail at different PAM steps. An expiry date in the past fails account
// management (pam_acct_mgmt), and a locked password fails authentication (pam_authenticate).
TEST_F(HostAccounts, ExpiredOrLockedAccountsAreRefused) {
    const std::string& user = Account().User();
    struct Case {
        const char* name;
        std::vector<std::string> apply;
        std::vector<std::string> undo;
        const char* logged;
    } cases[] = {
        {"expired",
         {"usermod", "--expiredate", "1", user},
         {"usermod", "--expiredate", "", user},
         "pam_acct_mgmt"},
        {"locked", {"usermod", "--lock", user}, {"usermod", "--unlock", user}, "pam_authenticate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(ExternalLibLogger());
        ASSERT_TRUE(RunAccountTool(c.apply));
        CExternalLib::_AUTH_SEQ sequence;
        EXPECT_FALSE(LogOn(user, TestAccount::Password(), sequence));
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        // Each change is undone before the next case, and the same logon succeeding again shows
        // that the undo took effect.
        ASSERT_TRUE(RunAccountTool(c.undo));
        EXPECT_TRUE(LogOn(user, TestAccount::Password(), sequence));
    }
}

TEST_F(HostAccounts, GroupMembership) {
    const char* user = Account().User().c_str();
    EXPECT_TRUE(CExternalLib::IsUserInGlobalGroup(".", user, Account().Group().c_str()));
    // The account's primary group shares its name, and it counts as a membership.
    EXPECT_TRUE(CExternalLib::IsUserInGlobalGroup(".", user, user));  // primary group
    EXPECT_FALSE(CExternalLib::IsUserInGlobalGroup(".", user, "root"));
    // Changing the first letter to 'V' gives a name expected to match no group, so membership is
    // case-sensitive.
    std::string upper = Account().Group();
    upper[0] = 'V';
    EXPECT_FALSE(CExternalLib::IsUserInGlobalGroup(".", user, upper.c_str()));
}

TEST_F(HostAccounts, OwnerAndGroupNames) {
    AccountInfo account;
    ASSERT_TRUE(CExternalLib::GetAccountInfo(".", Account().User().c_str(), account));
    EXPECT_EQ(CExternalLib::GetUserNameOfId(account.uid), Account().User());
    // The account's primary gid resolves to a group with the user's own name.
    EXPECT_EQ(CExternalLib::GetGroupNameOfId(account.gid), Account().User());
    EXPECT_EQ(CExternalLib::GetUserNameOfId(0), "root");
    EXPECT_EQ(CExternalLib::GetGroupNameOfId(0), "root");
}

// The defaults 12345 make a failed create show up as neither root nor the test account.
struct FileOwner {
    uid_t uid = 12345;
    gid_t gid = 12345;
};

// O_EXCL fails if the file already exists, so each name records a single creation. The owner stat
// reports is the identity of the creating thread.
FileOwner CreateFile(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    FileOwner owner;
    struct stat status {};
    if (fd >= 0 && fstat(fd, &status) == 0) owner = {status.st_uid, status.st_gid};
    if (fd >= 0) close(fd);
    return owner;
}

TEST_F(HostAccounts, ImpersonationChangesOnlyTheImpersonatingThread) {
    TempDir dir;
    // The directory is opened to everyone so that the impersonating thread can create files in it.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);
    const std::filesystem::path secret = dir.Path() / "root-only";
    ASSERT_EQ(CreateFile(secret).uid, 0u);
    // The root-owned file is made 0600, so the test account is expected to get EACCES opening it.
    chmod(secret.c_str(), 0600);

    CExternalLib::_AUTH_SEQ sequence;
    ASSERT_TRUE(LogOn(Account().User(), TestAccount::Password(), sequence));
    const AccountInfo account = sequence.GetAccount();
    const ThreadIdentity mainBefore = HostSystemAccounts().CurrentThreadIdentity().Value();

    struct Seen {
        bool impersonated = false;
        FileOwner whileImpersonating;
        int secretOpenError = 0;
        bool reverted = false;
        FileOwner afterRevert;
        ThreadIdentity identityAfterRevert;
    } seen;
    // The two promises make the connection thread impersonate before the main thread writes, and
    // keep it impersonating until the main thread has written.
    std::promise<void> impersonated;
    std::promise<void> mainWrote;
    std::thread connection([&] {
        seen.impersonated = CExternalLib::Impersonate(sequence);
        impersonated.set_value();
        mainWrote.get_future().wait();
        seen.whileImpersonating = CreateFile(dir.Path() / "by-connection");
        const int fd = open(secret.c_str(), O_RDONLY | O_CLOEXEC);
        seen.secretOpenError = fd < 0 ? errno : 0;
        if (fd >= 0) close(fd);
        seen.reverted = CExternalLib::Revert(sequence);
        seen.afterRevert = CreateFile(dir.Path() / "after-revert");
        seen.identityAfterRevert = HostSystemAccounts().CurrentThreadIdentity().Value();
    });
    impersonated.get_future().wait();
    // The main thread creates its file while the other thread acts as the account, and it must
    // still create as root.
    const FileOwner byMain = CreateFile(dir.Path() / "by-main");
    const ThreadIdentity mainDuring = HostSystemAccounts().CurrentThreadIdentity().Value();
    mainWrote.set_value();
    connection.join();

    ASSERT_TRUE(seen.impersonated);
    EXPECT_EQ(seen.whileImpersonating.uid, account.uid);
    EXPECT_EQ(seen.whileImpersonating.gid, account.gid);
    // The impersonating thread gets EACCES on the root-only file, so its file access really runs
    // as the account.
    EXPECT_EQ(seen.secretOpenError, EACCES);
    EXPECT_EQ(byMain.uid, 0u);
    EXPECT_EQ(byMain.gid, 0u);
    EXPECT_EQ(mainDuring.groups, mainBefore.groups);  // setgroups reached no other thread

    // After Revert the same thread creates as root again, with its group list back to the main
    // thread's.
    EXPECT_TRUE(seen.reverted);
    EXPECT_EQ(seen.afterRevert.uid, 0u);
    EXPECT_EQ(seen.identityAfterRevert.uid, 0u);
    EXPECT_EQ(seen.identityAfterRevert.gid, 0u);
    EXPECT_EQ(seen.identityAfterRevert.groups, mainBefore.groups);
}

}  // namespace

// The account listing reads the real user database: the test account is in it, with the
// flags of its nologin shell and, once locked, of its shadow entry.
TEST_F(HostAccounts, TheAccountListHoldsTheTestAccountWithItsFlags) {
    // The whole list is read in one call, with the part size set to the largest size_t.
    const auto find = [&]() -> std::optional<AccountListEntry> {
        // In one part: parts are counted by position, and another program that removes an
        // account listed before ours between two parts moves ours into the part already read.
        // (ExternalLibTest reads the list in parts, from a fake.)
        auto all = CExternalLib::ListAccounts(".", 0, std::numeric_limits<size_t>::max());
        EXPECT_TRUE(all.Ok()) << all.Error().Describe();
        if (!all) return std::nullopt;
        // With no size limit, one part holds the full list and reports no more.
        EXPECT_FALSE(all.Value().more);
        for (const AccountListEntry& entry : all.Value().accounts)
            if (entry.name == Account().User()) return entry;
        return std::nullopt;
    };
    std::optional<AccountListEntry> entry = find();
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->disabled) << "its shell is nologin";
    EXPECT_FALSE(entry->locked);

    // Locking the password is expected to set locked in both the listing and GetAccountInfo, while
    // disabled still comes from the nologin shell.
    ASSERT_TRUE(RunAccountTool({"usermod", "--lock", Account().User()}));
    entry = find();
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->locked);
    AccountInfo info;
    ASSERT_TRUE(CExternalLib::GetAccountInfo(".", Account().User().c_str(), info));
    EXPECT_TRUE(info.locked);
    EXPECT_TRUE(info.disabled);
    // Unlocked again so that the later GetAccountInfo checks, and other tests, see an unlocked
    // account.
    ASSERT_TRUE(RunAccountTool({"usermod", "--unlock", Account().User()}));

    // For the comment field "Test Person,Room 5,555", the expected result is fullName "Test
    // Person" and comment "Room 5,555": the text before the first comma, then everything after it.
    ASSERT_TRUE(
        RunAccountTool({"usermod", "--comment", "Test Person,Room 5,555", Account().User()}));
    ASSERT_TRUE(CExternalLib::GetAccountInfo(".", Account().User().c_str(), info));
    EXPECT_EQ(info.fullName, "Test Person");
    EXPECT_EQ(info.comment, "Room 5,555");
    EXPECT_FALSE(info.locked);
}
