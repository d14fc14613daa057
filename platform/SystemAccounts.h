#pragma once
// The host's accounts: the user and group databases, password checks through PAM, and the
// filesystem identity of the calling thread. The rest of the system reaches them only through
// the SystemAccounts seam, so tests can put a fake in its place.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/Result.h"

// One entry of the user database.
struct AccountInfo {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;         // primary group
    std::string fullName;  // first field of the comment
    std::string homeDirectory;
    std::string comment{};  // the comment after its first field (and its comma)
    bool disabled = false;  // no login shell (nologin, false) or the account has expired
    bool locked = false;    // the password is locked ('!' in the shadow file), when readable
};

// One account of a listing: its name and the flags of AccountInfo.
struct AccountListEntry {
    std::string name;
    bool disabled = false;
    bool locked = false;
};

// A part of the user database, in the database's order.
struct AccountListPage {
    std::vector<AccountListEntry> accounts;
    size_t nextIndex = 0;  // where the next part begins
    bool more = false;     // accounts follow this part
};

// The identity a thread's file operations are checked against.
struct ThreadIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups
};

// What PAM said of a password.
struct PamVerdict {
    bool accepted = false;
    std::string userName;  // the account PAM authenticated (a module may map the name given)
    std::string failure;   // when refused: the step and PAM's text, never the password
};

class SystemAccounts {
public:
    virtual ~SystemAccounts() = default;

    // The account of that name from the user database alone (what a login needs): disabled
    // says only whether the shell refuses logins, locked is never set. ENOENT when none.
    virtual Result<AccountInfo> FindAccount(const std::string& name) const = 0;
    // As FindAccount, with expiry and a locked password from the shadow file when readable.
    virtual Result<AccountInfo> FindAccountWithFlags(const std::string& name) const {
        return FindAccount(name);
    }
    // The group id of that name; ENOENT when there is none.
    virtual Result<gid_t> FindGroup(const std::string& name) const = 0;
    // Every group the account belongs to, its primary group included.
    virtual Result<std::vector<gid_t>> GroupsOf(const std::string& name, gid_t primary) const = 0;
    // At most maxCount accounts from position index of the user database's order (an index
    // past the end gives none). The errno of the enumeration when it failed.
    virtual Result<AccountListPage> ListAccounts(size_t index, size_t maxCount) const = 0;
    // The names of a user and a group id; ENOENT when the id has no name.
    virtual Result<std::string> UserNameOf(uid_t uid) const = 0;
    virtual Result<std::string> GroupNameOf(gid_t gid) const = 0;

    // Authenticates user with password through the PAM service and checks that the account
    // may be used now (not expired, not locked). Empty passwords never pass.
    virtual PamVerdict CheckPassword(const char* service, const char* user,
                                     const char* password) = 0;

    // Whether the process may give its threads another identity (CAP_SETUID and CAP_SETGID).
    virtual bool CanSwitchThreadIdentity() const = 0;
    // The calling thread's identity.
    virtual Result<ThreadIdentity> CurrentThreadIdentity() const = 0;
    // Gives the calling thread, and only it, that identity for file access. On failure the
    // thread keeps its identity from before when that can be restored.
    virtual Result<void> SetThreadIdentity(const ThreadIdentity& identity) = 0;
};

// The host's accounts.
SystemAccounts& HostSystemAccounts();

// The calls behind HostSystemAccounts, one per seam operation.
Result<AccountInfo> FindHostAccount(const std::string& name);
Result<AccountInfo> FindHostAccountWithFlags(const std::string& name);
Result<AccountListPage> ListHostAccounts(size_t index, size_t maxCount);
Result<gid_t> FindHostGroup(const std::string& name);
Result<std::vector<gid_t>> HostGroupsOf(const std::string& name, gid_t primary);
Result<std::string> HostUserNameOf(uid_t uid);
Result<std::string> HostGroupNameOf(gid_t gid);
PamVerdict CheckPamPassword(const char* service, const char* user, const char* password);
bool CanSwitchHostThreadIdentity();
Result<ThreadIdentity> CurrentHostThreadIdentity();
Result<void> SetHostThreadIdentity(const ThreadIdentity& identity);
