#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

std::filesystem::path FolderOf(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

Result<void> SyncFolder(const std::filesystem::path& folder) {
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
    std::string pattern =
        (FolderOf(target) / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) return LastSysError("create temporary file for " + target.string());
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

Result<void> AtomicFileWriter::Fail(SysError error) {
    if (!m_failed) {
        m_failed = true;
        m_error = std::move(error);
    }
    return m_error;
}

Result<void> AtomicFileWriter::Write(const void* data, size_t size) {
    if (m_failed) return m_error;
    if (m_done) return Fail(SysError{EBADF, "write " + m_tempPath.string()});
    auto written = m_write(m_fd.Get(), data, size);
    if (!written) return Fail(SysError{written.ErrorCode(), "write " + m_tempPath.string()});
    if (written.Value() < size) return Fail(SysError{EIO, "write " + m_tempPath.string()});
    return {};
}

Result<void> AtomicFileWriter::SyncAndClose() {
    if (m_failed) return m_error;
    if (m_done) return Fail(SysError{EBADF, "commit " + m_tempPath.string()});
    if (auto synced = SyncFd(m_fd.Get()); !synced)
        return Fail(SysError{synced.ErrorCode(), "fsync " + m_tempPath.string()});
    if (auto closed = CloseFd(m_fd); !closed)
        return Fail(SysError{closed.ErrorCode(), "close " + m_tempPath.string()});
    return {};
}

Result<void> AtomicFileWriter::Commit() {
    if (auto closed = SyncAndClose(); !closed) return closed;
    if (::rename(m_tempPath.c_str(), m_target.c_str()) != 0)
        return Fail(LastSysError("rename " + m_tempPath.string() + " to " + m_target.string()));
    m_done = true;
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
    m_fd.Reset();
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
}

Result<void> ReplaceFileAtomically(const std::filesystem::path& target, std::string_view contents,
                                   unsigned mode) {
    auto writer = AtomicFileWriter::Begin(target, mode);
    if (!writer) return writer.Error();
    if (auto written = writer.Value().Write(contents); !written) return written;
    return writer.Value().Commit();
}
