#pragma once
// Changes to one name in an open directory (a handle from OpenParentBeneath) and to the times
// of an open file. The calls never follow a final symbolic link: removing or renaming a link
// acts on the link itself, so nothing outside the directory's tree is touched.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Result.h"

// unlinkat: removes a name that is no directory (EISDIR for a directory).
Result<void> RemoveFileAt(int parentFd, const std::string& name);
// Removes an empty directory (ENOTEMPTY when it holds anything, ENOTDIR for other files).
Result<void> RemoveDirectoryAt(int parentFd, const std::string& name);
// Creates a directory with mode (less the umask); EEXIST when the name exists.
Result<void> MakeDirectoryAt(int parentFd, const std::string& name, mode_t mode);
// Renames fromName in fromParentFd to toName in toParentFd, and never replaces: EEXIST when
// toName exists (checked by the kernel in the same step as the rename, so no file can slip in
// between). EXDEV across file systems; EINVAL where the file system cannot promise not to
// replace (then nothing happens).
Result<void> RenameNoReplace(int fromParentFd, const std::string& fromName, int toParentFd,
                             const std::string& toName);
// Sets the access and modification times (ns since 1970, wall clock) of the file fd stands
// for (O_PATH handles too); an empty one is left as it is.
Result<void> SetFileTimes(int fd, std::optional<int64_t> accessedNs,
                          std::optional<int64_t> modifiedNs);
