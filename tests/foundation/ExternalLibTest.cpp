/*
 * Runs CExternalLib's logon, impersonation, group, domain and account-listing calls against a
 * FakeSystemAccounts installed for each test, and reads what the library logs. The fake's counters
 * show how far each call got: PAM calls, identity switches and name lookups. Its current identity,
 * starting as uid 0 with groups {0}, shows what a thread acts as. Its failure switches make single
 * steps fail on purpose. The tests rely on call order: ValidateCredentials fills an _AUTH_SEQ,
 * then Impersonate, Revert and Release (or destroying the sequence) move it through its states.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ExternalLib.h"
#include "foundation/logging/Logging.h"
#include "tests/support/FakeSystemAccounts.h"
#include "tests/support/LogCapture.h"

namespace {

// Installs the fake before each test and removes it afterwards, so the library never keeps a
// pointer to an m_accounts that dies with the fixture.
class ExternalLibWithFake : public ::testing::Test {
protected:
    void SetUp() override { CExternalLib::SetSystemAccounts(&m_accounts); }
    void TearDown() override { CExternalLib::SetSystemAccounts(nullptr); }

    FakeSystemAccounts m_accounts;
    // The capture runs for the whole test, so its text holds every case's messages. The
    // end-of-test checks for passwords rely on this.
    LogCapture m_log{ExternalLibLogger()};
};

TEST_F(ExternalLibWithFake, RefusalsSayWhyAndNeverLogThePassword) {
    // A 255-character name is expected to be refused with the same log text as an empty name or
    // one with a control character.
    const std::string longName(255, 'a');
    struct Case {
        const char* name;
        const char* domain;
        const char* user;
        const char* password;
        bool privileged;
        // True only where the case should get as far as one PAM call. Every other refusal must
        // happen before PAM.
        bool reachesPam;
        const char* logged;
    } cases[] = {
        {"other domain", "CORP", "alice", "wonder", true, false, "only this machine"},
        {"empty password", ".", "alice", "", true, false, "empty password"},
        {"control character", ".", "ali\nce", "wonder", true, false, "user name is empty"},
        {"empty name", ".", "", "wonder", true, false, "user name is empty"},
        {"overlong name", ".", longName.c_str(), "wonder", true, false, "user name is empty"},
        {"no privilege", ".", "alice", "wonder", false, false, "CAP_SETUID"},
        {"unknown account", ".", "bob", "wonder", true, false, "no such account"},
        {"root", ".", "root", "rootpw", true, false, "user id 0"},
        {"another user id 0", ".", "toor", "toorpw", true, false, "user id 0"},
        {"wrong password", nullptr, "alice", "wrong", true, true, "Authentication failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_accounts.privileged = c.privileged;
        // Counting PAM calls as a difference keeps each case's check independent of calls made by
        // earlier cases.
        const int pamCallsBefore = m_accounts.pamCalls;
        CExternalLib::_AUTH_SEQ sequence;

        // A null domain, as in the wrong-password case, is treated as this machine, so only the
        // password stops that logon.
        EXPECT_FALSE(CExternalLib::ValidateCredentials(c.domain, c.user, c.password, &sequence));
        EXPECT_FALSE(sequence.HasCredentials());
        // Exactly one PAM call for the wrong password, none for the other cases.
        EXPECT_EQ(m_accounts.pamCalls - pamCallsBefore, c.reachesPam ? 1 : 0);
        EXPECT_NE(m_log.Text().find(c.logged), std::string::npos) << m_log.Text();
    }
    // No password from any case may reach the log, refused or not.
    EXPECT_EQ(m_log.Text().find("wonder"), std::string::npos);
    EXPECT_EQ(m_log.Text().find("rootpw"), std::string::npos);
    // The name "ali\nce" must not be logged raw; otherwise its newline would start a forged log
    // line beginning "ce".
    EXPECT_EQ(m_log.Text().find('\n' + std::string("ce")), std::string::npos);  // no forged line
}

// The uid, gid 1001 and groups {1001, 2000} checked below are the fake's data for alice.
TEST_F(ExternalLibWithFake, LogonImpersonateRevertRelease) {
    CExternalLib::_AUTH_SEQ sequence;
    ASSERT_TRUE(CExternalLib::ValidateCredentials(".", "alice", "wonder", &sequence));
    EXPECT_EQ(m_accounts.lastService, "vintrell");
    EXPECT_TRUE(sequence.HasCredentials());
    EXPECT_EQ(sequence.GetAccount().homeDirectory, "/home/alice");

    ASSERT_TRUE(CExternalLib::Impersonate(sequence));
    EXPECT_TRUE(sequence.IsImpersonating());
    EXPECT_EQ(m_accounts.identity.uid, 1001u);
    EXPECT_EQ(m_accounts.identity.gid, 1001u);
    EXPECT_EQ(m_accounts.identity.groups, (std::vector<gid_t>{1001, 2000}));
    // A second Impersonate on the thread already acting as alice succeeds without another switch,
    // so the switch count stays at 1.
    EXPECT_TRUE(CExternalLib::Impersonate(sequence));  // already, on this thread
    EXPECT_EQ(m_accounts.switches, 1);

    // A second logon must not replace the live one: the thread keeps acting as alice.
    EXPECT_FALSE(CExternalLib::ValidateCredentials(".", "alice", "wonder", &sequence));
    // The refused logon leaves the sequence still impersonating, not emptied.
    EXPECT_TRUE(sequence.IsImpersonating());

    // Revert restores the fake's starting identity: uid 0 with the single group 0.
    ASSERT_TRUE(CExternalLib::Revert(sequence));
    EXPECT_FALSE(sequence.IsImpersonating());
    EXPECT_EQ(m_accounts.identity.uid, 0u);
    EXPECT_EQ(m_accounts.identity.groups, (std::vector<gid_t>{0}));
    // Revert on a sequence that is not impersonating is a successful no-op.
    EXPECT_TRUE(CExternalLib::Revert(sequence));  // nothing to revert

    // After Release the sequence holds no credentials, so Impersonate has nothing to switch to and
    // fails.
    CExternalLib::Release(sequence);
    EXPECT_FALSE(sequence.HasCredentials());
    EXPECT_FALSE(CExternalLib::Impersonate(sequence));  // nothing to act as
}

// Leaving the scope destroys the still-impersonating sequence, and the thread is expected to be
// uid 0 again afterwards.
TEST_F(ExternalLibWithFake, DestroyingTheSequenceEndsImpersonation) {
    {
        CExternalLib::_AUTH_SEQ sequence;
        ASSERT_TRUE(CExternalLib::ValidateCredentials(".", "alice", "wonder", &sequence));
        ASSERT_TRUE(CExternalLib::Impersonate(sequence));
        ASSERT_EQ(m_accounts.identity.uid, 1001u);
    }
    EXPECT_EQ(m_accounts.identity.uid, 0u);
}

TEST_F(ExternalLibWithFake, FailedSwitchLeavesTheThreadItself) {
    // The fake refuses any switch to uid 1001, so the failure comes from the identity switch
    // itself, after a successful logon.
    m_accounts.failSwitchTo = 1001;
    CExternalLib::_AUTH_SEQ sequence;
    ASSERT_TRUE(CExternalLib::ValidateCredentials(".", "alice", "wonder", &sequence));
    // A failed switch must leave no half-changed state: the sequence is not impersonating and the
    // identity stays uid 0.
    EXPECT_FALSE(CExternalLib::Impersonate(sequence));
    EXPECT_FALSE(sequence.IsImpersonating());
    EXPECT_EQ(m_accounts.identity.uid, 0u);
    EXPECT_NE(m_log.Text().find("Unable to impersonate \"alice\""), std::string::npos);
}

TEST_F(ExternalLibWithFake, RevertOnAnotherThreadIsRefused) {
    CExternalLib::_AUTH_SEQ sequence;
    ASSERT_TRUE(CExternalLib::ValidateCredentials(".", "alice", "wonder", &sequence));
    ASSERT_TRUE(CExternalLib::Impersonate(sequence));
    bool reverted = true;
    // join() runs before reverted is read, so the worker thread's write is visible. The refused
    // Revert keeps the impersonation live, and the owning thread's Revert then succeeds.
    std::thread([&] { reverted = CExternalLib::Revert(sequence); }).join();
    EXPECT_FALSE(reverted);
    EXPECT_TRUE(sequence.IsImpersonating());
    EXPECT_NE(m_log.Text().find("other than its own"), std::string::npos);
    EXPECT_TRUE(CExternalLib::Revert(sequence));
}

TEST_F(ExternalLibWithFake, PamMappingToUserIdZeroIsRefused) {
    // PAM accepts alice's password but reports the account as toor. Toor has user id 0 (see the
    // refusal cases), so the user-id check must also apply to the name PAM returns.
    m_accounts.pamMapsTo = "toor";
    CExternalLib::_AUTH_SEQ sequence;
    EXPECT_FALSE(CExternalLib::ValidateCredentials(".", "alice", "wonder", &sequence));
    EXPECT_NE(m_log.Text().find("user id 0"), std::string::npos);
}

// Membership counts the primary group (alice in alice) and matches names case-sensitively. A null
// server means this machine; any other server name is refused.
TEST_F(ExternalLibWithFake, GroupMembershipIsExact) {
    struct Case {
        const char* server;
        const char* user;
        const char* group;
        bool member;
    } cases[] = {
        {".", "alice", "ftpusers", true},     {nullptr, "alice", "alice", true},
        {".", "alice", "FTPusers", false},    {".", "alice", "staff", false},
        {".", "alice", "nogroup", false},     {".", "nobody", "ftpusers", false},
        {"CORP", "alice", "ftpusers", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " in " + c.group);
        EXPECT_EQ(CExternalLib::IsUserInGlobalGroup(c.server, c.user, c.group), c.member);
    }
}

TEST_F(ExternalLibWithFake, OnlyThisMachineIsADomain) {
    struct Case {
        const char* domain;
        bool served;
    } cases[] = {
        {nullptr, true}, {".", true}, {"", true}, {"CORP", false}, {"..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain ? c.domain : "(none)");
        std::string controller = "x";
        EXPECT_EQ(CExternalLib::GetDomainControllerName(c.domain, controller), c.served);
        // The controller is set to "." in every case, including the refused ones, so callers
        // always get this machine's name back.
        EXPECT_EQ(controller, ".");
    }
    AccountInfo account;
    EXPECT_TRUE(CExternalLib::GetAccountInfo(".", "alice", account));
    EXPECT_EQ(account.fullName, "Alice");
    EXPECT_FALSE(CExternalLib::GetAccountInfo("CORP", "alice", account));
    EXPECT_FALSE(CExternalLib::GetAccountInfo(".", "bob", account));
}

TEST_F(ExternalLibWithFake, OwnerNamesAreLookedUpOnceAndMayBeMissing) {
    EXPECT_EQ(CExternalLib::GetUserNameOfId(1001), "alice");
    EXPECT_EQ(CExternalLib::GetUserNameOfId(1001), "alice");
    // The second lookup of 1001 is answered without asking the fake again. Unknown ids give
    // std::nullopt rather than an empty name.
    EXPECT_EQ(m_accounts.userNameLookups, 1);
    EXPECT_EQ(CExternalLib::GetGroupNameOfId(2000), "ftpusers");
    EXPECT_EQ(CExternalLib::GetUserNameOfId(4242), std::nullopt);
    EXPECT_EQ(CExternalLib::GetGroupNameOfId(4242), std::nullopt);
}

TEST_F(ExternalLibWithFake, InitializationWarnsWithoutPrivilege) {
    LogCapture serverLog(ServerLogger());
    m_accounts.privileged = false;
    // Lacking privilege does not fail initialization: it returns 1 and marks the library
    // initialized, and only warns in the server log.
    EXPECT_EQ(CExternalLib::InitializeAuthentication(), 1);
    EXPECT_TRUE(CExternalLib::IsInitialized());
    EXPECT_NE(serverLog.Text().find("System-account logins will be refused"), std::string::npos);
}

// No fixture here: the TransmitFile switch does not touch the accounts fake. A second
// InitializeTransmitFile still returns 1, and after cleanup it can be initialized again.
TEST(ExternalLib, TransmitFileSwitch) {
    EXPECT_EQ(CExternalLib::InitializeTransmitFile(), 1);
    EXPECT_EQ(CExternalLib::InitializeTransmitFile(), 1);
    EXPECT_TRUE(CExternalLib::IsTransmitFileAvailable());
    CExternalLib::CleanupTransmitFile();
    EXPECT_FALSE(CExternalLib::IsTransmitFileAvailable());
    EXPECT_EQ(CExternalLib::InitializeTransmitFile(), 1);
    CExternalLib::CleanupTransmitFile();
}

}  // namespace

// Defined outside the anonymous namespace but still using the fixture, which is visible in this
// file.
TEST_F(ExternalLibWithFake, AccountListsComeInPartsAndOnlyForThisMachine) {
    for (int i = 0; i < 25; ++i) {
        const std::string name = "user" + std::to_string(100 + i);
        // Each of the 25 accounts gets uid 5000 + i and group 100. The two flags at the end follow
        // i % 5 == 0 and i % 7 == 0; the test expects the first as disabled and the second as
        // locked.
        m_accounts.Add({{name, static_cast<uid_t>(5000 + i), 100, "", "/home/" + name, "",
                         i % 5 == 0, i % 7 == 0},
                        "pw",
                        {100}});
    }
    std::vector<AccountListEntry> read;
    int parts = 0;
    // Each part starts at the previous part's nextIndex, and the loop stops at the first part with
    // more == false.
    for (size_t index = 0;;) {
        auto part = CExternalLib::ListAccounts(".", index, 10);
        ++parts;
        ASSERT_TRUE(part.Ok());
        EXPECT_LE(part.Value().accounts.size(), 10u);
        read.insert(read.end(), part.Value().accounts.begin(), part.Value().accounts.end());
        if (!part.Value().more) break;
        index = part.Value().nextIndex;
    }
    // 28 accounts in parts of at most 10 give 10, 10 and 8, so three parts.
    EXPECT_EQ(parts, 3);
    ASSERT_EQ(read.size(), 28u);  // the fake's three and the 25
    const auto user105 = std::find_if(read.begin(), read.end(),
                                      [](const auto& entry) { return entry.name == "user105"; });
    ASSERT_NE(user105, read.end());
    // For user105, i is 5: 5 % 5 == 0 and 5 % 7 == 5, so it is disabled and not locked.
    EXPECT_TRUE(user105->disabled);
    EXPECT_FALSE(user105->locked);

    // Any server other than this machine is refused with EINVAL before the fake is asked. A
    // listing failure in the fake comes back with its own errno.
    EXPECT_EQ(CExternalLib::ListAccounts("fileserver", 0, 10).ErrorCode(), EINVAL);
    m_accounts.listFailure = EACCES;
    EXPECT_EQ(CExternalLib::ListAccounts(".", 0, 10).ErrorCode(), EACCES);
}

// System logins need a guest account that is missing or disabled. A locked password still counts
// as Enabled, and a failed lookup is Error, not Missing.
TEST_F(ExternalLibWithFake, TheGuestAccountAllowsSystemLoginsOnlyWhenMissingOrDisabled) {
    using State = CExternalLib::GuestState;
    EXPECT_EQ(CExternalLib::GetGuestAccountState(), State::Missing);
    AccountInfo guest{"guest", 5999, 100, "Guest", "/home/guest"};
    m_accounts.Add({guest, "pw", {100}});
    EXPECT_EQ(CExternalLib::GetGuestAccountState(), State::Enabled);
    guest.locked = true;  // a locked password is no disabled account
    m_accounts.Add({guest, "pw", {100}});
    EXPECT_EQ(CExternalLib::GetGuestAccountState(), State::Enabled);
    guest.disabled = true;
    m_accounts.Add({guest, "pw", {100}});
    EXPECT_EQ(CExternalLib::GetGuestAccountState(), State::Disabled);
    m_accounts.findFailure = EIO;
    EXPECT_EQ(CExternalLib::GetGuestAccountState(), State::Error);
}
