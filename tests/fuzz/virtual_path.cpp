// Virtual paths: normalisation, joining with the current directory and the mapping onto a
// user's roots. Whatever a client sends, a path that maps lies beneath one of the roots, and
// what opens through it (symbolic links included) is inside that root's folder.
//
// Input: one byte of switches (bit 0 a single-root user), one byte giving the length of the
// current directory, the current directory, then the path.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Utilities.h"
#include "server/users/VirtualFileSystem.h"
#include "tests/fuzz/FuzzSupport.h"

namespace fs = std::filesystem;

namespace {

struct Roots {
    std::vector<CVirtualDirectory> roots;
    std::vector<std::string> canonicalFolders;  // of each root, in order
};

// Two roots with links that point out of them, and a folder beside them that no path may reach.
const Roots& TheRoots() {
    static const Roots made = [] {
        const fs::path home = FuzzHome();
        fs::create_directories(home / "outside");
        WriteFileBytes(home / "outside" / "secret.txt", "secret");
        fs::create_directories(home / "data" / "sub" / "deeper");
        WriteFileBytes(home / "data" / "file.txt", "text");
        fs::create_directory_symlink("../outside", home / "data" / "out");
        fs::create_directory_symlink("/", home / "data" / "abs");
        fs::create_directory_symlink("../..", home / "data" / "sub" / "up");
        fs::create_symlink("../outside/secret.txt", home / "data" / "secret");
        fs::create_directories(home / "docs");
        fs::create_directory_symlink("../data", home / "docs" / "sibling");
        Roots roots;
        roots.roots = {
            {"Data", (home / "data").string(), DirectoryPermission::All},
            {"docs", (home / "docs").string() + "/", DirectoryPermission::Download},
            {"data", (home / "outside").string(), DirectoryPermission::All},  // hidden by "Data"
        };
        for (const CVirtualDirectory& root : roots.roots)
            roots.canonicalFolders.push_back(fs::canonical(root.GetPath()).string());
        return roots;
    }();
    return made;
}

// A normalised absolute virtual path: no empty, "." or ".." segment, no trailing slash.
bool IsNormalized(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.size() > kMaxVirtualPath) return false;
    if (path == "/") return true;
    if (path.back() == '/') return false;
    for (size_t start = 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view segment = std::string_view(path).substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

bool IsInside(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

std::string Where(std::string_view current, std::string_view path, const std::string& result) {
    return "current \"" + std::string(current) + "\" path \"" + std::string(path) + "\" -> \"" +
           result + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLogs();
    TheRoots();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool singleRoot = data[0] & 1;
    const size_t currentBytes = std::min<size_t>(data[1], size - 2);
    const std::string_view current = InputText(data + 2, currentBytes);
    const std::string_view path = InputText(data + 2 + currentBytes, size - 2 - currentBytes);

    std::string normalized;
    if (NormalizePath(path, normalized)) {
        FUZZ_CHECK(IsNormalized(normalized), Where("", path, normalized));
        std::string again;
        FUZZ_CHECK(NormalizePath(normalized, again) && again == normalized,
                   Where("", normalized, again));
    }
    std::string joined;
    if (BuildVirtualPath(current, path, joined))
        FUZZ_CHECK(IsNormalized(joined), Where(current, path, joined));

    const Roots& roots = TheRoots();
    const CVirtualFileSystem fileSystem(roots.roots, singleRoot);
    CMappedPath mapped;
    if (!fileSystem.MapVirtualPath(current, path, mapped)) return 0;
    const std::string where = Where(current, path, mapped.virtualPath) + " root " +
                              std::to_string(mapped.rootIndex) + " relative \"" +
                              mapped.relativePath + "\"";
    FUZZ_CHECK(IsNormalized(mapped.virtualPath), where);
    if (mapped.IsVirtualRoot()) {
        FUZZ_CHECK(!singleRoot && mapped.virtualPath == "/", where);
        return 0;
    }
    FUZZ_CHECK(mapped.rootIndex < static_cast<int>(roots.roots.size()), where);
    FUZZ_CHECK(!singleRoot || mapped.rootIndex == 0, where);
    const CVirtualDirectory& root = roots.roots[static_cast<size_t>(mapped.rootIndex)];
    FUZZ_CHECK(mapped.rootPath == root.GetPath() && mapped.permissions == root.GetPermissions(),
               where);
    FUZZ_CHECK(mapped.relativePath.empty() || IsNormalized("/" + mapped.relativePath), where);

    // SECURITY: whatever opens through the mapping is inside the root's folder.
    auto resolved = CVirtualFileSystem::Resolve(mapped);
    FUZZ_CHECK(resolved, where);
    auto handle = resolved.Value().Open(O_PATH);
    if (!handle) return 0;
    const std::string folder = roots.canonicalFolders[static_cast<size_t>(mapped.rootIndex)];
    std::error_code error;
    const std::string opened =
        fs::read_symlink("/proc/self/fd/" + std::to_string(handle.Value().Get()), error).string();
    FUZZ_CHECK(!error && IsInside(opened, folder), where + " opened " + opened);
    return 0;
}
