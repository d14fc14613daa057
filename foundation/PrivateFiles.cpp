/*
 * Tightens file and folder permissions through RestrictToOwner and collects what happened as log
 * lines instead of logging at once. KeepPrivate handles one path. KeepFolderPrivate makes a
 * missing folder with kPrivateFolderMode, then runs KeepPrivate on the folder and each regular,
 * non-symlink file directly inside it, merging the results with Add. LogPrivacyFindings writes the
 * collected lines out.
 */
#include "foundation/PrivateFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "foundation/logging/Logging.h"
#include "platform/Directory.h"

void PrivacyFindings::Add(const PrivacyFindings& other) {
    tightened.insert(tightened.end(), other.tightened.begin(), other.tightened.end());
    failures.insert(failures.end(), other.failures.begin(), other.failures.end());
}

PrivacyFindings KeepPrivate(const std::filesystem::path& path) {
    PrivacyFindings findings;
    const Result<std::optional<mode_t>> restricted = RestrictToOwner(path.string());
    if (!restricted) {
        // ENOENT means the path vanished or never existed, which is not reported.
        if (restricted.ErrorCode() != ENOENT)
            findings.failures.push_back("Unable to keep " + path.string() +
                                        " private: " + restricted.Error().Describe());
    } else if (const std::optional<mode_t> mode = restricted.Value()) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(*mode));
        findings.tightened.push_back(path.string() +
                                     " was readable by other users; its mode is now " + octal);
    }
    return findings;
}

PrivacyFindings KeepFolderPrivate(const std::filesystem::path& folder, MissingParents parents) {
    PrivacyFindings findings;
    std::error_code error;
    // When the existence check itself fails, nothing is made; the error shows up through
    // KeepPrivate or the directory read below.
    if (!std::filesystem::exists(folder, error) && !error) {
        if (parents == MissingParents::Make)
            std::filesystem::create_directories(folder.parent_path(), error);
        // EEXIST means another process made the folder after the check, and it is simply tightened
        // like an existing one.
        if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
            findings.failures.push_back(LastSysError("mkdir " + folder.string()).Describe());
            return findings;
        }
    }
    findings.Add(KeepPrivate(folder));
    // Iteration stops at the first error, which is reported once after the loop.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->is_regular_file(error) && !entry->is_symlink(error))
            findings.Add(KeepPrivate(entry->path()));
    }
    if (error)
        findings.failures.push_back("Unable to read the folder " + folder.string() + ": " +
                                    error.message());
    return findings;
}

void LogPrivacyFindings(const PrivacyFindings& findings) {
    for (const std::string& line : findings.tightened) LOG_WARN(ServerLogger(), line);
    for (const std::string& line : findings.failures) LOG_ERROR(ServerLogger(), line);
}
