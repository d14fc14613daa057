/*
 * Writes a file by filling a temporary sibling made by mkostemp, syncing and closing it, then
 * renaming or hard-linking it onto the target and syncing the folder. An AtomicFileWriter carries
 * the target, the temporary path, the descriptor, its first error and a done flag; Begin comes
 * first, then any number of Writes, then Commit or CommitAsNew. The first error sticks and is
 * returned by every later call. Until the writer is done, its destructor unlinks the temporary
 * file. RemoveInterruptedWrites finds leftovers by Begin's naming scheme and deletes those of the
 * given targets.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/Directory.h"
#include "platform/DirectoryEntries.h"

namespace {

// Begin's name: "." + the target's name + kTemporaryMark + mkostemp's six letters and digits.
constexpr std::string_view kTemporaryMark = ".tmp-";
// The count of 'X's in mkostemp's template; IsAtomicWriteTemporaryName expects this many letters
// or digits in their place.
constexpr size_t kUniqueChars = 6;

std::filesystem::path FolderOf(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    // A bare name like "users.pro" has an empty parent, and open("") fails, so the current folder
    // "." is used for the temporary file and the folder sync.
    return folder.empty() ? std::filesystem::path(".") : folder;
}

Result<void> SyncFolder(const std::filesystem::path& folder) {
    // O_DIRECTORY makes the open fail when the path is not a folder.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return LastSysError("open " + folder.string());
    // Some file systems cannot sync a folder (EINVAL); their renames are as durable as it gets.
    if (::fsync(fd.Get()) != 0 && errno != EINVAL) return LastSysError("fsync " + folder.string());
    return {};
}

}  // namespace

Result<void> SyncFolderOf(const std::filesystem::path& path) { return SyncFolder(FolderOf(path)); }

Result<AtomicFileWriter> AtomicFileWriter::Begin(const std::filesystem::path& target, unsigned mode,
                                                 WriteFunction write) {
    // For "home/users.pro" the template is "home/.users.pro.tmp-XXXXXX"; staying in the target's
    // folder keeps rename and link on one file system.
    std::string pattern =
        (FolderOf(target) / ("." + target.filename().string() + std::string(kTemporaryMark) +
                             std::string(kUniqueChars, 'X')))
            .string();
    // mkostemp replaces the X's inside pattern, so pattern then holds the real temporary name kept
    // as m_tempPath.
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) return LastSysError("create temporary file for " + target.string());
    // Built before fchmod, so when fchmod fails the writer's destructor unlinks the file just
    // created.
    AtomicFileWriter writer(target, pattern, std::move(fd), write);
    if (::fchmod(writer.m_fd.Get(), static_cast<mode_t>(mode)) != 0)
        return LastSysError("fchmod " + pattern);
    return writer;
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, std::filesystem::path tempPath,
                                   UniqueFd fd, WriteFunction write)
    : m_target(std::move(target)),
      m_tempPath(std::move(tempPath)),
      m_fd(std::move(fd)),
      m_write(write) {}

// The moved-from writer is marked done, so its destructor does not unlink the temporary file this
// one now owns.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_tempPath(std::move(other.m_tempPath)),
      m_fd(std::move(other.m_fd)),
      m_write(other.m_write),
      m_error(std::move(other.m_error)),
      m_failed(other.m_failed),
      m_done(std::exchange(other.m_done, true)) {}

AtomicFileWriter::~AtomicFileWriter() {
    if (!m_done) RemoveTemporaryIgnoringErrors();
}

// Only the first error is kept: a short write followed by Commit reports the write, not the
// commit.
Result<void> AtomicFileWriter::Fail(SysError error) {
    if (!m_failed) {
        m_failed = true;
        m_error = std::move(error);
    }
    return m_error;
}

Result<void> AtomicFileWriter::Write(const void* data, size_t size) {
    if (m_failed) return m_error;
    // A Write after a commit fails with EBADF and marks the writer failed.
    if (m_done) return Fail(SysError{EBADF, "write " + m_tempPath.string()});
    auto written = m_write(m_fd.Get(), data, size);
    if (!written) return Fail(SysError{written.ErrorCode(), "write " + m_tempPath.string()});
    // Fewer bytes than asked counts as an I/O error: 100 of 4096 written gives EIO.
    if (written.Value() < size) return Fail(SysError{EIO, "write " + m_tempPath.string()});
    return {};
}

Result<void> AtomicFileWriter::SyncAndClose() {
    if (m_failed) return m_error;
    if (m_done) return Fail(SysError{EBADF, "commit " + m_tempPath.string()});
    // Syncing before the rename puts the data on disk ahead of the new name, so a crash cannot
    // leave the target naming a partial file.
    if (auto synced = SyncFd(m_fd.Get()); !synced)
        return Fail(SysError{synced.ErrorCode(), "fsync " + m_tempPath.string()});
    if (auto closed = CloseFd(m_fd); !closed)
        return Fail(SysError{closed.ErrorCode(), "close " + m_tempPath.string()});
    return {};
}

Result<void> AtomicFileWriter::Commit() {
    if (auto closed = SyncAndClose(); !closed) return closed;
    // On failure m_done stays false, so the destructor removes the temporary file and the old
    // target remains.
    if (::rename(m_tempPath.c_str(), m_target.c_str()) != 0)
        return Fail(LastSysError("rename " + m_tempPath.string() + " to " + m_target.string()));
    // Set before the folder sync: the target already holds the new contents, so the destructor
    // must not remove anything and later Writes get EBADF.
    m_done = true;
    // A folder sync error is returned directly, not stored through Fail.
    return SyncFolder(FolderOf(m_target));
}

Result<void> AtomicFileWriter::CommitAsNew() {
    if (auto closed = SyncAndClose(); !closed) return closed;
    // link() never replaces an existing name, unlike rename().
    if (::link(m_tempPath.c_str(), m_target.c_str()) != 0)
        return Fail(LastSysError("link " + m_tempPath.string() + " to " + m_target.string()));
    m_done = true;
    ::unlink(m_tempPath.c_str());
    return SyncFolder(FolderOf(m_target));
}

void AtomicFileWriter::RemoveTemporaryIgnoringErrors() {
    // Closes the descriptor before unlinking; an empty path, as a moved-from writer has, is
    // skipped.
    m_fd.Reset();
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
}

Result<void> ReplaceFileAtomically(const std::filesystem::path& target, std::string_view contents,
                                   unsigned mode, AtomicFileWriter::WriteFunction write) {
    // A failed Write returns early, and the writer's destructor then removes the temporary file.
    auto writer = AtomicFileWriter::Begin(target, mode, write);
    if (!writer) return writer.Error();
    if (auto written = writer.Value().Write(contents); !written) return written;
    return writer.Value().Commit();
}

bool IsAtomicWriteTemporaryName(std::string_view name) {
    // The shortest accepted name is 13 bytes: the dot, one target character, ".tmp-" and six
    // unique characters, as in ".a.tmp-Ab12Cd".
    if (name.size() < 1 + 1 + kTemporaryMark.size() + kUniqueChars || name.front() != '.')
        return false;
    const std::string_view unique = name.substr(name.size() - kUniqueChars);
    const std::string_view mark =
        name.substr(name.size() - kUniqueChars - kTemporaryMark.size(), kTemporaryMark.size());
    return mark == kTemporaryMark && std::all_of(unique.begin(), unique.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

std::vector<std::filesystem::path> RemoveInterruptedWrites(
    const std::filesystem::path& folder, const std::vector<std::string>& targetNames,
    LinkedFolder linked) {
    std::vector<std::filesystem::path> removed;
    // With Skip, O_NOFOLLOW makes the open fail on a folder that is a symbolic link, so nothing is
    // returned.
    const int noFollow = linked == LinkedFolder::Skip ? O_NOFOLLOW : 0;
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow));
    if (!fd) return removed;
    auto reader = DirectoryReader::Open(std::move(fd));
    if (!reader) return removed;
    std::string name;
    for (;;) {
        auto next = reader.Value().Next(name);
        // A read error ends the scan like the folder's end; paths already removed stay in the
        // result.
        if (!next || !next.Value()) break;
        if (!IsAtomicWriteTemporaryName(name)) continue;
        // Drops the leading dot and the ".tmp-" tail: ".users.pro.tmp-Ab12Cd" yields "users.pro",
        // which must be among targetNames.
        const std::string_view target = std::string_view(name).substr(
            1, name.size() - 1 - kTemporaryMark.size() - kUniqueChars);
        if (std::find(targetNames.begin(), targetNames.end(), target) == targetNames.end())
            continue;
        // Never through a link: only a file a writer made is ours to remove.
        auto status = StatEntryAt(reader.Value().Fd(), name);
        // Entries that cannot be examined, links and anything not a regular file, such as a folder
        // with a matching name, are left alone.
        if (!status || status.Value().isSymbolicLink || !status.Value().file.isRegular) continue;
        // Only files actually removed are reported, as folder joined with the entry's name.
        if (RemoveFileAt(reader.Value().Fd(), name)) removed.push_back(folder / name);
    }
    return removed;
}
