/*
 * Checks CVirtualFileSystem in both of its modes. In multi-root mode, "/" is a virtual folder that
 * lists the roots by name. In single-root mode, "/" is the first root's folder. The tests cover
 * mapping client paths (absolute or relative to a current directory) to a root index and relative
 * path, mapping host paths back to virtual paths, listing the roots, and quoting for replies. The
 * last test builds a real folder tree with symbolic links and checks that resolved paths are
 * opened beneath their root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "server/users/VirtualFileSystem.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// What a mapping must give; rootIndex -2 means the mapping fails.
struct MapCase {
    const char* name;
    std::string currentDirectory;
    std::string path;
    // -1 means the virtual root above every root. There, permissions are 0 and there is no
    // physical path.
    int rootIndex;
    std::string virtualPath;
    std::string relativePath;
};

// Lies outside every root index and outside the -1 of the virtual root, so it cannot be mistaken
// for a successful mapping.
constexpr int kFails = -2;

// Runs each case against fileSystem and compares every field of the result. For a real root, it
// also checks that rootPath and permissions come from roots at that index.
void ExpectMappings(const CVirtualFileSystem& fileSystem, const std::vector<MapCase>& cases,
                    const std::vector<CVirtualDirectory>& roots) {
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMappedPath mapped;
        const bool ok = fileSystem.MapVirtualPath(c.currentDirectory, c.path, mapped);
        if (c.rootIndex == kFails) {
            // Streams the virtual path that was produced, so an unexpected success shows what it
            // mapped to.
            EXPECT_FALSE(ok) << mapped.virtualPath;
            continue;
        }
        // An ASSERT in this void helper returns from it, so the first unexpected failure ends all
        // the remaining cases.
        ASSERT_TRUE(ok);
        EXPECT_EQ(mapped.virtualPath, c.virtualPath);
        EXPECT_EQ(mapped.rootIndex, c.rootIndex);
        EXPECT_EQ(mapped.relativePath, c.relativePath);
        if (c.rootIndex >= 0) {
            const CVirtualDirectory& root = roots[static_cast<size_t>(c.rootIndex)];
            EXPECT_EQ(mapped.rootPath, root.GetPath());
            EXPECT_EQ(mapped.permissions, root.GetPermissions());
        } else {
            EXPECT_EQ(mapped.permissions, 0u);
            EXPECT_EQ(mapped.PhysicalPath(), "");
        }
    }
}

// The third name differs from the first only in case. Mapping compares names without regard to
// case, so "/data" reaches index 0, and index 2 is reached only from its host path.
const std::vector<CVirtualDirectory> kRoots = {
    {"Data", "/srv/data", DirectoryPermission::All},
    {"Pub", "/srv/pub/", DirectoryPermission::Download},
    {"data", "/srv/shadowed", DirectoryPermission::Upload},  // an earlier root wins
};

}  // namespace

// In multi-root mode, the first segment must name a root. "..." climbs two levels: "/Data/a/b"
// with "..." gives "/Data". "%2e%2e" is not decoded. NUL, CR, LF and a 606-character path are all
// refused.
TEST(VirtualFileSystem, MapsMultiRootPaths) {
    const std::vector<MapCase> cases = {
        {"the virtual root", "/", "/", -1, "/", ""},
        {"an empty path is the current directory", "/Data/a", "", 0, "/Data/a", "a"},
        {"a root by another case", "/", "/data", 0, "/data", ""},
        {"inside a root", "/", "/Data/a/b", 0, "/Data/a/b", "a/b"},
        {"relative to the current directory", "/Data/a", "b/c", 0, "/Data/a/b/c", "a/b/c"},
        {"backslashes are slashes", "/", "\\Pub\\x", 1, "/Pub/x", "x"},
        {"one trailing slash", "/", "/Pub/x/", 1, "/Pub/x", "x"},
        {"dot segments", "/Data/a", "./../b/.", 0, "/Data/b", "b"},
        {"up to the virtual root", "/Data", "..", -1, "/", ""},
        {"above the virtual root", "/Data", "../..", kFails, "", ""},
        {"/../..", "/", "/../..", kFails, "", ""},
        {"three dots climb two levels", "/Data/a/b", "...", 0, "/Data", ""},
        {"%2e%2e is a name", "/Data", "%2e%2e", 0, "/Data/%2e%2e", "%2e%2e"},
        {"a host path names no root", "/", "/etc/passwd", kFails, "", ""},
        {"a name that is no root", "/", "/Other", kFails, "", ""},
        {"a NUL byte", "/", "/Data/a\0/b"s, kFails, "", ""},
        // A name holding a line break would come back raw in replies and listings.
        {"an LF", "/", "/Data/a\n226 Transfer complete", kFails, "", ""},
        {"a CR", "/", "/Data/a\rb", kFails, "", ""},
        {"too long", "/", "/Data/" + std::string(600, 'x'), kFails, "", ""},
    };
    // The same roots are handed to the helper, so it can check rootPath and permissions against
    // each case's index.
    ExpectMappings(CVirtualFileSystem(kRoots, false), cases, kRoots);
}

// In single-root mode, "Data" is an ordinary folder beneath root 0, so "/Data/x" keeps it in
// relativePath as "Data/x". Any absolute path, even a host path, lands beneath root 0.
TEST(VirtualFileSystem, MapsSingleRootPaths) {
    const std::vector<MapCase> cases = {
        {"\"/\" is the first root", "/", "/", 0, "/", ""},
        {"a path beneath it", "/", "/Data/x", 0, "/Data/x", "Data/x"},
        {"relative", "/a", "b", 0, "/a/b", "a/b"},
        {"up to \"/\"", "/a", "..", 0, "/", ""},
        {"above \"/\"", "/", "..", kFails, "", ""},
        {"/../..", "/a", "/../..", kFails, "", ""},
        {"a host path stays beneath the root", "/", "/etc/passwd", 0, "/etc/passwd", "etc/passwd"},
    };
    ExpectMappings(CVirtualFileSystem(kRoots, true), cases, kRoots);

    const std::vector<CVirtualDirectory> none;
    CMappedPath mapped;
    // With no roots, single-root mode has nothing for "/" to be, so even "/" fails.
    EXPECT_FALSE(CVirtualFileSystem(none, true).MapVirtualPath("/", "/", mapped));
}

TEST(VirtualFileSystem, RootsAreNeverToBeRemoved) {
    for (bool singleRoot : {false, true}) {
        SCOPED_TRACE(singleRoot ? "single root" : "multi-root");
        const CVirtualFileSystem fileSystem(kRoots, singleRoot);
        CMappedPath mapped;
        // ".." from "/Data" reaches "/" in both modes. That is the virtual root in multi-root mode
        // and root 0's top in single-root mode, and IsRoot holds for both.
        ASSERT_TRUE(fileSystem.MapVirtualPath("/Data", "..", mapped));
        EXPECT_TRUE(mapped.IsRoot());
        ASSERT_TRUE(fileSystem.MapVirtualPath("/", "/Data", mapped));
        // "/Data" is a root folder only in multi-root mode; in single-root mode it is a child of
        // the root.
        EXPECT_EQ(mapped.IsRoot(), !singleRoot);
        ASSERT_TRUE(fileSystem.MapVirtualPath("/", "/Data/file", mapped));
        EXPECT_FALSE(mapped.IsRoot());
    }
}

// Host path to virtual path works by text, by whole segments and without normalising.
// "/srv/database" does not match "/srv/data", and ".." or "//" is refused rather than resolved.
TEST(VirtualFileSystem, MapsFolderPathsBack) {
    struct Case {
        const char* physical;
        bool singleRoot;
        const char* virtualPath;  // null: not in any root
    } cases[] = {
        {"/srv/data", false, "/Data"},
        {"/srv/data/a/b", false, "/Data/a/b"},
        {"/srv/pub/x", false, "/Pub/x"},  // the root's trailing slash does not matter
        {"/srv/pub/", false, "/Pub"},
        {"/srv/database", false, nullptr},  // whole names only
        {"/srv/data/../etc", false, nullptr},
        {"/srv/data//x", false, nullptr},
        {"/srv/shadowed/x", false, "/data/x"},
        {"/srv/data/a", true, "/a"},
        {"/srv/data", true, "/"},
        {"/srv/pub/x", true, nullptr},  // only the first root is reachable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.physical);
        std::string virtualPath;
        const bool ok =
            CVirtualFileSystem(kRoots, c.singleRoot).MapPhysicalPath(c.physical, virtualPath);
        ASSERT_EQ(ok, c.virtualPath != nullptr) << virtualPath;
        if (ok) {
            EXPECT_EQ(virtualPath, c.virtualPath);
        }
    }
}

TEST(VirtualFileSystem, ListsTheRootsOnlyForMultiRootUsers) {
    // The multi-root listing keeps the roots in their given order, including "data", which shadows
    // nothing here because it is a separate entry.
    const auto listed = CVirtualFileSystem(kRoots, false).ListVirtualRoot();
    ASSERT_EQ(listed.size(), kRoots.size());
    EXPECT_EQ(listed[1].GetName(), "Pub");
    EXPECT_TRUE(CVirtualFileSystem(kRoots, true).ListVirtualRoot().empty());
}

TEST(VirtualFileSystem, QuotesPathsForReplies) {
    // The path is wrapped in quotes and each inner quote is doubled: /say "hi" becomes "/say
    // ""hi""".
    EXPECT_EQ(QuoteForReply("/Data"), "\"/Data\"");
    EXPECT_EQ(QuoteForReply("/say \"hi\""), "\"/say \"\"hi\"\"\"");
}

// Paths used through CResolvedPath: whatever the text, nothing outside the root is reached.
TEST(VirtualFileSystem, ResolvedPathsStayBeneathTheirRoot) {
    TempDir dir;
    const fs::path root = dir.Path() / "root";
    fs::create_directories(root / "folder");
    fs::create_directories(dir.Path() / "outside");
    WriteFileBytes(dir.Path() / "outside" / "secret", "outside");
    WriteFileBytes(root / "folder" / "file", "inside");
    fs::create_directory_symlink("../outside", root / "escape");
    fs::create_directory_symlink(dir.Path() / "outside", root / "absolute");
    fs::create_directory_symlink("folder", root / "inner");
    // Permissions 0: resolving and opening succeed regardless of them, as the cases that open
    // show.
    const std::vector<CVirtualDirectory> roots = {{"Data", root.string(), 0}};

    struct Case {
        const char* path;
        int error;  // 0: opens
    } cases[] = {
        {"/Data/folder/file", 0},         {"/Data/inner/file", 0}, {"/Data/escape/secret", EXDEV},
        {"/Data/absolute/secret", EXDEV}, {"/Data/escape", EXDEV}, {"/Data/missing", ENOENT},
    };
    const CVirtualFileSystem fileSystem(roots, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CMappedPath mapped;
        // Mapping is purely textual, so every case maps, and Resolve succeeds even for "missing".
        // The errors appear only when opening or stat-ing.
        ASSERT_TRUE(fileSystem.MapVirtualPath("/", c.path, mapped));
        auto resolved = CVirtualFileSystem::Resolve(mapped);
        ASSERT_TRUE(resolved) << resolved.Error().Describe();
        auto file = resolved.Value().Open(O_RDONLY);
        if (c.error == 0) {
            ASSERT_TRUE(file) << file.Error().Describe();
            EXPECT_EQ(ReadAll(file.Value().Get()).Value(), "inside");
        } else {
            ASSERT_FALSE(file);
            EXPECT_EQ(file.ErrorCode(), c.error) << file.Error().Describe();
            // Stat must report the same errno as Open, so neither path reaches outside through the
            // link.
            EXPECT_EQ(resolved.Value().Stat().ErrorCode(), c.error);
        }
    }

    CMappedPath mapped;
    ASSERT_TRUE(fileSystem.MapVirtualPath("/", "/Data", mapped));
    auto rootItself = CVirtualFileSystem::Resolve(mapped);
    ASSERT_TRUE(rootItself);
    EXPECT_TRUE(rootItself.Value().Stat().Value().isDirectory);
    // The root folder itself can be stat-ed, but its parent cannot be opened: nothing above the
    // root is reached.
    EXPECT_EQ(rootItself.Value().OpenParent().ErrorCode(), EPERM);

    ASSERT_TRUE(fileSystem.MapVirtualPath("/", "/", mapped));
    auto virtualRoot = CVirtualFileSystem::Resolve(mapped);
    ASSERT_TRUE(virtualRoot);
    // The virtual root has no physical folder, so even an O_PATH open is refused with EACCES.
    EXPECT_EQ(virtualRoot.Value().Open(O_PATH).ErrorCode(), EACCES);

    ASSERT_TRUE(fileSystem.MapVirtualPath("/", "/Data/new", mapped));
    auto fresh = CVirtualFileSystem::Resolve(mapped);
    ASSERT_TRUE(fresh);
    // A name that does not exist yet resolves and can be created beneath the root with O_CREAT |
    // O_EXCL.
    ASSERT_TRUE(fresh.Value().Open(O_CREAT | O_EXCL | O_WRONLY, 0600));
    EXPECT_TRUE(fs::exists(root / "new"));

    const std::vector<CVirtualDirectory> gone = {{"Gone", (dir.Path() / "gone").string(), 0}};
    ASSERT_TRUE(CVirtualFileSystem(gone, true).MapVirtualPath("/", "/x", mapped));
    // The root folder does not exist. Mapping still succeeds because it does not touch the disk,
    // and the failure shows only at Resolve as ENOENT.
    EXPECT_EQ(CVirtualFileSystem::Resolve(mapped).ErrorCode(), ENOENT);
}
