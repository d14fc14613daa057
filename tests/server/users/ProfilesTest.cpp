/*
 * Tests CProfiles, the store of FTP users kept in the users file, together with its CProfileRecord
 * users and CVirtualDirectory roots. Each test builds a file from the byte helpers in a TempDir,
 * loads it, checks the records through their getters and often saves it back to compare bytes. The
 * tests also cover values the file layout cannot hold, names no client could use, and
 * case-insensitive lookup, replacement and renaming. Some tests pass a write function to the
 * CProfiles constructor so that a save fails partway. A load that returns kBadFile blocks every
 * Save until a later load succeeds.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "foundation/logging/Logging.h"
#include "server/users/Profiles.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileChecks.h"
#include "tests/support/FileText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The exact text GetLastError must give after a load ends in the middle of a record.
constexpr const char* kCorruptText =
    "Corrupt user file. Some user's will not be loaded. Recommend deleting the 'users.pro' file.";

// alice: two roots, one with a bit no label names; no login limit; simple directories.
// guest: anonymous, disabled, at most 3 logins, no roots.
const std::string kTwoUsers =
    Le32(9) + Header9({.name = "alice", .digest = kSecretDigest, .directories = 2, .simple = 1}) +
    Directory("/", "/srv/ftp/alice", 0x19F) + Directory("pub", "/srv/pub", 0x01) +
    Header9(
        {.name = "guest", .digest = kEmptyDigest, .anonymous = 1, .maxLogins = 3, .disabled = 1});

// Copies the last error into a 1024-byte buffer and returns it as a string; a longer message would
// come back cut to fit.
std::string Text(const CProfiles& profiles) {
    char buffer[1024];
    profiles.GetLastError(buffer, sizeof buffer);
    return buffer;
}

}  // namespace

// Load and then Save must reproduce the input bytes exactly, and the saved copy gets mode 0600.
TEST(Profiles, Version9RoundTripsByteForByte) {
    TempDir dir;
    const fs::path original = dir.Path() / "users.pro";
    WriteFileBytes(original, kTwoUsers);

    CProfiles profiles;
    ASSERT_EQ(profiles.Load(original), CProfiles::kSuccess) << Text(profiles);
    ASSERT_EQ(profiles.GetUsers().size(), 2u);

    CProfileRecord alice;
    ASSERT_TRUE(profiles.GetUser("alice", alice));
    // alice's header sets no maxLogins, so the loaded limit is -1, which stands for no limit.
    EXPECT_EQ(alice.GetMaxLogins(), -1);
    EXPECT_TRUE(alice.HasSimpleDirectories());
    EXPECT_FALSE(alice.IsAnonymous());
    EXPECT_EQ(alice.GetCurrentLogins(), 0);
    ASSERT_EQ(alice.GetDirectories().size(), 2u);
    EXPECT_EQ(alice.GetDirectories()[0].GetPath(), "/srv/ftp/alice");
    EXPECT_EQ(alice.GetDirectories()[0].GetPermissions(), 0x19Fu) << "unnamed bits are kept";
    EXPECT_EQ(alice.GetDirectories()[1].GetName(), "pub");

    CProfileRecord guest;
    ASSERT_TRUE(profiles.GetUser("guest", guest));
    EXPECT_TRUE(guest.IsAnonymous());
    EXPECT_TRUE(guest.IsDisabled());
    EXPECT_EQ(guest.GetMaxLogins(), 3);

    const fs::path copy = dir.Path() / "copy.pro";
    ASSERT_EQ(profiles.Save(copy), CProfiles::kSuccess) << Text(profiles);
    EXPECT_EQ(ReadFileBytes(copy), kTwoUsers);
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(FileModeOf(copy), 0600u);
}

// Setters report a value the file cannot hold by returning false and keep the old value.
TEST(Profiles, ValuesTheFileCannotHoldAreRefusedWhereTheyEnter) {
    CProfileRecord record("alice", "secret", false, -1, false, false);
    // Names may take 127 bytes; 128 are refused and the 127-byte name stays.
    EXPECT_TRUE(record.SetName(std::string(127, 'n')));
    EXPECT_FALSE(record.SetName(std::string(128, 'n')));
    EXPECT_EQ(record.GetName(), std::string(127, 'n'));
    // The length is given so that the embedded NUL stays in the string; a name holding NUL is
    // refused.
    EXPECT_FALSE(record.SetName(std::string("ab\0cd", 5)));

    // The login limit must fit a signed 16-bit value: 32767 and -1 are taken, while 32768 and
    // -32769 are refused and leave -1 in place.
    EXPECT_TRUE(record.SetMaxLogins(32767));
    EXPECT_TRUE(record.SetMaxLogins(-1));
    EXPECT_FALSE(record.SetMaxLogins(32768));
    EXPECT_FALSE(record.SetMaxLogins(-32769));
    EXPECT_EQ(record.GetMaxLogins(), -1);

    struct Case {
        size_t nameBytes, pathBytes;
        bool accepted;
    };
    // A root's name and path may each take 259 bytes; 260 in either one refuses the whole root, so
    // none is added.
    for (const Case& c : {Case{259, 259, true}, Case{260, 10, false}, Case{10, 260, false}}) {
        SCOPED_TRACE(std::to_string(c.nameBytes) + "/" + std::to_string(c.pathBytes));
        CProfileRecord user("bob", "pw", false, -1, false, false);
        EXPECT_EQ(user.AddDirectory(std::string(c.nameBytes, 'd'), std::string(c.pathBytes, 'p'),
                                    DirectoryPermission::Download),
                  c.accepted);
        EXPECT_EQ(user.GetDirectories().size(), c.accepted ? 1u : 0u);
    }

    // A record built with a value out of range does not get into the collection either.
    CProfiles profiles;
    // The constructor does not refuse an overlong name; it records the reason in Problem(), and
    // SetUser then refuses the record.
    CProfileRecord tooLong(std::string(128, 'x'), "pw", false, -1, false, false);
    EXPECT_NE(tooLong.Problem().find("127 bytes"), std::string::npos) << tooLong.Problem();
    EXPECT_FALSE(profiles.SetUser(tooLong));
    CProfileRecord tooMany("carol", "pw", false, 40000, false, false);
    EXPECT_NE(tooMany.Problem().find("32767"), std::string::npos) << tooMany.Problem();
    EXPECT_FALSE(profiles.SetUser(tooMany));
    EXPECT_TRUE(profiles.GetUsers().empty());
}

// Names and folders given now must be ones an FTP client can use; a users file written
// before keeps what it holds, so that its users can still be seen, renamed or deleted.
TEST(Profiles, NamesNoClientCouldUseAreRefusedWhenGivenButKeptWhenRead) {
    struct Case {
        const char* what;
        std::string userName, rootName, rootPath;
    };
    // Each case carries a C0 control, DEL, a C1 control (the first, the last, or U+0085) or a
    // Unicode line or paragraph separator, and must be refused as a user name, root name and root
    // path.
    const Case refused[] = {
        {"empty", "", "", ""},
        {"a line feed", "a\nb", "pub\nb", "/srv/a\nb"},
        {"a carriage return", "a\rb", "pub\r", "/srv/a\r"},
        {"a tab", "a\tb", "p\tub", "/srv/\tb"},
        {"an escape", "\x1b[2J", "\x1b", "/srv/\x1b"},
        {"a delete", "del\x7f", "del\x7f", "/srv/\x7f"},
        {"a next line (C1)", "a\u0085b", "pub\u0085", "/srv/a\u0085b"},
        {"the first C1 control", "a\u0080", "\u0080", "/srv/\u0080"},
        {"the last C1 control", "\u009fb", "p\u009f", "/srv/\u009f"},
        {"a line separator", "a\u2028b", "pub\u2028", "/srv/a\u2028b"},
        {"a paragraph separator", "a\u2029b", "\u2029pub", "/srv/\u2029"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(CProfileRecord::NewNameProblem(c.userName), "");
        EXPECT_NE(CVirtualDirectory::RootNameProblem(c.rootName), "");
        EXPECT_NE(CVirtualDirectory::RootPathProblem(c.rootPath), "");
    }
    // A root name that is a dot or a double dot, with or without trailing slashes, is refused.
    for (const char* name : {".", "..", "./", "../", ".//"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(CVirtualDirectory::RootNameProblem(name), "");
    }
    // Names made only of spaces, including the no-break space and the ideographic space, get the
    // message for blank names.
    for (const char* name : {" ", "   ", "\u00a0", " \u3000 "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CProfileRecord::NewNameProblem(name), "User name is blank");
    }
    // The one root of a user in simple-directory mode is often named "/": it becomes "/".
    EXPECT_EQ(CVirtualDirectory::RootNameProblem("/"), "");
    // These pass: "caf\xe9" is a lone Latin-1 byte rather than UTF-8, and U+2027 and U+202A sit
    // just below and just above the refused separators.
    for (const char* name : {"ann", "jürgen", "a b", " ann ", "...", ".pub", "x..y", "\u00a0x",
                             "caf\xe9", "\u00a9\u2027\u202a"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CProfileRecord::NewNameProblem(name), "");
        EXPECT_EQ(CVirtualDirectory::RootNameProblem(name), "");
    }
    EXPECT_EQ(CVirtualDirectory::RootPathProblem("/srv/jürgen/a b"), "");

    TempDir dir;
    const fs::path path = dir.Path() / "users.pro";
    // The file holds a line feed in a name and a path, a ".." root name and an empty user name;
    // Load still takes all of them.
    WriteFileBytes(
        path, Le32(9) + Header9({.name = "old\nname", .digest = kEmptyDigest, .directories = 1}) +
                  Directory("..", "/srv/a\nb", 0x01) +
                  Header9({.name = "", .digest = kEmptyDigest}));
    CProfiles profiles;
    ASSERT_EQ(profiles.Load(path), CProfiles::kSuccess) << Text(profiles);
    ASSERT_EQ(profiles.GetUsers().size(), 2u);
    EXPECT_EQ(profiles.GetUsers()[0].GetName(), "old\nname");
    ASSERT_EQ(profiles.GetUsers()[0].GetDirectories().size(), 1u);
    EXPECT_EQ(profiles.GetUsers()[0].GetDirectories()[0].GetPath(), "/srv/a\nb");
    EXPECT_EQ(profiles.GetUsers()[1].GetName(), "");
}

// Loading a missing file makes a new file that holds the version only, with mode 0600 and no other
// file left in the directory.
TEST(Profiles, AMissingFileIsCreatedHoldingOnlyTheVersion) {
    TempDir dir;
    const fs::path path = dir.Path() / "users.pro";
    CProfiles profiles;
    ASSERT_EQ(profiles.Load(path), CProfiles::kSuccess) << Text(profiles);
    EXPECT_TRUE(profiles.GetUsers().empty());
    EXPECT_EQ(ReadFileBytes(path), Le32(9));
    EXPECT_EQ(FileModeOf(path), 0600u);
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

// A zero-byte file passes ConvertOldFormat, loads as no users, does not count as a failed load,
// and can be saved over.
TEST(Profiles, AnEmptyFileLoadsAsNoUsersAndCanBeSaved) {
    TempDir dir;
    const fs::path path = dir.Path() / "users.pro";
    WriteFileBytes(path, "");
    CProfiles profiles;
    ASSERT_EQ(profiles.ConvertOldFormat(path), CProfiles::kSuccess) << Text(profiles);
    ASSERT_EQ(profiles.Load(path), CProfiles::kSuccess) << Text(profiles);
    EXPECT_TRUE(profiles.GetUsers().empty());
    EXPECT_FALSE(profiles.LastLoadFailed());
    ASSERT_TRUE(profiles.SetUser(CProfileRecord("ann", "pw", false, -1, false, false)));
    ASSERT_EQ(profiles.Save(path), CProfiles::kSuccess) << Text(profiles);
    CProfiles reloaded;
    ASSERT_EQ(reloaded.Load(path), CProfiles::kSuccess);
    EXPECT_EQ(reloaded.GetUsers().size(), 1u);
    // Shorter than the version, it is no empty file: it is kept for repair.
    WriteFileBytes(path, std::string(2, '\0'));
    EXPECT_EQ(profiles.Load(path), CProfiles::kBadFile);
    EXPECT_NE(profiles.Save(path), CProfiles::kSuccess);
}

// Create fails on an existing file; the message adds the system's text for EEXIST after a tab, and
// the file's bytes stay as they were.
TEST(Profiles, CreateNeverWritesOverAnExistingFile) {
    TempDir dir;
    const fs::path path = dir.Path() / "users.pro";
    WriteFileBytes(path, kTwoUsers);
    CProfiles profiles;
    EXPECT_EQ(profiles.Create(path), CProfiles::kCreateFailed);
    EXPECT_EQ(Text(profiles), "Unable to create users file\t: File exists");
    EXPECT_EQ(ReadFileBytes(path), kTwoUsers);
}

// For each kind of damaged file, the load fails, the log names the offset where the file ends and
// what it ends inside, and Save is refused both to that path and to any other.
TEST(Profiles, AFileEndingInsideARecordIsCorruptAndNeverSavedOver) {
    const std::string announcesTwo =
        Le32(9) + Header9({.name = "bob", .digest = kSecretDigest, .directories = 2}) +
        Directory("/", "/srv/bob", 0x1F);
    struct Case {
        const char* what;
        std::string bytes;
        const char* where;  // what the error says after the offset the file ends at
    };
    const Case cases[] = {
        {"a root entry missing", announcesTwo, "inside root entry 2 of 2 of user 1"},
        {"a root entry cut short", announcesTwo + std::string(100, 'x'),
         "inside root entry 2 of 2 of user 1"},
        {"cut in the first user's roots", kTwoUsers.substr(0, 4 + 158 + 524 + 10),
         "inside root entry 2 of 2 of user 1"},
        {"cut in a user's fixed part", kTwoUsers.substr(0, kTwoUsers.size() - 100),
         "inside the fixed part of user 2"},
        {"one byte short", kTwoUsers.substr(0, kTwoUsers.size() - 1),
         "inside the fixed part of user 2"},
        {"bytes after the last user", kTwoUsers + std::string(50, 'x'),
         "inside the fixed part of user 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path good = dir.Path() / "good.pro";
        const fs::path path = dir.Path() / "users.pro";
        WriteFileBytes(good, kTwoUsers);
        WriteFileBytes(path, c.bytes);

        CProfiles profiles;
        // A good load comes first, so the test can show that the failed load leaves the users held
        // before untouched.
        ASSERT_EQ(profiles.Load(good), CProfiles::kSuccess);
        {
            LogCapture log(ServerLogger());
            EXPECT_EQ(profiles.Load(path), CProfiles::kBadFile);
            const std::string error = "The users file " + path.string() + " ends at byte " +
                                      std::to_string(c.bytes.size()) + ", " + c.where;
            EXPECT_NE(log.Text().find(error), std::string::npos) << log.Text();
        }
        EXPECT_EQ(Text(profiles), kCorruptText);
        EXPECT_EQ(profiles.GetUsers().size(), 2u) << "the users held before stay";

        {
            LogCapture log(ServerLogger());
            EXPECT_NE(profiles.Save(path), CProfiles::kSuccess);
            EXPECT_NE(log.Text().find("could not be loaded"), std::string::npos) << log.Text();
        }
        // Saving to a fresh path is refused too, so the refusal follows from the failed load and
        // not from the path.
        EXPECT_EQ(profiles.Save(dir.Path() / "elsewhere.pro"), CProfiles::kBadFile);
        EXPECT_EQ(ReadFileBytes(path), c.bytes) << "the damaged file is kept for repair";

        // Once a load succeeds, saving works again.
        ASSERT_EQ(profiles.Load(good), CProfiles::kSuccess);
        EXPECT_EQ(profiles.Save(path), CProfiles::kSuccess);
        EXPECT_EQ(ReadFileBytes(path), kTwoUsers);
    }
}

// Names are matched without regard to letter case: the third record, "JÜRGEN", replaces "Jürgen"
// in the first slot, which leaves two users.
TEST(Profiles, UsersDifferingOnlyInCaseLoadAsTheLaterOne) {
    TempDir dir;
    const fs::path path = dir.Path() / "users.pro";
    WriteFileBytes(path, Le32(9) + Header9({.name = "Jürgen", .digest = kSecretDigest}) +
                             Header9({.name = "other", .digest = kSecretDigest}) +
                             Header9({.name = "JÜRGEN", .digest = kEmptyDigest, .maxLogins = 2}));
    CProfiles profiles;
    ASSERT_EQ(profiles.Load(path), CProfiles::kSuccess);
    ASSERT_EQ(profiles.GetUsers().size(), 2u);
    EXPECT_EQ(profiles.GetUsers()[0].GetName(), "JÜRGEN") << "replaced in its place";
    EXPECT_EQ(profiles.GetUsers()[0].GetMaxLogins(), 2);
}

// WriteHalfThenFail writes part of the data and then fails as a full disk; the old file keeps
// every byte and no other file is left, so Save never writes into the target in place.
TEST(Profiles, ASaveThatFailsHalfwayLeavesTheOldFileWhole) {
    TempDir dir;
    const fs::path path = dir.Path() / "users.pro";
    WriteFileBytes(path, kTwoUsers);
    CProfiles profiles(SystemClock(), WriteHalfThenFail);
    ASSERT_EQ(profiles.Load(path), CProfiles::kSuccess);
    // The delete finds "guest" despite the case, so the save has different contents to write.
    profiles.DeleteUser("GUEST");
    EXPECT_EQ(profiles.Save(path), CProfiles::kFileError);
    EXPECT_EQ(Text(profiles), "Error Saving User file : No space left on device");
    EXPECT_EQ(ReadFileBytes(path), kTwoUsers);
    EXPECT_EQ(EntriesIn(dir.Path()), 1u) << "no temporary file is left behind";
}

// The third constructor argument marks anonymous and the last marks disabled, as the check on
// guest below shows.
TEST(Profiles, CheckPasswordComparesDigestsAndAcceptsAnonymousUsers) {
    CProfiles profiles;
    ASSERT_TRUE(profiles.SetUser(CProfileRecord("alice", "secret", false, -1, false, false)));
    ASSERT_TRUE(profiles.SetUser(CProfileRecord("guest", "", true, -1, false, true)));
    struct Case {
        const char* name;
        const char* password;
        bool accepted;
    };
    // Names match ignoring case, passwords must match exactly, an anonymous user takes any
    // password, and an unknown name fails.
    const Case cases[] = {
        {"alice", "secret", true}, {"ALICE", "secret", true},   {"alice", "Secret", false},
        {"alice", "", false},      {"guest", "anything", true}, {"nobody", "secret", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.password);
        CProfileRecord out;
        EXPECT_EQ(profiles.CheckPassword(c.name, c.password, out), c.accepted);
    }
    CProfileRecord out;
    ASSERT_TRUE(profiles.CheckPassword("guest", "x", out));
    // CheckPassword accepts a disabled user, so the caller must check IsDisabled itself.
    EXPECT_TRUE(out.IsDisabled()) << "the caller sees the user, disabled flag included";
}

TEST(Profiles, UsersAndRootsAreFoundAndReplacedIgnoringCase) {
    CProfiles profiles;
    CProfileRecord user("Straße", "pw", false, -1, false, false);
    ASSERT_TRUE(user.AddDirectory("Über", "/a", DirectoryPermission::Download));
    ASSERT_TRUE(user.AddDirectory("pub", "/b", DirectoryPermission::Upload));
    // "ÜBER" replaces "Über" in its own slot, so index 0 now holds path "/c".
    ASSERT_TRUE(user.AddDirectory("ÜBER", "/c", DirectoryPermission::Delete));
    ASSERT_EQ(user.GetDirectories().size(), 2u) << "a root of the same name is replaced";
    EXPECT_EQ(user.GetDirectories()[0].GetPath(), "/c");
    CVirtualDirectory found;
    ASSERT_TRUE(user.GetDirectory("über", found));
    EXPECT_EQ(found.GetPermissions(), DirectoryPermission::Delete);
    user.RemoveDirectory("PUB");
    EXPECT_EQ(user.GetDirectories().size(), 1u);

    ASSERT_TRUE(profiles.SetUser(user));
    CProfileRecord renamed = user;
    // "STRASSE" differs from "Straße" in more than simple case folding, so SetUser adds a second
    // user instead of replacing the first.
    ASSERT_TRUE(renamed.SetName("STRASSE"));
    ASSERT_TRUE(profiles.SetUser(renamed));
    EXPECT_EQ(profiles.GetUsers().size(), 2u) << "no simple case fold joins ß and SS";
    CProfileRecord copy;
    ASSERT_TRUE(profiles.GetUser("STRAßE", copy));
    EXPECT_EQ(copy.GetName(), "Straße");
    // The delete matches "STRASSE" and leaves "Straße".
    profiles.DeleteUser("strasse");
    EXPECT_EQ(profiles.GetUsers().size(), 1u);
}

// After a failed Create, the error is copied into a buffer of which only 6 bytes are offered.
TEST(Profiles, LastErrorIsCutToTheBufferAndZeroFilled) {
    TempDir dir;
    const fs::path path = dir.Path() / "users.pro";
    WriteFileBytes(path, kTwoUsers);
    CProfiles profiles;
    ASSERT_EQ(profiles.Create(path), CProfiles::kCreateFailed);
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // Five characters and a terminating NUL fill the 6 bytes; bytes 6 and 7 keep their 'x'.
    profiles.GetLastError(buffer, 6);
    EXPECT_EQ(std::string(buffer, 8), std::string("Unabl\0xx", 8));
}

// A session gives its login count back by id: the id stays with a user through changes and
// renames, and a new user of an old name is another user.
TEST(Profiles, IdsFollowTheUserThroughChangesAndRenames) {
    CProfiles profiles;
    CProfileRecord bob("bob", "pw", false, 2, false, false);
    ASSERT_TRUE(profiles.SetUser(bob));
    ASSERT_TRUE(profiles.SetUser(CProfileRecord("carol", "pw", false, -1, false, false)));
    CProfileRecord stored;
    ASSERT_TRUE(profiles.GetUser("bob", stored));
    // SetUser gives each stored user a nonzero id; records built by the constructor are not yet in
    // the store.
    const uint64_t id = stored.GetId();
    EXPECT_NE(id, 0u);

    stored.SetCurrentLogins(1);
    ASSERT_TRUE(profiles.SetUser(stored));
    // A fresh record of the same name (remote administration's AddUser) keeps the slot's id.
    ASSERT_TRUE(profiles.SetUser(CProfileRecord("BOB", "new", false, 2, false, false)));
    ASSERT_TRUE(profiles.GetUser("bob", stored));
    EXPECT_EQ(stored.GetId(), id);

    struct Case {
        const char* from;
        std::string to;
        bool renamed;
    };
    // A rename fails onto another user's name in any case, from an unknown name, or to a name
    // longer than 127 bytes; a change of case only is allowed.
    const Case cases[] = {
        {"bob", "CAROL", false},                // onto another user
        {"nobody", "dave", false},              // unknown
        {"bob", std::string(200, 'b'), false},  // too long for the file
        {"bob", "Bob", true},                   // letter case only
        {"BOB", "robert", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.from) + " -> " + test.to.substr(0, 10));
        EXPECT_EQ(profiles.RenameUser(test.from, test.to), test.renamed);
    }
    // The id still finds the user after both renames.
    ASSERT_TRUE(profiles.GetUserById(id, stored));
    EXPECT_EQ(stored.GetName(), "robert");
    EXPECT_EQ(profiles.GetUsers().back().GetName(), "robert") << "a rename moves to the end";
    EXPECT_EQ(profiles.GetUsers().size(), 2u);

    // Deleted and made again: the old id finds nobody.
    profiles.DeleteUser("robert");
    ASSERT_TRUE(profiles.SetUser(CProfileRecord("robert", "pw", false, -1, false, false)));
    // A user made again under an old name gets a new id.
    EXPECT_FALSE(profiles.GetUserById(id, stored));
    EXPECT_FALSE(profiles.GetUserById(0, stored)) << "0 is no user's id";
}
