/*
 * Implements the static account services over one SystemAccounts seam, which is the host's unless
 * a test stored another through SetSystemAccounts. ValidateCredentials runs the name, domain,
 * privilege, user id 0 and PAM checks, and fills an _AUTH_SEQ only when all of them pass.
 * Impersonate then saves the calling thread's identity and switches it to the account. Revert
 * restores it on that same thread, and Release (also run by the destructor) reverts and clears the
 * sequence. Owner and group names for listings go through one process-wide cache that is cleared
 * whenever the seam changes.
 */
#include "foundation/ExternalLib.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/AccountNameCache.h"
#include "foundation/Utf8Text.h"
#include "foundation/logging/Logging.h"
#include "platform/Clock.h"

// Only records that InitializeAuthentication ran; nothing in this file refuses work before it has.
std::atomic<bool> CExternalLib::s_initialized{false};
std::atomic<bool> CExternalLib::s_transmitFileAvailable{false};
// Null selects the host's accounts; see Accounts().
std::atomic<SystemAccounts*> CExternalLib::s_accounts{nullptr};

namespace {

// The FTP session keeps at most 254 bytes of a user name.
constexpr size_t kMaxUserNameBytes = 254;

// A function-local static, built on first use and shared by every thread whatever the seam, which
// is why SetSystemAccounts clears it.
CAccountNameCache& NameCache() {
    static CAccountNameCache cache(SystemClock());
    return cache;
}

// Null, "" and "." mean this machine; any other text is treated as another machine, even a name
// that happens to be this host's.
bool IsThisMachine(const char* domain) {
    return domain == nullptr || *domain == '\0' || std::strcmp(domain, ".") == 0;
}

// SECURITY: names reach PAM, the account databases and log lines; control characters could
// forge log lines and empty or over-long names have no account.
bool IsAcceptableUserName(const char* user) {
    // The limit counts bytes, not characters: a name of 100 three-byte UTF-8 characters is 300
    // bytes and is refused.
    const size_t length = std::strlen(user);
    if (length == 0 || length > kMaxUserNameBytes) return false;
    return !HoldsControlCharacter({user, length});
}

// Whether a look-up also reads the shadow file's flags.
enum class AccountFlags { Skip, Read };

// Shared by GetAccountInfo and GetAccountEntry; account is written only on success, so after false
// the caller's value is unchanged.
bool FindAccountOn(const SystemAccounts& accounts, const char* server, const char* user,
                   AccountFlags flags, AccountInfo& account) {
    if (user == nullptr || !IsThisMachine(server) || !IsAcceptableUserName(user)) return false;
    // Read also asks for the shadow file's disabled and locked flags; Skip reads the user database
    // alone.
    auto found = flags == AccountFlags::Read ? accounts.FindAccountWithFlags(user)
                                             : accounts.FindAccount(user);
    if (!found) return false;
    account = std::move(found.Value());
    return true;
}

// Refusals caused by ordinary input log at TRACE; the false result lets callers write return
// Refuse(...).
bool Refuse(const std::string& user, const std::string& why) {
    LOG_TRACE(ExternalLibLogger(), "Logon of \"" << user << "\" refused: " << why);
    return false;
}

// ENOENT from the look-up is reported as a missing account; any other errno keeps the system's
// description.
bool RefuseUnknown(const std::string& user, const SysError& error) {
    return Refuse(user, error.code == ENOENT ? "no such account" : error.Describe());
}

// WARN rather than TRACE, for refusals that point to the server's setup or to an attempt on user
// id 0.
bool RefuseLoudly(const std::string& user, const std::string& why) {
    LOG_WARN(ExternalLibLogger(), "Logon of \"" << user << "\" refused: " << why);
    return false;
}

const char* const kNoPrivilege =
    "the server lacks the privilege to act as another account (it needs root, or CAP_SETUID "
    "and CAP_SETGID)";

}  // namespace

// Release logs, and logging may throw; an exception escaping a destructor would end the program,
// so it is swallowed here.
CExternalLib::_AUTH_SEQ::~_AUTH_SEQ() {
    try {
        CExternalLib::Release(*this);
    } catch (...) {
        // Logging failed; the identity was restored (or reported) before that.
    }
}

// The pointer is loaded once, so one call works on a single seam even if another is stored
// meanwhile.
SystemAccounts& CExternalLib::Accounts() {
    SystemAccounts* accounts = s_accounts.load();
    return accounts != nullptr ? *accounts : HostSystemAccounts();
}

// Without the clear, names read from the old seam would still be served for ids of the new one.
void CExternalLib::SetSystemAccounts(SystemAccounts* accounts) {
    s_accounts.store(accounts);
    NameCache().Clear();
}

