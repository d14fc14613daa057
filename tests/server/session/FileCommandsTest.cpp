// The file and directory commands of a session (RETR, STOR, STOU, APPE, REST, DELE, RMD, MKD,
// RNFR, RNTO, SIZE, MDTM): their main paths and refusals within the roots' permission bits.
// The session runs on the test's thread; the test is the client of both connections.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "server/session/UIThread.h"
#include "server/session/User.h"
#include "server/users/ProfileRecord.h"
#include "tests/support/DataTestSupport.h"
#include "tests/support/FileText.h"
#include "tests/support/FtpTestClient.h"
#include "tests/support/SessionTestServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/UserTestAccess.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kOpening = "150 Opening data connection\r\n";
const std::string kComplete = "226 Transfer complete\r\n";
const std::string kInvalidPath = "500 Invalid Path\r\n";
const std::string kNoPermission = "500 User does not have permission\r\n";
const std::string kNoRenamePermission = "550 User does not have permission\r\n";
const std::string kNoUpload = "500 User does not have upload permission\r\n";
const std::string kReplaceNeedsDelete =
    "500 User requires delete permission to replace the file\r\n";
const std::string kRestartBeyondEnd = "554 Restart offset is beyond the end of the file\r\n";
const std::string kRenameFailed = "550 access denied\r\n";
const std::string kRenamed = "250 file renamed\r\n";

// Seconds since 1970 of a file's modification time.
time_t ModifiedSeconds(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mtime;
}

// A logged-in session with three roots: Data (every permission), Pub (download only) and
// Drop (upload only, so no replacing); a folder outside them that a link in Data points to.
class FileCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        IgnoreSigPipe();  // as the program does at its start
        m_data = m_folder.Path() / "data";
        m_pub = m_folder.Path() / "pub";
        m_drop = m_folder.Path() / "drop";
        m_outside = m_folder.Path() / "outside";
        for (const fs::path& folder : {m_data, m_pub, m_drop, m_outside})
            fs::create_directories(folder);
        WriteFileBytes(m_outside / "secret", "outside");
        fs::create_directory_symlink("../outside", m_data / "escape");

        LoopbackSession session = StartLoopbackSession(m_services);
        ASSERT_TRUE(session.user);
        m_owner = std::move(session.owner);
        m_client = std::move(session.client);
        m_user = std::move(session.user);
        CProfileRecord record("alice", "secret", false, CProfileRecord::kNoLoginLimit, false,
                              false);
        record.SetDirectory({"Data", m_data.string(), DirectoryPermission::All});
        record.SetDirectory({"Pub", m_pub.string(), DirectoryPermission::Download});
        record.SetDirectory({"Drop", m_drop.string(), DirectoryPermission::Upload});
        m_user->LoadDirectories(record);
    }

    void TearDown() override { m_user.reset(); }

    // Runs one command line and returns its reply.
    std::string Command(const std::string& line) {
        return RunCommandLine(*m_user, *m_client, line);
    }

    struct Step {
        std::string line;
        std::string reply;
    };
    void ExpectReplies(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.line);
            EXPECT_EQ(Command(step.line), step.reply);
        }
    }

    struct Transfer {
        std::string replies;   // every reply of the command, "150" included
        std::string received;  // the data of a download
    };
    // A transfer command in passive mode. The client connects (and sends an upload and its end)
    // before the command runs: small transfers fit the sockets' buffers, so the session can
    // run on this thread.
    Transfer Run(const std::string& line, const std::optional<std::string>& upload = {}) {
        UniqueFd data = ConnectFrom("127.0.0.1", PassivePortOf(Command("PASV")));
        if (upload) {
            EXPECT_TRUE(SendBytes(data.Get(), *upload));
            shutdown(data.Get(), SHUT_WR);
        }
        Transfer transfer;
        transfer.replies = Command(line);
        if (transfer.replies.rfind("150 ", 0) == 0) {
            if (!upload) transfer.received = ReadToEnd(data.Get());
            transfer.replies += m_client->ReadReply();
        }
        return transfer;
    }
    // The replies of an upload (or download, data empty) that should complete.
    void ExpectTransfer(const std::string& line, const std::optional<std::string>& upload,
                        const std::string& received = {}, const std::string& opening = kOpening) {
        SCOPED_TRACE(line);
        const Transfer transfer = Run(line, upload);
        EXPECT_EQ(transfer.replies, opening + kComplete);
        EXPECT_TRUE(transfer.received == received) << transfer.received.size() << " bytes";
    }

    TestSessionServices m_services;
    MessageRecorder m_messages{m_services.CommandQueue()};
    TempDir m_folder;
    fs::path m_data, m_pub, m_drop, m_outside;
    std::shared_ptr<CUIThread> m_owner;
    std::optional<FtpTestClient> m_client;
    std::unique_ptr<CUser> m_user;
};

}  // namespace

