// The home folder: never the build tree unless an earlier run keeps its files there, root's
// under /var/lib, a user's under the XDG data folder; made private when it is made.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/HomeDirectory.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Masks with 07777 so only the permission and special bits are left, which lets a private folder
// compare equal to 0700. EXPECT_EQ is used because gtest's ASSERT macros only work in functions
// returning void; on failure the zeroed stat gives 0.
unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST(ChooseHomeDirectory, EachRuleInItsOrder) {
    struct Case {
        const char* name;
        HomeFacts facts;
        const char* home;
        HomeSource source;
    };
    const fs::path user = "/home/ann";
    const fs::path build = "/src/vintrell/build/gui";
    // Each HomeFacts is given by position. The cases show the order: a non-empty first field is
    // taken as it stands, even relative ("second"); then the program's folder when the last flag
    // is true and the folder is known; then /var/lib/vintrell in the cases with /root; then the
    // XDG data folder when it is absolute, else ~/.local/share, each with vintrell appended.
    const Case cases[] = {
        {"VINTRELL_HOME first",
         {"/srv/ftp-home", true, "/xdg", user, build, true},
         "/srv/ftp-home",
         HomeSource::Environment},
        {"VINTRELL_HOME as given",
         {"second", false, "", user, build, false},
         "second",
         HomeSource::Environment},
        {"an earlier run beside the program",
         {"", false, "/xdg", user, build, true},
         "/src/vintrell/build/gui",
         HomeSource::BesideProgram},
        {"the same for root",
         {"", true, "", "/root", build, true},
         "/src/vintrell/build/gui",
         HomeSource::BesideProgram},
        {"root",
         {"", true, "/xdg", "/root", build, false},
         "/var/lib/vintrell",
         HomeSource::System},
        {"a user's XDG data folder",
         {"", false, "/xdg/data", user, build, false},
         "/xdg/data/vintrell",
         HomeSource::User},
        {"a user without XDG_DATA_HOME",
         {"", false, "", user, build, false},
         "/home/ann/.local/share/vintrell",
         HomeSource::User},
        {"a relative XDG_DATA_HOME is ignored",
         {"", false, "data", user, build, false},
         "/home/ann/.local/share/vintrell",
         HomeSource::User},
        {"the program's folder unknown",
         {"", false, "", user, "", true},
         "/home/ann/.local/share/vintrell",
         HomeSource::User},
    };
    // Both the path and the source are compared, so a right path reached by the wrong rule still
    // fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HomeChoice choice = ChooseHomeDirectory(c.facts);
        EXPECT_EQ(choice.path, fs::path(c.home));
        EXPECT_EQ(choice.source, c.source);
    }
}

TEST(ChooseHomeDirectory, ThisProcessFollowsTheEnvironment) {
    TempDir temp;
    // Overwrite flag 1 replaces any VINTRELL_HOME the test run inherited; it is unset again so the
    // next call falls through to the other rules.
    ASSERT_EQ(setenv("VINTRELL_HOME", temp.Path().c_str(), 1), 0);
    EXPECT_EQ(GetHomeDirectory(), temp.Path());
    ASSERT_EQ(unsetenv("VINTRELL_HOME"), 0);
    // The test program's folder holds no registry.reg: never the build tree.
    const HomeChoice choice = GetHomeChoice();
    EXPECT_NE(choice.source, HomeSource::BesideProgram);
    // The executable's parent folder is the one the BesideProgram rule would pick, so the chosen
    // path must differ from it as well as the source.
    EXPECT_NE(choice.path, GetExecutablePath().parent_path());
}

TEST(MakeHomeDirectory, MakesTheFolderAndItsParentsPrivateAndLeavesOneThatExists) {
    TempDir temp;
    const fs::path home = temp.Path() / "share" / "data" / "vintrell";
    // Three levels under the temp folder are missing, so the call must create all of them.
    auto made = MakeHomeDirectory(home);
    ASSERT_TRUE(made) << made.Error().Describe();
    // Value() is true when this call made the folder; the second call below shows false for one
    // that already exists.
    EXPECT_TRUE(made.Value());
    // Each new level, not only the last, must end up 0700.
    for (const fs::path& folder : {home, home.parent_path(), home.parent_path().parent_path()}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(ModeOf(folder), 0700u);
    }

    // An existing folder is the administrator's: its mode stays.
    fs::permissions(home, fs::perms(0750));
    // The second call must report false and leave 0750 as it is, not reset it to 0700.
    made = MakeHomeDirectory(home);
    ASSERT_TRUE(made);
    EXPECT_FALSE(made.Value());
    EXPECT_EQ(ModeOf(home), 0750u);
}

TEST(MakeHomeDirectory, AFileInTheWayFailsWithTheFolderItNames) {
    TempDir temp;
    std::ofstream(temp.Path() / "file") << "x";
    // A file standing at the home path and a file standing as its parent both fail with ENOTDIR,
    // and in both the error names the mkdir of the file's own path, not the home path asked for.
    for (const fs::path& home : {temp.Path() / "file", temp.Path() / "file" / "vintrell"}) {
        SCOPED_TRACE(home);
        const auto made = MakeHomeDirectory(home);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.ErrorCode(), ENOTDIR);
        EXPECT_EQ(made.Error().operation, "mkdir " + (temp.Path() / "file").string());
    }
}
