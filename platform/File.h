#pragma once
// Plain file calls for the rest of the system. Sizes and offsets are 64-bit everywhere.
// Failures are values (errno and the operation); EINTR and short reads and writes are
// absorbed here, so callers never loop on them.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Result.h"
#include "platform/UniqueFd.h"

// None opens the file only to learn about it: reads and writes through it fail with EBADF.
enum class FileAccess { None, Read, Write, ReadWrite };
// CreateNew fails with EEXIST when the name exists (the check and the creation are one step).
enum class FileCreation { OpenExisting, OpenOrCreate, CreateNew };
enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

// Who a file is to the kernel: the same pair for every path (hard link) of one file.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};

struct FileStatus {
    FileId id;
    uint64_t sizeBytes = 0;
    int64_t modifiedNs = 0;  // wall-clock modification time, ns since 1970
    int64_t changedNs = 0;   // status change time, ns since 1970
    bool isRegular = false;
    bool isDirectory = false;
    uint64_t links = 0;           // names the file has; 0 once it was removed while open
    uint32_t permissionBits = 0;  // mode & 07777
};

// Opens a regular file (close-on-exec, never a controlling terminal); new files get mode 0666
// less the umask (not with FileAccess::None, which never creates). Never truncates: callers that
// empty a file do it with TruncateFd once they may. A directory fails with EISDIR and any other
// kind of file (FIFO, device, socket) with EINVAL; the open itself never waits for a FIFO's other
// end.
Result<UniqueFd> OpenRegularFile(const std::string& path, FileAccess access, FileCreation creation);

// The open(2) flags OpenRegularFile uses: access, creation, close-on-exec, no controlling
// terminal and O_NONBLOCK (a FIFO must not make the open wait); for opens by other means
// (beneath a directory) that finish with AcceptRegularFile.
int RegularFileOpenFlags(FileAccess access, FileCreation creation);
// The second half of such an open: fd when it is a regular file, made blocking again; EISDIR
// for a directory, EINVAL for any other kind of file. what names the file in the error.
Result<UniqueFd> AcceptRegularFile(UniqueFd fd, FileAccess access, const std::string& what);

struct stat;
// What a stat(2) answer says of the file.
FileStatus FileStatusOf(const struct stat& info);

Result<FileStatus> StatFd(int fd);
// Follows symbolic links. A missing file fails with ENOENT.
Result<FileStatus> StatPath(const std::string& path);

// Reads until size bytes are in or the file ends. Returns the count (< size only at the end).
Result<size_t> ReadFull(int fd, void* buffer, size_t size);

// Writes every byte. Returns the count, which is below size only when the kernel accepted
// nothing more without reporting an error.
Result<size_t> WriteAll(int fd, const void* data, size_t size);

// Moves the file offset; returns the new offset from the start.
Result<int64_t> SeekFd(int fd, int64_t offset, SeekOrigin origin);

// Sets the file's length: cuts it, or extends it with zeros.
Result<void> TruncateFd(int fd, uint64_t lengthBytes);

// Writes the file's data and metadata through to the disk.
Result<void> SyncFd(int fd);

// Closes fd and reports what close said (a write-back error shows here on some file
// systems). fd is invalid afterwards in every case.
Result<void> CloseFd(UniqueFd& fd);

// Tells the kernel the file is read from start to end; a hint, so failure does not matter.
void AdviseSequentialIgnoringErrors(int fd);

// The whole of a regular file; the same refusals as OpenRegularFile.
Result<std::string> ReadWholeFile(const std::string& path);

// Reads fd from its current offset to the end.
Result<std::string> ReadAll(int fd);
