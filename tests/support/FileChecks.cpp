/*
 * Implements the file checks with POSIX calls. ScopedFileSizeLimit lowers only the soft
 * RLIMIT_FSIZE and keeps the hard one. It saves the old soft value and the SIGXFSZ handler on the
 * way in and puts both back on the way out.
 */
#include "tests/support/FileChecks.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "platform/File.h"

unsigned FileModeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    // Masking with 07777 drops the file-type bits: a regular file with mode 0100644 gives 0644.
    return info.st_mode & 07777;
}

size_t EntriesIn(const std::filesystem::path& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

Result<size_t> WriteHalfThenFail(int fd, const void* data, size_t size) {
    // A failure of the first half is passed on as it is; otherwise 10 bytes write 5 and then
    // report ENOSPC.
    auto written = WriteAll(fd, data, size / 2);
    if (!written) return written;
    return SysError{ENOSPC, "write"};
}

ScopedFileSizeLimit::ScopedFileSizeLimit(uint64_t limitBytes) {
    // The signal is ignored before the limit drops, so an over-limit write returns EFBIG instead
    // of ending the process.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    m_oldSoft = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(limitBytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(m_oldSoft);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_oldHandler);
}
