/*
 * Thin wrappers over the *at system calls that act on one name inside an open directory handle,
 * plus one that sets file times through a descriptor. Each returns an empty Result on success and
 * otherwise errno as a SysError. The error text comes from Described and names the operation, the
 * directory descriptor and the quoted name. TimeOrOmit turns an optional nanosecond count into the
 * timespec that utimensat expects.
 */
#include "platform/DirectoryEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

std::string Described(const char* operation, int parentFd, const std::string& name) {
    return std::string(operation) + " (in fd " + std::to_string(parentFd) + ") \"" + name + "\"";
}

timespec TimeOrOmit(std::optional<int64_t> ns) {
    timespec time{};
    // An absent time becomes UTIME_OMIT in tv_nsec, which tells utimensat to leave that time as it
    // is; tv_sec is then ignored.
    if (!ns) {
        time.tv_nsec = UTIME_OMIT;
        return time;
    }
    // Floor division, so times before 1970 keep a nanosecond part in 0..999999999.
    time.tv_sec = static_cast<time_t>(*ns / 1'000'000'000);
    // Example: -1500000000 ns gives tv_sec -1 and rest -500000000, since C++ division truncates
    // toward zero. The branch turns this into tv_sec -2 and tv_nsec 500000000, the same instant.
    long rest = static_cast<long>(*ns % 1'000'000'000);
    if (rest < 0) {
        rest += 1'000'000'000;
        --time.tv_sec;
    }
    time.tv_nsec = rest;
    return time;
}

}  // namespace

Result<void> RemoveFileAt(int parentFd, const std::string& name) {
    if (::unlinkat(parentFd, name.c_str(), 0) != 0)
        return LastSysError(Described("unlinkat", parentFd, name));
    return {};
}

Result<void> RemoveDirectoryAt(int parentFd, const std::string& name) {
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0)
        return LastSysError(Described("rmdir (unlinkat)", parentFd, name));
    return {};
}

Result<void> MakeDirectoryAt(int parentFd, const std::string& name, mode_t mode) {
    if (::mkdirat(parentFd, name.c_str(), mode) != 0)
        return LastSysError(Described("mkdirat", parentFd, name));
    return {};
}

Result<void> RenameNoReplace(int fromParentFd, const std::string& fromName, int toParentFd,
                             const std::string& toName) {
    // The error text names both the source and the target side of the rename.
    if (::renameat2(fromParentFd, fromName.c_str(), toParentFd, toName.c_str(), RENAME_NOREPLACE) !=
        0)
        return LastSysError(Described("renameat2", fromParentFd, fromName) + " " +
                            Described("to", toParentFd, toName));
    return {};
}

Result<void> SetFileTimes(int fd, std::optional<int64_t> accessedNs,
                          std::optional<int64_t> modifiedNs) {
    // utimensat reads index 0 as the access time and index 1 as the modification time.
    const timespec times[2] = {TimeOrOmit(accessedNs), TimeOrOmit(modifiedNs)};
    // AT_EMPTY_PATH: fd itself, also when it is an O_PATH handle.
    if (::utimensat(fd, "", times, AT_EMPTY_PATH) != 0)
        return LastSysError("utimensat (fd " + std::to_string(fd) + ")");
    return {};
}
