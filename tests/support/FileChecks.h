#pragma once
// Checks on files and folders, and a failing write, for tests of code that saves state files.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/Result.h"

// The permission bits of path (07777); 0 when it cannot be read.
unsigned FileModeOf(const std::filesystem::path& path);

// How many names folder holds.
size_t EntriesIn(const std::filesystem::path& folder);

// An AtomicFileWriter write function that stores half of what it is given, then fails with
// ENOSPC as a full disk would.
Result<size_t> WriteHalfThenFail(int fd, const void* data, size_t size);

// While it lives, no file of the process may grow past limitBytes (RLIMIT_FSIZE): a write
// beyond fails with EFBIG, as a write to a full disk fails, for every writer of the process,
// libraries included. SIGXFSZ is ignored meanwhile; both come back afterwards.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(uint64_t limitBytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    uint64_t m_oldSoft;
    void (*m_oldHandler)(int);
};
