// The service as a whole: start and stop with clients connected, the periodic timer and its
// housekeeping, the remote-administration thread's start and stop, and the statistics file.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CommandQueue.h"
#include "foundation/Messages.h"
#include "foundation/RegistrySettings.h"
#include "foundation/logging/Logging.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/net/SelfSignedCertificate.h"
#include "platform/Clock.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/blocking/IPBlockList.h"
#include "server/remote/RemoteAdministration.h"
#include "server/statistics/StatisticsFile.h"
#include "server/users/Profiles.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileText.h"
#include "tests/support/ListenerTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ServerFixture.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr char kTimedOut[] = "Connection timed out. Shutting down connection...";

// The real clock moved on by the test: the connection threads' activity times stay on the
// real monotonic clock, so idle times add up.
class OffsetClock final : public Clock {
public:
    int64_t MonotonicMs() const override { return SystemClock().MonotonicMs() + m_offsetMs; }
    int64_t WallSeconds() const override { return SystemClock().WallSeconds() + m_offsetMs / 1000; }
    void Advance(std::chrono::milliseconds by) { m_offsetMs += by.count(); }

private:
    std::atomic<int64_t> m_offsetMs{0};
};

// A remote-administration thread that only records what the server asks of it.
class FakeRemoteAdministration : public CRemoteAdministrationThread {
public:
    bool IsRunning() const override { return m_running; }
    bool IsCurrentThread() const override { return std::this_thread::get_id() == m_thread.load(); }
    bool Start(const Parameters& parameters) override {
        std::lock_guard lock(m_mutex);
        m_starts.push_back(parameters);
        m_running = true;
        return true;
    }
    void Stop() override {
        ++m_stops;
        // A call being served is finished first; the thread ends after it.
        if (m_thread.load() == std::thread::id()) m_running = false;
    }
    bool WaitForExit(std::chrono::milliseconds timeout) override {
        m_waits.push_back(timeout);
        return !m_running;
    }

    // Runs call on a thread that counts as the endpoint's own; the thread ends afterwards.
    void RunAsEndpoint(const std::function<void()>& call) {
        std::thread endpoint([&] {
            const int stopsBefore = m_stops;
            m_thread = std::this_thread::get_id();
            call();
            m_thread = std::thread::id();
            if (m_stops > stopsBefore) m_running = false;
        });
        endpoint.join();
    }

    std::vector<Parameters> Starts() {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }

    std::atomic<bool> m_running{false};
    std::atomic<int> m_stops{0};
    std::vector<std::chrono::milliseconds> m_waits;  // server thread only

private:
    std::atomic<std::thread::id> m_thread;
    std::mutex m_mutex;
    std::vector<Parameters> m_starts;
};

// A resolver that answers only when the test lets it.
class GatedResolver {
public:
    bool Resolve(const std::string& name, std::vector<CIPAddress>& out) {
        std::unique_lock lock(m_mutex);
        ++m_calls;
        m_changed.notify_all();
        m_changed.wait_for(lock, 20s, [&] { return m_open; });
        m_returned = true;
        auto found = m_answers.find(name);
        if (found == m_answers.end()) return false;
        out.insert(out.end(), found->second.begin(), found->second.end());
        return true;
    }
    void Answer(const std::string& name, std::vector<CIPAddress> addresses) {
        std::lock_guard lock(m_mutex);
        m_answers[name] = std::move(addresses);
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool WaitForCall() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_calls > 0; });
    }
    bool Returned() {
        std::lock_guard lock(m_mutex);
        return m_returned;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::vector<CIPAddress>> m_answers;
    int m_calls = 0;
    bool m_open = false;
    bool m_returned = false;
};

// The server with the real interface registry and listener, on a clock the test moves.
class ServerServiceTest : public ServerFixture {
protected:
    void Configure(CServer& server) override {
        server.SetClock(m_clock);
        server.SetRemoteAdministration(m_remote);
        server.SetHostResolver(
            [resolver = m_resolver](const std::string& name, std::vector<CIPAddress>& out) {
                return resolver->Resolve(name, out);
            });
        server.SetMessageSink([ticks = m_ticks](const CComMsg& message) {
            if (message.GetCode() == MsgCode::Timer) ++*ticks;
        });
    }

    void TearDown() override {
        m_resolver->Open();  // a worker still waiting must end before the server goes
        ServerFixture::TearDown();
    }

