/*
 * Maps a client's path text onto one of the user's roots and back again, and opens mapped paths
 * only beneath a root folder that is held open. MapVirtualPath first normalises the text through
 * Normalized. It then chooses a root: in multi-root mode by the first name of the path (the first
 * case-insensitive match in m_roots wins), in single-root mode always the first root. Resolve
 * turns the resulting CMappedPath into a CResolvedPath by opening the root's folder. Open,
 * OpenFile, Stat and OpenParent then hand the relative path and that descriptor to the
 * beneath-helpers. MapPhysicalPath goes the other way: it rebuilds a virtual path from the first
 * root whose folder holds a given folder path.
 */
#include "server/users/VirtualFileSystem.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "foundation/NameCompare.h"
#include "foundation/Utilities.h"

namespace {

// The virtual path of path, resolved against currentDirectory; false as MapVirtualPath.
bool Normalized(std::string_view currentDirectory, std::string_view path, std::string& out) {
    // SECURITY: a NUL byte would cut the path where the system reads it, naming another file.
    if (path.find('\0') != std::string_view::npos) return false;
    return BuildVirtualPath(currentDirectory, path, out);
}

// folder without trailing '/' (but "/" stays "/").
std::string_view WithoutTrailingSlash(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    return folder;
}

// The part of physical beneath folder: true with rest "" for the folder itself.
bool Beneath(std::string_view folder, std::string_view physical, std::string_view& rest) {
    // Trailing slashes are dropped first so that a root written as "/srv/ftp/" still matches
    // "/srv/ftp/a".
    folder = WithoutTrailingSlash(folder);
    // A root with an empty folder path holds nothing, so it can never match.
    if (folder.empty()) return false;
    if (physical == folder) {
        rest = {};
        return true;
    }
    // Whole names only: "/srv/ftp" does not hold "/srv/ftp2".
    const size_t prefix = folder == "/" ? 0 : folder.size();
    // Example: folder "/srv/ftp" and physical "/srv/ftp/a/b" give prefix 8, physical[8] is '/',
    // and rest is "a/b". For folder "/" the prefix is 0, so "/x" gives rest "x". The size test
    // also refuses "/srv/ftp/", whose rest would be empty.
    if (physical.size() <= prefix + 1 || physical.substr(0, prefix) != folder.substr(0, prefix) ||
        physical[prefix] != '/')
        return false;
    rest = physical.substr(prefix + 1);
    return true;
}

// True when every name of a '/'-separated text is a plain name: no empty names and none
// made only of dots, which a virtual path would read as steps up.
bool HasOnlyPlainNames(std::string_view text) {
    size_t start = 0;
    // The loop runs while start <= size, so a trailing slash yields a last empty name. Both "a/"
    // and "" therefore fail, and "a/../b" fails on "..".
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) slash = text.size();
        const std::string_view name = text.substr(start, slash - start);
        if (name.empty() || name.find_first_not_of('.') == std::string_view::npos) return false;
        start = slash + 1;
    }
    return true;
}

}  // namespace

std::string CMappedPath::PhysicalPath() const {
    if (IsVirtualRoot()) return {};
    // With no relative part the folder comes back as it was written, trailing slashes included.
    if (relativePath.empty()) return rootPath;
    // A root without a folder still gives an absolute path.
    const std::string_view folder = WithoutTrailingSlash(rootPath);
    // Example: rootPath "" and relativePath "a/b" give "/a/b".
    return JoinPath(folder.empty() ? "/" : folder, relativePath);
}

Result<UniqueFd> CResolvedPath::Open(int flags, mode_t mode) const {
    // An empty m_root means the multi-root "/", for which Resolve opens nothing.
    if (!m_root) return SysError{EACCES, "open the virtual root \"/\""};
    return OpenBeneath(m_root.Get(), m_mapped.relativePath, flags, mode);
}

Result<UniqueFd> CResolvedPath::OpenFile(FileAccess access, FileCreation creation) const {
    if (!m_root) return SysError{EACCES, "open the virtual root \"/\""};
    return OpenRegularFileBeneath(m_root.Get(), m_mapped.relativePath, access, creation);
}

Result<FileStatus> CResolvedPath::Stat() const {
    // O_PATH only locates the file, and the status is then read from that descriptor.
    auto handle = Open(O_PATH);
    if (!handle) return handle.Error();
    return StatFd(handle.Value().Get());
}