TEST_F(FileCommandsTest, DownloadsAndUploadsWithinThePermissionBits) {
    WriteFileBytes(m_data / "file.txt", "0123456789");
    WriteFileBytes(m_pub / "public.txt", "for everyone");
    WriteFileBytes(m_drop / "dropped.txt", "kept");

    ExpectTransfer("RETR /Data/file.txt", std::nullopt, "0123456789");
    ExpectTransfer("RETR /Pub/public.txt", std::nullopt, "for everyone");
    ExpectTransfer("STOR /Data/new.txt", "new contents");
    EXPECT_EQ(ReadFileBytes(m_data / "new.txt"), "new contents");
    ExpectTransfer("STOR /Data/new.txt", "replaced");  // the delete bit allows replacing
    EXPECT_EQ(ReadFileBytes(m_data / "new.txt"), "replaced");
    ExpectTransfer("APPE /Data/new.txt", " and more");
    EXPECT_EQ(ReadFileBytes(m_data / "new.txt"), "replaced and more");
    ExpectTransfer("STOR /Drop/fresh.txt", "a new file");  // upload without delete: new files
    EXPECT_EQ(ReadFileBytes(m_drop / "fresh.txt"), "a new file");
    ExpectTransfer("APPE /Drop/appended.txt", "made by APPE");
    EXPECT_EQ(ReadFileBytes(m_drop / "appended.txt"), "made by APPE");

    const struct {
        const char* line;
        std::string reply;
    } refusals[] = {
        {"RETR /Drop/dropped.txt", "500 User does not have download permission\r\n"},
        {"RETR /Data/missing", "550 File transfer failed\r\n"},  // before any "150"
        {"RETR /Data", "550 File transfer failed\r\n"},          // a folder
        {"RETR /Data/escape/secret", "550 File transfer failed\r\n"},
        {"RETR /Other/file", kInvalidPath},  // in no root
        {"RETR ../../etc/passwd", kInvalidPath},
        {"STOR /Pub/public.txt", kReplaceNeedsDelete},  // asked first when the file exists
        {"STOR /Pub/new.txt", kNoUpload},
        {"STOR /Drop/dropped.txt", kReplaceNeedsDelete},
        {"STOR /Data/escape/secret", "500 File transfer failed\r\n"},
        {"STOR /Other/x", kInvalidPath},
        {"STOR /", kNoUpload},  // the multi-root "/" has no folder
        {"APPE /Pub/public.txt", kNoUpload},
        {"APPE /Other/x", kInvalidPath},
        {"APPE /Drop/dropped.txt", "500 User requires delete permission to append to a file\r\n"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.line);
        EXPECT_EQ(Run(refusal.line, std::string("must not land")).replies, refusal.reply);
    }
    EXPECT_EQ(ReadFileBytes(m_pub / "public.txt"), "for everyone");
    EXPECT_EQ(ReadFileBytes(m_drop / "dropped.txt"), "kept");
    EXPECT_EQ(ReadFileBytes(m_outside / "secret"), "outside");
    EXPECT_FALSE(fs::exists(m_pub / "new.txt"));
}