    CServer& Server() { return CServer::GetInstance(); }
    void Tick() {
        OnServerThread([&] { Server().OnTimerTick(); });
    }
    // A tick after by: the housekeeping whose period by exceeds runs (an earlier tick started
    // its period).
    void TickAfter(std::chrono::milliseconds by) {
        Tick();
        m_clock.Advance(by);
        Tick();
    }
    void SetLive(NumberSetting setting, uint32_t value) {
        std::lock_guard lock(SettingsLock());
        CRegistrySettings::GetInstance().Set(setting, value);
    }
    void Stop() {
        OnServerThread([&] { Server().StopServer(); });
    }
    void Start() {
        OnServerThread([&] { Server().StartServer(); });
    }
    std::vector<CInterfaceMsg> Interfaces() {
        std::vector<CInterfaceMsg> interfaces;
        Server().GetInterfaceList(interfaces);
        return interfaces;
    }
    // The interface of address, once the listener has it; fails the test otherwise.
    CInterfaceMsg InterfaceOf(const std::string& address) {
        CInterfaceMsg found;
        EXPECT_TRUE(Eventually([&] {
            std::vector<CInterfaceMsg> interfaces = Interfaces();
            const int index = FindInterfaceIndex(address, interfaces);
            if (index >= 0) found = interfaces[static_cast<size_t>(index)];
            return index >= 0;
        })) << address;
        return found;
    }
    std::vector<std::string> HomeFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_home.Path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    OffsetClock m_clock;
    std::shared_ptr<FakeRemoteAdministration> m_remote =
        std::make_shared<FakeRemoteAdministration>();
    std::shared_ptr<GatedResolver> m_resolver = std::make_shared<GatedResolver>();
    std::shared_ptr<std::atomic<int>> m_ticks = std::make_shared<std::atomic<int>>(0);
};

}  // namespace

