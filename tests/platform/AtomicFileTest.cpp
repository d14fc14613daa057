#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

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

TEST(AtomicFile, WhatAWriterCutShortLeftIsRemovedAndNothingElse) {
    TempDir dir;
    const fs::path target = dir.Path() / "users.pro";
    WriteFileBytes(target, "kept");
    // A writer that never committed (a kill between its start and its rename).
    auto cut = AtomicFileWriter::Begin(target, 0600);
    ASSERT_TRUE(cut);
    const fs::path left = cut.Value().TemporaryPath();
    ASSERT_TRUE(IsAtomicWriteTemporaryName(left.filename().string()));
    std::error_code ignored;
    fs::copy_file(left, dir.Path() / "copy-of-temp", ignored);
    fs::rename(dir.Path() / "copy-of-temp", dir.Path() / ".blockList.xml.tmp-AbC123", ignored);
    // Names that only look alike, and a link to somewhere else, are not the writer's.
    for (const char* name :
         {"users.pro.tmp-abc123", ".users.pro.tmp-abc12", ".users.pro.tmp-ab_123", "notes.txt"})
        WriteFileBytes(dir.Path() / name, "other");
    fs::create_symlink(target, dir.Path() / ".link.tmp-zzzzzz");

    std::vector<fs::path> removed = RemoveInterruptedWrites(dir.Path());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<fs::path>{dir.Path() / ".blockList.xml.tmp-AbC123", left}));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(ReadFileBytes(target), "kept");
    EXPECT_EQ(EntriesIn(dir.Path()), 6u);
    EXPECT_TRUE(RemoveInterruptedWrites(dir.Path() / "missing").empty());
}
