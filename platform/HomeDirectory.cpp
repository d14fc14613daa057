#include "platform/HomeDirectory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace {

std::filesystem::path UserHome() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

std::filesystem::path GetExecutablePath() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : exe;
}

std::filesystem::path GetHomeDirectory() {
    if (const char* home = std::getenv("VINTRELL_HOME"); home && *home) return home;
    std::filesystem::path exe = GetExecutablePath();
    if (exe.empty()) {
        std::error_code error;
        return std::filesystem::current_path(error);
    }
    return exe.parent_path();
}

std::filesystem::path GetUserConfigDirectory() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::filesystem::path(config) / "vintrell";
    return UserHome() / ".config" / "vintrell";
}
