#pragma once
// Reading a directory through a descriptor already open on it, and what listings need to know
// of its entries, without resolving any path text again: the descriptor stays what the caller
// checked when it opened it.
//
//     auto reader = DirectoryReader::Open(std::move(directoryFd));   // O_RDONLY | O_DIRECTORY
//     std::string name;
//     while (reader.Value().Next(name).Value()) {                    // (check each Result)
//         auto status = StatEntryAt(reader.Value().Fd(), name);
//     }

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/File.h"
#include "platform/Result.h"
#include "platform/UniqueFd.h"

// A directory entry as a listing shows it.
struct EntryStatus {
    FileStatus file;              // size, modification time, regular / directory
    uint32_t permissionBits = 0;  // rwx for owner, group, others (mode & 0777)
    uid_t ownerId = 0;
    gid_t groupId = 0;
    bool isSymbolicLink = false;  // the entry itself is a link (StatEntryAt does not follow it)
};

// The status of what fd refers to; fd may be an O_PATH handle (as OpenBeneath makes).
Result<EntryStatus> StatEntryFd(int fd);
// The status of name inside the directory dirFd, not following a final symbolic link. name is
// one name: a '/' in it fails with EINVAL.
Result<EntryStatus> StatEntryAt(int dirFd, const std::string& name);

// The names of one directory, in the order the file system keeps them, "." and ".." included.
class DirectoryReader {
public:
    // Takes over directory, which must be open for reading (O_RDONLY | O_DIRECTORY).
    static Result<DirectoryReader> Open(UniqueFd directory);

    DirectoryReader(DirectoryReader&& other) noexcept;
    DirectoryReader& operator=(DirectoryReader&& other) noexcept;
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;
    ~DirectoryReader();

    // The next name into name: true, or false at the end of the directory.
    Result<bool> Next(std::string& name);
    // The directory's descriptor, for StatEntryAt and the *at calls; owned by the reader.
    int Fd() const;

private:
    struct Stream;  // the C library's directory stream
    explicit DirectoryReader(std::unique_ptr<Stream> stream);
    std::unique_ptr<Stream> m_stream;
};

// Sets the permission bits (mode & 07777) of what fd refers to. fd may be an O_PATH handle,
// which fchmod refuses: then the change goes through the process's own descriptor link, which
// names exactly that file, never a path that could have changed since it was opened. A handle
// on a symbolic link itself fails with ELOOP.
Result<void> ChangeModeOfFd(int fd, mode_t mode);

// Takes every permission bit of the group and others off path, a regular file or a folder, so
// that only its owner may use it (0644 becomes 0600, 0755 becomes 0700). A symbolic link is
// never followed (ELOOP); any other kind of file fails with EINVAL. The new permission bits
// when a bit was taken off; empty when none was on.
Result<std::optional<mode_t>> RestrictToOwner(const std::string& path);
