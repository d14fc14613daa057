/*
 * Implements CFileWrapper on descriptor helpers. Open opens the path and hands the descriptor to
 * Adopt, which checks for a regular file and takes a share lease from the process table. Adopt
 * then empties the file if asked and only then keeps descriptor and lease together; Close drops
 * both. Read, Write, SetLength, GetLength and Flush throw through Throw, which also records the
 * errno, while Open, Adopt, Close and Seek only record it.
 */
#include "foundation/FileWrapper.h"

#include <cerrno>

#include "platform/SystemError.h"

namespace {

// Code 0 marks a short write, so it gets its own text instead of the system's text for 0.
std::string FileErrorText(int errorCode) {
    return errorCode == 0 ? "Not every byte could be written" : ErrnoText(errorCode);
}

// Upload is 0x1011: 0x1011 & 3 = 1, so Write; a value of 3 gives no access.
FileAccess AccessOf(unsigned mode) {
    switch (mode & 3) {
        case FileOpenMode::Read: return FileAccess::Read;
        case FileOpenMode::Write: return FileAccess::Write;
        case FileOpenMode::ReadWrite: return FileAccess::ReadWrite;
        default: return FileAccess::None;
    }
}

FileShareMode ShareModeOf(unsigned mode) {
    const FileAccess access = AccessOf(mode);
    FileShareMode share;
    share.read = access == FileAccess::Read || access == FileAccess::ReadWrite;
    share.write = access == FileAccess::Write || access == FileAccess::ReadWrite;
    // Download is 0x4041... wait: Read | ShareDenyNone | SequentialScan = 0x4040, and 0x4040 &
    // 0x70 = 0x40, so others may read and write. 0x10 and unlisted values share nothing.
    switch (mode & 0x70) {
        case FileOpenMode::ShareDenyWrite: share.shareRead = true; break;
        case FileOpenMode::ShareDenyRead: share.shareWrite = true; break;
        case FileOpenMode::ShareDenyNone: share.shareRead = share.shareWrite = true; break;
        default: break;  // exclusive
    }
    return share;
}

}  // namespace

CFileWrapperException::CFileWrapperException(int errorCode)
    : CErrnoException(errorCode, FileErrorText(errorCode)) {}

CFileWrapper::~CFileWrapper() { Close(); }

bool CFileWrapper::Open(const std::string& name, unsigned mode) {
    // Closing first releases any lease already held, so reopening the same file does not collide
    // with this wrapper's own lease.
    Close();
    // Create only chooses OpenOrCreate here; emptying the file is left to Adopt, after the share
    // check.
    const bool create = (mode & FileOpenMode::Create) != 0;
    auto fd = OpenRegularFile(name, AccessOf(mode),
                              create ? FileCreation::OpenOrCreate : FileCreation::OpenExisting);
    if (!fd) {
        m_lastError = fd.ErrorCode();
        return false;
    }
    // Adopt owns the descriptor from here; on its failure the descriptor is closed with it.
    return Adopt(std::move(fd).Value(), mode);
}

bool CFileWrapper::Adopt(UniqueFd fd, unsigned mode) {
    Close();
    // Upload 0x1011 empties an existing file; UploadKeeping 0x3011 has NoTruncate set and keeps
    // it.
    const bool truncate =
        (mode & FileOpenMode::Create) != 0 && (mode & FileOpenMode::NoTruncate) == 0;
    auto status = StatFd(fd.Get());
    if (!status) {
        m_lastError = status.ErrorCode();
        return false;
    }
    if (!status.Value().isRegular) {
        // A directory gets EISDIR; a FIFO, device or socket gets EINVAL.
        m_lastError = status.Value().isDirectory ? EISDIR : EINVAL;
        return false;
    }
    // The share check comes before truncating: a refused open must leave the file as it was.
    auto lease = FileShareTable::Process().Acquire(status.Value().id, ShareModeOf(mode));
    if (!lease) {
        m_lastError = lease.ErrorCode();
        return false;
    }
    if (truncate) {
        if (auto cut = TruncateFd(fd.Get(), 0); !cut) {
            m_lastError = cut.ErrorCode();
            return false;
        }
    }
    // The hint's failure is ignored, since reading works without it.
    if (mode & FileOpenMode::SequentialScan) AdviseSequentialIgnoringErrors(fd.Get());
    // Descriptor and lease are stored only on success; on any earlier return both go out of scope
    // with the locals.
    m_fd = std::move(fd);
    m_share = std::move(lease.Value());
    return true;
}

bool CFileWrapper::Close() {
    auto closed = CloseFd(m_fd);
    // The lease is released even when close fails, so nothing is held afterwards.
    m_share.Release();
    if (!closed) {
        m_lastError = closed.ErrorCode();
        return false;
    }
    return true;
}

int64_t CFileWrapper::Seek(int64_t distance, SeekOrigin origin) {
    auto position = SeekFd(m_fd.Get(), distance, origin);
    if (!position) {
        m_lastError = position.ErrorCode();
        return -1;
    }
    return position.Value();
}

size_t CFileWrapper::Read(void* buffer, size_t count) {
    // A zero count returns at once without touching the descriptor, so it works even when nothing
    // is open.
    if (count == 0) return 0;
    auto read = ReadFull(m_fd.Get(), buffer, count);
    if (!read) Throw(read.ErrorCode());
    return read.Value();
}

void CFileWrapper::Write(const void* buffer, size_t count) {
    if (count == 0) return;
    auto written = WriteAll(m_fd.Get(), buffer, count);
    if (!written) Throw(written.ErrorCode());
    // All calls succeeded yet fewer bytes landed, so code 0 is thrown; see FileErrorText.
    if (written.Value() < count) Throw(0);
}

void CFileWrapper::SetLength(uint64_t lengthBytes) {
    // The position moves only when the length fits in int64_t and the seek's result is ignored;
    // truncation is still attempted for any length.
    if (lengthBytes <= static_cast<uint64_t>(INT64_MAX))
        (void)SeekFd(m_fd.Get(), static_cast<int64_t>(lengthBytes), SeekOrigin::Begin);
    if (auto cut = TruncateFd(m_fd.Get(), lengthBytes); !cut) Throw(cut.ErrorCode());
}

uint64_t CFileWrapper::GetLength() {
    auto status = StatFd(m_fd.Get());
    if (!status) Throw(status.ErrorCode());
    return status.Value().sizeBytes;
}

void CFileWrapper::Flush() {
    // Without a descriptor Flush does nothing, unlike the other throwing members.
    if (!m_fd) return;
    if (auto synced = SyncFd(m_fd.Get()); !synced) Throw(synced.ErrorCode());
}

std::string CFileWrapper::GetErrorMessage() const { return FileErrorText(m_lastError); }

void CFileWrapper::Throw(int errorCode) {
    m_lastError = errorCode;
    throw CFileWrapperException(errorCode);
}