// Missing privilege is only reported: the result is 1 and the flag is set either way.
int CExternalLib::InitializeAuthentication() {
    if (!Accounts().CanSwitchThreadIdentity()) {
        LOG_WARN(ServerLogger(), "System-account logins will be refused: " << kNoPrivilege);
    }
    s_initialized = true;
    return 1;
}

bool CExternalLib::IsInitialized() { return s_initialized; }

bool CExternalLib::ValidateCredentials(const char* domain, const char* user, const char* password,
                                       _AUTH_SEQ* serverSequence) {
    // Null arguments are refused without a log line, since there is no name to write.
    if (user == nullptr || password == nullptr || serverSequence == nullptr) return false;
    if (!IsAcceptableUserName(user)) {
        LOG_TRACE(ExternalLibLogger(),
                  "Logon refused: the user name is empty, too long or holds control characters");
        return false;
    }
    // Checked before any look-up, so a sequence holding a logon is left exactly as it was.
    if (serverSequence->m_haveCredentials || serverSequence->m_impersonating) {
        // Replacing a live logon here could leave its thread acting as the old account.
        LOG_ERROR(ExternalLibLogger(),
                  "Logon of \"" << user << "\" refused: the session already holds a logon");
        return false;
    }
    // Here IsThisMachine returned false, so domain is non-null and not "." and can be appended to
    // the message.
    if (!IsThisMachine(domain)) {
        return Refuse(user, std::string("domain \"") + domain +
                                "\" is not served: only this machine (\".\") is");
    }
    if (*password == '\0') return Refuse(user, "empty password");

    SystemAccounts& accounts = Accounts();
    // Without the privilege a later Impersonate could not succeed, so the password is not even
    // checked.
    if (!accounts.CanSwitchThreadIdentity()) return RefuseLoudly(user, kNoPrivilege);
    auto account = accounts.FindAccount(user);
    if (!account) return RefuseUnknown(user, account.Error());
    // SECURITY: checked before the password, so no password of a user id 0 account is tried.
    if (account.Value().uid == 0) {
        return RefuseLoudly(user, "accounts with user id 0 may not log in");
    }

    // PAM receives the name as typed; verdict.userName is the name PAM finished with.
    PamVerdict verdict = accounts.CheckPassword(kPamService, user, password);
    if (!verdict.accepted) return Refuse(user, verdict.failure);
    if (verdict.userName != user) {
        // A PAM module mapped the name: the account it authenticated is the one to act as.
        account = accounts.FindAccount(verdict.userName);
        if (!account) return RefuseUnknown(verdict.userName, account.Error());
        // The mapped account gets its own user id 0 check, because the earlier check covered only
        // the typed name.
        if (account.Value().uid == 0) {
            return RefuseLoudly(user, "PAM mapped it to an account with user id 0");
        }
    }
    // Groups come from the final account's name and primary gid, so a mapped logon gets the mapped
    // account's groups.
    auto groups = accounts.GroupsOf(account.Value().name, account.Value().gid);
    if (!groups) return Refuse(user, groups.Error().Describe());

    // The sequence is written only after every check passed; a refusal at any earlier step leaves
    // it fresh.
    serverSequence->m_account = std::move(account.Value());
    serverSequence->m_groups = std::move(groups.Value());
    serverSequence->m_haveCredentials = true;
    LOG_TRACE(ExternalLibLogger(),
              "Logon of \"" << user << "\" as user id " << serverSequence->m_account.uid);
    return true;
}

bool CExternalLib::Impersonate(_AUTH_SEQ& sequence) {
    if (!sequence.m_haveCredentials) return false;
    // Identity is per thread: a repeat call on the impersonating thread returns true without
    // switching again, while any other thread gets false.
    if (sequence.m_impersonating) return sequence.m_impersonator == std::this_thread::get_id();

    SystemAccounts& accounts = Accounts();
    // The current identity is read before switching so that Revert can restore exactly it; if it
    // cannot be read, no switch is tried.
    auto own = accounts.CurrentThreadIdentity();
    if (!own) {
        LOG_ERROR(ExternalLibLogger(), "Unable to impersonate \""
                                           << sequence.m_account.name
                                           << "\": " << own.Error().Describe());
        return false;
    }
    const ThreadIdentity target{sequence.m_account.uid, sequence.m_account.gid, sequence.m_groups};
    if (auto switched = accounts.SetThreadIdentity(target); !switched) {
        LOG_ERROR(ExternalLibLogger(), "Unable to impersonate \""
                                           << sequence.m_account.name
                                           << "\": " << switched.Error().Describe());
        return false;
    }
    // State is recorded only after the switch succeeded; on failure the sequence still says it is
    // not impersonating.
    sequence.m_ownIdentity = std::move(own.Value());
    sequence.m_impersonator = std::this_thread::get_id();
    sequence.m_impersonating = true;
    return true;
}

