#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "platform/Directory.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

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
        auto next = reader.Value().Next(name);
        ASSERT_TRUE(next);
        if (!next.Value()) break;
        names.insert(name);
    }
    fs::rename(temp.Path().string() + "-moved", temp.Path());
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a file", "sub", "link"}));

    const int fd = reader.Value().Fd();
    auto file = StatEntryAt(fd, "a file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file.Value().file.sizeBytes, 5u);
    EXPECT_TRUE(file.Value().file.isRegular);
    EXPECT_EQ(file.Value().ownerId, ::getuid());
    auto link = StatEntryAt(fd, "link");
    ASSERT_TRUE(link);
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
    for (const int flags : {O_RDONLY, O_PATH}) {
        SCOPED_TRACE(flags);
        UniqueFd fd = OpenFolder(path, flags);
        ASSERT_TRUE(ChangeModeOfFd(fd.Get(), 0600));
        EXPECT_EQ(static_cast<unsigned>(fs::status(path).permissions()), 0600u);
        ASSERT_TRUE(ChangeModeOfFd(fd.Get(), 0644));
    }
    fs::create_symlink("file", temp.Path() / "link");
    UniqueFd link = OpenFolder(temp.Path() / "link", O_PATH | O_NOFOLLOW);
    EXPECT_EQ(ChangeModeOfFd(link.Get(), 0777).ErrorCode(), ELOOP);
    EXPECT_EQ(static_cast<unsigned>(fs::status(path).permissions()), 0644u);
}

}  // namespace
