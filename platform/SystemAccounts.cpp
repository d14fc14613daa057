#include "platform/SystemAccounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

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

class HostAccounts final : public SystemAccounts {
public:
    Result<AccountInfo> FindAccount(const std::string& name) const override {
        return FindHostAccount(name);
    }
    Result<gid_t> FindGroup(const std::string& name) const override { return FindHostGroup(name); }
    Result<std::vector<gid_t>> GroupsOf(const std::string& name, gid_t primary) const override {
        return HostGroupsOf(name, primary);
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
        [](const passwd& entry) {
            return AccountInfo{entry.pw_name, entry.pw_uid, entry.pw_gid,
                               FirstCommentField(entry.pw_gecos), entry.pw_dir ? entry.pw_dir : ""};
        });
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
