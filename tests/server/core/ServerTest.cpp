#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Messages.h"
#include "foundation/logging/Logging.h"
#include "server/core/Server.h"
#include "server/interfaces/Interfaces.h"
#include "tests/support/FtpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordedEvents.h"
#include "tests/support/ServerFixture.h"

using namespace std::chrono_literals;

namespace {

// Interfaces 1 and 2 with their connection counts, which their slots raise and lower.
class FakeInterfaces {
public:
    CConnectionSlot Reserve(int interfaceId) {
        if (interfaceId != 1 && interfaceId != 2) return {};
        ++m_counts[interfaceId];
        return CConnectionSlot([this, interfaceId] { --m_counts[interfaceId]; });
    }

    int Count(int interfaceId) const { return m_counts[interfaceId].load(); }

private:
    std::atomic<int> m_counts[3]{};
};

const std::string& kWelcome = kServerWelcome;

// The server with interfaces 1 and 2 only; the test hands it accepted connections as the
// listener would and is their client, and reads the events the server tells.
class ServerTest : public ServerFixture {
protected:
    void Configure(CServer& server) override { server.SetEvents(&m_events); }
    CConnectionSlot ReserveSlot(int interfaceId) override {
        return m_interfaces->Reserve(interfaceId);
    }

    // Outlives the server: slots still held when it goes give their places back to it.
    std::shared_ptr<FakeInterfaces> m_interfaces = std::make_shared<FakeInterfaces>();
    CRecordedEvents m_events;
};

}  // namespace

TEST_F(ServerTest, ServesAConnectionAndCountsItUntilItQuits) {
    unsigned id = 0;
    FtpTestClient client = Connect(1, &id);
    ASSERT_EQ(client.ReadReply(), kWelcome);
    EXPECT_EQ(m_interfaces->Count(1), 1);
    const std::list<CConnectionInfo> rows = Connections();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().connectionId, id);
    EXPECT_EQ(rows.front().interfaceId, 1);
    EXPECT_EQ(rows.front().address, "127.0.0.1");
    EXPECT_EQ(rows.front().userName, "");
    EXPECT_EQ(Statistic(CServer::kTotalConnections), 1u);
    EXPECT_EQ(Statistic(CServer::kCurrentConnections), 1u);

    ASSERT_TRUE(client.Send("NOOP\r\n"));
    EXPECT_EQ(client.ReadReply(), "530 Not logged in\r\n");
    ASSERT_TRUE(client.Send("QUIT\r\n"));
    EXPECT_EQ(client.ReadReply(), "221 Goodbye\r\n");
    EXPECT_TRUE(client.SeesEndOfConnection());
    EXPECT_TRUE(Eventually([&] { return Connections().empty(); }));
    EXPECT_EQ(m_interfaces->Count(1), 0);
    EXPECT_EQ(Statistic(CServer::kTotalConnections), 1u);
    EXPECT_EQ(Statistic(CServer::kCurrentConnections), 0u);
}

TEST_F(ServerTest, TellsTheViewsOfEachCommandLine) {
    unsigned id = 0;
    FtpTestClient client = Connect(1, &id);
    ASSERT_EQ(client.ReadReply(), kWelcome);
    ASSERT_TRUE(client.Send("list\r\nQUIT\r\n"));
    EXPECT_EQ(client.ReadReply(), "530 Not logged in\r\n");
    EXPECT_EQ(client.ReadReply(), "221 Goodbye\r\n");
    const std::string n = std::to_string(id);
    // What only the window shows runs behind the removal, so the last status may come after it.
    EXPECT_TRUE(Eventually([&] {
        return m_events.Count("removed") == 1 && m_events.Count("status " + n + " 1") == 2;
    }));
    std::vector<std::string> commands;
    for (const std::string& text : m_events.Texts())
        if (text.starts_with("command ") || text.starts_with("status ")) commands.push_back(text);
    EXPECT_EQ(commands, (std::vector<std::string>{"command " + n + " LIST", "status " + n + " 0",
                                                  "status " + n + " 1", "command " + n + " QUIT",
                                                  "status " + n + " 0", "status " + n + " 1"}));
    // Added once the server took it on, with its statistics; removed once it left the list.
    const std::vector<std::string> texts = m_events.Texts();
    const auto added = std::find(texts.begin(), texts.end(), "added " + n + " on 1");
    ASSERT_NE(added, texts.end());
    EXPECT_EQ(*std::prev(added), "statistic 1 = 1");
    EXPECT_EQ(m_events.Starting("removed"), std::vector<std::string>{"removed " + n + " on 1"});
    EXPECT_EQ(m_events.Starting("statistic 1").back(), "statistic 1 = 0");
}

