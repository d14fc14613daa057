#pragma once
// The tree of '/'-separated virtual paths a logged-in user sees, built from the user's roots
// (CVirtualDirectory: name, folder, permission bits), and its mapping onto the folders.
//
// Multi-root users see "/" as a virtual folder holding their roots by name (matched ignoring
// case, the first in order wins); "/" has no folder and no permissions. Single-root users see
// their first root as the whole tree, with its permissions everywhere.
//
// Every path a client gives resolves beneath one root. The mapping works on the text (dot
// segments are resolved and may not climb above "/"); using the result goes through
// CResolvedPath, which holds the root's folder open and lets the kernel refuse any step out of
// it (symbolic links included) while it opens the path, so what was checked is what is used:
//
//     CMappedPath mapped;
//     if (!fileSystem.MapVirtualPath(currentDirectory, argument, mapped)) -> invalid path
//     auto resolved = CVirtualFileSystem::Resolve(mapped);       // opens the root
//     auto file = resolved.Value().Open(O_RDONLY);               // beneath the root only
//
// No sockets here; the session (CUser) keeps the roots and the current directory.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"
#include "platform/OpenBeneath.h"
#include "platform/Result.h"
#include "platform/UniqueFd.h"
#include "server/users/VirtualDirectory.h"

// Where a virtual path lands.
struct CMappedPath {
    std::string virtualPath;   // normalised absolute virtual path ("/Data/a/b")
    int rootIndex = -1;        // the root it lies in; -1 for the multi-root "/"
    std::string rootPath;      // that root's folder
    std::string relativePath;  // beneath the root, '/'-separated; "" for the root itself
    uint32_t permissions = 0;  // the root's permission bits; 0 for the multi-root "/"

    // The multi-root "/": no folder, no permissions.
    bool IsVirtualRoot() const { return rootIndex < 0; }
    // A root itself, the multi-root "/" or the single-root "/": never deleted or renamed.
    bool IsRoot() const { return relativePath.empty(); }
    // The folder path, for logs and replies; "" for the multi-root "/". Never use it to reach
    // the file: that is what CResolvedPath is for.
    std::string PhysicalPath() const;
};

// A mapped path ready for use: its root's folder held open. Every operation resolves the
// relative path beneath that folder.
class CResolvedPath {
public:
    CResolvedPath(CMappedPath mapped, UniqueFd root)
        : m_mapped(std::move(mapped)), m_root(std::move(root)) {}

    const CMappedPath& Mapped() const { return m_mapped; }
    // The root's folder (O_PATH); -1 for the multi-root "/".
    int RootFd() const { return m_root.Get(); }

    // Opens the path with open(2) flags (see OpenBeneath). The multi-root "/" fails with
    // EACCES.
    Result<UniqueFd> Open(int flags, mode_t mode = 0) const;
    // Opens the path as a regular file (see OpenRegularFileBeneath); the multi-root "/" fails
    // with EACCES.
    Result<UniqueFd> OpenFile(FileAccess access, FileCreation creation) const;
    // The path's status, following a final symbolic link that stays beneath the root.
    Result<FileStatus> Stat() const;
    // The folder holding the path and its last name, for unlinkat, mkdirat, renameat. A root
    // itself fails with EPERM.
    Result<BeneathEntry> OpenParent() const;

private:
    CMappedPath m_mapped;
    UniqueFd m_root;
};

class CVirtualFileSystem {
public:
    // A view of roots (kept by reference: they must outlive the view).
    CVirtualFileSystem(const std::vector<CVirtualDirectory>& roots, bool singleRoot)
        : m_roots(roots), m_singleRoot(singleRoot) {}

    // Resolves path (absolute, or relative to currentDirectory; backslashes count as '/')
    // into out, by the single-root flag. False, out unspecified, when the path climbs above
    // "/", does not fit kMaxVirtualPath, holds a NUL, CR or LF byte, names no root (multi-root)
    // or the user has no root (single root).
    bool MapVirtualPath(std::string_view currentDirectory, std::string_view path,
                        CMappedPath& out) const;
    bool MapVirtualPathMultiRoot(std::string_view currentDirectory, std::string_view path,
                                 CMappedPath& out) const;
    bool MapVirtualPathSingleRoot(std::string_view currentDirectory, std::string_view path,
                                  CMappedPath& out) const;

    // The reverse: the virtual path of a folder path that lies in a root (the first root, in
    // order, whose folder is the path or holds it). In single-root mode only the first root
    // counts and the result starts at "/". False when no root holds the path.
    bool MapPhysicalPath(std::string_view physical, std::string& virtualPath) const;

    // The roots shown at the multi-root "/", in order; none for a single-root user, whose "/"
    // is a folder (list it through MapVirtualPath("/")).
    std::vector<CVirtualDirectory> ListVirtualRoot() const;

    // Opens mapped's root for use. Fails as OpenDirectoryHandle does; the multi-root "/"
    // opens nothing and succeeds.
    static Result<CResolvedPath> Resolve(const CMappedPath& mapped);

private:
    const std::vector<CVirtualDirectory>& m_roots;
    bool m_singleRoot;
};

// True when a client's path text holds a byte no path may hold: NUL (the system would read the
// path as ending there, naming another file), CR or LF (a name holding them comes back raw in
// replies and listings, where a client reads it as the end of a line and the rest as a reply
// of the server's).
bool HoldsForbiddenPathByte(std::string_view path);

// text inside double quotes for a reply (257), with every '"' doubled so a client can tell
// where the name ends.
std::string QuoteForReply(std::string_view text);
