// The filesystem identity of one thread. The kernel keeps credentials per thread, but glibc's
// setgroups changes every thread of the process, so the groups are set by the raw system
// call; setfsuid and setfsgid are plain system calls already.

#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/SystemAccounts.h"

namespace {

#ifdef SYS_setgroups32
constexpr long kSetGroupsCall = SYS_setgroups32;  // 32-bit x86: SYS_setgroups takes 16-bit ids
#else
constexpr long kSetGroupsCall = SYS_setgroups;
#endif

// setfsuid and setfsgid cannot report failure; an invalid id (-1) reads the current one back.
uid_t CurrentFsUid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
gid_t CurrentFsGid() { return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))); }

Result<void> SetGroups(const std::vector<gid_t>& groups) {
    if (syscall(kSetGroupsCall, groups.size(), groups.data()) != 0) {
        return LastSysError("setgroups (" + std::to_string(groups.size()) + " groups)");
    }
    return {};
}

Result<void> SetFsGid(gid_t gid) {
    setfsgid(gid);
    if (CurrentFsGid() != gid) return SysError{EPERM, "setfsgid " + std::to_string(gid)};
    return {};
}

Result<void> SetFsUid(uid_t uid) {
    setfsuid(uid);
    if (CurrentFsUid() != uid) return SysError{EPERM, "setfsuid " + std::to_string(uid)};
    return {};
}

// Groups first: changing them needs CAP_SETGID, which a file-system user id change keeps,
// but this order also works when the thread starts as another user.
Result<void> ApplyIdentity(const ThreadIdentity& identity) {
    if (auto done = SetGroups(identity.groups); !done) return done;
    if (auto done = SetFsGid(identity.gid); !done) return done;
    return SetFsUid(identity.uid);
}

}  // namespace

bool CanSwitchHostThreadIdentity() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const uint32_t needed = (1u << CAP_SETUID) | (1u << CAP_SETGID);
    return (data[0].effective & needed) == needed;
}

Result<ThreadIdentity> CurrentHostThreadIdentity() {
    ThreadIdentity identity;
    identity.uid = CurrentFsUid();
    identity.gid = CurrentFsGid();
    const int count = getgroups(0, nullptr);
    if (count < 0) return LastSysError("getgroups");
    identity.groups.resize(static_cast<size_t>(count));
    const int read = getgroups(count, identity.groups.data());
    if (read < 0) return LastSysError("getgroups");
    identity.groups.resize(static_cast<size_t>(read));
    return identity;
}

Result<void> SetHostThreadIdentity(const ThreadIdentity& identity) {
    auto before = CurrentHostThreadIdentity();
    if (!before) return before.Error();
    auto applied = ApplyIdentity(identity);
    if (!applied) ApplyIdentity(before.Value());  // best effort; the caller learns of the failure
    return applied;
}
