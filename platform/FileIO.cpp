/*
 * Reads and writes whole files through descriptors, and replaces a file by writing a fresh
 * temporary file beside it and renaming it into place. ReplaceFileAtomically makes the temporary
 * with mkostemp, and WriteTemporary sets its mode, writes it with WriteAll and fsyncs it.
 * ReplaceFileAtomically then closes it and renames it over the target. Finally SyncFolder fsyncs
 * the containing folder so the rename itself reaches the disk. Any failure before that sync
 * unlinks the temporary and returns the first error.
 */
#include "FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "UniqueFd.h"

Result<std::string> ReadAll(int fd) {
    std::string contents;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return LastSysError("read");
        if (got == 0) return contents;
        contents.append(buffer, static_cast<size_t>(got));
    }
}

Result<std::string> ReadWholeFile(const std::filesystem::path& file) {
    // No check is made that file is a regular file, and open follows symbolic links.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return LastSysError("open " + file.string());
    Result<std::string> contents = ReadAll(fd.Get());
    if (!contents) return SysError{contents.ErrorCode(), "read " + file.string()};
    return contents;
}

Result<void> WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t sent = ::write(fd, data.data(), data.size());
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return LastSysError("write");
        // After a short write the rest stays in data for the next round.
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return {};
}

namespace {

Result<void> SyncFolder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return LastSysError("open " + folder.string());
    // Some file systems cannot flush a folder; the rename itself is still atomic there.
    if (::fsync(fd.Get()) != 0 && errno != EINVAL) return LastSysError("fsync " + folder.string());
    return {};
}

Result<void> WriteTemporary(int fd, const std::string& name, std::string_view contents,
                            mode_t mode) {
    // fchmod sets the mode exactly as given; mkostemp creates the file with 0600, and the umask
    // does not apply to fchmod.
    if (::fchmod(fd, mode) != 0) return LastSysError("chmod " + name);
    if (Result<void> written = WriteAll(fd, contents); !written)
        return SysError{written.ErrorCode(), "write " + name};
    if (::fsync(fd) != 0) return LastSysError("fsync " + name);
    return {};
}

}  // namespace

Result<void> ReplaceFileAtomically(const std::filesystem::path& file, std::string_view contents,
                                   mode_t mode) {
    // mkostemp replaces the six X's in place with unique characters, so temporary holds the real
    // name afterwards.
    std::string temporary = file.string() + ".tmp.XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return LastSysError("create " + temporary);

    Result<void> result = WriteTemporary(fd.Get(), temporary, contents, mode);
    // close runs only after a successful write, and its failure counts, since a write error can
    // show up there. Release takes the descriptor out of fd first.
    if (result && ::close(fd.Release()) != 0) result = LastSysError("close " + temporary);
    if (result && ::rename(temporary.c_str(), file.c_str()) != 0)
        result = LastSysError("rename " + temporary + " to " + file.string());
    if (!result) {
        ::unlink(temporary.c_str());
        return result;
    }
    std::filesystem::path folder = file.parent_path();
    // A file name without a folder part syncs the current folder.
    return SyncFolder(folder.empty() ? std::filesystem::path(".") : folder);
}
