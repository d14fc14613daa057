/*
 * Tests KeepFolderPrivate and KeepPrivate, which set a path's permissions so only the owner can
 * reach it and return a PrivacyFindings listing what was tightened and what failed. A missing
 * folder is created owner-only and not reported; one whose parents are missing is created only
 * when parents may be made. An existing folder and its files lose access by others, each change
 * named with its new mode, while files already private and the targets of links stay as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/PrivateFiles.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

unsigned ModeOf(const fs::path& path) {
    // symlink_status reports the mode of the path itself, not of what a link points to.
    return static_cast<unsigned>(fs::symlink_status(path).permissions());
}

}  // namespace

TEST(PrivateFiles, AMissingFolderIsMadePrivate) {
    TempDir temp;
    const fs::path folder = temp.Path() / "home" / "Stats";
    const PrivacyFindings found = KeepFolderPrivate(folder);
    EXPECT_TRUE(found.tightened.empty());
    EXPECT_TRUE(found.failures.empty());
    EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST(PrivateFiles, AFolderWhoseParentsAreLeftIsNotMadeWithoutThem) {
    TempDir temp;
    const fs::path home = temp.Path() / "home";
    const PrivacyFindings found = KeepFolderPrivate(home / "Stats", MissingParents::Leave);
    ASSERT_EQ(found.failures.size(), 1u);
    // The failure text carries the system's error message for the missing parent.
    EXPECT_NE(found.failures[0].find("No such file"), std::string::npos) << found.failures[0];
    EXPECT_FALSE(fs::exists(home));
    fs::create_directory(home);
    EXPECT_TRUE(KeepFolderPrivate(home / "Stats", MissingParents::Leave).failures.empty());
    EXPECT_EQ(ModeOf(home / "Stats"), 0700u);
}

// What others could read is tightened and named; links are never followed; what was private
// already is not mentioned.
TEST(PrivateFiles, AFolderAndItsFilesReadableByOthersAreTightened) {
    TempDir temp;
    const fs::path folder = temp.Path() / "Log";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0755));
    WriteFileBytes(folder / "open.log", "o");
    fs::permissions(folder / "open.log", fs::perms(0644));
    WriteFileBytes(folder / "private.log", "p");
    fs::permissions(folder / "private.log", fs::perms(0600));
    WriteFileBytes(temp.Path() / "elsewhere", "e");
    fs::permissions(temp.Path() / "elsewhere", fs::perms(0644));
    // The link inside the folder points at a world-readable file outside it, whose mode must
    // survive the tightening.
    fs::create_symlink(temp.Path() / "elsewhere", folder / "link.log");

    const PrivacyFindings found = KeepFolderPrivate(folder);
    EXPECT_EQ(found.tightened.size(), 2u);
    EXPECT_EQ(found.tightened.at(0),
              folder.string() + " was readable by other users; its mode is now 0700");
    EXPECT_EQ(found.tightened.at(1), (folder / "open.log").string() +
                                         " was readable by other users; its mode is now 0600");
    EXPECT_TRUE(found.failures.empty());
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder / "open.log"), 0600u);
    EXPECT_EQ(ModeOf(folder / "private.log"), 0600u);
    EXPECT_EQ(ModeOf(temp.Path() / "elsewhere"), 0644u);

    EXPECT_TRUE(KeepPrivate(temp.Path() / "missing").tightened.empty());
    EXPECT_TRUE(KeepPrivate(temp.Path() / "missing").failures.empty());
}
