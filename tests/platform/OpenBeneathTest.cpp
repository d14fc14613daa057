/*
 * Tests OpenBeneath, OpenParentBeneath and OpenRegularFileBeneath, which resolve a relative path
 * starting from a directory descriptor and refuse any path that resolves outside that directory.
 * The fixture builds a root folder holding a file, links that stay inside, and links that lead out
 * by a relative path, an absolute path or a /proc link, plus an outside folder beside it. SetUp
 * opens the root as the UniqueFd each test passes in. Case tables pair a path and flags with the
 * errno expected, 0 meaning success.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/File.h"
#include "platform/OpenBeneath.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// root/ holds a folder, a file and links that stay inside or lead out; outside/ beside it
// holds what must never be reached.
class OpenBeneathTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_dir.Path() / "root";
        fs::create_directories(m_root / "folder");
        fs::create_directories(m_dir.Path() / "outside");
        WriteFileBytes(m_root / "folder" / "file", "inside");
        WriteFileBytes(m_dir.Path() / "outside" / "secret", "outside");
        fs::create_directory_symlink("folder", m_root / "inner");
        fs::create_symlink("folder/file", m_root / "file-link");
        // A relative link that climbs one level and reaches outside/, so both the link itself and
        // paths through it must fail.
        fs::create_directory_symlink("../outside", m_root / "escape");
        // Points back into the root folder itself, yet the case for it expects EXDEV.
        fs::create_directory_symlink(m_root / "folder", m_root / "absolute");
        // A link whose target is this process's working directory under /proc; the case for it
        // expects EXDEV.
        fs::create_directory_symlink("/proc/self/cwd", m_root / "magic");
        auto root = OpenDirectoryHandle(m_root.string());
        // A fatal failure in SetUp stops the test before its body runs, so no case uses an
        // unopened root.
        ASSERT_TRUE(root) << root.Error().Describe();
        // Moving the Result out hands the descriptor to m_rootFd, which owns it for the whole
        // test.
        m_rootFd = std::move(root).Value();
    }

    TempDir m_dir;
    fs::path m_root;
    UniqueFd m_rootFd;
};

}  // namespace

TEST_F(OpenBeneathTest, OpensOnlyWhatLiesBeneathTheDirectory) {
    struct Case {
        const char* relative;
        int flags;
        int error;  // 0: opens
    } cases[] = {
        {"", O_PATH, 0},
        {"folder/file", O_RDONLY, 0},
        {"inner/file", O_RDONLY, 0},  // a link that stays inside
        {"file-link", O_RDONLY, 0},
        {"folder/../folder/file", O_RDONLY, 0},
        {"..", O_PATH, EXDEV},
        {"../outside/secret", O_RDONLY, EXDEV},
        {"folder/../../outside/secret", O_RDONLY, EXDEV},
        {"escape", O_PATH, EXDEV},
        {"escape/secret", O_RDONLY, EXDEV},
        {"absolute/file", O_RDONLY, EXDEV},  // absolute links leave, wherever they point
        {"magic", O_PATH, EXDEV},
        {"/etc/passwd", O_RDONLY, EINVAL},
        {"missing", O_RDONLY, ENOENT},
        {"%2e%2e", O_PATH, ENOENT},  // a name like any other
        {"file-link", O_RDONLY | O_NOFOLLOW, ELOOP},
    };
    // The empty path with O_PATH opens the root itself. ".." and any path climbing out, even
    // folder/../.. which passes through the root, fail with EXDEV, while an absolute path fails
    // earlier with EINVAL, and O_NOFOLLOW on a final link gives ELOOP.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        auto opened = OpenBeneath(m_rootFd.Get(), c.relative, c.flags);
        if (c.error == 0) {
            EXPECT_TRUE(opened) << opened.Error().Describe();
        } else {
            // ASSERT_FALSE ends the case before ErrorCode is read from a success.
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.ErrorCode(), c.error) << opened.Error().Describe();
        }
    }
}

TEST_F(OpenBeneathTest, ANulByteNeverCutsThePath) {
    using namespace std::string_literals;
    // The std::string literal keeps the embedded NUL, so the path is 16 bytes: 11 for folder/file,
    // 1 NUL, 4 for .txt. Read as a C string it would stop at folder/file, which exists; EINVAL
    // shows the whole length is checked.
    auto opened = OpenBeneath(m_rootFd.Get(), "folder/file\0.txt"s, O_RDONLY);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.ErrorCode(), EINVAL);
}

TEST_F(OpenBeneathTest, CreatesWithTheGivenMode) {
    // umask(0) keeps the process mask from clearing bits of 0640, so stat can compare exact bits;
    // the old mask goes back right after the create.
    const mode_t before = umask(0);
    auto created = OpenBeneath(m_rootFd.Get(), "folder/new", O_CREAT | O_EXCL | O_WRONLY, 0640);
    umask(before);
    ASSERT_TRUE(created) << created.Error().Describe();
    struct stat info {};
    ASSERT_EQ(stat((m_root / "folder" / "new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Creating through the escaping link must fail and must leave no file in outside/.
    EXPECT_FALSE(OpenBeneath(m_rootFd.Get(), "escape/new", O_CREAT | O_WRONLY, 0640));
    EXPECT_FALSE(fs::exists(m_dir.Path() / "outside" / "new"));
}

TEST_F(OpenBeneathTest, GivesTheParentAndTheLastName) {
    struct Case {
        const char* relative;
        int error;
        const char* name;
        const char* parent;  // relative to the test folder
    } cases[] = {
        {"top", 0, "top", "root"},
        {"folder/file", 0, "file", "root/folder"},
        {"inner/new", 0, "new", "root/folder"},
        {"escape", 0, "escape", "root"},  // the link itself, not where it leads
        {"", EPERM, "", ""},
        {"folder/..", EINVAL, "", ""},
        {"folder/.", EINVAL, "", ""},
        {"escape/secret", EXDEV, "", ""},
    };
    // OpenParentBeneath returns the last component's name and a descriptor of the folder holding
    // it. The empty path gives EPERM, a last component of . or .. gives EINVAL, and a parent
    // outside the root gives EXDEV.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        auto entry = OpenParentBeneath(m_rootFd.Get(), c.relative);
        if (c.error != 0) {
            ASSERT_FALSE(entry);
            EXPECT_EQ(entry.ErrorCode(), c.error);
            continue;
        }
        ASSERT_TRUE(entry) << entry.Error().Describe();
        EXPECT_EQ(entry.Value().name, c.name);
        // Parents are compared by the id from StatFd and StatPath, not by name, which shows that
        // inner/new resolved the link inner to root/folder.
        auto parent = StatFd(entry.Value().parent.Get());
        auto expected = StatPath((m_dir.Path() / c.parent).string());
        ASSERT_TRUE(parent && expected);
        EXPECT_EQ(parent.Value().id, expected.Value().id);
    }
}

TEST_F(OpenBeneathTest, OpensOnlyRegularFilesAndCreatesNewOnesExclusively) {
    // A named pipe is not a regular file; opening one for reading would normally block until a
    // writer appears, so both pipe cases must fail with EINVAL at once.
    ASSERT_EQ(mkfifo((m_root / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* relative;
        FileAccess access;
        FileCreation creation;
        int error;
    } cases[] = {
        {"folder/file", FileAccess::Read, FileCreation::OpenExisting, 0},
        {"folder/new", FileAccess::Write, FileCreation::CreateNew, 0},
        {"folder/new", FileAccess::Write, FileCreation::CreateNew, EEXIST},
        {"file-link", FileAccess::Write, FileCreation::CreateNew, EEXIST},  // never through
        {"folder", FileAccess::Read, FileCreation::OpenExisting, EISDIR},
        {"fifo", FileAccess::Read, FileCreation::OpenExisting, EINVAL},  // without waiting
        {"fifo", FileAccess::Write, FileCreation::OpenOrCreate, EINVAL},
        {"escape/secret", FileAccess::Read, FileCreation::OpenExisting, EXDEV},
        {"escape/new", FileAccess::Write, FileCreation::CreateNew, EXDEV},
    };
    // The cases run in order and share the folder: the second CreateNew of folder/new expects
    // EEXIST only because the row before created it, and CreateNew on file-link is refused as
    // existing rather than followed to folder/file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        auto opened = OpenRegularFileBeneath(m_rootFd.Get(), c.relative, c.access, c.creation);
        if (c.error == 0) {
            EXPECT_TRUE(opened) << opened.Error().Describe();
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.ErrorCode(), c.error) << opened.Error().Describe();
        }
    }
    // folder/file still reads "inside", so the refused create on file-link wrote nothing through
    // the link.
    EXPECT_EQ(ReadFileBytes(m_root / "folder" / "file"), "inside");
    EXPECT_FALSE(fs::exists(m_dir.Path() / "outside" / "new"));
}