bool CExternalLib::Revert(_AUTH_SEQ& sequence) {
    if (!sequence.m_impersonating) return true;
    // Setting the saved identity from another thread would change that thread, not the one acting
    // as the account.
    if (sequence.m_impersonator != std::this_thread::get_id()) {
        LOG_ERROR(ExternalLibLogger(), "Bug: impersonation of \""
                                           << sequence.m_account.name
                                           << "\" ended on a thread other than its own");
        return false;
    }
    // On failure m_impersonating stays true, so IsImpersonating still reports that the thread acts
    // as the account.
    if (auto restored = Accounts().SetThreadIdentity(sequence.m_ownIdentity); !restored) {
        LOG_ERROR(ExternalLibLogger(), "Unable to end impersonation of \""
                                           << sequence.m_account.name
                                           << "\": " << restored.Error().Describe());
        return false;
    }
    sequence.m_impersonating = false;
    return true;
}

void CExternalLib::Release(_AUTH_SEQ& sequence) {
    // Revert's result is not checked: the logon is forgotten even when restoring failed or the
    // call comes from another thread.
    Revert(sequence);
    // A thread that impersonated and has ended took its identity with it.
    sequence.m_impersonating = false;
    // Every field is reset so that ValidateCredentials accepts this sequence again.
    sequence.m_haveCredentials = false;
    sequence.m_account = AccountInfo{};
    sequence.m_groups.clear();
    sequence.m_ownIdentity = ThreadIdentity{};
}

bool CExternalLib::IsUserInGlobalGroup(const char* server, const char* user, const char* group) {
    if (user == nullptr || group == nullptr || !IsThisMachine(server)) return false;
    SystemAccounts& accounts = Accounts();
    auto account = accounts.FindAccount(user);
    auto groupId = accounts.FindGroup(group);
    // Both look-ups run before either result is tested; when both failed, the account's error is
    // the one logged.
    if (!account || !groupId) {
        LOG_TRACE(ExternalLibLogger(),
                  "Group check of \"" << user << "\" in \"" << group << "\": "
                                      << (account ? groupId.Error() : account.Error()).Describe());
        return false;
    }
    // The primary gid is passed in with the name, so a user tied to the group only through its
    // primary group still matches.
    auto groups = accounts.GroupsOf(account.Value().name, account.Value().gid);
    if (!groups) {
        LOG_TRACE(ExternalLibLogger(),
                  "Group check of \"" << user << "\": " << groups.Error().Describe());
        return false;
    }
    const auto& list = groups.Value();
    // Compared by id: the group name was resolved first, so any name that resolves to the same id
    // matches.
    return std::find(list.begin(), list.end(), groupId.Value()) != list.end();
}

bool CExternalLib::GetDomainControllerName(const char* domain, std::string& controller) {
    // Set before the domain test, so controller holds "." even when false is returned.
    controller.assign(1, '.');  // not = ".": g++ 12 warns falsely (-Wrestrict)
    return IsThisMachine(domain);
}

bool CExternalLib::GetAccountInfo(const char* server, const char* user, AccountInfo& account) {
    return FindAccountOn(Accounts(), server, user, AccountFlags::Read, account);
}

bool CExternalLib::GetAccountEntry(const char* server, const char* user, AccountInfo& account) {
    return FindAccountOn(Accounts(), server, user, AccountFlags::Skip, account);
}

Result<AccountListPage> CExternalLib::ListAccounts(const char* server, size_t index,
                                                   size_t maxCount) {
    // Another server gets EINVAL without the seam being consulted.
    if (!IsThisMachine(server)) return SysError{EINVAL, "list the accounts of another machine"};
    return Accounts().ListAccounts(index, maxCount);
}

CExternalLib::GuestState CExternalLib::GetGuestAccountState() {
    // The flags are read because disabled comes from the shadow data; ENOENT means no guest
    // account rather than a failure.
    auto guest = Accounts().FindAccountWithFlags("guest");
    if (!guest) {
        if (guest.ErrorCode() == ENOENT) return GuestState::Missing;
        LOG_WARN(ExternalLibLogger(),
                 "Unable to read the guest account: " << guest.Error().Describe());
        return GuestState::Error;
    }
    return guest.Value().disabled ? GuestState::Disabled : GuestState::Enabled;
}

std::optional<std::string> CExternalLib::GetUserNameOfId(uid_t uid) {
    return NameCache().UserName(uid, Accounts());
}

std::optional<std::string> CExternalLib::GetGroupNameOfId(gid_t gid) {
    return NameCache().GroupName(gid, Accounts());
}

// Only a switch: nothing is probed, and it returns 1 each time.
int CExternalLib::InitializeTransmitFile() {
    s_transmitFileAvailable = true;
    return 1;
}

void CExternalLib::CleanupTransmitFile() { s_transmitFileAvailable = false; }

bool CExternalLib::IsTransmitFileAvailable() { return s_transmitFileAvailable; }
