#include "platform/OpenBeneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A rename anywhere on the system during resolution makes openat2 answer EAGAIN; a few retries
// ride that out, while a flood of renames cannot keep a caller here for ever.
constexpr int kMaxAttempts = 16;

std::string Described(int dirFd, std::string_view relative) {
    return "openat2 (beneath fd " + std::to_string(dirFd) + ") \"" + std::string(relative) + "\"";
}

// SECURITY: a NUL byte would cut the path and name another file; a leading '/' is no path
// beneath anything.
bool IsRelativeText(std::string_view relative) {
    return relative.find('\0') == std::string_view::npos &&
           (relative.empty() || relative[0] != '/');
}

}  // namespace

Result<UniqueFd> OpenDirectoryHandle(const std::string& path) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return LastSysError("open directory " + path);
    return UniqueFd(raw);
}

Result<UniqueFd> OpenBeneath(int dirFd, std::string_view relative, int flags, mode_t mode) {
    if (!IsRelativeText(relative)) return SysError{EINVAL, Described(dirFd, relative)};
    const std::string path = relative.empty() ? std::string(".") : std::string(relative);
    open_how how{};
    how.flags = static_cast<__u64>(flags | O_CLOEXEC);
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const long raw = ::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
        if (raw >= 0) return UniqueFd(static_cast<int>(raw));
        if (errno != EINTR && errno != EAGAIN) break;
    }
    return LastSysError(Described(dirFd, relative));
}

Result<UniqueFd> OpenRegularFileBeneath(int dirFd, std::string_view relative, FileAccess access,
                                        FileCreation creation) {
    auto opened = OpenBeneath(dirFd, relative, RegularFileOpenFlags(access, creation), 0666);
    if (!opened) {
        // A FIFO without a reader (or a device without its driver) opened for writing.
        if (opened.ErrorCode() == ENXIO) return SysError{EINVAL, Described(dirFd, relative)};
        return opened.Error();
    }
    return AcceptRegularFile(std::move(opened).Value(), access, Described(dirFd, relative));
}

Result<BeneathEntry> OpenParentBeneath(int dirFd, std::string_view relative) {
    if (relative.empty()) return SysError{EPERM, Described(dirFd, relative) + " (parent)"};
    if (!IsRelativeText(relative)) return SysError{EINVAL, Described(dirFd, relative)};
    const size_t slash = relative.rfind('/');
    const std::string_view parent =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    const std::string_view name =
        slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return SysError{EINVAL, Described(dirFd, relative) + " (parent)"};
    auto opened = OpenBeneath(dirFd, parent, O_PATH | O_DIRECTORY);
    if (!opened) return opened.Error();
    return BeneathEntry{std::move(opened).Value(), std::string(name)};
}
