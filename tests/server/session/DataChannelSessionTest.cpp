/*
 * Tests how one session handles the data channel: replies to PBSZ, PROT, PORT, EPRT and AUTH, PASV
 * port rotation, and downloads and uploads over passive and active connections, plain, TLS,
 * sendfile and MODE Z. The fixture starts a logged-in loopback session and reserves two free ports
 * as the passive range. Commands run on the test's thread. A transfer runs on an async thread
 * through RunDownload or RunUpload, and the test acts as the data client. PASV or PORT must come
 * before the transfer starts. The test reads "150" once the data side is connected and "226" after
 * the transfer's future completes. Messages posted to the command queue are recorded and checked
 * for transfer rows and statistics.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ExternalLib.h"
#include "foundation/FileWrapper.h"
#include "platform/Socket.h"
#include "server/session/UIThread.h"
#include "server/session/User.h"
#include "server/users/ProfileRecord.h"
#include "tests/support/DataTestSupport.h"
#include "tests/support/FileText.h"
#include "tests/support/FreePort.h"
#include "tests/support/FtpTestClient.h"
#include "tests/support/SessionTestServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsTestSupport.h"
#include "tests/support/UserTestAccess.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Failure reply handed to RunDownload. RETR of a missing file produces exactly this text, which is
// how the tests match it.
const char kDownloadFailed[] = "550 File transfer failed\r\n";
// Upload counterpart, with a 500 code instead of 550.
const char kUploadFailed[] = "500 File transfer failed\r\n";
const std::string kOpening = "150 Opening data connection\r\n";
const std::string kComplete = "226 Transfer complete\r\n";

// A logged-in session on a loopback control connection. The test runs its commands on its own
// thread, as the connection thread would, and is the client of both connections.
class DataChannelSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        IgnoreSigPipe();  // as the program does at its start
        // Two consecutive free ports, and the passive range is exactly those two.
        // PasvAnnouncesThePortsOfTheRangeInTurn relies on this when it expects the third PASV to
        // wrap back to the first port.
        m_firstPassivePort = FreePorts(2);
        SetNumberSetting(m_services.Settings(), NumberSetting::StartPASVPort, m_firstPassivePort);
        SetNumberSetting(m_services.Settings(), NumberSetting::EndPASVPort, m_firstPassivePort + 1);
        LoopbackSession session = StartLoopbackSession(m_services);
        ASSERT_TRUE(session.user);
        // The owner is kept because CUser is built with its pointer and because
        // StoppingTheConnection calls Stop on it.
        m_owner = std::move(session.owner);
        m_client = std::move(session.client);
        m_user = std::move(session.user);
    }

    void TearDown() override {
        // The user goes first, then the process-wide TLS and transmit-file state is cleared.
        // Several tests switch these on, and clearing them here means the next test starts with
        // both off.
        m_user.reset();
        CBlockingSocket::CleanupSSL();
        CExternalLib::CleanupTransmitFile();
    }

    // Runs one command line and returns its reply.
    std::string Command(const std::string& line) {
        return RunCommandLine(*m_user, *m_client, line);
    }

    // PASV, and the port its reply announces.
    uint16_t Passive() { return PassivePortOf(Command("PASV")); }

    // PORT to a listener of the test's; returns the listener.
    UniqueFd Active() {
        uint16_t port = 0;
        UniqueFd listener = ListenOnLoopback(port);
        // PORT carries the port as a high byte and a low byte. For example, port 5000 is sent as
        // 19,136, since 19*256 + 136 = 5000.
        EXPECT_EQ(Command("PORT 127,0,0,1," + std::to_string(port / 256) + "," +
                          std::to_string(port % 256)),
                  "200 Port command received\r\n");
        // The listener must stay open until the session connects back. A caller that closes it
        // first gets the 425 reply.
        return listener;
    }

    // Starts a download of path as RETR will: open beneath its folder, then the transfer road.
    std::future<void> StartDownload(const fs::path& path, uint64_t offset = 0) {
        // Shared so the open file is owned by the async lambda and outlives this function. If
        // opening fails, the failure is recorded but the transfer is still started.
        auto file = std::make_shared<CFileWrapper>();
        EXPECT_TRUE(OpenTransferFileIn(path.parent_path(), path.filename().string(),
                                       FileOpenMode::Download, *file));
        // launch::async forces a separate thread, so the session can block on the data connection
        // while the test acts as its client. The returned future's destructor waits for that
        // thread.
        return std::async(std::launch::async, [this, file, path, offset] {
            m_user->RunDownload(*file, path.string(), offset, kDownloadFailed);
        });
    }

    // Same as StartDownload, but opens the file for writing and always starts at offset 0.
    std::future<void> StartUpload(const fs::path& path) {
        auto file = std::make_shared<CFileWrapper>();
        EXPECT_TRUE(OpenTransferFileIn(path.parent_path(), path.filename().string(),
                                       FileOpenMode::Upload, *file));
        return std::async(std::launch::async, [this, file, path] {
            m_user->RunUpload(*file, path.string(), 0, kUploadFailed);
        });
    }

    // One command line and the whole reply expected for it, including its CRLF.
    struct Exchange {
        const char* sent;
        std::string reply;
    };
    void ExpectReplies(const std::vector<Exchange>& exchanges) {
        for (const Exchange& exchange : exchanges) {
            // Labels any failure with the command that caused it, since many commands share one
            // loop.
            SCOPED_TRACE(exchange.sent);
            EXPECT_EQ(Command(exchange.sent), exchange.reply);
        }
    }

    // m_messages is declared after m_services because it is built from the services' command
    // queue, and members are initialised in declaration order.
    TestSessionServices m_services;
    MessageRecorder m_messages{m_services.CommandQueue()};
    TempDir m_folder;
    unsigned m_firstPassivePort = 0;
    std::shared_ptr<CUIThread> m_owner;
    std::optional<FtpTestClient> m_client;
    // Declared last, so it is destroyed first and before the services it uses. TearDown resets it
    // earlier still.
    std::unique_ptr<CUser> m_user;
};

}  // namespace

TEST_F(DataChannelSessionTest, AnswersTheDataChannelCommands) {
    const std::string portOk = "200 Port command received\r\n";
    const std::string portBad = "500 Port command invalid\r\n";
    const std::string eprtOk = "200 EPRT command okay\r\n";
    const std::string eprtRefused = "501 Requested endpoint failed security check\r\n";
    const std::string secureFirst = "503 Secure the control connection with AUTH first\r\n";
    // Before the control connection is secured, PBSZ and PROT in both forms are refused with 503,
    // and PROT P is not recorded.
    ExpectReplies({{"PBSZ 0", secureFirst}, {"PROT P", secureFirst}, {"PROT C", secureFirst}});
    EXPECT_FALSE(CUserTestAccess::IsProtP(*m_user));
    // From here on, the session treats the control connection as secured without a real TLS
    // handshake.
    CUserTestAccess::MarkControlSecured(*m_user);
    ExpectReplies({
        {"PBSZ 0", "200 PBSZ=0\r\n"},
        {"PBSZ 16384", "200 PBSZ=0\r\n"},
        {"PROT P", "200 PROT P OK, data channel will be secured\r\n"},
        {"PROT C", "200 Clearing data channel\r\n"},
        {"PROT p", "504 PROT setting not recognized\r\n"},
        {"PROT S", "504 PROT setting not recognized\r\n"},
        {"PORT 127,0,0,1,4,1", portOk},
        {"PORT 127,0,0,1,4,0", portBad},     // reserved port
        {"PORT 127,0,0,1,0,25", portBad},    // a bounce to the mail port
        {"PORT 10,0,0,1,4,1", portBad},      // another host
        {"PORT 127,0,0,1,4", portBad},       // five fields
        {"PORT 127,0,0,1,256,25", portBad},  // no wrap to port 25
        {"EPRT |1|127.0.0.1|2000|", eprtOk},
        {"EPRT |1|127.0.0.1|65561|", "501 Syntax error in parameters or arguments\r\n"},
        {"EPRT |1|127.0.0.1|", "501 Syntax error in parameters or arguments\r\n"},
        {"EPRT |3|127.0.0.1|2000|", "522 Network protocol is unsupported (1,2)\r\n"},
        {"EPRT |1|10.0.0.1|2000|", eprtRefused},
        {"EPRT |1|127.0.0.1|21|", eprtRefused},
        {"EPRT |2|::ffff:127.0.0.1|2000|", eprtRefused},
        {"AUTH KERBEROS", "532 Authentication protocol unsupported\r\n"},
        {"AUTH TLS", "534 The server is currently not accepting secure connections\r\n"},
        {"NOOP", "200 NOOP command received\r\n"},  // the session goes on
    });
    // The last accepted endpoint stays; refusals change nothing.
    EXPECT_EQ(CUserTestAccess::DataEndpoint(*m_user).address, "127.0.0.1");
    // 2000 comes from the last accepted EPRT. The refused EPRT and PORT lines that follow it leave
    // the endpoint unchanged.
    EXPECT_EQ(CUserTestAccess::DataEndpoint(*m_user).port, 2000u);
    // PORT and EPRT switch the session to active mode, so the passive flag stays off.
    EXPECT_FALSE(CUserTestAccess::IsPassive(*m_user));

    // With FXP and reserved-port checks both disabled, the foreign host and port 25 that were
    // refused above are now accepted.
    SetNumberSetting(m_services.Settings(), NumberSetting::DenyFXP, 0);
    SetNumberSetting(m_services.Settings(), NumberSetting::DenyReservedPorts, 0);
    ExpectReplies({
        {"PORT 10,0,0,1,4,1", portOk},
        {"PORT 127,0,0,1,0,25", portOk},
        {"EPRT |1|10.0.0.1|21|", eprtOk},
    });
}

TEST_F(DataChannelSessionTest, PasvAnnouncesThePortsOfTheRangeInTurn) {
    const unsigned first = m_firstPassivePort;
    // The range holds only two ports, so the third PASV returns to the first one.
    for (unsigned expected : {first, first + 1, first}) {
        const uint16_t port = Passive();
        EXPECT_EQ(port, expected);
        EXPECT_TRUE(CUserTestAccess::IsPassive(*m_user));
        // The port listens until the next PASV or transfer.
        UniqueFd probe = ConnectFrom("127.0.0.1", port);
        EXPECT_TRUE(probe.IsValid());
    }
    // A public client (loopback is not a private network) is told the PASV address.
    m_user->SetPASVAddress(CIPAddress("198.51.100.7"));
    // rfind at position 0 checks for a prefix. The port fields after the address vary, so only the
    // address part is compared.
    EXPECT_EQ(Command("PASV").rfind("227 Entering Passive Mode (198,51,100,7,", 0), 0u);
}

TEST_F(DataChannelSessionTest, TransfersRunThroughTheSession) {
    struct Case {
        const char* name;
        bool upload;
        bool passive;
        bool modeZ;
        bool efficient;
    };
    // The efficient flag turns the transmit-file path on for that case only. Only download cases
    // set it.
    const Case cases[] = {
        {"passive download", false, true, false, false},
        {"passive download, sendfile", false, true, false, true},
        {"active download", false, false, false, true},
        {"passive MODE Z download", false, true, true, true},
        {"passive upload", true, true, false, false},
        {"active upload", true, false, false, false},
        {"active MODE Z upload, inflated", true, false, true, false},
    };
    // The 1 MiB random part barely compresses and the run of 'z' compresses well, so MODE Z is
    // exercised both ways. The total is 1048576 + 100000 = 1148576 bytes, the amount expected in
    // the statistics.
    const std::string content = RandomBytes(1 << 20) + std::string(100000, 'z');
    m_user->SetConnectionId(9);
    CUserTestAccess::SetUserName(*m_user, "alice");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.Clear();
        // The transmit-file state is global, so each case sets it explicitly rather than
        // inheriting it from the previous case.
        c.efficient ? (void)CExternalLib::InitializeTransmitFile()
                    : CExternalLib::CleanupTransmitFile();
        CUserTestAccess::SetMode(*m_user, c.modeZ ? TransferMode::Z : TransferMode::Stream);
        const fs::path path = m_folder.Path() / "file.bin";
        // Removes the previous case's file so that an upload creates it afresh and the comparison
        // cannot pass on leftover bytes.
        fs::remove(path);
        if (!c.upload) WriteFileBytes(path, content);

        UniqueFd listener;
        uint16_t port = 0;
        if (c.passive)
            port = Passive();
        else
            listener = Active();
        // The transfer starts before the data side connects. In active mode the session connects
        // to the listener, so the test accepts instead of connecting.
        auto session = c.upload ? StartUpload(path) : StartDownload(path);
        UniqueFd data = c.passive ? ConnectFrom("127.0.0.1", port) : AcceptOne(listener.Get());
        // "150" is read only after the data socket is connected or accepted.
        EXPECT_EQ(m_client->ReadReply(), kOpening);
        if (c.upload) {
            ASSERT_TRUE(SendBytes(data.Get(), c.modeZ ? ZlibDeflate(content) : content));
            // Closing the data socket marks the end of the upload's data.
            data.Reset();
        } else {
            std::string received = ReadToEnd(data.Get());
            EXPECT_TRUE((c.modeZ ? ZlibInflate(received) : received) == content);
        }
        // Waits for the transfer thread and rethrows anything it threw, before the final reply is
        // read.
        session.get();
        EXPECT_EQ(m_client->ReadReply(), kComplete);
        if (c.upload) {
            EXPECT_TRUE(ReadFileBytes(path) == content);
        }
        // The transfer row is this connection's, under the session's user name.
        const auto started = m_messages.Of<CNewTransferMsg>();
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].GetConnectionId(), 9);
        EXPECT_EQ(started[0].GetUserName(), "alice");
        EXPECT_EQ(started[0].GetFileName(), path.string());
        EXPECT_EQ(started[0].GetDirection(),
                  c.upload ? CNewTransferMsg::kUpload : CNewTransferMsg::kDownload);
        EXPECT_EQ(m_messages.Of<CEndTransferMsg>().size(), 1u);
        const auto statistics = m_messages.Of<CModifyStatMsg>();
        ASSERT_EQ(statistics.size(), 1u);
        EXPECT_EQ(statistics[0].GetConnectionId(), 9);
        EXPECT_EQ(statistics[0].GetStatType(), c.upload ? kFilesUploaded : kFilesDownloaded);
        // In both directions the amount counted is the file's size, not the compressed bytes sent
        // in MODE Z.
        EXPECT_EQ(statistics[0].GetAmount(), static_cast<int64_t>(content.size()));
    }
}

TEST_F(DataChannelSessionTest, AThirdPartyIsRefusedWhileTheClientsUploadSucceeds) {
    const uint16_t port = Passive();
    // Someone else races the client to the passive port and tries to slip data in.
    UniqueFd intruder = ConnectFrom("127.0.0.2", port);
    SendBytes(intruder.Get(), "INJECTED");
    const fs::path path = m_folder.Path() / "upload.txt";
    auto session = StartUpload(path);
    // The session ends the intruder's connection and keeps waiting. The client's later connection
    // is then accepted, and only its bytes reach the file.
    EXPECT_TRUE(SeesEnd(intruder.Get()));
    UniqueFd data = ConnectFrom("127.0.0.1", port);
    EXPECT_EQ(m_client->ReadReply(), kOpening);
    ASSERT_TRUE(SendBytes(data.Get(), "the client's data"));
    data.Reset();
    session.get();
    EXPECT_EQ(m_client->ReadReply(), kComplete);
    EXPECT_EQ(ReadFileBytes(path), "the client's data");
}

TEST_F(DataChannelSessionTest, FailuresToOpenTheDataConnectionAreAnswered) {
    // A file that does not open is refused before any "150" (the command's reply) and only
    // counted as a failed transfer of this connection: no transfer row starts.
    m_user->SetConnectionId(9);
    // A profile with a single root, Data, mapped to the temporary folder, so that RETR
    // /Data/missing resolves to a real path that does not exist.
    CProfileRecord record("alice", "secret", false, CProfileRecord::kNoLoginLimit, false, false);
    record.SetDirectory({"Data", m_folder.Path().string(), DirectoryPermission::All});
    m_user->LoadDirectories(record);
    EXPECT_EQ(Command("RETR /Data/missing"), kDownloadFailed);
    const auto statistics = m_messages.Of<CModifyStatMsg>();
    ASSERT_EQ(statistics.size(), 1u);
    EXPECT_EQ(statistics[0].GetConnectionId(), 9);
    EXPECT_EQ(statistics[0].GetStatType(), kFailedDownloads);
    // A failed download is counted with an amount of 0.
    EXPECT_EQ(statistics[0].GetAmount(), 0);
    EXPECT_TRUE(m_messages.Of<CNewTransferMsg>().empty());
    EXPECT_TRUE(m_messages.Of<CEndTransferMsg>().empty());

    const fs::path path = m_folder.Path() / "file.txt";
    WriteFileBytes(path, "contents");

    // Nobody listens where PORT points.
    UniqueFd listener = Active();
    // Closing the listener before the transfer makes the session's connect fail, which gives 425.
    listener.Reset();
    StartDownload(path).get();
    EXPECT_EQ(m_client->ReadReply(), "425 Unable to open the data connection\r\n");

    // The interface requires PROT P: refused before any connection.
    m_user->SetRequiresSecureData(true);
    Passive();
    StartDownload(path).get();
    EXPECT_EQ(m_client->ReadReply(),
              "521 data connection cannot be opened with this PROT setting\r\n");
}

TEST_F(DataChannelSessionTest, AnUploadCutShortIsNoSuccess) {
    const uint16_t port = Passive();
    const fs::path path = m_folder.Path() / "upload.bin";
    auto session = StartUpload(path);
    UniqueFd data = ConnectFrom("127.0.0.1", port);
    EXPECT_EQ(m_client->ReadReply(), kOpening);
    ASSERT_TRUE(SendBytes(data.Get(), std::string(50000, 'c')));
    // Ends the data connection with ResetConnection instead of the orderly close used by the other
    // uploads. The session must answer 426, not 226.
    ResetConnection(data);
    session.get();
    EXPECT_EQ(m_client->ReadReply(), "426 Connection closed; transfer aborted\r\n");
}

TEST_F(DataChannelSessionTest, AFailedDataHandshakeFailsOnlyThatTransfer) {
    const TlsFiles& files = GetTlsFiles();
    // TLS needs a certificate and key for the PROT P transfers below.
    ASSERT_TRUE(CBlockingSocket::InitializeSSL(files.certificate.c_str(), files.key.c_str(),
                                               nullptr, nullptr));
    const fs::path path = m_folder.Path() / "secret.txt";
    WriteFileBytes(path, "secret contents");
    CUserTestAccess::MarkControlSecured(*m_user);
    ASSERT_EQ(Command("PROT P"), "200 PROT P OK, data channel will be secured\r\n");

    // A client that speaks no TLS on the data connection.
    uint16_t port = Passive();
    auto session = StartDownload(path);
    UniqueFd plain = ConnectFrom("127.0.0.1", port);
    EXPECT_EQ(m_client->ReadReply(), kOpening);
    // Plain text where a TLS handshake is expected. The secured handshake must fail and no file
    // bytes may come back.
    SendBytes(plain.Get(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(ReadToEnd(plain.Get()).find("secret"), std::string::npos);
    session.get();
    EXPECT_EQ(m_client->ReadReply(), "522 Unable to secure data connection\r\n");
    // PROT P stays as the client set it: nothing may go out in the clear later.
    EXPECT_TRUE(CUserTestAccess::IsProtP(*m_user));

    // The next transfer is secured.
    CExternalLib::InitializeTransmitFile();
    port = Passive();
    session = StartDownload(path);
    TlsTestClient client;
    ASSERT_TRUE(client.Connect(port));
    int endCode = 0;
    EXPECT_EQ(client.ReadToEnd(endCode), "secret contents");
    // SSL_ERROR_ZERO_RETURN is OpenSSL's result for a peer's close_notify, so the stream ended
    // cleanly rather than being cut.
    EXPECT_EQ(endCode, SSL_ERROR_ZERO_RETURN);  // ended with close-notify: complete
    session.get();
    // Both replies wait in the control socket, so "150" can be read after the data has already
    // arrived.
    EXPECT_EQ(m_client->ReadReply(), kOpening);
    EXPECT_EQ(m_client->ReadReply(), kComplete);
}

TEST_F(DataChannelSessionTest, ModeZLevelsOutsideDeflatesRangeAreRefused) {
    // zlib accepts -1 as its default level and 0 through 9 as explicit levels. Everything outside
    // that is refused.
    for (int level : {-1, 0, 5, 9}) EXPECT_TRUE(m_user->SetModeZLevel(level)) << level;
    for (int level : {-2, 10, 1000}) EXPECT_FALSE(m_user->SetModeZLevel(level)) << level;
    // The last accepted level, 9, stays in place after the refused calls.
    EXPECT_EQ(m_user->GetTransferContext().modeZLevel, 9);
}

TEST_F(DataChannelSessionTest, TransfersTakeTheirBlockSizesFromTheSettings) {
    SetNumberSetting(m_services.Settings(), NumberSetting::SndBuffers, 4096);
    SetNumberSetting(m_services.Settings(), NumberSetting::RcvBuffers, 2048);
    // The context reads the block sizes from the current settings, which were changed just before.
    const CTransferContext context = m_user->GetTransferContext();
    EXPECT_EQ(context.sendBlockBytes, 4096u);
    EXPECT_EQ(context.receiveBlockBytes, 2048u);
}

TEST_F(DataChannelSessionTest, AuthSecuresTheControlConnectionAndDataConnectionsResumeIt) {
    const TlsFiles& files = GetTlsFiles();
    ASSERT_TRUE(CBlockingSocket::InitializeSSL(files.certificate.c_str(), files.key.c_str(),
                                               nullptr, nullptr));
    // A session of its own, whose control connection the test secures with a TLS client.
    auto [clientEnd, serverEnd] = MakeLoopbackPair();
    // Replaces the fixture's session with one attached to a raw socket pair, so the test can run
    // TLS on the control connection itself.
    m_user = std::make_unique<CUser>(m_owner.get(), m_services);
    ASSERT_TRUE(m_user->Attach(std::move(serverEnd)));
    m_user->Initialize();
    m_user->SetConnectionId(5);
    CUserTestAccess::LogIn(*m_user);
    // AUTH runs on its own thread because it blocks in the server's handshake, which needs the
    // test's TLS client running at the same time.
    auto auth = std::async(std::launch::async, [this] { m_user->HandleRequest("AUTH", "TLS"); });
    std::string accepted;
    // Reads one byte at a time so nothing past the 234 line is consumed from the socket before TLS
    // takes it over.
    while (accepted.find('\n') == std::string::npos) {
        char byte;
        ASSERT_TRUE(ReceiveSome(clientEnd.Get(), &byte, 1, nullptr, Deadline::In(20s)));
        accepted += byte;
    }
    EXPECT_EQ(accepted, "234 Authentication method accepted\r\n");
    TlsClientEnd control(std::move(clientEnd));
    ASSERT_TRUE(control.Handshake());
    auth.get();
    // Securing the control connection posts exactly one connection-change message, marked secure,
    // for this connection.
    const auto changes = m_messages.Of<CConnectionChangeMsg>();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].GetConnectionId(), 5);
    EXPECT_TRUE(changes[0].IsSecure());

    m_user->HandleRequest("PROT", "P");
    EXPECT_EQ(control.ReadLine(), "200 PROT P OK, data channel will be secured\r\n");
    m_user->HandleRequest("PASV", "");
    // The last two PASV fields give the port as p1*256 + p2.
    unsigned h1, h2, h3, h4, p1, p2;
    ASSERT_EQ(
        std::sscanf(control.ReadLine().c_str(), "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)",
                    &h1, &h2, &h3, &h4, &p1, &p2),
        6);
    const fs::path path = m_folder.Path() / "secret.txt";
    const std::string content = RandomBytes(300000);
    WriteFileBytes(path, content);
    CExternalLib::InitializeTransmitFile();  // never used on a TLS connection
    auto session = StartDownload(path);
    // The control connection's TLS session is offered for resumption on the data connection. The
    // unique_ptr frees it with SSL_SESSION_free.
    std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> controlSession(control.TakeSession(),
                                                                             &SSL_SESSION_free);
    TlsClientEnd data(ConnectFrom("127.0.0.1", static_cast<uint16_t>(p1 * 256 + p2)),
                      controlSession.get());
    EXPECT_EQ(control.ReadLine(), kOpening);
    ASSERT_TRUE(data.Handshake());
    // The data connection resumed the control connection's TLS session.
    EXPECT_TRUE(data.SessionReused());
    bool closeNotify = false;
    EXPECT_TRUE(data.ReadToEnd(&closeNotify) == content);
    EXPECT_TRUE(closeNotify);
    session.get();
    EXPECT_EQ(control.ReadLine(), kComplete);
}

TEST_F(DataChannelSessionTest, StoppingTheConnectionShutsItsDataConnectionDown) {
    const uint16_t port = Passive();
    // PrepareDataConnection waits for the client to connect, so it runs on another thread while
    // the test connects.
    auto prepared =
        std::async(std::launch::async, [this] { return m_user->PrepareDataConnection(); });
    UniqueFd data = ConnectFrom("127.0.0.1", port);
    EXPECT_EQ(m_client->ReadReply(), kOpening);
    ASSERT_TRUE(prepared.get());
    // The server ends the connection (idle time-out, administrator) while the session is busy
    // elsewhere: the client sees the end at once all the same.
    m_owner->Stop();
    EXPECT_TRUE(SeesEnd(data.Get()));
}

TEST(UploadFailureReplyTest, EachCauseHasItsReply) {
    const std::pair<TransferResult, const char*> cases[] = {
        {TransferResult::ConnectionLost, "426 Connection closed; transfer aborted\r\n"},
        {TransferResult::Cancelled, "426 Connection closed; transfer aborted\r\n"},
        {TransferResult::DiskFull, "452 Transfer aborted: insufficient storage space\r\n"},
        {TransferResult::QuotaExceeded, "552 Transfer aborted: exceeded storage allocation\r\n"},
        {TransferResult::WriteFailed, "451 Transfer aborted: local error in processing\r\n"},
        {TransferResult::BadCompressedData, "451 Transfer aborted: local error in processing\r\n"},
    };
    // Several causes share one reply: ConnectionLost and Cancelled both give 426, and WriteFailed
    // and BadCompressedData both give 451.
    for (const auto& [result, reply] : cases) EXPECT_STREQ(UploadFailureReply(result), reply);
}
