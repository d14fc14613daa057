// The session's access control: USER, PASS and REIN, the permission questions every login
// step and every file command asks, system-account logins and their impersonation, the
// per-user login limit and the failed-login bookkeeping.

#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "foundation/CommandQueue.h"
#include "foundation/ExternalLib.h"
#include "foundation/Messages.h"
#include "foundation/Settings.h"
#include "foundation/logging/Logging.h"
#include "platform/Deadline.h"
#include "platform/StopToken.h"
#include "platform/Wait.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/blocking/IPBlockList.h"
#include "server/session/Replies.h"
#include "server/session/SessionServices.h"
#include "server/session/UIThread.h"
#include "server/session/User.h"
#include "server/users/Profiles.h"

namespace {

// What the log says when the system refuses an account's password.
constexpr char kLogonDenied[] = "The logon attempt failed";

// How a system-account user's root is chosen.
constexpr uint32_t kRootIsNTRootDirectory = 0;  // every such user shares NTRootDirectory
constexpr uint32_t kRootPerUser = 1;            // NTRootDirectory/<account name>
constexpr uint32_t kRootIsHomeDirectory = 2;    // the account's home directory

// The settings of system-account logins, copied under the settings lock.
struct SystemLoginSettings {
    bool enabled = false;
    std::string domain;
    std::string controller;
    std::string rootDirectory;
    uint32_t mappingMode = kRootIsNTRootDirectory;
    bool requireGroup = false;
    std::string group;
};

SystemLoginSettings ReadSystemLoginSettings(const CSettings& settings) {
    std::lock_guard lock(SettingsLock());
    SystemLoginSettings read;
    read.enabled = settings.Get(NumberSetting::EnableNTAuthentication) != 0;
    read.domain = settings.GetAuthenticationDomain();
    // Found at start-up; only this machine (".") is ever a domain controller here.
    const std::wstring& controller = settings.GetDomainControllerName();
    read.controller = controller.empty() ? "." : std::string(controller.begin(), controller.end());
    read.rootDirectory = settings.GetNTRootDirectory();
    read.mappingMode = settings.Get(NumberSetting::NTUserDirectoryMappingMode);
    read.requireGroup = settings.Get(NumberSetting::RequireSecurityGroup) != 0;
    read.group = settings.GetSecurityGroup();
    return read;
}

// SECURITY: an account name becomes a folder name below NTRootDirectory; "..", "." or a '/'
// would put the root somewhere else.
bool IsSingleFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A copy of the users-file user of that name, taken under the users lock.
std::optional<CProfileRecord> FindUser(const CProfiles& users, const std::string& name) {
    std::lock_guard lock(users.GetLock());
    CProfileRecord record;
    if (!users.GetUser(name, record)) return std::nullopt;
    return record;
}

bool IsBelowLoginLimit(const CProfileRecord& user) {
    return user.GetMaxLogins() == CProfileRecord::kNoLoginLimit ||
           user.GetCurrentLogins() < user.GetMaxLogins();
}

}  // namespace

void CUser::HandleUserCommand(const std::string& arguments) {
    Reset();
    // Kept whole: a name cut to fit would be another user's. Names too long for any account
    // simply never log in.
    SetUserName(arguments);
    m_userCommandNumber = m_commandNumber;
    SendReply(Reply::Format(Reply::kUserPrompt, arguments));
    m_services.CommandQueue().Post(
        CModifyUserNameMsg(static_cast<int>(m_connectionId), m_userName));
}

void CUser::HandlePasswordCommand(const std::string& arguments) {
    // A password belongs to the USER right before it; anything else in between (a second
    // PASS included) breaks the pair, so one USER never buys more than one try.
    if (m_userCommandNumber == 0 || m_commandNumber != m_userCommandNumber + 1) {
        SendReply(Reply::kLoginWithUserFirst);
        return;
    }
    m_userCommandNumber = 0;
    bool anonymous = false;
    PasswordCheck check = PasswordCheck::Untracked;
    const bool loggedIn = LogIn(arguments, anonymous, check);
    // SECURITY: counted before the wait, so that sessions side by side see it at once.
    const bool blocked = RecordLoginResult(loggedIn, anonymous, check);
    if (loggedIn) {
        SendReply(Reply::kLoggedIn);
        // An anonymous user's password is an identification (any text passes), not a secret.
        if (anonymous)
            LOG_SYSTEM(UserLogger(), "Anonymous user \"" << EscapeForLog(m_userName)
                                                         << "\" logged in with password \""
                                                         << EscapeForLog(arguments) << "\"");
        m_loggedIn = true;
    } else {
        WaitAfterFailedLogin();
        SendReply(Reply::kLoginFailed);
    }
    m_services.CommandQueue().Post(
        CLoginStatusMsg(static_cast<int>(m_connectionId), m_userName, loggedIn ? 1 : 0));
    if (blocked) EndSession();
}

void CUser::HandleReinitializeCommand(const std::string& /*arguments*/) {
    Reset();
    SendReply(Reply::kReinitialized);
}

