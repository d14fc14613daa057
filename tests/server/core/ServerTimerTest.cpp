// The server's periodic timer while the service runs: idle connections, timed blocks, failed
// logins, passive addresses from DNS and the interfaces that follow the host's addresses.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/logging/Logging.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/blocking/IPBlockList.h"
#include "tests/server/core/ServerServiceFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunProgram.h"

using namespace std::chrono_literals;

namespace {

constexpr char kTimedOut[] = "Connection timed out. Shutting down connection...";

class ServerTimerTest : public ServerServiceTest {};

}  // namespace

TEST_F(ServerTimerTest, AnIdleClientIsDisconnectedByTheRunningTimer) {
    LogCapture log(ServerLogger());
    SetLive(NumberSetting::Timeout, 1000);  // more than one whole second idle
    FtpTestClient client = ConnectThroughListener();
    EXPECT_TRUE(client.SeesEndOfConnection());
    EXPECT_TRUE(Eventually([&] { return Connections().empty(); }));
    EXPECT_TRUE(log.Contains(std::string("CONNECT ") + kTimedOut)) << log.Text();
    EXPECT_GT(m_events.Count("tick"), 0u);  // the views heard the ticks
}

TEST_F(ServerTimerTest, IdleLimitCountsWholeSecondsAndLogsOnce) {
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

// Without the idle timeout the housekeeping still runs.
TEST_F(ServerTimerTest, WithoutIdleTimeoutClientsStayButTimedBlocksStillExpire) {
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

TEST_F(ServerTimerTest, ATimedBlockExpiresAndTheAddressIsAdmittedAgain) {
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
    // Its time is over: it refuses nobody, before the timer's sweep as after it.
    auto admitted = ConnectClient("127.0.0.1", m_port);
    ASSERT_TRUE(admitted);
    EXPECT_EQ(ReadLine(admitted.Value().Get()).rfind("220", 0), 0u);

    TickAfter(31s);
    ConnectThroughListener();
    CIPBlockList& blockList = CIPBlockList::GetInstance();
    std::lock_guard lock(blockList.GetLock());
    ASSERT_EQ(blockList.GetEntries().size(), 1u);
    EXPECT_EQ(blockList.GetEntries().front().GetAddress().ToString(), "192.0.2.10");
}

TEST_F(ServerTimerTest, FailedLoginsArePurgedOnlyWhileAutomaticBlockingIsAllowed) {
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

TEST_F(ServerTimerTest, PassiveAddressesFromDnsAreResolvedOffTheServerThread) {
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
    RunInOwnNetworkNamespace("ServerInterfaceRefresh.*", [this] { FollowTheHostsAddresses(); });
}
