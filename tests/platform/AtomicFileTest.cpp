#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/AtomicFile.h"
#include "tests/support/FileChecks.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesTheFileWithExactlyTheWantedMode) {
    TempDir dir;
    const fs::path target = dir.Path() / "state.xml";
    WriteFileBytes(target, "old contents");
    for (unsigned mode : {0600u, 0644u, 0640u}) {
        SCOPED_TRACE(mode);
        std::string contents = "new contents " + std::to_string(mode);
        ASSERT_TRUE(ReplaceFileAtomically(target, contents, mode).Ok());
        EXPECT_EQ(ReadFileBytes(target), contents);
        struct stat info {};
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(EntriesIn(dir.Path()), 1u) << "no temporary file is left behind";
    }
}

TEST(AtomicFile, CreatesAMissingFileAndWritesInPieces) {
    TempDir dir;
    const fs::path target = dir.Path() / "users.pro";
    auto writer = AtomicFileWriter::Begin(target, 0600);
    ASSERT_TRUE(writer.Ok());
    EXPECT_FALSE(fs::exists(target)) << "nothing appears before the commit";
    ASSERT_TRUE(writer.Value().Write("first ").Ok());
    ASSERT_TRUE(writer.Value().Write("second").Ok());
    ASSERT_TRUE(writer.Value().Commit().Ok());
    EXPECT_EQ(ReadFileBytes(target), "first second");
}

TEST(AtomicFile, AWriteFailingHalfwayLeavesTheOldFileWhole) {
    TempDir dir;
    const fs::path target = dir.Path() / "blockList.xml";
    const std::string old(100000, 'o');
    WriteFileBytes(target, old);

    fs::path temporary;
    {
        auto writer = AtomicFileWriter::Begin(target, 0644, WriteHalfThenFail);
        ASSERT_TRUE(writer.Ok());
        temporary = writer.Value().TemporaryPath();
        auto written = writer.Value().Write(std::string(200000, 'n'));
        EXPECT_EQ(written.ErrorCode(), ENOSPC);
        EXPECT_EQ(writer.Value().Commit().ErrorCode(), ENOSPC)
            << "a failed write also fails the commit";
        EXPECT_EQ(ReadFileBytes(target), old);
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(AtomicFile, AWriterDroppedWithoutCommitChangesNothing) {
    TempDir dir;
    const fs::path target = dir.Path() / "registry.reg";
    WriteFileBytes(target, "old");
    {
        auto writer = AtomicFileWriter::Begin(target, 0600);
        ASSERT_TRUE(writer.Ok());
        ASSERT_TRUE(writer.Value().Write("half of the new").Ok());
    }
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(AtomicFile, AMissingFolderFailsAtTheStart) {
    TempDir dir;
    auto result = ReplaceFileAtomically(dir.Path() / "missing" / "file", "x", 0644);
    EXPECT_EQ(result.ErrorCode(), ENOENT);
}

TEST(AtomicFile, CommitAsNewCreatesOnlyAnAbsentFile) {
    TempDir dir;
    const fs::path target = dir.Path() / "users.pro";
    {
        auto writer = AtomicFileWriter::Begin(target, 0600);
        ASSERT_TRUE(writer.Ok());
        ASSERT_TRUE(writer.Value().Write("first").Ok());
        ASSERT_TRUE(writer.Value().CommitAsNew().Ok());
    }
    EXPECT_EQ(ReadFileBytes(target), "first");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u) << "the temporary name is gone";

    auto writer = AtomicFileWriter::Begin(target, 0600);
    ASSERT_TRUE(writer.Ok());
    ASSERT_TRUE(writer.Value().Write("second").Ok());
    EXPECT_EQ(writer.Value().CommitAsNew().ErrorCode(), EEXIST);
    EXPECT_EQ(ReadFileBytes(target), "first");
}