TEST_F(FileCommandsTest, StorWithoutTheDeleteBitNeverReplacesThroughALink) {
    // A link put where the upload goes: creating the name exclusively refuses it, instead of
    // writing into the file it points to.
    WriteFileBytes(m_drop / "target", "kept");
    fs::create_symlink("target", m_drop / "link");
    EXPECT_EQ(Run("STOR /Drop/link", std::string("overwritten")).replies, kReplaceNeedsDelete);
    EXPECT_EQ(ReadFileBytes(m_drop / "target"), "kept");
}

TEST_F(FileCommandsTest, RestartOffsetsResumeAndAreNeverPaddedWithZeros) {
    WriteFileBytes(m_data / "file.txt", "0123456789");
    ExpectReplies({
        {"REST 3", "350 Restarting at byte offset 3. Send STOR or RETR to initiate transfer\r\n"},
    });
    ExpectTransfer("RETR /Data/file.txt", std::nullopt, "3456789");
    ExpectTransfer("RETR /Data/file.txt", std::nullopt, "0123456789");  // used once

    Command("REST 4");
    ExpectTransfer("STOR /Data/file.txt", "abc");
    EXPECT_EQ(ReadFileBytes(m_data / "file.txt"), "0123abc");

    // Beyond the end: refused, the file untouched, and the offset gone.
    Command("REST 20");
    EXPECT_EQ(Run("STOR /Data/file.txt", std::string("x")).replies, kRestartBeyondEnd);
    EXPECT_EQ(ReadFileBytes(m_data / "file.txt"), "0123abc");
    Command("REST 5");
    EXPECT_EQ(Run("STOR /Data/missing.txt", std::string("x")).replies, kRestartBeyondEnd);
    EXPECT_FALSE(fs::exists(m_data / "missing.txt"));
    ExpectTransfer("STOR /Data/file.txt", "whole");
    EXPECT_EQ(ReadFileBytes(m_data / "file.txt"), "whole");
    // Resuming changes an existing file: not without the delete bit.
    WriteFileBytes(m_drop / "dropped.txt", "kept");
    Command("REST 2");
    EXPECT_EQ(Run("STOR /Drop/dropped.txt", std::string("x")).replies, kReplaceNeedsDelete);
    EXPECT_EQ(ReadFileBytes(m_drop / "dropped.txt"), "kept");

    ExpectReplies({
        {"REST 5000000000",
         "350 Restarting at byte offset 5000000000. Send STOR or RETR to initiate transfer\r\n"},
        {"REST abc", "350 Restarting at byte offset 0. Send STOR or RETR to initiate transfer\r\n"},
        {"REST -1", "500 Invalid parameter passed to REST\r\n"},
        {"REST 99999999999999999999", "500 Invalid parameter passed to REST\r\n"},
    });
}

TEST_F(FileCommandsTest, OffsetsPastFourGibibytesReachTheirBytes) {
    // A sparse file: no disk space, but every offset beyond 32 bits.
    const uint64_t size = (5ull << 30) + 7;
    const fs::path path = m_data / "sparse.bin";
    WriteFileBytes(path, "");
    fs::resize_file(path, size);
    EXPECT_EQ(Command("SIZE /Data/sparse.bin"), "213 " + std::to_string(size) + "\r\n");
    ExpectTransfer("APPE /Data/sparse.bin", "tail");
    EXPECT_EQ(fs::file_size(path), size + 4);
    Command("REST " + std::to_string(size - 2));
    ExpectTransfer("RETR /Data/sparse.bin", std::nullopt, std::string(2, '\0') + "tail");
}

