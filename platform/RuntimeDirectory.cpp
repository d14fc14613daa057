#include "platform/RuntimeDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/SystemAccounts.h"

namespace {

constexpr mode_t kRuntimeFolderMode = 0700;

// folder, when it is our own directory, private or made so.
bool IsOwnPrivateFolder(const std::filesystem::path& folder) {
    struct stat info {};
    // SECURITY: lstat, so a link planted in a shared /tmp is never followed.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 077) == 0 || ::chmod(folder.c_str(), kRuntimeFolderMode) == 0;
}

std::filesystem::path FallbackFolder() {
    const char* temp = std::getenv("TMPDIR");
    const std::filesystem::path base = temp && *temp ? temp : "/tmp";
    const uid_t uid = ::geteuid();
    Result<std::string> name = HostUserNameOf(uid);
    return base / ("runtime-" + (name ? name.Value() : std::to_string(uid)));
}

}  // namespace

std::filesystem::path ProvideRuntimeDirectory(const std::filesystem::path& sessionRoot) {
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set) return set;
    const std::filesystem::path session = sessionRoot / std::to_string(::geteuid());
    std::filesystem::path chosen;
    if (IsOwnPrivateFolder(session)) {
        chosen = session;
    } else {
        const std::filesystem::path fallback = FallbackFolder();
        // An existing one (of ours or not) is judged as it is.
        if (::mkdir(fallback.c_str(), kRuntimeFolderMode) != 0 && errno != EEXIST) return {};
        if (!IsOwnPrivateFolder(fallback)) return {};
        chosen = fallback;
    }
    if (::setenv("XDG_RUNTIME_DIR", chosen.c_str(), 1) != 0) return {};
    return chosen;
}