bool CUser::LogIn(const std::string& password, bool& anonymous, PasswordCheck& check) {
    const std::string& name = m_userName;
    anonymous = false;
    check = PasswordCheck::Untracked;
    const bool admitted = !IsClientBlocked() && !name.empty() && name.size() <= kMaxUserNameBytes &&
                          CheckPermission(kUserExists, name, "", 0) != 0 &&
                          CheckPermission(kIsDisabled, name, "", 0) == 0 &&
                          CheckPermission(kMayLogInAgain, name, "", 0) != 0;
    if (admitted) {
        anonymous = CheckPermission(kIsAnonymous, name, "", 0) != 0;
        if (!anonymous)
            check = m_services.FailedLogins().BeginPasswordCheck(m_clientAddress,
                                                                 m_services.BlockList());
        if (check == PasswordCheck::Refused)
            LOG_CONNECT(UserLogger(), "Login refused: too many failed logins from the address "
                                          << m_clientAddress.ToString()
                                          << " are counted or being checked; the password was "
                                             "not checked");
        // The count is taken only once the password is right: failed tries never hold one.
        else if ((anonymous || CheckPermission(kPasswordValid, name, password, 0) != 0) &&
                 TakeLoginCount())
            return true;
    }
    AbandonLogin();
    anonymous = false;
    return false;
}

bool CUser::IsClientBlocked() {
    // SECURITY: sessions opened before their address was blocked (or left the allow list)
    // would otherwise go on guessing passwords. Sessions logged in already are left alone:
    // others may share the address behind one router.
    if (m_services.BlockList().IsAllowed(m_clientAddress)) return false;
    LOG_CONNECT(UserLogger(),
                "Login refused: the address " << m_clientAddress.ToString() << " is blocked");
    return true;
}

int CUser::CheckPermission(int code, const std::string& name, const std::string& password,
                           uint32_t permissions) {
    // The bits that kMayDownload to kMayCreateDirectory test, in that order.
    static constexpr uint32_t kBits[] = {DirectoryPermission::Download, DirectoryPermission::Upload,
                                         DirectoryPermission::Rename, DirectoryPermission::Delete,
                                         DirectoryPermission::CreateDirectory};
    if (code >= kMayDownload && code <= kMayCreateDirectory)
        return (permissions & kBits[code - kMayDownload]) != 0 ? 1 : 0;
    bool answer = false;
    if (code == kUserExists)
        answer = UserExists(name);
    else if (code == kPasswordValid)
        answer = PasswordValid(name, password);
    else if (code == kIsAnonymous)
        answer = IsAnonymousUser(name);
    else if (code == kMayLogInAgain)
        answer = MayLogInAgain(name);
    else if (code == kIsDisabled)
        answer = IsDisabledUser(name);
    return answer ? 1 : 0;
}

int CUser::CheckPathPermission(int code, const CMappedPath& path) {
    if (code < kMayDownload || code > kMayCreateDirectory) return 0;
    // SECURITY: a root is the user's whole view of a folder; removing or renaming it would
    // take the folder itself (or, for "/", the user's whole tree) away.
    if ((code == kMayDelete || code == kMayRename) && path.IsRoot()) return 0;
    return CheckPermission(code, m_userName, "", path.permissions);
}

bool CUser::UserExists(const std::string& name) {
    if (FindUser(m_services.Users(), name)) return true;
    return CExternalLib::IsInitialized() && FindSystemAccount(name);
}

bool CUser::FindSystemAccount(const std::string& name) {
    const SystemLoginSettings settings = ReadSystemLoginSettings(m_services.Settings());
    AccountInfo account;
    if (!CExternalLib::GetAccountEntry(settings.controller.c_str(), name.c_str(), account)) {
        LOG_CONNECT(UserLogger(), "Logon failure: The user name did not belong to a valid NT user");
        return false;
    }
    if (settings.mappingMode == kRootIsHomeDirectory) {
        if (account.homeDirectory.empty())
            LOG_WARN(UserLogger(), "No home directory found for NT user");
        else
            m_directories.emplace_back("/", account.homeDirectory, DirectoryPermission::All);
    }
    return true;
}

bool CUser::PasswordValid(const std::string& name, const std::string& password) {
    if (password.empty()) return false;
    {
        const CProfiles& users = m_services.Users();
        std::lock_guard lock(users.GetLock());
        CProfileRecord record;
        if (users.CheckPassword(name, password, record)) {
            m_singleRoot = record.HasSimpleDirectories();
            LoadDirectories(record);
            return true;
        }
    }
    return CExternalLib::IsInitialized() && LogOnSystemAccount(name, password);
}

