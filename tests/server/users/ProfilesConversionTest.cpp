/*
 * Checks CProfiles::ConvertOldFormat, which rewrites a users.pro file of versions 4 to 8 as
 * version 9 and keeps the old bytes in a timestamped backup, and its refusal of files it cannot
 * read. Each case builds the old file byte by byte, converts it with a fake clock and compares the
 * result with the expected version-9 bytes. It then loads the result and checks a password to show
 * that the stored digest works. A failed conversion must leave the folder untouched, and later
 * Load and Save calls must refuse the file and keep it.
 */
#include <gtest/gtest.h>

#include <regex>

#include "foundation/logging/Logging.h"
#include "server/users/Profiles.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileChecks.h"
#include "tests/support/FileText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Backups(const fs::path& folder) {
    std::vector<fs::path> found;
    // Only names of the form users.pro.YYYY_MM_DD_HHMMSS.backup match, so the converted file and
    // any temporary file are not counted.
    const std::regex name(R"(users\.pro\.\d{4}_\d{2}_\d{2}_\d{6}\.backup)");
    for (const auto& entry : fs::directory_iterator(folder))
        if (std::regex_match(entry.path().filename().string(), name)) found.push_back(entry.path());
    return found;
}

// Two users in each old version: "alice" (password "secret", one root) and "anon" (an
// anonymous user with an empty password and no roots).
struct VersionCase {
    int version;
    std::string oldFile;
    std::string expected;  // the version-9 file
    bool plainTextPasswords;
};

std::string PlainTextHeader(std::string_view name, std::string_view password) {
    // Versions 4 to 6 store the name and the password in plain text, each in a 128-byte field.
    return Field(name, 128) + Field(password, 128);
}

std::vector<VersionCase> Cases() {
    const std::string root = Directory("/", "/srv/alice", 0x1F);
    // Version 4 roots take the user's allow flags: upload, download and delete here.
    const std::string version4Root = Field("/", 260) + Field("/srv/alice", 260) + Le32(0xDEAD);
    const std::string alice4 = PlainTextHeader("alice", "secret") + Le32(1) + Le32(1) + Le32(0) +
                               Le32(1) + Le32(0) + Le32(0) + Le32(1);
    const std::string anon4 = PlainTextHeader("anon", "") + Le32(0) + Le32(0) + Le32(0) + Le32(0) +
                              Le32(1) + Le32(0) + Le32(0);
    // Versions 5 and 6 convert to these same bytes: the plain-text passwords become kSecretDigest
    // and kEmptyDigest in the version-9 headers.
    const std::string plainExpected =
        Le32(9) + Header9({.name = "alice", .digest = kSecretDigest, .directories = 1}) + root +
        Header9({.name = "anon", .digest = kEmptyDigest, .anonymous = 1});
    // After the plain-text header come two 16-bit counts: anonymous, then the number of directory
    // entries that follow.
    const auto v5 = [](std::string_view name, std::string_view password, int anonymous,
                       int directories) {
        return PlainTextHeader(name, password) + Le16(anonymous) + Le16(directories);
    };
    // Version 7 replaces the password field with a digest and adds a 16-bit maximum login count.
    const auto v7 = [](std::string_view name, const std::string& digest, int anonymous,
                       int directories, int maxLogins) {
        return Field(name, 128) + digest + Le16(anonymous) + Le16(directories) + Le16(maxLogins);
    };
    // Version 6 carries two extra bytes after a header and two at the end, and both pairs are
    // dropped. The version-4 root's 0xDEAD word is not carried over, and its flags become 0x0B.
    // Anon's version-7 limit of -1 gives a header with no maxLogins, and version 8's extra 16-bit
    // field becomes .simple.
    return {
        {4, Le32(4) + alice4 + version4Root + anon4,
         Le32(9) + Header9({.name = "alice", .digest = kSecretDigest, .directories = 1}) +
             Directory("/", "/srv/alice", 0x0B) +
             Header9({.name = "anon", .digest = kEmptyDigest, .anonymous = 1}),
         true},
        {5, Le32(5) + v5("alice", "secret", 0, 1) + root + v5("anon", "", 1, 0), plainExpected,
         true},
        {6, Le32(6) + v5("alice", "secret", 0, 1) + "\xAA\xBB" + root + v5("anon", "", 1, 0) + "zz",
         plainExpected, true},
        {7,
         Le32(7) + v7("alice", kSecretDigest, 0, 1, 5) + root + v7("anon", kEmptyDigest, 1, 0, -1),
         Le32(9) +
             Header9({.name = "alice", .digest = kSecretDigest, .directories = 1, .maxLogins = 5}) +
             root + Header9({.name = "anon", .digest = kEmptyDigest, .anonymous = 1}),
         false},
        {8,
         Le32(8) + v7("alice", kSecretDigest, 0, 1, 5) + Le16(1) + root +
             v7("anon", kEmptyDigest, 1, 0, 2) + Le16(0),
         Le32(9) +
             Header9({.name = "alice",
                      .digest = kSecretDigest,
                      .directories = 1,
                      .maxLogins = 5,
                      .simple = 1}) +
             root +
             Header9({.name = "anon", .digest = kEmptyDigest, .anonymous = 1, .maxLogins = 2}),
         false},
    };
}

}  // namespace

