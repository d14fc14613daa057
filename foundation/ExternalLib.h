#pragma once
// Logins with the host's own accounts, and the other account services the server needs:
// the password check (PAM service "vintrell"), group membership, account queries, acting as
// a logged-in account in one connection thread, owner and group names for listings, and the
// switch of the efficient download path (sendfile). Static members only.
//
// Only this machine's accounts are served: its one domain is ".". Accounts with user id 0
// never log in and empty passwords never pass. Without the privilege to act as another
// account (root, or CAP_SETUID and CAP_SETGID) every system-account login is refused and the
// log says why; logins of the users file do not come here.
//
// A session logs on, impersonates, reverts and releases through its _AUTH_SEQ:
//
//     CExternalLib::_AUTH_SEQ sequence;          // held by the session
//     if (CExternalLib::ValidateCredentials(".", user, password, &sequence) &&
//         CExternalLib::Impersonate(sequence)) { /* this thread's file access is the user's */ }
//     CExternalLib::Release(sequence);           // also done by the destructor
//
// Impersonation changes the file-system identity of the calling thread only (user, group and
// supplementary groups); the rest of the process stays as it was.

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/SystemAccounts.h"

class CExternalLib {
public:
    // The PAM service every password check goes through.
    static constexpr const char* kPamService = "vintrell";

    // One session's logon: the account that logged on and whether the session's thread acts
    // as it. Releasing it (or destroying it) ends the impersonation first.
    class _AUTH_SEQ {  // NOLINT(bugprone-reserved-identifier)
    public:
        _AUTH_SEQ() = default;
        ~_AUTH_SEQ();
        _AUTH_SEQ(const _AUTH_SEQ&) = delete;
        _AUTH_SEQ& operator=(const _AUTH_SEQ&) = delete;

        // An account logged on through this sequence (ValidateCredentials succeeded).
        bool HasCredentials() const { return m_haveCredentials; }
        // The thread that impersonated acts as the account now.
        bool IsImpersonating() const { return m_impersonating; }
        // The account that logged on; meaningful only with credentials.
        const AccountInfo& GetAccount() const { return m_account; }

    private:
        friend class CExternalLib;
        bool m_haveCredentials = false;
        bool m_impersonating = false;
        AccountInfo m_account;
        std::vector<gid_t> m_groups;     // every group of the account
        ThreadIdentity m_ownIdentity;    // the thread's identity before impersonating
        std::thread::id m_impersonator;  // the thread that impersonates
    };

    // Makes the account services usable: 1 (they always are on this system). Logs once, at
    // WARN on "Server", when system-account logins will be refused for want of privilege.
    static int InitializeAuthentication();
    // Whether InitializeAuthentication ran: account pages and listing owners depend on it.
    static bool IsInitialized();

    // Checks user's password against this machine's accounts through PAM, including the
    // account's validity, and on success keeps the account in serverSequence. Refuses (false):
    // a domain other than "." (or none); a user name that is empty, longer than 254 bytes or
    // holds control characters; an empty password; a process without the privilege to
    // impersonate; an unknown account; user id 0; a wrong password; an expired or locked
    // account; a sequence that already holds a logon (it is left as it was). Every refusal is
    // logged on "ExternalLib"; the password never is. Several threads may call it at once.
    static bool ValidateCredentials(const char* domain, const char* user, const char* password,
                                    _AUTH_SEQ* serverSequence);

    // Makes the calling thread act as the sequence's account for file access. False when the
    // sequence holds no logon or the switch failed (the thread then keeps its own identity).
    // True at once when this thread impersonates through the sequence already.
    static bool Impersonate(_AUTH_SEQ& sequence);
    // Gives the impersonating thread its own identity back; true when it is not impersonating.
    // Must run on the thread that impersonated; elsewhere it logs the fault and returns false.
    static bool Revert(_AUTH_SEQ& sequence);
    // Reverts, then forgets the logon: the sequence is fresh again.
    static void Release(_AUTH_SEQ& sequence);

    // Whether user belongs to group (exact, case-sensitive names), primary group included.
    // server must name this machine ("." or none). False on any failure.
    static bool IsUserInGlobalGroup(const char* server, const char* user, const char* group);

    // This machine is the only domain controller: controller = "." always; true when domain
    // is this machine (".", empty or none), false for any other domain.
    static bool GetDomainControllerName(const char* domain, std::string& controller);

    // The account of that name on this machine (server "." or none), with its disabled and
    // locked flags. False when there is none.
    static bool GetAccountInfo(const char* server, const char* user, AccountInfo& account);
    // As GetAccountInfo from the user database alone, without reading the shadow file: what a
    // login needs (disabled then says only whether the shell refuses logins).
    static bool GetAccountEntry(const char* server, const char* user, AccountInfo& account);

    // At most maxCount of this machine's accounts from position index of the user database
    // (server "." or none), with their disabled and locked flags. Errors: EINVAL for another
    // server; EACCES or EPERM when the database refused; the enumeration's errno otherwise.
    static Result<AccountListPage> ListAccounts(const char* server, size_t index, size_t maxCount);

    // The account named "guest": logins of unknown names may end up there on some systems,
    // so system-account logins are allowed only when it is missing or disabled.
    enum class GuestState { Missing, Disabled, Enabled, Error };
    static GuestState GetGuestAccountState();

    // Names of a file's owner and group for listings; empty when the id has no name.
    static std::optional<std::string> GetUserNameOfId(uid_t uid);
    static std::optional<std::string> GetGroupNameOfId(gid_t gid);

    // The efficient download path (sendfile) is always present here: InitializeTransmitFile
    // switches it on and returns 1, CleanupTransmitFile switches it off. A download reads
    // IsTransmitFileAvailable once when it starts.
    static int InitializeTransmitFile();
    static void CleanupTransmitFile();
    static bool IsTransmitFileAvailable();

    // Tests: the accounts seam to use from now on (null: the host's). Not for use while
    // other threads call in.
    static void SetSystemAccounts(SystemAccounts* accounts);

private:
    static SystemAccounts& Accounts();

    static std::atomic<bool> s_initialized;
    static std::atomic<bool> s_transmitFileAvailable;
    static std::atomic<SystemAccounts*> s_accounts;
};