TEST_F(ServerTest, ConnectionTakesOverItsInterfacesTlsRequirement) {
    FtpTestClient client = Connect(2);
    ASSERT_EQ(client.ReadReply(), kWelcome);
    ASSERT_TRUE(client.Send("USER anonymous\r\n"));
    EXPECT_EQ(client.ReadReply(), "521 Not logged in - Secure authentication required\r\n");
    EXPECT_EQ(m_interfaces->Count(2), 1);
}

TEST_F(ServerTest, RefusesAConnectionNotCountedOnAnInterface) {
    LogCapture log(ServerLogger());
    FtpTestClient client = Connect(7);  // no interface 7: no slot
    EXPECT_TRUE(client.SeesEndOfConnection());
    EXPECT_TRUE(Connections().empty());
    EXPECT_EQ(Statistic(CServer::kTotalConnections), 0u);
    EXPECT_TRUE(log.Contains("Not counted on its interface: refused"));
    EXPECT_EQ(m_events.Count("added"), 0u);
}

TEST_F(ServerTest, ClosesTheSocketOfAConnectionArrivingWhileStopped) {
    OnServerThread([] { CServer::GetInstance().StopServer(); });
    FtpTestClient client = Connect();
    EXPECT_TRUE(client.SeesEndOfConnection());
    EXPECT_TRUE(Connections().empty());
    EXPECT_EQ(m_interfaces->Count(1), 0);
    EXPECT_EQ(Statistic(CServer::kTotalConnections), 0u);
    EXPECT_EQ(m_events.Count("added"), 0u);
}

TEST_F(ServerTest, KillConnectionEndsASilentClient) {
    unsigned id = 0;
    FtpTestClient client = Connect(1, &id);
    ASSERT_EQ(client.ReadReply(), kWelcome);
    OnServerThread([&] { CServer::GetInstance().KillConnection(id + 1000); });
    EXPECT_EQ(Connections().size(), 1u);
    OnServerThread([&] { CServer::GetInstance().KillConnection(id); });
    EXPECT_TRUE(client.SeesEndOfConnection());
    EXPECT_TRUE(Eventually([&] { return Connections().empty(); }));
    EXPECT_EQ(m_interfaces->Count(1), 0);
}

TEST_F(ServerTest, ClosingAnInterfaceEndsItsConnectionsAndUncountsEachOnce) {
    std::vector<FtpTestClient> first;
    first.reserve(3);
    for (int i = 0; i < 3; ++i) first.push_back(Connect(1));
    FtpTestClient other = Connect(2);
    for (FtpTestClient& client : first) ASSERT_EQ(client.ReadReply(), kWelcome);
    ASSERT_EQ(other.ReadReply(), kWelcome);

    OnServerThread([] { CServer::GetInstance().CloseInterfaceConnections(1); });
    for (FtpTestClient& client : first) EXPECT_TRUE(client.SeesEndOfConnection());
    EXPECT_EQ(Connections().size(), 1u);
    // The removal messages of the closed connections arrive later and must not uncount again.
    OnServerThread([] {});
    EXPECT_EQ(m_interfaces->Count(1), 0);
    EXPECT_EQ(m_interfaces->Count(2), 1);
    EXPECT_EQ(Statistic(CServer::kCurrentConnections), 1u);

    OnServerThread([] { CServer::GetInstance().StopServer(); });
    EXPECT_TRUE(other.SeesEndOfConnection());
    EXPECT_TRUE(Connections().empty());
    OnServerThread([] {});
    EXPECT_EQ(m_interfaces->Count(2), 0);
    EXPECT_EQ(Statistic(CServer::kCurrentConnections), 0u);
    // However a connection left the list, it was removed once.
    EXPECT_EQ(m_events.Count("added"), 4u);
    EXPECT_EQ(m_events.Count("removed"), 4u);
}

