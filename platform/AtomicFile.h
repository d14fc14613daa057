#pragma once
// Saving a state file (users file, block list, registry files, certificates and keys) so that
// a crash or a failed write never loses the old file: the new contents go to a temporary file
// in the target's folder, which is synced to disk and then renamed over the target; the folder
// is synced last, so the rename itself survives a crash.
//
//     auto writer = AtomicFileWriter::Begin(home / "users.pro", 0600);
//     if (!writer) return writer.Error();
//     ... writer.Value().Write(bytes, size) ...
//     return writer.Value().Commit();
//
// A writer dropped without a successful Commit removes its temporary file; the target is
// untouched then.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"
#include "platform/Result.h"
#include "platform/UniqueFd.h"

class AtomicFileWriter {
public:
    // How bytes reach the temporary file; tests pass one that fails halfway.
    using WriteFunction = Result<size_t> (*)(int fd, const void* data, size_t size);

    // Creates the temporary file beside target with exactly mode (0600 for secrets; the umask
    // does not apply). Fails when the folder cannot take a new file.
    static Result<AtomicFileWriter> Begin(const std::filesystem::path& target, unsigned mode,
                                          WriteFunction write = WriteAll);

    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    // Appends to the new contents. After a failure every later Write and Commit fails with the
    // same error, so a caller may check only the Commit.
    Result<void> Write(const void* data, size_t size);
    Result<void> Write(std::string_view text) { return Write(text.data(), text.size()); }

    // Syncs the new file and renames it over the target, then syncs the folder. Until the
    // rename the target is unchanged; a failing folder sync is reported, but the target already
    // holds the new contents then.
    Result<void> Commit();

    // As Commit, but only when no target exists: the new file is linked to the target name,
    // which fails with EEXIST (target untouched) when the name is taken; the temporary name
    // is then removed. For files that must be created, never replaced.
    Result<void> CommitAsNew();

    const std::filesystem::path& TemporaryPath() const { return m_tempPath; }

private:
    AtomicFileWriter(std::filesystem::path target, std::filesystem::path tempPath, UniqueFd fd,
                     WriteFunction write);
    Result<void> Fail(SysError error);
    Result<void> SyncAndClose();
    void RemoveTemporaryIgnoringErrors();

    std::filesystem::path m_target;
    std::filesystem::path m_tempPath;
    UniqueFd m_fd;
    WriteFunction m_write;
    SysError m_error;
    bool m_failed = false;
    bool m_done = false;
};

// Syncs the folder that holds path, so that a rename or link there survives a crash. File
// systems that cannot sync a folder count as success.
Result<void> SyncFolderOf(const std::filesystem::path& path);

// Replaces target with contents in one step, as above (write as Begin's).
Result<void> ReplaceFileAtomically(const std::filesystem::path& target, std::string_view contents,
                                   unsigned mode, AtomicFileWriter::WriteFunction write = WriteAll);

// Whether name is one that Begin gives a temporary file.
bool IsAtomicWriteTemporaryName(std::string_view name);

// Whether RemoveInterruptedWrites looks into a folder given as a symbolic link.
enum class LinkedFolder { Follow, Skip };

// Removes the temporary files that writers of targetNames (names of files in folder) left in
// folder when cut short (a crash between Begin and Commit), and returns their paths. Other
// files, even named like a writer's, belong to someone else and stay; so do symbolic links,
// and everything in folder when it is itself a symbolic link, unless linked is Follow. Call it
// while no writer works in folder. A folder that cannot be read is left alone.
std::vector<std::filesystem::path> RemoveInterruptedWrites(
    const std::filesystem::path& folder, const std::vector<std::string>& targetNames,
    LinkedFolder linked);
