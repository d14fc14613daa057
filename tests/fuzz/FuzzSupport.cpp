/*
 * Shared set-up for the fuzz targets: a temporary home made on first use and removed at normal
 * exit, entry into a private network namespace with loopback up, whole-file reads and writes,
 * emptying a folder, finding a file set aside beside another, and the abort that reports a broken
 * invariant. Network set-up failures abort with the errno text instead of throwing, so a target
 * cannot run without its isolation.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace {

class HomeFolder {
public:
    HomeFolder() {
        // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern becomes the made
        // folder's path.
        std::string pattern = (fs::temp_directory_path() / "vintrell-fuzz-XXXXXX").string();
        // If this throws during FuzzHome's static initialisation, the next call tries again.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~HomeFolder() {
        // The error_code overload keeps the destructor from throwing.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

[[noreturn]] void Abort(const char* what) {
    // Reads errno, so it must be called right after the call that failed.
    std::fprintf(stderr, "fuzz set-up: %s: %s\n", what, ErrnoText(errno).c_str());
    std::abort();
}

}  // namespace

void QuietLogs() { log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff()); }

const fs::path& FuzzHome() {
    // Made once on first call and destroyed at normal exit, not when the process aborts.
    static const HomeFolder home;
    return home.Path();
}

void EnterPrivateNetwork() {
    // The new namespace has its own loopback interface, which starts down.
    if (unshare(CLONE_NEWNET) != 0) Abort("a network namespace of its own (run as root)");
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.IsValid()) Abort("socket");
    ifreq request{};
    // The zeroed ifreq keeps the last byte of the name as its terminator.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first, so setting IFF_UP keeps the others.
    if (ioctl(socket.Get(), SIOCGIFFLAGS, &request) != 0) Abort("SIOCGIFFLAGS lo");
    request.ifr_flags |= IFF_UP;
    if (ioctl(socket.Get(), SIOCSIFFLAGS, &request) != 0) Abort("SIOCSIFFLAGS lo");
}

void WriteFileBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives equal iterators, so the result is "".
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void EmptyFolder(const fs::path& folder) {
    std::error_code ignored;
    // The error_code overloads make a missing folder just yield no entries.
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        fs::remove_all(entry.path(), ignored);
}

std::string BackupBytes(const fs::path& path) {
    // The dot in the prefix means "a.xml.bak" matches but "a.xml" itself does not; the first match
    // in directory order is returned.
    const std::string prefix = path.filename().string() + ".";
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().starts_with(prefix))
            return ReadFileBytes(entry.path());
    return {};
}

// Aborting makes the fuzzer keep the input as a crash.
void FuzzFailure(const char* file, int line, const char* condition, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n%s\n", file, line, condition,
                 detail.c_str());
    std::abort();
}
