/*
 * Opens regular files in two steps, converts stat answers, and wraps read, write, lseek,
 * ftruncate, fsync and close. RegularFileOpenFlags adds O_NONBLOCK so that opening a FIFO cannot
 * hang. AcceptRegularFile then refuses anything that is not a regular file and clears O_NONBLOCK
 * again; OpenRegularFile joins the two around open(2). ReadWholeFile opens with OpenRegularFile
 * and reads with ReadAll, which collects ReadFull blocks until one comes back short.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Read falls to the default and gets O_RDONLY. None gets O_PATH, a handle for fstat and similar
// calls that cannot read or write.
int AccessFlags(FileAccess access) {
    switch (access) {
        case FileAccess::None: return O_PATH;
        case FileAccess::Write: return O_WRONLY;
        case FileAccess::ReadWrite: return O_RDWR;
        default: return O_RDONLY;
    }
}

// Example: tv_sec 2 and tv_nsec 500 give 2000000500; the product is computed in 64 bits.
int64_t Nanoseconds(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

FileStatus FileStatusOf(const struct stat& info) {
    FileStatus status;
    status.id = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    status.sizeBytes = static_cast<uint64_t>(info.st_size);
    status.modifiedNs = Nanoseconds(info.st_mtim);
    status.changedNs = Nanoseconds(info.st_ctim);
    status.isRegular = S_ISREG(info.st_mode);
    status.isDirectory = S_ISDIR(info.st_mode);
    status.links = info.st_nlink;
    // 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file-type
    // bits.
    status.permissionBits = static_cast<uint32_t>(info.st_mode & 07777);
    return status;
}

int RegularFileOpenFlags(FileAccess access, FileCreation creation) {
    // O_NONBLOCK: opening a FIFO must not wait for its other end; it is refused afterwards.
    int flags = AccessFlags(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // OpenExisting adds neither flag, so a missing name fails with ENOENT.
    if (creation == FileCreation::OpenOrCreate) flags |= O_CREAT;
    if (creation == FileCreation::CreateNew) flags |= O_CREAT | O_EXCL;
    return flags;
}

Result<UniqueFd> AcceptRegularFile(UniqueFd fd, FileAccess access, const std::string& what) {
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return LastSysError("fstat " + what);
    // The kind of file is checked on the opened descriptor, not on the path, so a rename after the
    // open cannot change the answer.
    if (S_ISDIR(info.st_mode)) return SysError{EISDIR, "open " + what};
    if (!S_ISREG(info.st_mode)) return SysError{EINVAL, "open " + what};

    // O_PATH handles skip this step, since they are never read or written through.
    if (access != FileAccess::None) {
        int statusFlags = ::fcntl(fd.Get(), F_GETFL);
        // Reading the flags first and clearing only O_NONBLOCK keeps the other status flags, so
        // later reads and writes block as usual.
        if (statusFlags < 0 || ::fcntl(fd.Get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0)
            return LastSysError("fcntl " + what);
    }
    return fd;
}

Result<UniqueFd> OpenRegularFile(const std::string& path, FileAccess access,
                                 FileCreation creation) {
    const int flags = RegularFileOpenFlags(access, creation);
    int raw;
    do {
        // Mode 0666 matters only when O_CREAT is set; the kernel applies the umask.
        raw = ::open(path.c_str(), flags, 0666);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        // A FIFO without a reader (or a device without its driver) opened for writing.
        if (errno == ENXIO) return SysError{EINVAL, "open " + path};
        return LastSysError("open " + path);
    }
    // path serves only to name the file in errors from the check.
    return AcceptRegularFile(UniqueFd(raw), access, path);
}

Result<FileStatus> StatFd(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return LastSysError("fstat");
    return FileStatusOf(info);
}

Result<FileStatus> StatPath(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return LastSysError("stat " + path);
    return FileStatusOf(info);
}

Result<size_t> ReadFull(int fd, void* buffer, size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t count = ::read(fd, bytes + done, size - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            return LastSysError("read");
        }
        // A read of 0 means end of file, so done may end up below size.
        if (count == 0) break;
        done += static_cast<size_t>(count);
    }
    return done;
}

Result<size_t> WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t count = ::write(fd, bytes + done, size - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            return LastSysError("write");
        }
        // A write of 0 bytes without an error ends the loop instead of repeating it; the short
        // count tells the caller.
        if (count == 0) break;
        done += static_cast<size_t>(count);
    }
    return done;
}

Result<int64_t> SeekFd(int fd, int64_t offset, SeekOrigin origin) {
    // The int64_t offset is passed as off_t, and this assert guarantees that no narrowing happens.
    static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");
    int whence = origin == SeekOrigin::Current ? SEEK_CUR
                 : origin == SeekOrigin::End   ? SEEK_END
                                               : SEEK_SET;
    off_t position = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (position < 0) return LastSysError("lseek");
    return static_cast<int64_t>(position);
}

Result<void> TruncateFd(int fd, uint64_t lengthBytes) {
    // ftruncate takes a signed off_t, so lengths above INT64_MAX are refused with EFBIG before the
    // cast could make them negative.
    if (lengthBytes > static_cast<uint64_t>(INT64_MAX)) return SysError{EFBIG, "ftruncate"};
    int result;
    do {
        result = ::ftruncate(fd, static_cast<off_t>(lengthBytes));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return LastSysError("ftruncate");
    return {};
}

Result<void> SyncFd(int fd) {
    if (::fsync(fd) != 0) return LastSysError("fsync");
    return {};
}

Result<void> CloseFd(UniqueFd& fd) {
    // Release takes the raw descriptor out first, so fd is invalid whatever close returns. A
    // negative value means nothing was open.
    int raw = fd.Release();
    if (raw < 0) return {};
    // Linux releases the descriptor even when close fails, so it is never retried.
    if (::close(raw) != 0 && errno != EINTR) return LastSysError("close");
    return {};
}

void AdviseSequentialIgnoringErrors(int fd) {
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

Result<std::string> ReadAll(int fd) {
    std::string contents;
    char block[65536];
    for (;;) {
        auto count = ReadFull(fd, block, sizeof block);
        if (!count) return count.Error();
        contents.append(block, count.Value());
        // A short block means ReadFull met end of file. A file of exactly 65536 bytes takes one
        // more read that returns 0 bytes and appends nothing.
        if (count.Value() < sizeof block) return contents;
    }
}

Result<std::string> ReadWholeFile(const std::string& path) {
    auto fd = OpenRegularFile(path, FileAccess::Read, FileCreation::OpenExisting);
    if (!fd) return fd.Error();
    auto contents = ReadAll(fd.Value().Get());
    // The error code is kept, but the text is replaced so that it names the path.
    if (!contents) return SysError{contents.ErrorCode(), "read " + path};
    return contents;
}