bool CUser::LogOnSystemAccount(const std::string& name, const std::string& password) {
    const SystemLoginSettings settings = ReadSystemLoginSettings(m_services.Settings());
    if (!settings.enabled) return false;
    // A root of "" would admit the account into a tree where every command fails.
    if (settings.mappingMode != kRootIsHomeDirectory && settings.rootDirectory.empty()) {
        LOG_ERROR(UserLogger(),
                  "System account login refused: the global home folder for system "
                  "accounts (NTRootDirectory) is not set");
        return false;
    }
    if (!CExternalLib::ValidateCredentials(settings.domain.c_str(), name.c_str(), password.c_str(),
                                           &m_authSequence)) {
        LOG_CONNECT(UserLogger(), kLogonDenied);
        return false;
    }
    // PAM may have mapped the name: the account it authenticated is the one that counts.
    const std::string account = m_authSequence.GetAccount().name;
    if (settings.requireGroup &&
        !CExternalLib::IsUserInGlobalGroup(settings.controller.c_str(), account.c_str(),
                                           settings.group.c_str())) {
        LOG_ERROR(UserLogger(), "User is not a member of the required security group");
        return false;
    }
    if (!Impersonate()) {
        LOG_ERROR(UserLogger(), "Unable to impersonate user. User failed authentication.");
        return false;
    }
    // From here on this thread acts as the account in every file operation of the session.
    m_singleRoot = true;
    if (settings.mappingMode == kRootIsNTRootDirectory) {
        m_directories.emplace_back("/", settings.rootDirectory, DirectoryPermission::All);
    } else if (settings.mappingMode == kRootPerUser) {
        if (!IsSingleFolderName(account)) {
            LOG_ERROR(UserLogger(),
                      "The account name \"" << EscapeForLog(account) << "\" cannot name a folder");
            return false;
        }
        const std::string root = (std::filesystem::path(settings.rootDirectory) / account).string();
        // Made as the account, so it owns it; an existing folder is used as it is, and a
        // folder that cannot be made shows up as a failing path later.
        std::error_code ignored;
        std::filesystem::create_directory(root, ignored);
        m_directories.emplace_back("/", root, DirectoryPermission::All);
    }
    return true;
}

bool CUser::IsAnonymousUser(const std::string& name) {
    const auto user = FindUser(m_services.Users(), name);
    if (!user || !user->IsAnonymous()) return false;
    m_singleRoot = user->HasSimpleDirectories();
    LoadDirectories(*user);
    return true;
}

bool CUser::MayLogInAgain(const std::string& name) {
    if (const auto user = FindUser(m_services.Users(), name)) return IsBelowLoginLimit(*user);
    // System accounts have no login limit.
    return CExternalLib::IsInitialized();
}

bool CUser::IsDisabledUser(const std::string& name) {
    const auto user = FindUser(m_services.Users(), name);
    return user && user->IsDisabled();
}

bool CUser::TakeLoginCount() {
    if (m_loginCounted) return true;  // a session holds at most one count
    CProfiles& users = m_services.Users();
    std::lock_guard lock(users.GetLock());
    CProfileRecord record;
    if (!users.GetUser(m_userName, record)) return true;  // system accounts are not counted
    // Checked again under this lock hold: another session may have taken the last login.
    if (!IsBelowLoginLimit(record)) return false;
    record.SetCurrentLogins(record.GetCurrentLogins() + 1);
    if (!users.SetUser(record)) return false;
    m_loginCounted = true;
    m_countedUserId = record.GetId();
    return true;
}

void CUser::Logout() {
    if (!m_loginCounted) return;
    m_loginCounted = false;
    CProfiles& users = m_services.Users();
    std::lock_guard lock(users.GetLock());
    CProfileRecord record;
    // Found by id: the user may have been renamed meanwhile, and a user now bearing the old
    // name is another one. A deleted user has nothing to give back to.
    if (!users.GetUserById(m_countedUserId, record)) return;
    record.SetCurrentLogins(std::max(0, record.GetCurrentLogins() - 1));
    users.SetUser(record);
}

void CUser::AbandonLogin() {
    EndImpersonation();
    m_directories.clear();
    m_singleRoot = false;
}

void CUser::EndImpersonation() {
    // SECURITY: a thread that cannot get its own identity back must not serve anyone else.
    if (!CExternalLib::Revert(m_authSequence)) {
        LOG_ERROR(UserLogger(), "Unable to end the impersonation: closing the connection");
        EndSession();
    }
    CExternalLib::Release(m_authSequence);
}

bool CUser::Impersonate() { return CExternalLib::Impersonate(m_authSequence); }

void CUser::LoadDirectories(const CProfileRecord& record) {
    m_directories = record.GetDirectories();
}

void CUser::WaitAfterFailedLogin() {
    // Slows password guessing down; a stop (server stop, kill) ends the wait at once.
    const StopToken& stop = m_owner->GetStopToken();
    WaitForFd(stop.Fd(), POLLIN, nullptr, Deadline::In(m_failedLoginDelay));
}

bool CUser::RecordLoginResult(bool loggedIn, bool anonymous, PasswordCheck check) {
    using Outcome = CFailedLoginTracker::LoginOutcome;
    const Outcome outcome = !loggedIn   ? Outcome::Failed
                            : anonymous ? Outcome::LoggedInAnonymously
                                        : Outcome::LoggedIn;
    CFailedLoginTracker& tracker = m_services.FailedLogins();
    if (!tracker.RecordLoginResult(m_clientAddress, outcome, check, m_services.BlockList()))
        return false;
    m_services.BlockListChanged();
    LOG_CONNECT(UserLogger(), "Too many failed logins from " << m_clientAddress.ToString()
                                                             << ": address blocked, connection "
                                                                "closed");
    return true;
}