Result<BeneathEntry> CResolvedPath::OpenParent() const {
    if (!m_root) return SysError{EACCES, "open the parent of the virtual root \"/\""};
    return OpenParentBeneath(m_root.Get(), m_mapped.relativePath);
}

bool CVirtualFileSystem::MapVirtualPath(std::string_view currentDirectory, std::string_view path,
                                        CMappedPath& out) const {
    return m_singleRoot ? MapVirtualPathSingleRoot(currentDirectory, path, out)
                        : MapVirtualPathMultiRoot(currentDirectory, path, out);
}

bool CVirtualFileSystem::MapVirtualPathMultiRoot(std::string_view currentDirectory,
                                                 std::string_view path, CMappedPath& out) const {
    // out is reset so that fields from an earlier mapping never survive.
    out = CMappedPath{};
    if (!Normalized(currentDirectory, path, out.virtualPath)) return false;
    // In this case out keeps rootIndex -1, which IsVirtualRoot reads as the multi-root "/" with no
    // folder and no permissions.
    if (IsRootPath(out.virtualPath)) return true;

    // Example: "/Data/a/b" gives inside "Data/a/b", name "Data" and relativePath "a/b". "/Data"
    // leaves relativePath "", so IsRoot holds.
    const std::string_view inside = std::string_view(out.virtualPath).substr(1);
    const size_t slash = inside.find('/');
    const std::string_view name = inside.substr(0, slash);
    for (size_t i = 0; i < m_roots.size(); ++i) {
        if (!NamesEqualIgnoringCase(m_roots[i].GetName(), name)) continue;
        out.rootIndex = static_cast<int>(i);
        out.rootPath = m_roots[i].GetPath();
        out.permissions = m_roots[i].GetPermissions();
        if (slash != std::string_view::npos) out.relativePath = inside.substr(slash + 1);
        return true;
    }
    // A first name that matches no root makes the whole path invalid.
    return false;
}

bool CVirtualFileSystem::MapVirtualPathSingleRoot(std::string_view currentDirectory,
                                                  std::string_view path, CMappedPath& out) const {
    out = CMappedPath{};
    // A user without roots cannot map anything.
    if (m_roots.empty() || !Normalized(currentDirectory, path, out.virtualPath)) return false;
    out.rootIndex = 0;
    out.rootPath = m_roots.front().GetPath();
    out.permissions = m_roots.front().GetPermissions();
    // "/a/b" becomes "a/b", and "/" becomes "", which is the root itself.
    out.relativePath = out.virtualPath.substr(1);
    return true;
}

bool CVirtualFileSystem::MapPhysicalPath(std::string_view physical,
                                         std::string& virtualPath) const {
    physical = WithoutTrailingSlash(physical);
    // In single-root mode only the first root is considered.
    const size_t count = m_singleRoot ? std::min<size_t>(m_roots.size(), 1) : m_roots.size();
    for (size_t i = 0; i < count; ++i) {
        std::string_view rest;
        if (!Beneath(m_roots[i].GetPath(), physical, rest)) continue;
        // The first root that holds the path decides the result, and no later root is tried. A
        // rest with empty or all-dot names is refused, because the virtual path would read those
        // names as steps up.
        if (!rest.empty() && !HasOnlyPlainNames(rest)) return false;
        // Example: root "Data" at "/srv/ftp" and physical "/srv/ftp/a/" become "/Data/a", or "/a"
        // for a single-root user.
        std::string result = m_singleRoot ? "/" : "/" + m_roots[i].GetName();
        if (!rest.empty()) result = JoinPath(result, rest);
        // On any failure virtualPath is left as it was.
        if (result.size() > kMaxVirtualPath) return false;
        virtualPath = std::move(result);
        return true;
    }
    return false;
}

std::vector<CVirtualDirectory> CVirtualFileSystem::ListVirtualRoot() const {
    // A single-root user's "/" is a real folder, so there are no roots to list.
    if (m_singleRoot) return {};
    return m_roots;
}

Result<CResolvedPath> CVirtualFileSystem::Resolve(const CMappedPath& mapped) {
    // An empty UniqueFd is what makes Open, OpenFile and OpenParent fail with EACCES for this
    // path.
    if (mapped.IsVirtualRoot()) return CResolvedPath(mapped, UniqueFd());
    auto root = OpenDirectoryHandle(mapped.rootPath);
    if (!root) return root.Error();
    return CResolvedPath(mapped, std::move(root).Value());
}

std::string QuoteForReply(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        // Example: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}
