/*
 * Wraps POSIX directory and stat calls. DirectoryReader owns a DIR stream opened from a caller's
 * descriptor and yields names one at a time, while StatEntryFd and StatEntryAt turn struct stat
 * into EntryStatus. ChangeModeOfFd and RestrictToOwner change permission bits through descriptors,
 * going through /proc/self/fd when the handle is O_PATH.
 */
#include "platform/Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

EntryStatus ToEntryStatus(const struct stat& info) {
    EntryStatus status;
    status.file = FileStatusOf(info);
    // Keeps only the rwx bits; setuid, setgid, sticky and the file type are dropped.
    status.permissionBits = info.st_mode & 0777;
    status.ownerId = info.st_uid;
    status.groupId = info.st_gid;
    status.isSymbolicLink = S_ISLNK(info.st_mode);
    return status;
}

}  // namespace

// Hides DIR from the header; closedir in the destructor also closes the descriptor the stream took
// over.
struct DirectoryReader::Stream {
    explicit Stream(DIR* opened) : directory(opened) {}
    ~Stream() { ::closedir(directory); }
    DIR* directory;
};

Result<EntryStatus> StatEntryFd(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return LastSysError("fstat");
    return ToEntryStatus(info);
}

Result<EntryStatus> StatEntryAt(int dirFd, const std::string& name) {
    // An empty name or one with '/' is refused, so the lookup stays a single entry of dirFd: "a/b"
    // fails with EINVAL.
    if (name.empty() || name.find('/') != std::string::npos)
        return SysError{EINVAL, "fstatat \"" + name + "\""};
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return LastSysError("fstatat \"" + name + "\"");
    return ToEntryStatus(info);
}

DirectoryReader::DirectoryReader(std::unique_ptr<Stream> stream) : m_stream(std::move(stream)) {}
DirectoryReader::DirectoryReader(DirectoryReader&& other) noexcept = default;
DirectoryReader& DirectoryReader::operator=(DirectoryReader&& other) noexcept = default;
DirectoryReader::~DirectoryReader() = default;

Result<DirectoryReader> DirectoryReader::Open(UniqueFd directory) {
    // If fdopendir fails, the UniqueFd still owns the descriptor and closes it on return;
    // ownership passes to the stream only on success.
    DIR* opened = ::fdopendir(directory.Get());
    if (!opened) return LastSysError("fdopendir");
    directory.Release();  // the stream owns it now
    return DirectoryReader(std::make_unique<Stream>(opened));
}

Result<bool> DirectoryReader::Next(std::string& name) {
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared first to tell the
        // two apart.
        errno = 0;
        const dirent* entry = ::readdir(m_stream->directory);
        if (entry) {
            name = entry->d_name;
            return true;
        }
        if (errno == 0) return false;
        if (errno != EINTR) return LastSysError("readdir");
    }
}

// The descriptor belongs to the stream; closing it would break the reader.
int DirectoryReader::Fd() const { return ::dirfd(m_stream->directory); }

Result<void> ChangeModeOfFd(int fd, mode_t mode) {
    // Keeps the permission, setuid, setgid and sticky bits and drops anything above them.
    mode &= 07777;
    if (::fchmod(fd, mode) == 0) return {};
    // An O_PATH descriptor makes fchmod fail with EBADF; any other error is returned as is.
    if (errno != EBADF) return LastSysError("fchmod");
    // An O_PATH handle: its link in /proc names the very file it was opened on. A handle on a
    // symbolic link itself is refused: what its mode would mean is up to the file system.
    struct stat info {};
    if (::fstat(fd, &info) != 0) return LastSysError("fstat");
    if (S_ISLNK(info.st_mode)) return SysError{ELOOP, "chmod of a symbolic link"};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::chmod(link.c_str(), mode) != 0) return LastSysError("chmod " + link);
    return {};
}

Result<std::optional<mode_t>> RestrictToOwner(const std::string& path) {
    UniqueFd handle(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!handle) return LastSysError("open " + path);
    struct stat info {};
    if (::fstat(handle.Get(), &info) != 0) return LastSysError("fstat " + path);
    if (S_ISLNK(info.st_mode)) return SysError{ELOOP, "restrict " + path + " (a symbolic link)"};
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return SysError{EINVAL, "restrict " + path + " (neither a file nor a folder)"};
    // With no group or other bit set, as in 0600, nothing changes and the result is empty.
    if ((info.st_mode & 077) == 0) return std::optional<mode_t>();
    // Owner and special bits stay: 04755 becomes 04700.
    const mode_t restricted = info.st_mode & 07700;
    if (auto changed = ChangeModeOfFd(handle.Get(), restricted); !changed) return changed.Error();
    return std::optional<mode_t>(restricted);
}
