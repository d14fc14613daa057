// The service as a whole: start and stop with clients connected, and TLS set up again from
// the settings.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/Logging.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/net/SelfSignedCertificate.h"
#include "platform/Result.h"
#include "server/blocking/IPBlockList.h"
#include "server/users/Profiles.h"
#include "tests/server/core/ServerServiceFixture.h"
#include "tests/support/FileText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UsersChanges.h"

TEST_F(ServerServiceTest, StopEndsClientsAndSavesEverythingAndTheServiceStartsAgain) {
    constexpr size_t kClients = 3;
    std::vector<FtpTestClient> clients;
    clients.reserve(kClients);
    for (size_t i = 0; i < kClients; ++i) clients.push_back(ConnectThroughListener());
    ASSERT_EQ(AddUser(Server(), "keeper", "secret", 0, 2, 0, 0), 1);
    Server().BlockAddress("192.0.2.7");
    SetLive(NumberSetting::Timeout, 123000);
    ASSERT_TRUE(Eventually([&] { return Connections().size() == kClients; }));

    Stop();
    EXPECT_EQ(Server().ServerStarted(), 0);
    for (FtpTestClient& client : clients) EXPECT_TRUE(client.SeesEndOfConnection());
    EXPECT_TRUE(Connections().empty());
    // Saved whole, by replacement: nothing half-written is left beside the files (once the
    // listener has saved the interfaces and let them go).
    ASSERT_TRUE(Eventually([&] { return Interfaces().empty(); }));
    for (const std::string& name : HomeFiles())
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    CProfiles users;
    ASSERT_EQ(users.Load((m_home.Path() / "users.pro").string()), CProfiles::kSuccess);
    CProfileRecord keeper;
    EXPECT_TRUE(users.GetUser("keeper", keeper));
    CIPBlockList blockList;
    ASSERT_TRUE(blockList.Load((m_home.Path() / "blockList.xml").string()));
    EXPECT_TRUE(blockList.Contains(CIPBlockEntry(CIPAddress("192.0.2.7"))));
    EXPECT_NE(ReadFileBytes(m_home.Path() / "registry.reg").find("\"Timeout\"=dword:0001e078"),
              std::string::npos);

    Start();
    EXPECT_EQ(Server().ServerStarted(), 1);
    FtpTestClient again = ConnectThroughListener();
    ASSERT_TRUE(again.Send("QUIT\r\n"));
    EXPECT_EQ(again.ReadReply(), "221 Goodbye\r\n");
    CProfileRecord reloaded;
    EXPECT_EQ(Server().GetUserInformation("KEEPER", reloaded), 1);
    EXPECT_EQ(reloaded.GetMaxLogins(), 2);
    // The counters outlive a stop.
    EXPECT_EQ(Statistic(CServer::kTotalConnections), 4u);
}

TEST_F(ServerServiceTest, StopAndStartTwiceAreHarmless) {
    Stop();
    Stop();
    Start();
    Start();
    EXPECT_EQ(Server().ServerStarted(), 1);
    ConnectThroughListener();
}

TEST_F(ServerServiceTest, ReInitializeSSLBuildsTheContextAgainFromTheSettings) {
    LogCapture log(ServerLogger());
    const std::string certificate = (m_home.Path() / "server.pem").string();
    {
        std::lock_guard lock(SettingsLock());
        CRegistrySettings& settings = CRegistrySettings::GetInstance();
        settings.Set(NumberSetting::AllowSSL, 1);
        settings.Set(TextSetting::ServerCertificate, certificate);
        settings.Set(TextSetting::ServerPrivateKey, certificate);
    }
    // Missing files: both errors, no TLS, and the caller hears of it.
    EXPECT_FALSE(Server().ReInitializeSSL());
    EXPECT_TRUE(log.Contains("ERROR Unable to initialize TLS/SSL"));
    EXPECT_TRUE(log.Contains("ERROR Secure connections will be unavailable"));
    EXPECT_FALSE(CBlockingSocket::IsSSLInitialized());

    ASSERT_TRUE(CreateSelfSignedCertificate(certificate.c_str(), nullptr, nullptr, 2048, 1,
                                            "localhost", nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr));
    std::thread([&] { EXPECT_TRUE(Server().ReInitializeSSL()); }).join();
    EXPECT_TRUE(log.Contains("SYSTEM TLS/SSL support initialized"));
    EXPECT_TRUE(CBlockingSocket::IsSSLInitialized());
    Stop();
    EXPECT_FALSE(CBlockingSocket::IsSSLInitialized());
}

// A stop on a full disk says what happened and nothing more: the saves that failed, no change
// "not made" (a stop changes nothing), and "FTP server stopped" last, the end of the process
// that follows it included.
TEST_F(ServerServiceTest, AStopOnAFullDiskSaysOnlyWhatHappenedAndTheStopIsTheLastLine) {
    ASSERT_EQ(AddUser(Server(), "keeper", "secret", 0, 2, 0, 0), 1);
    Server().BlockAddress("192.0.2.7");
    std::string error;
    ASSERT_TRUE(Server().SaveBlockList(error)) << error;
    const std::string usersBefore = ReadFileBytes(m_home.Path() / "users.pro");
    LogCapture log(ServerLogger());
    Server().SetStateFileWrite([](int, const void*, size_t) -> Result<size_t> {
        return SysError{ENOSPC, "write"};
    });

    Stop();
    EndServer();  // the process ends

    const std::vector<std::string> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "SYSTEM FTP server stopped") << log.Text();
    EXPECT_FALSE(log.Contains("not made")) << log.Text();
    EXPECT_TRUE(log.Contains("ERROR Profile Save Error")) << log.Text();
    EXPECT_TRUE(log.Contains("ERROR Block list save error: ")) << log.Text();
    EXPECT_EQ(ReadFileBytes(m_home.Path() / "users.pro"), usersBefore);
}