TEST_F(ServerServiceTest, StopEndsClientsAndSavesEverythingAndTheServiceStartsAgain) {
    std::vector<FtpTestClient> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(ConnectThroughListener());
    ASSERT_EQ(Server().AddUser("keeper", "secret", 0, 2, 0, 0), 1);
    Server().BlockAddress("192.0.2.7");
    SetLive(NumberSetting::Timeout, 123000);
    ASSERT_TRUE(Eventually([&] { return Connections().size() == 3; }));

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

TEST_F(ServerServiceTest, AnIdleClientIsDisconnectedByTheRunningTimer) {
    LogCapture log(ServerLogger());
    SetLive(NumberSetting::Timeout, 1000);  // more than one whole second idle
    FtpTestClient client = ConnectThroughListener();
    EXPECT_TRUE(client.SeesEndOfConnection());
    EXPECT_TRUE(Eventually([&] { return Connections().empty(); }));
    EXPECT_TRUE(log.Contains(std::string("CONNECT ") + kTimedOut)) << log.Text();
    EXPECT_GT(m_ticks->load(), 0);  // the views heard the ticks
}

TEST_F(ServerServiceTest, IdleLimitCountsWholeSecondsAndLogsOnce) {
    LogCapture log(ServerLogger());
    FtpTestClient client = ConnectThroughListener();
    ASSERT_TRUE(client.Send("NOOP\r\n"));
    ASSERT_EQ(client.ReadReply(), "530 Not logged in\r\n");
    // The default limit is 100 s: exactly that much is not too much.
    m_clock.Advance(100s);
    Tick();
    EXPECT_EQ(Connections().size(), 1u);
    EXPECT_FALSE(log.Contains(kTimedOut));

    m_clock.Advance(1s);
    Tick();
    Tick();
    EXPECT_TRUE(client.SeesEndOfConnection());
    Tick();
    size_t lines = 0;
    for (const std::string& line : log.Lines()) lines += line.find(kTimedOut) != std::string::npos;
    EXPECT_EQ(lines, 1u);
}

// Issue 14: without the idle timeout the housekeeping still runs.
TEST_F(ServerServiceTest, WithoutIdleTimeoutClientsStayButTimedBlocksStillExpire) {
    SetLive(NumberSetting::UseTimeout, 0);
    FtpTestClient client = ConnectThroughListener();
    {
        CIPBlockList& blockList = CIPBlockList::GetInstance();
        std::lock_guard lock(blockList.GetLock());
        CIPBlockEntry entry(CIPAddress("192.0.2.9"), SystemClock().WallSeconds() - 120);
        entry.SetBlockFor(1);
        ASSERT_TRUE(blockList.AddEntry(entry));
    }
    TickAfter(1h);
    EXPECT_EQ(Connections().size(), 1u);
    ASSERT_TRUE(client.Send("NOOP\r\n"));
    EXPECT_EQ(client.ReadReply(), "530 Not logged in\r\n");
    CIPBlockList& blockList = CIPBlockList::GetInstance();
    std::lock_guard lock(blockList.GetLock());
    EXPECT_TRUE(blockList.GetEntries().empty());
}

TEST_F(ServerServiceTest, ATimedBlockExpiresAndTheAddressIsAdmittedAgain) {
    ConnectThroughListener();  // listening
    {
        CIPBlockList& blockList = CIPBlockList::GetInstance();
        std::lock_guard lock(blockList.GetLock());
        // A block of one minute that began two minutes ago, and one that lasts for ever.
        CIPBlockEntry timed(CIPAddress("127.0.0.1"), SystemClock().WallSeconds() - 120);
        timed.SetBlockFor(1);
        ASSERT_TRUE(blockList.AddEntry(timed));
        ASSERT_TRUE(blockList.AddEntry(CIPBlockEntry(CIPAddress("192.0.2.10"))));
    }
    auto refused = ConnectClient("127.0.0.1", m_port);
    ASSERT_TRUE(refused);
    EXPECT_EQ(ReadUntilClosed(refused.Value().Get()).find("220"), std::string::npos);

    TickAfter(31s);
    ConnectThroughListener();
    CIPBlockList& blockList = CIPBlockList::GetInstance();
    std::lock_guard lock(blockList.GetLock());
    ASSERT_EQ(blockList.GetEntries().size(), 1u);
    EXPECT_EQ(blockList.GetEntries().front().GetAddress().ToString(), "192.0.2.10");
}

TEST_F(ServerServiceTest, FailedLoginsArePurgedOnlyWhileAutomaticBlockingIsAllowed) {
    struct Case {
        bool allowAutoBlocking;
        size_t entriesLeft;
    };
    for (const Case& test : {Case{false, 1}, Case{true, 0}}) {
        SCOPED_TRACE(test.allowAutoBlocking);
        CFailedLoginTracker& tracker = CFailedLoginTracker::GetInstance();
        {
            std::lock_guard lock(tracker.GetLock());
            tracker.SetSettings(test.allowAutoBlocking, 3, 1, 5);
            tracker.SetEntry(
                CFailedLoginEntry(CIPAddress("192.0.2.20"), SystemClock().WallSeconds() - 120));
        }
        TickAfter(31s);
        std::lock_guard lock(tracker.GetLock());
        EXPECT_EQ(tracker.GetEntries().size(), test.entriesLeft);
    }
}

TEST_F(ServerServiceTest, PassiveAddressesFromDnsAreResolvedOffTheServerThread) {
    LogCapture log(ServerLogger());
    CInterfaceMsg interface = InterfaceOf("127.0.0.1");
    interface.SetPassiveMode(CInterfaceMsg::kPassiveDNS);
    interface.SetPassiveDNS("ftp.example.test");
    interface.SetPASVAddress("198.51.100.2");
    ASSERT_EQ(Server().AddNewInterface(CAddInterfaceMsg(interface)), 1);
    ASSERT_TRUE(Eventually(
        [&] { return InterfaceOf("127.0.0.1").GetPassiveMode() == CInterfaceMsg::kPassiveDNS; }));
    // Two addresses: the last one is the one in force, taken in one update.
    m_resolver->Answer("ftp.example.test", {"198.51.100.2", "198.51.100.7"});

    TickAfter(301s);
    ASSERT_TRUE(m_resolver->WaitForCall());
    // The server thread serves on while the resolver waits.
    Tick();
    EXPECT_FALSE(m_resolver->Returned());
    EXPECT_EQ(InterfaceOf("127.0.0.1").GetPASVAddress().ToString(), "198.51.100.2");

    m_resolver->Open();
    EXPECT_TRUE(Eventually(
        [&] { return InterfaceOf("127.0.0.1").GetPASVAddress().ToString() == "198.51.100.7"; }));
    std::vector<std::string> reports;
    for (const std::string& line : log.Lines())
        if (line.find("DNS reporting new WAN address(") != std::string::npos)
            reports.push_back(line);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              "SYSTEM DNS reporting new WAN address(198.51.100.7) on interface 127.0.0.1");
}

