#include "platform/SystemAccounts.h"

#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Largest buffer a database entry may need; beyond it the entry is treated as broken.
constexpr size_t kMaxEntryBufferBytes = 1 << 20;

// Runs one of the *_r look-ups, growing its buffer while it reports ERANGE, and converts the
// entry at once (its strings live in the buffer). lookUp(entry, buffer, size, &found) returns
// the look-up's error number and leaves found null when there is no entry (ENOENT here).
template <class Entry, class Query, class Convert>
auto LookUp(std::string operation, Query lookUp, Convert convert)
    -> Result<decltype(convert(std::declval<const Entry&>()))> {
    std::vector<char> buffer(1024);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int error = lookUp(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kMaxEntryBufferBytes) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Some name services report a missing entry with one of these instead of found == null.
        if (error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM) {
            if (found == nullptr) return SysError{ENOENT, std::move(operation)};
        }
        if (error != 0) return SysError{error, std::move(operation)};
        return convert(*found);
    }
}

std::string FirstCommentField(const char* gecos) {
    std::string text = gecos ? gecos : "";
    return text.substr(0, text.find(','));
}

std::string CommentAfterFirstField(const char* gecos) {
    const std::string text = gecos ? gecos : "";
    const size_t comma = text.find(',');
    return comma == std::string::npos ? std::string() : text.substr(comma + 1);
}

// A shell that refuses logins: the account is meant to be disabled.
bool IsNoLoginShell(const char* shell) {
    const std::string_view path = shell ? shell : "";
    const size_t slash = path.rfind('/');
    const std::string_view program =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    return program == "nologin" || program == "false";
}

struct ShadowFlags {
    bool expired = false;
    bool locked = false;
};

long DaysSinceEpoch() { return static_cast<long>(time(nullptr) / (24L * 60 * 60)); }

// As pam_unix reads them: expired from the day the expiry date names.
ShadowFlags FlagsOf(const spwd& entry, long today) {
    return ShadowFlags{entry.sp_expire != -1 && today >= entry.sp_expire,
                       entry.sp_pwdp != nullptr && entry.sp_pwdp[0] == '!'};
}

// The shadow entry's flags; none when it cannot be read (only root and the shadow group may).
ShadowFlags ReadShadowFlags(const std::string& name) {
    const long today = DaysSinceEpoch();
    auto flags = LookUp<spwd>(
        "getspnam_r " + name,
        [&](spwd* entry, char* buffer, size_t size, spwd** found) {
            return getspnam_r(name.c_str(), entry, buffer, size, found);
        },
        [&](const spwd& entry) { return FlagsOf(entry, today); });
    return flags ? flags.Value() : ShadowFlags{};
}

// What the passwd entry says; the shadow flags are added by AddShadowFlags.
AccountInfo ToAccountInfo(const passwd& entry) {
    AccountInfo account{entry.pw_name, entry.pw_uid, entry.pw_gid,
                        FirstCommentField(entry.pw_gecos), entry.pw_dir ? entry.pw_dir : ""};
    account.comment = CommentAfterFirstField(entry.pw_gecos);
    account.disabled = IsNoLoginShell(entry.pw_shell);
    return account;
}

template <class Account>
void AddShadowFlags(Account& account, const ShadowFlags& shadow) {
    account.disabled = account.disabled || shadow.expired;
    account.locked = shadow.locked;
}

// The shadow flags of the named accounts, in one pass over the shadow file; none for those
// it does not list or when it cannot be read. The caller holds the enumeration mutex.
std::map<std::string, ShadowFlags> ReadShadowFlagsOf(
    const std::vector<AccountListEntry>& accounts) {
    std::map<std::string, ShadowFlags> flags;
    for (const AccountListEntry& account : accounts) flags.emplace(account.name, ShadowFlags{});
    const long today = DaysSinceEpoch();
    setspent();
    std::vector<char> buffer(4096);
    for (;;) {
        spwd entry{};
        spwd* found = nullptr;
        const int error = getspent_r(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kMaxEntryBufferBytes) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) break;
        if (auto named = flags.find(entry.sp_namp); named != flags.end())
            named->second = FlagsOf(entry, today);
    }
    endspent();
    return flags;
}

// The passwd enumeration is one stream per process.
std::mutex& EnumerationMutex() {
    static std::mutex mutex;
    return mutex;
}