TEST(ProfilesConversion, OlderVersionsBecomeVersion9AndKeepABackup) {
    for (const VersionCase& c : Cases()) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        TempDir dir;
        const fs::path path = dir.Path() / "users.pro";
        WriteFileBytes(path, c.oldFile);
        FakeClock clock;
        CProfiles profiles(clock);
        LogCapture log(ServerLogger());

        ASSERT_EQ(profiles.ConvertOldFormat(path), CProfiles::kSuccess) << profiles.GetLastError();
        EXPECT_EQ(ReadFileBytes(path), c.expected);
        // Both the converted file and its backup must have mode 0600, and the temporary file used
        // while writing must be gone.
        EXPECT_EQ(FileModeOf(path), 0600u);
        EXPECT_FALSE(fs::exists(dir.Path() / "filepro.tmp"));

        const auto backups = Backups(dir.Path());
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(ReadFileBytes(backups[0]), c.oldFile);
        EXPECT_EQ(FileModeOf(backups[0]), 0600u);
        // The plain-text password warning is logged only for versions 4 to 6.
        EXPECT_EQ(log.Text().find("plain-text passwords") != std::string::npos,
                  c.plainTextPasswords)
            << log.Text();

        ASSERT_EQ(profiles.Load(path), CProfiles::kSuccess);
        CProfileRecord alice;
        EXPECT_TRUE(profiles.CheckPassword("alice", "secret", alice));
        EXPECT_FALSE(profiles.CheckPassword("alice", "wrong", alice));
    }
}

TEST(ProfilesConversion, NothingToDoForAMissingOrCurrentFile) {
    TempDir dir;
    const fs::path path = dir.Path() / "users.pro";
    CProfiles profiles;
    // A missing file counts as success and is not created; a file already at version 9 is left
    // unchanged, with no backup.
    EXPECT_EQ(profiles.ConvertOldFormat(path), CProfiles::kSuccess);
    EXPECT_FALSE(fs::exists(path));

    const std::string current = Le32(9) + Header9({.name = "bob", .digest = kSecretDigest});
    WriteFileBytes(path, current);
    EXPECT_EQ(profiles.ConvertOldFormat(path), CProfiles::kSuccess);
    EXPECT_EQ(ReadFileBytes(path), current);
    EXPECT_TRUE(Backups(dir.Path()).empty());
}

TEST(ProfilesConversion, AnUnknownVersionOrACutFileIsLeftInPlace) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* text;
    };
    // A file that declares one directory entry but ends after 300 bytes is too short for that
    // entry. The one-byte file has no text to compare, so only its result code is checked.
    const Case cases[] = {
        {"version 3", Le32(3) + std::string(300, 'x'),
         "Unable to convert old profile file. Conversion failed. Your version of Vintrell may be "
         "to old to convert the profiles file."},
        {"shorter than a version", "\x07", nullptr},
        {"a version-7 root cut short",
         Le32(7) + Field("alice", 128) + kSecretDigest + Le16(0) + Le16(1) + Le16(-1) +
             std::string(300, 'r'),
         "Error Converting old profile : the file ends inside a user's directory entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path path = dir.Path() / "users.pro";
        WriteFileBytes(path, c.bytes);
        CProfiles profiles;
        EXPECT_EQ(profiles.ConvertOldFormat(path), CProfiles::kFileError);
        if (c.text) {
            EXPECT_EQ(profiles.GetLastError(), c.text);
        }
        EXPECT_EQ(ReadFileBytes(path), c.bytes);
        // Only the original file may remain in the folder.
        EXPECT_EQ(EntriesIn(dir.Path()), 1u) << "no backup and no temporary file";

        // The following load refuses the old file, and later saves keep it.
        EXPECT_EQ(profiles.Load(path), CProfiles::kBadFile);
        EXPECT_EQ(profiles.GetLastError(),
                  "Unable to read users file. Obsolete version or unrecognized file format.");
        EXPECT_EQ(profiles.Save(path), CProfiles::kBadFile);
        EXPECT_EQ(ReadFileBytes(path), c.bytes);
    }
}
