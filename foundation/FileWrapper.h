#pragma once
// One open file of the system: the users file and its older versions, and the files of data
// transfers (downloads, uploads, SIZE, APPE). Open and Close report failure by their result;
// every other failure throws a CFileWrapperException with the errno value, which callers catch
// around a whole file operation. Sizes and offsets are 64-bit throughout.
//
// Only regular files open: a directory, FIFO or device is refused at once, never waited on.
// Opens of one file inside the process follow the share rules of FileShareTable, so two
// uploads of one file never interleave and an upload never empties a file being downloaded.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/ErrnoException.h"
#include "platform/File.h"
#include "platform/FileShareTable.h"
#include "platform/UniqueFd.h"

// Bits of the mode argument of CFileWrapper::Open.
namespace FileOpenMode {
// Access (mode & 3); any other value gives no access.
constexpr unsigned Read = 0x0;
constexpr unsigned Write = 0x1;
constexpr unsigned ReadWrite = 0x2;
// What other opens of the file may do (mode & 0x70); any other value shares nothing.
constexpr unsigned ShareExclusive = 0x10;
constexpr unsigned ShareDenyWrite = 0x20;
constexpr unsigned ShareDenyRead = 0x30;
constexpr unsigned ShareDenyNone = 0x40;
// Without Create only an existing file opens. Create alone empties an existing file;
// Create | NoTruncate keeps its contents.
constexpr unsigned Create = 0x1000;
constexpr unsigned NoTruncate = 0x2000;
constexpr unsigned SequentialScan = 0x4000;  // a hint for files read start to end

// The modes of data transfers: a download lets everyone read and write beside it; an upload
// shares nothing, so no one reads a half-written file or writes into it. Upload empties an
// existing file, UploadKeeping keeps its contents (appending, resuming).
constexpr unsigned Download = Read | ShareDenyNone | SequentialScan;
constexpr unsigned Upload = Write | ShareExclusive | Create;
constexpr unsigned UploadKeeping = Upload | NoTruncate;
}  // namespace FileOpenMode

class CFileWrapperException : public CErrnoException {
public:
    // errorCode: an errno value, or 0 when a write stored fewer bytes than asked.
    explicit CFileWrapperException(int errorCode);
};

class CFileWrapper {
public:
    CFileWrapper() = default;
    // Closes a held file; a failure only lands in the last error.
    ~CFileWrapper();
    CFileWrapper(const CFileWrapper&) = delete;
    CFileWrapper& operator=(const CFileWrapper&) = delete;

    // Opens name with the FileOpenMode bits (closing a file held before). False with the errno
    // in the last error: ENOENT for a missing file, EISDIR for a directory, EINVAL for any other
    // file that is not a regular one, EBUSY when the share rules refuse the open.
    bool Open(const std::string& name, unsigned mode);
    // The same for a file opened by other means (beneath a user's root): takes fd over and
    // applies mode's sharing, emptying and hint; the access and creation bits must match how
    // fd was opened. False, fd closed, with the errno in the last error as Open.
    bool Adopt(UniqueFd fd, unsigned mode);

    // True when nothing is held or the close succeeded; nothing is held afterwards either way.
    bool Close();

    bool IsOpen() const { return m_fd.IsValid(); }
    // The descriptor, for the kernel's file-to-socket copy of downloads; -1 when closed.
    int GetHandle() const { return m_fd.Get(); }

    // Moves the file position; returns it (from the start), or -1 with the last error set.
    int64_t Seek(int64_t distance, SeekOrigin origin);

    // Reads up to count bytes; returns how many were read, 0 at the end of the file.
    size_t Read(void* buffer, size_t count);

    // Writes all count bytes; a short write throws with code 0.
    void Write(const void* buffer, size_t count);

    // Moves the position to lengthBytes and makes that the end of the file (cutting it, or
    // extending it with zeros). Uploads use it to cut a file at the restart offset.
    void SetLength(uint64_t lengthBytes);

    // The file's size in bytes.
    uint64_t GetLength();
    // The same full size: a size is never cut to 32 bits (appending past 4 GiB relies on it).
    uint64_t GetSize() { return GetLength(); }

    // Writes the file's data through to the disk; nothing without a file.
    void Flush();

    // The errno value of the last failure (0 for a short write).
    int GetLastError() const { return m_lastError; }
    // The system's text for the last error.
    std::string GetErrorMessage() const;

private:
    [[noreturn]] void Throw(int errorCode);

    UniqueFd m_fd;
    FileShareTable::Lease m_share;
    int m_lastError = 0;
};