TEST_F(ServerTest, ServesTwoHundredConnectionsAtOnce) {
    // Four descriptors per connection: more than some default limits allow.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 4096) {
        limit.rlim_cur = std::min<rlim_t>(4096, limit.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    constexpr int kConnections = 200;
    std::vector<FtpTestClient> clients;
    clients.reserve(kConnections);
    for (int i = 0; i < kConnections; ++i) clients.push_back(Connect());
    for (FtpTestClient& client : clients) {
        ASSERT_EQ(client.ReadReply(), kWelcome);
        ASSERT_TRUE(client.Send("SYST\r\n"));
    }
    for (FtpTestClient& client : clients) ASSERT_EQ(client.ReadReply(), "530 Not logged in\r\n");
    EXPECT_EQ(m_interfaces->Count(1), kConnections);
    EXPECT_EQ(Connections().size(), static_cast<size_t>(kConnections));

    // Half leave with QUIT, half just go.
    for (size_t i = 0; i < clients.size(); ++i) {
        if (i % 2 == 0)
            ASSERT_TRUE(clients[i].Send("QUIT\r\n"));
        else
            clients[i].Close();
    }
    EXPECT_TRUE(Eventually([&] { return m_interfaces->Count(1) == 0; }));
    EXPECT_TRUE(Connections().empty());
    EXPECT_EQ(Statistic(CServer::kTotalConnections), static_cast<uint64_t>(kConnections));
    EXPECT_EQ(Statistic(CServer::kCurrentConnections), 0u);
}

// A start stopped before the listener reported on it: that report, taken after the next start,
// tells nothing of the next start, whose interfaces may not listen yet.
TEST_F(ServerTest, ALateReportOfAnEarlierStartLeavesTheNextStartListening) {
    struct Steps {
        std::promise<void> stopped, held, restarted;
    };
    auto steps = std::make_shared<Steps>();
    std::future<void> stopped = steps->stopped.get_future();
    std::future<void> restarted = steps->restarted.get_future();
    // One turn of the server thread: the first start's report waits in its queue until the
    // second start has begun.
    ASSERT_TRUE(m_loop.Post([steps, held = steps->held.get_future().share()] {
        CServer& server = CServer::GetInstance();
        server.StopServer();
        server.StartServer();
        // The stop waits until the listener has carried the start out: its report is queued.
        server.StopServer();
        steps->stopped.set_value();
        held.wait_for(120s);
        server.StartServer();
        steps->restarted.set_value();
    }));
    ASSERT_EQ(stopped.wait_for(120s), std::future_status::ready);
    {
        // While the test holds the registry, the listener cannot even make the second start's
        // records.
        std::unique_lock registry = CInterfaceList::GetInstance().Lock();
        steps->held.set_value();
        ASSERT_EQ(restarted.wait_for(120s), std::future_status::ready);
        // Runs after the first start's report. Asking the registry would wait for the test.
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> listening = answer->get_future();
        ASSERT_TRUE(
            m_loop.Post([answer] { answer->set_value(CServer::GetInstance().IsListening()); }));
        const bool answeredAtOnce = listening.wait_for(20s) == std::future_status::ready;
        registry.unlock();
        EXPECT_TRUE(answeredAtOnce);
        EXPECT_TRUE(listening.get());
    }
    // The second start goes on once the registry is free.
    FtpTestClient client = ConnectThroughListener();
    bool listening = false;
    OnServerThread([&] { listening = CServer::GetInstance().IsListening(); });
    EXPECT_TRUE(listening);
}

TEST(ServerConnectionIds, CountUpFromOne) {
    const unsigned first = CServer::GetNextConnectionId();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(CServer::GetNextConnectionId(), first + 1);
}