TEST_F(FileCommandsTest, StouMakesNewNamesAndNeverOverwrites) {
    // A fresh name in the current folder, announced with the "150"; upload alone suffices.
    ASSERT_EQ(Command("CWD /Drop"), "250 Change directory ok\r\n");
    const Transfer fresh = Run("STOU", std::string("fresh"));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        fresh.replies, match, std::regex("150 FILE: /Drop/(unq[0-9A-F]{4}\\.tmp)\r\n" + kComplete)))
        << fresh.replies;
    EXPECT_EQ(ReadFileBytes(m_drop / match[1].str()), "fresh");

    // Every name but one is taken, by links to a file that must stay as it is.
    WriteFileBytes(m_data / "keep", "kept");
    for (unsigned number = 0; number < 0x10000; ++number) {
        char name[16];
        std::snprintf(name, sizeof name, "unq%04X.tmp", number);
        if (number != 0x1234) fs::create_symlink("keep", m_data / name);
    }
    ASSERT_EQ(Command("CWD /Data"), "250 Change directory ok\r\n");
    ExpectTransfer("STOU", "new", {}, "150 FILE: /Data/unq1234.tmp\r\n");
    EXPECT_EQ(ReadFileBytes(m_data / "unq1234.tmp"), "new");
    EXPECT_EQ(Run("STOU", std::string("x")).replies, "400 Unable to create unique file\r\n");
    EXPECT_EQ(ReadFileBytes(m_data / "keep"), "kept");

    for (const char* folder : {"/Pub", "/"}) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(Command(std::string("CWD ") + folder), "250 Change directory ok\r\n");
        EXPECT_EQ(Run("STOU", std::string("x")).replies, kNoUpload);
    }
    EXPECT_TRUE(fs::is_empty(m_pub));
}

TEST_F(FileCommandsTest, DeletesAndMakesWithinThePermissionBits) {
    WriteFileBytes(m_data / "file.txt", "bye");
    WriteFileBytes(m_pub / "public.txt", "kept");
    fs::create_directories(m_data / "full" / "inside");
    ExpectReplies({
        {"MKD /Data/made", "257 \"/Data/made\"directory created\r\n"},
        {"XMKD /", kNoPermission},  // the multi-root "/" has no folder
        {"CWD /Data", "250 Change directory ok\r\n"},
        {"XMKD say \"hi\"", "257 \"/Data/say \"\"hi\"\"\"directory created\r\n"},
        {"MKD made", "521 Access denied\r\n"},  // exists
        {"MKD /Pub/new", kNoPermission},
        {"MKD /Other/new", kInvalidPath},
        {"MKD /Data", "521 Access denied\r\n"},  // a root is never made again
        {"RMD made", "250 Directory successfully removed\r\n"},
        {"XRMD /Data/full", "500 Access denied\r\n"},  // not empty
        {"RMD /Data/file.txt", "500 Access denied\r\n"},
        {"RMD /Data", kNoPermission},  // a root itself
        {"RMD /", kNoPermission},
        {"RMD /Other/full", kInvalidPath},
        {"DELE /Data/file.txt", "250 File successfully deleted\r\n"},
        {"DELE /Data/file.txt", "500 Access denied\r\n"},  // gone
        {"DELE /Data/full", "500 Access denied\r\n"},      // a folder
        {"DELE /Pub/public.txt", kNoPermission},
        {"DELE /Data/escape/secret", "500 Access denied\r\n"},
        {"DELE ../../outside/secret", kInvalidPath},
    });
    EXPECT_TRUE(fs::is_directory(m_data / "say \"hi\""));
    EXPECT_FALSE(fs::exists(m_data / "made"));
    EXPECT_FALSE(fs::exists(m_data / "file.txt"));
    EXPECT_TRUE(fs::exists(m_data / "full" / "inside"));
    EXPECT_EQ(ReadFileBytes(m_pub / "public.txt"), "kept");
    EXPECT_EQ(ReadFileBytes(m_outside / "secret"), "outside");
    // The link out of the root is only a name in it: deleting it leaves its target alone.
    EXPECT_EQ(Command("DELE /Data/escape"), "250 File successfully deleted\r\n");
    EXPECT_TRUE(fs::is_directory(m_outside));
}

