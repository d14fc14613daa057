#pragma once
// Files and folders that only the server's own account may read: the block list (blocked
// addresses), the logs and the statistics (user names, client addresses, every command and
// path). The server makes them so; one it finds readable by others it tightens, and says so.
//
//     LogPrivacyFindings(KeepFolderPrivate(home / "Stats"));   // Stats/ 0700, its files 0600

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// What keeping paths private found, as log lines.
struct PrivacyFindings {
    std::vector<std::string> tightened;  // "<path> was readable by other users; ..."
    std::vector<std::string> failures;   // "Unable to ...: <error>"

    void Add(const PrivacyFindings& other);
};

// path (a regular file or a folder, never through a symbolic link) loses every permission bit
// of the group and others. A missing path is left alone.
PrivacyFindings KeepPrivate(const std::filesystem::path& path);

// What KeepFolderPrivate does when the folder's parent is missing too: Leave for a folder of
// the home, whose going away is its owner's to mend (the folder is then not made: a failure).
enum class MissingParents { Make, Leave };

// folder is made with kPrivateFolderMode when missing (with its parents, unless parents says
// Leave), otherwise kept private; then every regular file in it is kept private.
PrivacyFindings KeepFolderPrivate(const std::filesystem::path& folder,
                                  MissingParents parents = MissingParents::Make);

// Logs each tightened path at WARN and each failure at ERROR (logger "Server").
void LogPrivacyFindings(const PrivacyFindings& findings);
