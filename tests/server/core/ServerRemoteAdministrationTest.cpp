// The remote-administration thread as the service starts and stops it.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "foundation/Sha1.h"
#include "tests/server/core/ServerServiceFixture.h"

namespace {

// Tests of the remote-administration thread's lifecycle. Allowing settings are stored before a
// stop saves them, and the next start hands their port and certificate values to the fake thread.
// An ordinary stop waits for the thread with the server's stop timeout. A stop made on the
// endpoint's own thread records no wait, and a start within that call leaves the still-running
// thread alone.
class ServerRemoteAdministrationTest : public ServerServiceTest {};

}  // namespace

TEST_F(ServerRemoteAdministrationTest,
       RemoteAdministrationStartsWithTheSettingsAndStopsWithTheServer) {
    {
        // Taken because the server reads the same settings instance; the fixture's SetLive takes
        // this lock too.
        std::lock_guard lock(SettingsLock());
        CRegistrySettings& settings = CRegistrySettings::GetInstance();
        settings.Set(NumberSetting::AllowSOAPAccess, 1);
        settings.Set(NumberSetting::SOAPPort, 10123);
        settings.Set(NumberSetting::UseSecureSOAPAccess, 1);
        settings.Set(NumberSetting::EnableWebAccess, 0);
        settings.Set(TextSetting::SOAPUser, "boss");
        settings.Set(TextSetting::ServerCertificate, "/keys/certificate.pem");
        settings.Set(TextSetting::ServerPrivateKey, "/keys/admin.pem");
        settings.Set(TextSetting::ServerCertificatePassword, "pem-secret");
        settings.Set(TextSetting::ServerDHFile, "/keys/dh.pem");
        // Only the SHA-1 digest is stored; the server later reports that same digest, never the
        // text.
        settings.SetSOAPPassword(*ComputeSha1("admin-secret"));
    }
    EXPECT_TRUE(m_remote->Starts().empty());  // not allowed at the first start
    Stop();                                   // saves the settings the next start reads
    Start();
    ASSERT_EQ(m_remote->Starts().size(), 1u);
    // Copied by value, since Starts() returns a temporary vector that a reference would outlive.
    const CRemoteAdministrationThread::Parameters started = m_remote->Starts()[0];
    EXPECT_EQ(started.port, 10123u);
    EXPECT_EQ(started.certificateFile, "/keys/certificate.pem");
    EXPECT_EQ(started.keyFile, "/keys/admin.pem");
    EXPECT_EQ(started.keyPassword, "pem-secret");
    EXPECT_EQ(started.dhFile, "/keys/dh.pem");
    EXPECT_EQ(Server().GetWebUser(), "boss");
    // The web directory is not a setting: it is derived from the home directory plus "webadmin".
    EXPECT_EQ(Server().GetWebDirectory(), (m_home.Path() / "webadmin").string());
    EXPECT_TRUE(Server().GetPasswordDigest() == *ComputeSha1("admin-secret"));
    EXPECT_TRUE(Server().GetSecureAccess());
    EXPECT_FALSE(Server().GetWebAccess());

    Stop();
    EXPECT_EQ(m_remote->m_stops.load(), 1);
    std::vector<std::chrono::milliseconds> waits;
    // m_waits is touched only on the server thread, so it is read there.
    OnServerThread([&] { waits = m_remote->m_waits; });
    EXPECT_EQ(waits,
              std::vector<std::chrono::milliseconds>{CServer::kRemoteAdministrationStopTimeout});
}

// The endpoint's own stop request must not wait for the endpoint to end.
TEST_F(ServerRemoteAdministrationTest, AStopFromTheRemoteThreadDoesNotWaitForThatThread) {
    {
        std::lock_guard lock(SettingsLock());
        CRegistrySettings::GetInstance().Set(NumberSetting::AllowSOAPAccess, 1);
    }
    Stop();
    Start();
    ASSERT_TRUE(m_remote->IsRunning());
    FtpTestClient client = ConnectThroughListener();

    // While the call runs, IsCurrentThread is true, so the fake's Stop leaves m_running set until
    // the call returns.
    m_remote->RunAsEndpoint([&] {
        Server().StopServer();
        // Still running while its call is served: a start now leaves it as it is.
        Server().StartServer();
    });
    EXPECT_TRUE(client.SeesEndOfConnection());
    EXPECT_EQ(m_remote->m_stops.load(), 1);
    std::vector<std::chrono::milliseconds> waits;
    OnServerThread([&] { waits = m_remote->m_waits; });
    // An empty list shows WaitForExit was skipped; a wait here would be the thread waiting on
    // itself.
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(m_remote->Starts().size(), 1u);
    EXPECT_EQ(Server().ServerStarted(), 1);
}