TEST_F(FileCommandsTest, RenameNeverReplacesAnExistingTarget) {
    WriteFileBytes(m_data / "a.txt", "first");
    WriteFileBytes(m_data / "b.txt", "second");
    WriteFileBytes(m_pub / "public.txt", "kept");
    fs::create_directories(m_data / "folder");
    const std::string accepted = "350 Rename from accepted. Waiting for RNTO\r\n";
    const std::string noSource = "400 RNTO requires a valid previous RNFR\r\n";
    ExpectReplies({
        {"RNTO /Data/c.txt", noSource},
        {"RNFR /Data/a.txt", accepted},
        {"RNTO /Data/b.txt", kRenameFailed},  // exists: both files stay
        {"RNTO /Data/c.txt", noSource},       // the source is used up by every RNTO
        {"RNFR /Data/a.txt", accepted},
        {"RNTO /Data/folder/c.txt", kRenamed},
        {"RNFR /Data/folder/c.txt", accepted},
        {"RNTO /Pub/c.txt", kNoRenamePermission},
        {"RNFR /Data/folder/c.txt", accepted},
        {"RNTO /Other/c.txt", kInvalidPath},
        {"RNFR /Data/missing", accepted},  // not checked until RNTO
        {"RNTO /Data/found", kRenameFailed},
        {"RNFR /Pub/public.txt", kNoRenamePermission},
        {"RNFR /Other/a.txt", kInvalidPath},
        {"RNFR /Data", kNoRenamePermission},  // a root is never renamed
        {"RNFR /Data/b.txt", accepted},
        {"RNTO /Data", kNoRenamePermission},  // nor replaced
        {"RNFR /Data/b.txt", accepted},
        {"RNTO /Data/escape/b.txt", kRenameFailed},  // out of the root through a link
        {"RNFR /Data/b.txt", accepted},
        {"RNTO /Data/folder", kRenameFailed},  // a folder is no free name either
    });
    EXPECT_EQ(ReadFileBytes(m_data / "b.txt"), "second");
    EXPECT_EQ(ReadFileBytes(m_data / "folder" / "c.txt"), "first");
    EXPECT_FALSE(fs::exists(m_data / "a.txt"));
    EXPECT_EQ(ReadFileBytes(m_pub / "public.txt"), "kept");
    EXPECT_FALSE(fs::exists(m_outside / "b.txt"));

    // Without the delete bit an existing target is refused before the rename is tried.
    CProfileRecord record("bob", "secret", false, CProfileRecord::kNoLoginLimit, false, false);
    record.SetDirectory(
        {"Data", m_data.string(), DirectoryPermission::All & ~DirectoryPermission::Delete});
    m_user->LoadDirectories(record);
    ExpectReplies({
        {"RNFR /Data/b.txt", accepted},
        {"RNTO /Data/folder/c.txt", kReplaceNeedsDelete},
        {"RNFR /Data/b.txt", accepted},
        {"RNTO /Data/d.txt", kRenamed},
    });
    EXPECT_EQ(ReadFileBytes(m_data / "d.txt"), "second");
    EXPECT_EQ(ReadFileBytes(m_data / "folder" / "c.txt"), "first");
}

TEST_F(FileCommandsTest, TheSingleRootIsNeverDeletedOrRenamed) {
    CUserTestAccess::SetSingleRoot(*m_user, true);  // "/" is the Data folder now
    fs::create_directories(m_data / "sub");
    ExpectReplies({
        {"RMD /", kNoPermission},
        {"DELE /", kNoPermission},
        {"RNFR /", kNoRenamePermission},
        {"RNFR /sub", "350 Rename from accepted. Waiting for RNTO\r\n"},
        {"RNTO /", kNoRenamePermission},
        {"MKD /", "521 Access denied\r\n"},
        {"RMD sub", "250 Directory successfully removed\r\n"},
    });
    EXPECT_TRUE(fs::is_directory(m_data));
}