class HostAccounts final : public SystemAccounts {
public:
    Result<AccountInfo> FindAccount(const std::string& name) const override {
        return FindHostAccount(name);
    }
    Result<AccountInfo> FindAccountWithFlags(const std::string& name) const override {
        return FindHostAccountWithFlags(name);
    }
    Result<gid_t> FindGroup(const std::string& name) const override { return FindHostGroup(name); }
    Result<std::vector<gid_t>> GroupsOf(const std::string& name, gid_t primary) const override {
        return HostGroupsOf(name, primary);
    }
    Result<AccountListPage> ListAccounts(size_t index, size_t maxCount) const override {
        return ListHostAccounts(index, maxCount);
    }
    Result<std::string> UserNameOf(uid_t uid) const override { return HostUserNameOf(uid); }
    Result<std::string> GroupNameOf(gid_t gid) const override { return HostGroupNameOf(gid); }
    PamVerdict CheckPassword(const char* service, const char* user, const char* password) override {
        return CheckPamPassword(service, user, password);
    }
    bool CanSwitchThreadIdentity() const override { return CanSwitchHostThreadIdentity(); }
    Result<ThreadIdentity> CurrentThreadIdentity() const override {
        return CurrentHostThreadIdentity();
    }
    Result<void> SetThreadIdentity(const ThreadIdentity& identity) override {
        return SetHostThreadIdentity(identity);
    }
};

}  // namespace

SystemAccounts& HostSystemAccounts() {
    static HostAccounts accounts;
    return accounts;
}

Result<AccountInfo> FindHostAccount(const std::string& name) {
    return LookUp<passwd>(
        "getpwnam_r " + name,
        [&](passwd* entry, char* buffer, size_t size, passwd** found) {
            return getpwnam_r(name.c_str(), entry, buffer, size, found);
        },
        [](const passwd& entry) { return ToAccountInfo(entry); });
}

Result<AccountInfo> FindHostAccountWithFlags(const std::string& name) {
    auto account = FindHostAccount(name);
    if (account) AddShadowFlags(account.Value(), ReadShadowFlags(name));
    return account;
}

Result<AccountListPage> ListHostAccounts(size_t index, size_t maxCount) {
    AccountListPage page;
    {
        std::lock_guard lock(EnumerationMutex());
        setpwent();
        std::vector<char> buffer(4096);
        for (size_t position = 0;;) {
            passwd entry{};
            passwd* found = nullptr;
            const int error = getpwent_r(&entry, buffer.data(), buffer.size(), &found);
            // The stream stays at the entry that did not fit, so it is read again.
            if (error == ERANGE && buffer.size() < kMaxEntryBufferBytes) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (error == ENOENT || (error == 0 && found == nullptr)) break;
            if (error != 0) {
                endpwent();
                return SysError{error, "getpwent_r"};
            }
            if (position++ < index) continue;
            if (page.accounts.size() == maxCount) {
                page.more = true;
                break;
            }
            page.accounts.push_back(
                AccountListEntry{entry.pw_name, IsNoLoginShell(entry.pw_shell), false});
        }
        endpwent();
        const auto shadow = ReadShadowFlagsOf(page.accounts);
        for (AccountListEntry& account : page.accounts)
            AddShadowFlags(account, shadow.at(account.name));
    }
    page.nextIndex = index + page.accounts.size();
    return page;
}

Result<gid_t> FindHostGroup(const std::string& name) {
    return LookUp<group>(
        "getgrnam_r " + name,
        [&](group* entry, char* buffer, size_t size, group** found) {
            return getgrnam_r(name.c_str(), entry, buffer, size, found);
        },
        [](const group& entry) { return entry.gr_gid; });
}

Result<std::string> HostUserNameOf(uid_t uid) {
    return LookUp<passwd>(
        "getpwuid_r " + std::to_string(uid),
        [&](passwd* entry, char* buffer, size_t size, passwd** found) {
            return getpwuid_r(uid, entry, buffer, size, found);
        },
        [](const passwd& entry) { return std::string(entry.pw_name); });
}

Result<std::string> HostGroupNameOf(gid_t gid) {
    return LookUp<group>(
        "getgrgid_r " + std::to_string(gid),
        [&](group* entry, char* buffer, size_t size, group** found) {
            return getgrgid_r(gid, entry, buffer, size, found);
        },
        [](const group& entry) { return std::string(entry.gr_name); });
}

Result<std::vector<gid_t>> HostGroupsOf(const std::string& name, gid_t primary) {
    std::vector<gid_t> groups(32);
    for (;;) {
        int count = static_cast<int>(groups.size());
        errno = 0;
        if (getgrouplist(name.c_str(), primary, groups.data(), &count) >= 0) {
            groups.resize(static_cast<size_t>(count));
            return groups;
        }
        // -1 with count raised: the list did not fit. Anything else is a failure.
        if (count <= static_cast<int>(groups.size()) || count > NGROUPS_MAX + 1) {
            return SysError{errno != 0 ? errno : EINVAL, "getgrouplist " + name};
        }
        groups.resize(static_cast<size_t>(count));
    }
}
