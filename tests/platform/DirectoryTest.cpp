/*
 * These tests cover the folder helpers. DirectoryReader lists names through an open descriptor,
 * and StatEntryAt describes one name under a descriptor without following links. ChangeModeOfFd
 * sets a mode through a descriptor, including an O_PATH one, and refuses to act through a link.
 * RestrictToOwner clears the group and other permission bits and reports the new mode, or nothing
 * when no change was needed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/Directory.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Despite its name, this opens any path with the given flags plus O_CLOEXEC; the tests use it for
// files and links too.
UniqueFd OpenFolder(const fs::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    EXPECT_TRUE(fd) << path;
    return fd;
}

TEST(Directory, ReadsEveryNameThroughItsDescriptor) {
    TempDir temp;
    WriteFileBytes(temp.Path() / "a file", "12345");
    fs::create_directory(temp.Path() / "sub");
    fs::create_symlink("a file", temp.Path() / "link");
    auto reader = DirectoryReader::Open(OpenFolder(temp.Path(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(reader) << reader.Error().Describe();
    // Renamed away after opening: the reader keeps reading the folder it opened.
    fs::rename(temp.Path(), temp.Path().string() + "-moved");
    std::set<std::string> names;
    std::string name;
    for (;;) {
        // Next fills name and yields true while names remain and false at the end; errors come
        // through the outer result.
        auto next = reader.Value().Next(name);
        ASSERT_TRUE(next);
        if (!next.Value()) break;
        names.insert(name);
    }
    // The folder is moved back so that its original path exists again for the rest of the test and
    // its cleanup.
    fs::rename(temp.Path().string() + "-moved", temp.Path());
    // The reader does not skip "." and "..".
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a file", "sub", "link"}));

    const int fd = reader.Value().Fd();
    auto file = StatEntryAt(fd, "a file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file.Value().file.sizeBytes, 5u);
    EXPECT_TRUE(file.Value().file.isRegular);
    EXPECT_EQ(file.Value().ownerId, ::getuid());
    auto link = StatEntryAt(fd, "link");
    ASSERT_TRUE(link);
    // The link is described as a link, not as the file it names.
    EXPECT_TRUE(link.Value().isSymbolicLink);  // not followed
    EXPECT_TRUE(StatEntryAt(fd, "sub").Value().file.isDirectory);
    EXPECT_EQ(StatEntryAt(fd, "sub/..").ErrorCode(), EINVAL);  // one name only
    EXPECT_EQ(StatEntryAt(fd, "missing").ErrorCode(), ENOENT);
}

TEST(Directory, ChangesTheModeOfWhatAHandleNames) {
    TempDir temp;
    const fs::path path = temp.Path() / "file";
    WriteFileBytes(path, "x");
    fs::permissions(path, fs::perms(0644));
    // Both a readable descriptor and an O_PATH one must allow the mode change.
    for (const int flags : {O_RDONLY, O_PATH}) {
        SCOPED_TRACE(flags);
        UniqueFd fd = OpenFolder(path, flags);
        ASSERT_TRUE(ChangeModeOfFd(fd.Get(), 0600));
        EXPECT_EQ(static_cast<unsigned>(fs::status(path).permissions()), 0600u);
        // 0644 is restored so that the next pass starts from the same mode.
        ASSERT_TRUE(ChangeModeOfFd(fd.Get(), 0644));
    }
    fs::create_symlink("file", temp.Path() / "link");
    // O_PATH with O_NOFOLLOW opens the link itself rather than the file it names.
    UniqueFd link = OpenFolder(temp.Path() / "link", O_PATH | O_NOFOLLOW);
    EXPECT_EQ(ChangeModeOfFd(link.Get(), 0777).ErrorCode(), ELOOP);
    // The refused change leaves the file's mode as it was.
    EXPECT_EQ(static_cast<unsigned>(fs::status(path).permissions()), 0644u);
}

TEST(Directory, RestrictsAFileOrFolderToItsOwnerWithoutFollowingLinks) {
    TempDir temp;
    const fs::path file = temp.Path() / "file";
    const fs::path folder = temp.Path() / "folder";
    WriteFileBytes(file, "x");
    fs::create_directory(folder);
    // after is the mode RestrictToOwner reports, or std::nullopt when the entry was already
    // owner-only and nothing changed.
    const struct {
        const fs::path* path;
        unsigned before;
        std::optional<mode_t> after;
    } cases[] = {{&file, 0644, 0600}, {&file, 0664, 0600},   {&file, 0600, std::nullopt},
                 {&file, 0444, 0400}, {&folder, 0755, 0700}, {&folder, 0700, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path->string() + " " + std::to_string(c.before));
        fs::permissions(*c.path, fs::perms(c.before));
        auto restricted = RestrictToOwner(c.path->string());
        ASSERT_TRUE(restricted) << restricted.Error().Describe();
        EXPECT_EQ(restricted.Value(), c.after);
        // The result keeps only the owner bits, for example 0664 becomes 0600 and 0444 becomes
        // 0400.
        EXPECT_EQ(static_cast<unsigned>(fs::status(*c.path).permissions()), c.before & 0700u);
    }
    fs::permissions(file, fs::perms(0644));
    fs::create_symlink("file", temp.Path() / "link");
    // A link is refused with ELOOP, and the file it names keeps 0644.
    EXPECT_EQ(RestrictToOwner((temp.Path() / "link").string()).ErrorCode(), ELOOP);
    EXPECT_EQ(static_cast<unsigned>(fs::status(file).permissions()), 0644u);
    EXPECT_EQ(RestrictToOwner((temp.Path() / "missing").string()).ErrorCode(), ENOENT);
}

}  // namespace
