#pragma once
// Opening paths that must stay beneath a directory (a user's root), with the kernel doing the
// check while it resolves the path (openat2 with RESOLVE_BENEATH): "..", absolute paths and
// symbolic links that would leave the directory are refused, so no check-then-use race is
// left for a rename or a new link to slip through. Magic links (/proc/self/fd/...) are refused
// too. A later operation that needs the entry itself (unlink, mkdir, rename) works on the
// parent directory this gives it and the last name, with the *at calls, which do not follow a
// final symbolic link.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/File.h"
#include "platform/Result.h"
#include "platform/UniqueFd.h"

// Opens a directory by its full path as a handle for the calls below (O_PATH: it grants no
// reading of its own). The path is trusted (configured by the administrator), so it may hold
// symbolic links.
Result<UniqueFd> OpenDirectoryHandle(const std::string& path);

// Opens relative beneath the directory dirFd. relative is '/'-separated; "" stands for the
// directory itself. flags are open(2) flags (O_CLOEXEC is always added; O_PATH opens only a
// handle); mode is used only with O_CREAT or O_TMPFILE.
// Fails with: EXDEV when resolving would leave dirFd (through "..", an absolute path or a
// symbolic link), ELOOP for magic links or a final symbolic link under O_NOFOLLOW, EINVAL for
// a relative text holding a NUL byte or starting with '/', ENOSYS where the kernel has no
// openat2 (nothing is opened then), and any error of open(2). EINTR and EAGAIN (a concurrent
// rename) are retried a bounded number of times.
Result<UniqueFd> OpenBeneath(int dirFd, std::string_view relative, int flags, mode_t mode = 0);

// OpenRegularFile beneath dirFd: only a regular file opens (EISDIR for a directory, EINVAL for
// FIFOs, devices and sockets, without waiting on them), new files get mode 0666 less the
// umask, nothing is truncated. Fails as OpenBeneath otherwise.
Result<UniqueFd> OpenRegularFileBeneath(int dirFd, std::string_view relative, FileAccess access,
                                        FileCreation creation);

// The directory holding relative's last name, opened beneath dirFd (O_PATH | O_DIRECTORY),
// and that name: for unlinkat, mkdirat, renameat and the like.
struct BeneathEntry {
    UniqueFd parent;
    std::string name;
};
// Fails with EPERM when relative names dirFd itself (""), EINVAL for "." or ".." as the last
// name, and as OpenBeneath for the parent.
Result<BeneathEntry> OpenParentBeneath(int dirFd, std::string_view relative);