TEST_F(ServerServiceTest, RemoteAdministrationStartsWithTheSettingsAndStopsWithTheServer) {
    {
        std::lock_guard lock(SettingsLock());
        CRegistrySettings& settings = CRegistrySettings::GetInstance();
        settings.Set(NumberSetting::AllowSOAPAccess, 1);
        settings.Set(NumberSetting::SOAPPort, 10123);
        settings.Set(NumberSetting::UseSecureSOAPAccess, 1);
        settings.Set(NumberSetting::EnableWebAccess, 0);
        settings.Set(TextSetting::SOAPUser, "boss");
        settings.Set(TextSetting::ServerPrivateKey, "/keys/admin.pem");
        settings.Set(TextSetting::ServerCertificatePassword, "pem-secret");
        settings.Set(TextSetting::ServerDHFile, "/keys/dh.pem");
        settings.SetSOAPPassword(*ComputeSha1("admin-secret"));
    }
    EXPECT_TRUE(m_remote->Starts().empty());  // not allowed at the first start
    Stop();                                   // saves the settings the next start reads
    Start();
    ASSERT_EQ(m_remote->Starts().size(), 1u);
    const CRemoteAdministrationThread::Parameters started = m_remote->Starts()[0];
    EXPECT_EQ(started.port, 10123u);
    EXPECT_EQ(started.keyFile, "/keys/admin.pem");
    EXPECT_EQ(started.keyPassword, "pem-secret");
    EXPECT_EQ(started.dhFile, "/keys/dh.pem");
    EXPECT_EQ(Server().GetWebUser(), "boss");
    EXPECT_EQ(Server().GetWebDirectory(), (m_home.Path() / "webadmin").string());
    EXPECT_TRUE(Server().GetPasswordDigest() == *ComputeSha1("admin-secret"));
    EXPECT_TRUE(Server().GetSecureAccess());
    EXPECT_FALSE(Server().GetWebAccess());

    Stop();
    EXPECT_EQ(m_remote->m_stops.load(), 1);
    std::vector<std::chrono::milliseconds> waits;
    OnServerThread([&] { waits = m_remote->m_waits; });
    EXPECT_EQ(waits,
              std::vector<std::chrono::milliseconds>{CServer::kRemoteAdministrationStopTimeout});
}

// Issue 14: the endpoint's own stop request must not wait for the endpoint to end.
TEST_F(ServerServiceTest, AStopFromTheRemoteThreadDoesNotWaitForThatThread) {
    {
        std::lock_guard lock(SettingsLock());
        CRegistrySettings::GetInstance().Set(NumberSetting::AllowSOAPAccess, 1);
    }
    Stop();
    Start();
    ASSERT_TRUE(m_remote->IsRunning());
    FtpTestClient client = ConnectThroughListener();

    m_remote->RunAsEndpoint([&] {
        Server().StopServer();
        // Still running while its call is served: a start now leaves it as it is.
        Server().StartServer();
    });
    EXPECT_TRUE(client.SeesEndOfConnection());
    EXPECT_EQ(m_remote->m_stops.load(), 1);
    std::vector<std::chrono::milliseconds> waits;
    OnServerThread([&] { waits = m_remote->m_waits; });
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(m_remote->Starts().size(), 1u);
    EXPECT_EQ(Server().ServerStarted(), 1);
}

