/*
 * These tests cover writing files atomically. ReplaceFileAtomically and AtomicFileWriter write
 * into a temporary file in the target's folder and put it under the target name only on Commit or
 * CommitAsNew. RemoveInterruptedWrites deletes the temporaries that writers left when they never
 * committed. After each case the target holds either all of its old bytes or all of the new ones.
 * Counting the entries in the folder shows that no temporary file is left behind.
 */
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
    // The same target is replaced three times, so each replacement must set the wanted mode
    // itself: going from 0600 to 0644 fails if the old file's mode is kept.
    for (unsigned mode : {0600u, 0644u, 0640u}) {
        SCOPED_TRACE(mode);
        std::string contents = "new contents " + std::to_string(mode);
        ASSERT_TRUE(ReplaceFileAtomically(target, contents, mode).Ok());
        EXPECT_EQ(ReadFileBytes(target), contents);
        struct stat info {};
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        // Masking with 07777 drops the file-type bits of st_mode and leaves the permission,
        // setuid, setgid and sticky bits.
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(EntriesIn(dir.Path()), 1u) << "no temporary file is left behind";
    }
}

TEST(AtomicFile, CreatesAMissingFileAndWritesInPieces) {
    TempDir dir;
    const fs::path target = dir.Path() / "users.pro";
    auto writer = AtomicFileWriter::Begin(target, 0600);
    ASSERT_TRUE(writer.Ok());
    // Begin makes only the temporary file; the target name does not exist until the commit.
    EXPECT_FALSE(fs::exists(target)) << "nothing appears before the commit";
    // Successive Write calls append, so the committed file is their concatenation, "first second".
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
        // With WriteHalfThenFail the large write stops partway with ENOSPC, as it would on a full
        // disk.
        auto writer = AtomicFileWriter::Begin(target, 0644, WriteHalfThenFail);
        ASSERT_TRUE(writer.Ok());
        // The temporary path is saved here so that its removal can be checked after the writer has
        // gone.
        temporary = writer.Value().TemporaryPath();
        auto written = writer.Value().Write(std::string(200000, 'n'));
        EXPECT_EQ(written.ErrorCode(), ENOSPC);
        // Commit repeats the earlier write error instead of putting the partial temporary file in
        // place.
        EXPECT_EQ(writer.Value().Commit().ErrorCode(), ENOSPC)
            << "a failed write also fails the commit";
        EXPECT_EQ(ReadFileBytes(target), old);
    }
    // When the writer is destroyed at the end of the block, its temporary file is removed.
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
    // Destroying the writer without a commit discards the half-written data and keeps the old
    // bytes.
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(AtomicFile, AMissingFolderFailsAtTheStart) {
    TempDir dir;
    auto result = ReplaceFileAtomically(dir.Path() / "missing" / "file", "x", 0644);
    // The missing parent folder fails the call with ENOENT.
    EXPECT_EQ(result.ErrorCode(), ENOENT);
}

// CommitAsNew puts the file in place only when the target name is absent; a second writer gets
// EEXIST, and the first contents stay.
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

TEST(AtomicFile, OnlyWhatAWriterOfANamedTargetLeftIsRemoved) {
    TempDir dir;
    const fs::path target = dir.Path() / "users.pro";
    WriteFileBytes(target, "kept");
    // A writer that never committed (a kill between its start and its rename).
    auto cut = AtomicFileWriter::Begin(target, 0600);
    // cut stays alive and uncommitted for the whole test, so its temporary file remains in the
    // folder, like one left by a process killed before its rename.
    ASSERT_TRUE(cut);
    const std::string left = cut.Value().TemporaryPath().filename();
    ASSERT_TRUE(IsAtomicWriteTemporaryName(left));

    enum Kind { File, Link, Folder };
    // removed states whether the cleanup must delete the entry.
    struct Case {
        std::string name;
        Kind kind;
        bool removed;
    };
    // According to these cases, an entry is removed only if it is a regular file named with a dot,
    // then one of the listed targets, then ".tmp-" and six ASCII letters or digits (either case).
    // A missing dot, five characters, an underscore or an extra ".bak" all keep the entry.
    const Case cases[] = {
        {left, File, true},
        {".blockList.xml.tmp-AbC123", File, true},
        // Named like a writer's, but of a file the caller does not write.
        {".my-notes.txt.tmp-NOTES1", File, false},
        {".users.pro.bak.tmp-abc123", File, false},
        // Names that only look alike.
        {"users.pro.tmp-abc123", File, false},
        {".users.pro.tmp-abc12", File, false},
        {".users.pro.tmp-ab_123", File, false},
        // A link to the target and a folder are no writer's files.
        {".users.pro.tmp-LINK01", Link, false},
        {".users.pro.tmp-FOLDER", Folder, false},
    };
    for (const Case& c : cases) {
        const fs::path path = dir.Path() / c.name;
        // The file for left already exists because Begin made it, so it is not written again.
        if (c.kind == File && c.name != left) WriteFileBytes(path, "other");
        if (c.kind == Link) fs::create_symlink(target, path);
        if (c.kind == Folder) fs::create_directory(path);
    }
    const std::vector<std::string> targets = {"users.pro", "blockList.xml"};

    // Through a link to the folder only when asked.
    const fs::path linked = dir.Path() / "linked";
    fs::create_directory_symlink(dir.Path(), linked);
    // With Skip, a folder reached through a link is not searched and nothing is removed; the later
    // counts show that every entry is still there.
    EXPECT_TRUE(RemoveInterruptedWrites(linked, targets, LinkedFolder::Skip).empty());

    std::vector<fs::path> removed =
        RemoveInterruptedWrites(dir.Path(), targets, LinkedFolder::Follow);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.Path() / c.name;
        EXPECT_EQ(std::count(removed.begin(), removed.end(), path), c.removed ? 1 : 0);
        // symlink_status checks the link entry itself; exists on a plain status would follow the
        // link to users.pro and report it as present.
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removed);
    }
    // Only two entries are removed: cut's temporary file and the blockList.xml one.
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_EQ(ReadFileBytes(target), "kept");
    // A missing folder gives an empty list rather than an error.
    EXPECT_TRUE(
        RemoveInterruptedWrites(dir.Path() / "missing", targets, LinkedFolder::Follow).empty());
}
