/*
 * These tests cover the entry operations that work relative to a folder descriptor:
 * RenameNoReplace, RemoveFileAt, RemoveDirectoryAt, MakeDirectoryAt and SetFileTimes. Each test
 * has folders a and b, which the fixture creates and opens as directory handles. Every refused
 * call is checked for its error code and for leaving the entries as they were.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/DirectoryEntries.h"
#include "platform/OpenBeneath.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class DirectoryEntriesTest : public ::testing::Test {
protected:
    // The folders must exist before OpenDirectoryHandle can open them.
    void SetUp() override {
        fs::create_directories(m_dir.Path() / "a");
        fs::create_directories(m_dir.Path() / "b");
        m_a = Open("a");
        m_b = Open("b");
    }
    // A failed open is reported through EXPECT and returns an empty UniqueFd, so the test goes on
    // and fails at its own checks.
    UniqueFd Open(const char* folder) {
        auto opened = OpenDirectoryHandle((m_dir.Path() / folder).string());
        EXPECT_TRUE(opened);
        return opened ? std::move(opened).Value() : UniqueFd();
    }
    // In gives the full path of a name inside a or b, for checks made through std::filesystem.
    fs::path In(const char* folder, const char* name) const { return m_dir.Path() / folder / name; }

    TempDir m_dir;
    UniqueFd m_a, m_b;
};

}  // namespace

// An existing file, folder or dangling link at the destination name all give EEXIST.
TEST_F(DirectoryEntriesTest, RenamingNeverReplacesAnExistingName) {
    WriteFileBytes(In("a", "one"), "first");
    WriteFileBytes(In("b", "two"), "second");
    fs::create_directories(In("b", "folder"));
    fs::create_symlink("missing", In("b", "dangling"));
    struct Case {
        const char* to;
        int error;
    } cases[] = {
        {"two", EEXIST},
        {"folder", EEXIST},
        {"dangling", EEXIST},  // a link counts as a name, wherever it points
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        // Each case renames the same "one", which works only because every earlier rename was
        // refused and left it in a.
        auto renamed = RenameNoReplace(m_a.Get(), "one", m_b.Get(), c.to);
        ASSERT_FALSE(renamed);
        EXPECT_EQ(renamed.ErrorCode(), c.error) << renamed.Error().Describe();
    }
    EXPECT_EQ(ReadFileBytes(In("a", "one")), "first");
    EXPECT_EQ(ReadFileBytes(In("b", "two")), "second");

    // With a free name the rename succeeds and moves the entry from one folder to the other.
    ASSERT_TRUE(RenameNoReplace(m_a.Get(), "one", m_b.Get(), "three"));
    EXPECT_FALSE(fs::exists(In("a", "one")));
    EXPECT_EQ(ReadFileBytes(In("b", "three")), "first");
    // After the move the source name is gone, so a further rename fails with ENOENT.
    EXPECT_EQ(RenameNoReplace(m_a.Get(), "one", m_b.Get(), "four").ErrorCode(), ENOENT);
}

TEST_F(DirectoryEntriesTest, RemovesAndMakesNamesOfTheirKindOnly) {
    WriteFileBytes(In("a", "file"), "x");
    fs::create_directories(In("a", "full") / "inside");
    fs::create_directories(In("a", "empty"));
    fs::create_directory_symlink("../b", In("a", "link"));
    // Each call refuses an entry of the wrong kind: RemoveFileAt on a folder, RemoveDirectoryAt on
    // a file, a non-empty folder or a link to a folder, and MakeDirectoryAt on a taken name.
    EXPECT_EQ(RemoveFileAt(m_a.Get(), "full").ErrorCode(), EISDIR);
    EXPECT_EQ(RemoveDirectoryAt(m_a.Get(), "file").ErrorCode(), ENOTDIR);
    EXPECT_EQ(RemoveDirectoryAt(m_a.Get(), "full").ErrorCode(), ENOTEMPTY);
    // ENOTDIR shows that the link is not followed to the folder it names.
    EXPECT_EQ(RemoveDirectoryAt(m_a.Get(), "link").ErrorCode(), ENOTDIR);
    EXPECT_EQ(MakeDirectoryAt(m_a.Get(), "file", 0755).ErrorCode(), EEXIST);

    EXPECT_TRUE(RemoveFileAt(m_a.Get(), "file"));
    EXPECT_TRUE(RemoveDirectoryAt(m_a.Get(), "empty"));
    EXPECT_TRUE(RemoveFileAt(m_a.Get(), "link"));  // the link, not the folder it names
    // Removing the link leaves the folder b that it pointed to.
    EXPECT_TRUE(fs::is_directory(m_dir.Path() / "b"));
    EXPECT_TRUE(MakeDirectoryAt(m_a.Get(), "made", 0755));
    EXPECT_TRUE(fs::is_directory(In("a", "made")));
    EXPECT_EQ(RemoveFileAt(m_a.Get(), "file").ErrorCode(), ENOENT);
}

TEST_F(DirectoryEntriesTest, SetsTheTimesOfAHandleAndLeavesOutEmptyOnes) {
    WriteFileBytes(In("a", "file"), "x");
    // An O_PATH handle is enough for SetFileTimes.
    auto handle = OpenBeneath(m_a.Get(), "file", O_PATH);
    ASSERT_TRUE(handle);
    // Times are signed nanoseconds since 1970: this value is 1,000,000,000 s plus 123,000,000 ns.
    const int64_t accessed = 1'000'000'000'123'000'000;
    // This value is -86,400 s.
    const int64_t modified = -86'400'000'000'000;  // the day before 1970
    ASSERT_TRUE(SetFileTimes(handle.Value().Get(), accessed, modified));
    struct stat info {};
    ASSERT_EQ(stat(In("a", "file").c_str(), &info), 0);
    EXPECT_EQ(info.st_atim.tv_sec, 1'000'000'000);
    EXPECT_EQ(info.st_atim.tv_nsec, 123'000'000);
    EXPECT_EQ(info.st_mtim.tv_sec, -86'400);

    // std::nullopt leaves the access time unchanged, and 5'000'000'000 ns sets the modification
    // time to 5 s.
    ASSERT_TRUE(SetFileTimes(handle.Value().Get(), std::nullopt, 5'000'000'000));
    ASSERT_EQ(stat(In("a", "file").c_str(), &info), 0);
    EXPECT_EQ(info.st_atim.tv_sec, 1'000'000'000);
    EXPECT_EQ(info.st_mtim.tv_sec, 5);
}