TEST_F(ServerServiceTest, StatisticsFileGetsOneRecordPerConnectionAndTransfer) {
    const int64_t before = SystemClock().WallSeconds();
    for (int i = 0; i < 3; ++i) ConnectThroughListener();
    ASSERT_TRUE(Eventually([&] { return Statistic(CServer::kTotalConnections) == 3; }));
    // What the data connections report, and what must not be written.
    constexpr uint64_t kFiveGiB = uint64_t{5} << 30;
    const std::vector<std::pair<int, int64_t>> reported = {
        {CServer::kFilesDownloaded, static_cast<int64_t>(kFiveGiB)},
        {CServer::kFilesUploaded, 1000},
        {CServer::kFailedDownloads, 10},
        {CServer::kFailedUploads, 0},
        {CServer::kCurrentConnections, -1},
        {CServer::kTotalConnections, 1},
        {6, 1},
        {-1, 1},
    };
    for (const auto& [type, amount] : reported)
        CCommandQueue::GetInstance().Post(CModifyStatMsg(1, type, amount));
    OnServerThread([] {});
    const int64_t after = SystemClock().WallSeconds();

    const std::string bytes = ReadFileBytes(Server().GetStatsFilePath());
    ASSERT_EQ(bytes.size(), kStatsVersionBytes + 7 * kStatRecordBytes);
    EXPECT_EQ(bytes.substr(0, 4), Le32(102));
    const std::vector<std::pair<int, uint64_t>> expected = {
        {1, 1}, {1, 1}, {1, 1}, {2, kFiveGiB}, {3, 1000}, {4, 10}, {5, 0}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const CStatRecord record = DecodeStatRecord(
            reinterpret_cast<const uint8_t*>(&bytes[kStatsVersionBytes + i * kStatRecordBytes]));
        EXPECT_EQ(record.type, expected[i].first);
        EXPECT_EQ(record.amount, expected[i].second);
        EXPECT_GE(record.time, before);
        EXPECT_LE(record.time, after);
    }
    EXPECT_EQ(Statistic(CServer::kTotalConnections), 4u);
    EXPECT_EQ(Statistic(CServer::kFilesDownloaded), 1u);
    EXPECT_EQ(Statistic(CServer::kFailedUploads), 1u);

    std::string path;
    bool generated = false;
    OnServerThread([&] { generated = Server().GenerateStatistics(path); });
    ASSERT_TRUE(generated) << path;
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                 std::regex(R"(STATS_\d{4}_\d\d_\d\d_\d{6}\.htm)")));
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(Server().GetStatsFilePath()).parent_path());
    const std::string report = ReadFileBytes(path);
    EXPECT_NE(report.find("Total File Downloads:&nbsp;&nbsp;2<br>"), std::string::npos) << report;
    EXPECT_NE(report.find("Total Failed File Uploads:&nbsp;&nbsp;1<br>"), std::string::npos);
    // 5 GiB + 1000 + 10 bytes, in KB.
    EXPECT_NE(report.find("Bandwidth Used:&nbsp;&nbsp;5242880 KB"), std::string::npos);

    // Closed while stopped: counted, not written.
    Stop();
    CCommandQueue::GetInstance().Post(CModifyStatMsg(1, CServer::kFilesUploaded, 5));
    OnServerThread([] {});
    EXPECT_EQ(Statistic(CServer::kFilesUploaded), 2u);
    EXPECT_EQ(ReadFileBytes(Server().GetStatsFilePath()).size(), bytes.size());
}

// Issue 14: a statistics file of another format keeps its history under a new name.
TEST_F(ServerServiceTest, AStatisticsFileOfAnotherFormatIsSetAsideAtStart) {
    Stop();
    const std::string old = Le32(101) + std::string(48, 'x');
    WriteFileBytes(Server().GetStatsFilePath(), old);
    Start();
    EXPECT_EQ(ReadFileBytes(Server().GetStatsFilePath()), Le32(102));
    std::vector<std::string> kept;
    for (const auto& entry :
         fs::directory_iterator(fs::path(Server().GetStatsFilePath()).parent_path()))
        if (entry.path().filename().string().starts_with("stats.dat."))
            kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::regex_match(fs::path(kept[0]).filename().string(),
                                 std::regex(R"(stats\.dat\.\d{4}_\d\d_\d\d_\d{6}\.backup)")));
    EXPECT_EQ(ReadFileBytes(kept[0]), old);
}

namespace {

// The refresh of the interfaces from the host's addresses, run inside a network namespace of
// its own, where addresses may come and go.
class ServerInterfaceRefresh : public ServerServiceTest {
protected:
    void FollowTheHostsAddresses() {
        // The namespace's loopback starts down: no address, no interface.
        EXPECT_TRUE(Interfaces().empty());
        ASSERT_EQ(RunProgram({"ip", "link", "set", "lo", "up"}), 0);
        TickAfter(31s);
        InterfaceOf("127.0.0.1");
        ConnectThroughListener();

        ASSERT_EQ(RunProgram({"ip", "address", "add", "192.0.2.1/32", "dev", "lo"}), 0);
        TickAfter(31s);
        EXPECT_EQ(InterfaceOf("192.0.2.1").GetIsUserSpecified(), 0);
        ASSERT_EQ(RunProgram({"ip", "address", "del", "192.0.2.1/32", "dev", "lo"}), 0);
        TickAfter(31s);
        EXPECT_TRUE(Eventually([&] { return FindInterfaceIndex("192.0.2.1", Interfaces()) < 0; }));
        EXPECT_GE(FindInterfaceIndex("127.0.0.1", Interfaces()), 0);
    }
};

}  // namespace

TEST_F(ServerInterfaceRefresh, InterfacesFollowTheHostsAddresses) {
    if (InsideTestNetworkNamespace()) return FollowTheHostsAddresses();
    std::optional<int> status = RunSelfInNetworkNamespace("ServerInterfaceRefresh.*");
    if (!status) GTEST_SKIP() << kNoNetworkNamespace;
    EXPECT_EQ(*status, 0) << "the part run inside the namespace failed; see its output above";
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
    // Missing files: both errors, and no TLS.
    EXPECT_TRUE(Server().ReInitializeSSL());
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
