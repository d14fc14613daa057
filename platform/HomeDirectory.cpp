/*
 * Picks the server's home folder from a snapshot of the environment and the effective user, and
 * creates that folder when it is missing. CurrentHomeFacts gathers the inputs, and
 * ChooseHomeDirectory applies the rules in order without touching the system. GetHomeChoice joins
 * the two. AnchorHomeEnvironment must run before the process changes its working folder, so that a
 * relative VINTRELL_HOME keeps naming the same place. MakeHomeDirectory walks up to the first
 * existing folder, then creates the missing ones outermost first.
 */
#include "platform/HomeDirectory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace {

constexpr mode_t kHomeFolderMode = 0700;
constexpr char kProgramName[] = "vintrell";
constexpr char kRegistryFileName[] = "registry.reg";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::filesystem::path UserHome() {
    // An empty HOME counts as unset. With no password entry either, / is the last resort.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

bool IsDirectory(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::filesystem::path GetExecutablePath() {
    std::error_code error;
    // /proc/self/exe is the kernel's link to the running binary. When it cannot be read, the empty
    // path means unknown.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : exe;
}

HomeChoice ChooseHomeDirectory(const HomeFacts& facts) {
    if (!facts.vintrellHome.empty()) return {facts.vintrellHome, HomeSource::Environment};
    if (facts.programFolderHoldsRegistry && !facts.programFolder.empty())
        return {facts.programFolder, HomeSource::BesideProgram};
    if (facts.root) return {kSystemHomeDirectory, HomeSource::System};
    const std::filesystem::path data = facts.xdgDataHome;
    // A relative XDG_DATA_HOME, an empty one included, is ignored. Example: XDG_DATA_HOME=data
    // gives ~/.local/share/vintrell.
    if (data.is_absolute()) return {data / kProgramName, HomeSource::User};
    return {facts.userHome / ".local" / "share" / kProgramName, HomeSource::User};
}

HomeFacts CurrentHomeFacts() {
    // Looked at once: the folder a run starts with stays its home.
    static const std::filesystem::path programFolder = GetExecutablePath().parent_path();
    // The lambda runs once, on the first call. An error from is_regular_file counts as no
    // registry.
    static const bool programFolderHoldsRegistry = [] {
        std::error_code error;
        return !programFolder.empty() &&
               std::filesystem::is_regular_file(programFolder / kRegistryFileName, error);
    }();
    HomeFacts facts;
    facts.vintrellHome = Environment("VINTRELL_HOME");
    facts.root = ::geteuid() == 0;
    facts.xdgDataHome = Environment("XDG_DATA_HOME");
    facts.userHome = UserHome();
    facts.programFolder = programFolder;
    facts.programFolderHoldsRegistry = programFolderHoldsRegistry;
    return facts;
}

void AnchorHomeEnvironment() {
    const std::filesystem::path home = Environment("VINTRELL_HOME");
    if (home.empty() || home.is_absolute()) return;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(home, error);
    // lexically_normal drops . and .. without touching the disk. Example: ./srv/../home started
    // from /opt becomes /opt/home. On error the variable stays relative.
    if (!error) ::setenv("VINTRELL_HOME", absolute.lexically_normal().c_str(), 1);
}

HomeChoice GetHomeChoice() { return ChooseHomeDirectory(CurrentHomeFacts()); }

std::filesystem::path GetHomeDirectory() { return GetHomeChoice().path; }

Result<bool> MakeHomeDirectory(const std::filesystem::path& home) {
    // The missing folders, innermost first.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path folder = home; !folder.empty() && !IsDirectory(folder);
         folder = folder.parent_path()) {
        // lstat separates a name that exists but is no folder from a missing one. A symbolic link
        // that leads to no folder is not refused here; mkdir later fails on it with EEXIST.
        if (struct stat info{}; ::lstat(folder.c_str(), &info) == 0 && !S_ISLNK(info.st_mode))
            return SysError{ENOTDIR, "mkdir " + folder.string()};
        missing.push_back(folder);
        // An absolute path stops at /, whose parent is itself; a relative one stops when
        // parent_path becomes empty.
        if (folder == folder.parent_path()) break;
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        // Another start making the same folder at the same time is no failure.
        if (::mkdir(folder->c_str(), kHomeFolderMode) != 0 &&
            !(errno == EEXIST && IsDirectory(*folder)))
            return LastSysError("mkdir " + folder->string());
    }
    // True when home was missing at the start, even if another process made some of the folders
    // meanwhile.
    return !missing.empty();
}

std::filesystem::path GetUserConfigDirectory() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::filesystem::path(config) / kProgramName;
    return UserHome() / ".config" / kProgramName;
}