TEST_F(FileCommandsTest, SizeOfFilesAndFolders) {
    WriteFileBytes(m_data / "file.txt", "12345");
    WriteFileBytes(m_data / "with blank.txt", "123");
    ExpectReplies({
        {"SIZE /Data/file.txt", "213 5\r\n"},
        {"SIZE /Data/with blank.txt", "213 3\r\n"},
        {"SIZE /Pub", "213 0\r\n"},  // no permission needed; a folder has no size
        {"SIZE /", "213 0\r\n"},
        {"SIZE /Data/missing", "550 Size failed: Invalid path\r\n"},
        {"SIZE /Data/escape/secret", "550 Size failed: Invalid path\r\n"},
        {"SIZE /Other/file", "550 Size failed: Invalid path\r\n"},
    });
}

TEST_F(FileCommandsTest, MdtmSetsTheTimeOnlyWithTheUploadBit) {
    WriteFileBytes(m_data / "file.txt", "x");
    WriteFileBytes(m_data / "with blank.txt", "x");
    WriteFileBytes(m_pub / "public.txt", "x");
    WriteFileBytes(m_drop / "dropped.txt", "x");
    const time_t publicTime = ModifiedSeconds(m_pub / "public.txt");
    const std::string set = "213 Date/Time set\r\n";
    ExpectReplies({
        {"MDTM 20200102030405 /Data/file.txt", set},
        {"MDTM /Data/file.txt", "213 20200102030405\r\n"},
        {"MDTM 19991231 /Drop/dropped.txt", set},  // upload alone is enough
        {"MDTM /Drop/dropped.txt", "213 19991231000000\r\n"},
        {"MDTM 20200102030405 /Pub/public.txt",
         "550 MDTM failed: User does not have upload permission\r\n"},
        {"MDTM 20201301000000 /Data/file.txt", "421 MDTM failed: Invalid argument\r\n"},
        {"MDTM 2020010203 /Data/file.txt", "421 MDTM failed: Invalid argument\r\n"},
        {"MDTM 20200102030405 /Data/missing", "550 MDTM failed: Invalid path\r\n"},
        {"MDTM 20100101 /Data/with blank.txt", set},
        {"MDTM /Data/with blank.txt", "213 20100101000000\r\n"},  // not a time stamp
        {"MDTM /", "213 19790101000000\r\n"},
        {"MDTM 20200102030405 /", "553 Setting the date/time on the root not allowed\r\n"},
        {"MDTM /Data/escape/secret", "550 MDTM failed: Invalid path\r\n"},
        {"MDTM /Other/file", "550 MDTM failed: Invalid path\r\n"},
    });
    EXPECT_EQ(ModifiedSeconds(m_data / "file.txt"), 1577934245);
    EXPECT_EQ(ModifiedSeconds(m_pub / "public.txt"), publicTime);

    // Local times, in a zone two hours east of UTC.
    const char* zone = getenv("TZ");
    const std::optional<std::string> oldZone =
        zone ? std::optional<std::string>(zone) : std::nullopt;
    setenv("TZ", "EAST-2", 1);
    tzset();
    SetNumberSetting(m_services.Settings(), NumberSetting::MDTMUsesUTC, 0);
    ExpectReplies({
        {"MDTM 20200102050405 /Data/file.txt", set},
        {"MDTM /Data/file.txt", "213 20200102050405\r\n"},
    });
    EXPECT_EQ(ModifiedSeconds(m_data / "file.txt"), 1577934245);
    oldZone ? setenv("TZ", oldZone->c_str(), 1) : unsetenv("TZ");
    tzset();
}
