/*
 * Tests how the listener admits or refuses incoming connections, using the ListenerTest fixture:
 * StartListener, AddInterface, ConnectClient, and m_server, which records each connection handed
 * over to it. Admitted clients must reach the server with their interface id and per-interface
 * options, and each counts against its interface at admission. Refusals must follow a fixed order
 * of checks, each with its reply text and exactly two log lines. Bursts of connections are checked
 * against the limit, including while the server thread is held busy, and a connection that is
 * never handled must be closed without staying counted.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "foundation/logging/Logging.h"
#include "platform/Socket.h"
#include "tests/support/ListenerTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

// Loads the server key's settings afresh so the expected refusal texts come from the stored
// defaults rather than from the fixture's m_settings.
std::string SettingText(TextSetting setting) {
    CRegistrySettings defaults;
    defaults.Load(kServerRegistryKey);
    return defaults.Get(setting);
}

}  // namespace

TEST_F(ListenerTest, AnAdmittedClientReachesTheServerWithItsInterfaceAndOptions) {
    StartListener();
    const int plain = AddInterface("127.0.0.1");
    const int secure = AddInterface("127.0.0.2", [](CInterfaceMsg& interface) {
        interface.SetRequiresSecureControl(1);
        interface.SetRequiresSecureData(1);
        interface.SetPassiveMode(CInterfaceMsg::kPassiveAddress);
        interface.SetPASVAddress(CIPAddress("203.0.113.4"));
        interface.SetDontUseExternalIPForLocal(false);
    });
    LogCapture log(ServerLogger());

    auto first = ConnectClient("127.0.0.1", m_port);
    ASSERT_TRUE(first);
    EXPECT_EQ(ReadLine(first.Value().Get()), kWelcome);  // the socket reached the server open
    auto second = ConnectClient("127.0.0.2", m_port, "127.0.0.1");
    ASSERT_TRUE(second);
    EXPECT_EQ(ReadLine(second.Value().Get()), kWelcome);
    Sync();

    std::vector<AcceptedConnection> accepted = m_server.Accepted();
    ASSERT_EQ(accepted.size(), 2u);  // one message per connection
    EXPECT_EQ(accepted[0].interfaceId, plain);
    EXPECT_EQ(accepted[0].interfaceAddress, "127.0.0.1");
    EXPECT_EQ(accepted[0].client, "127.0.0.1");
    EXPECT_FALSE(accepted[0].requiresSecureControl);
    EXPECT_FALSE(accepted[0].requiresSecureData);
    EXPECT_TRUE(accepted[0].dontUseExternalIPForLocal);
    EXPECT_EQ(accepted[1].interfaceId, secure);
    EXPECT_EQ(accepted[1].interfaceAddress, "127.0.0.2");
    EXPECT_EQ(accepted[1].pasvAddress, "203.0.113.4");
    // The requirements travel with the connection, whatever becomes of the interface.
    EXPECT_TRUE(accepted[1].requiresSecureControl);
    EXPECT_TRUE(accepted[1].requiresSecureData);
    EXPECT_FALSE(accepted[1].dontUseExternalIPForLocal);
    EXPECT_EQ(accepted[1].connectionId, accepted[0].connectionId + 1);
    EXPECT_GE(accepted[0].connectionId, 1);
    EXPECT_EQ(CopyOf(secure).GetConnectionCount(), 1);  // counted at admission

    EXPECT_TRUE(log.Contains("CONNECT Incoming connection request on interface 127.0.0.2\n"))
        << log.Text();
    EXPECT_TRUE(log.Contains("CONNECT Connection request accepted from 127.0.0.1\n"));
}

// The checks run in this order: logins disabled (even for a blocked source), then the interface's
// limit, then the block list. A blocked client gets no text at all. Running out of connection ids
// gives the same text and reason as a full interface.
TEST_F(ListenerTest, RefusedClientsGetTheirTextInTheOrderOfTheChecks) {
    StartListener();
    const std::string denied = SettingText(TextSetting::WelcomeMsgDeniedMsg);
    const std::string full = SettingText(TextSetting::ConnectionLimitMsg);
    ASSERT_EQ(denied, "421 Not currently accepting logins at this address. Try back later.\r\n");
    ASSERT_EQ(full, "421 Max connections reached. Try again later.\r\n");
    const char* kDisabled = "Logins are disabled on this interface - connection closed";
    const char* kFull = "Max connections on interface - connection closed";
    Block("127.0.0.9");
    AddInterface("127.0.0.11", [](CInterfaceMsg& interface) { interface.SetAllowLogin(0); });
    AddInterface("127.0.0.12", [](CInterfaceMsg& interface) { interface.SetConnectionLimit(0); });
    AddInterface("127.0.0.13", [](CInterfaceMsg& interface) { interface.SetConnectionLimit(2); });
    AddInterface("127.0.0.14");

    std::vector<UniqueFd> held;
    for (int i = 0; i < 2; ++i) {
        auto client = ConnectClient("127.0.0.13", m_port);
        ASSERT_TRUE(client);
        ASSERT_EQ(ReadLine(client.Value().Get()), kWelcome);
        held.push_back(std::move(client).Value());
    }
    // The two held connections have ids firstId and firstId + 1.
    const int firstId = m_server.Accepted().front().connectionId;

    struct Case {
        const char* name;
        const char* address;
        const char* source;
        bool idsLeft;
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"logins disabled", "127.0.0.11", nullptr, true, denied, kDisabled},
        {"logins disabled comes before the block list", "127.0.0.11", "127.0.0.9", true, denied,
         kDisabled},
        {"a limit of 0 refuses everyone", "127.0.0.12", nullptr, true, full, kFull},
        {"two open of two", "127.0.0.13", nullptr, true, full, kFull},
        // SECURITY: a blocked client learns nothing.
        {"blocked address", "127.0.0.14", "127.0.0.9", true, "",
         "Connection request rejected from blocked address 127.0.0.9"},
        {"no connection id left", "127.0.0.14", nullptr, false, full, kFull},
    };
    // Refused clients still use up an id, so each case with ids left adds one. For example, with
    // firstId 1 the held clients take 1 and 2, five refusals take 3 to 7, the last case gets none,
    // and the admitted client gets 8 = 1 + 7.
    int idsUsed = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(ServerLogger());
        // When false, the case expects the connection-limit reply and reason, as for a full
        // interface.
        m_giveConnectionIds = c.idsLeft;
        auto client = ConnectClient(c.address, m_port, c.source);
        ASSERT_TRUE(client);
        EXPECT_EQ(ReadUntilClosed(client.Value().Get()), c.text);
        std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), 2u) << log.Text();
        EXPECT_EQ(lines[0],
                  std::string("CONNECT Incoming connection request on interface ") + c.address);
        EXPECT_EQ(lines[1], "CONNECT " + c.reason);
        idsUsed += c.idsLeft ? 1 : 0;
    }
    m_giveConnectionIds = true;

    auto admitted = ConnectClient("127.0.0.14", m_port);
    ASSERT_TRUE(admitted);
    EXPECT_EQ(ReadLine(admitted.Value().Get()), kWelcome);
    std::vector<AcceptedConnection> accepted = m_server.Accepted();
    ASSERT_EQ(accepted.size(), 3u);  // no refused client reached the server thread
    // Each refused client used up its id.
    EXPECT_EQ(accepted.back().connectionId, firstId + idsUsed);
}

// All 100 connects are started non-blocking before any reply is read, so they arrive as one burst.
// Each must get a welcome and a distinct connection id, and the interface count must reach 100.
TEST_F(ListenerTest, AHundredConnectionsOpenedAtOnceAreAllWelcomed) {
    StartListener();
    const int id = AddInterface("127.0.0.1");
    const SocketAddress to =
        SocketAddress::FromIPv4("127.0.0.1", static_cast<uint16_t>(m_port)).Value();
    std::vector<UniqueFd> clients;
    for (int i = 0; i < 100; ++i) {
        UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(client);
        int connected = connect(client.Get(), to.Raw(), to.RawLength());
        // A non-blocking connect may still be in progress, which shows as EINPROGRESS.
        ASSERT_TRUE(connected == 0 || errno == EINPROGRESS) << errno;
        clients.push_back(std::move(client));
    }
    for (const UniqueFd& client : clients) EXPECT_EQ(ReadLine(client.Get()), kWelcome);

    std::vector<AcceptedConnection> accepted = m_server.Accepted();
    ASSERT_EQ(accepted.size(), 100u);
    std::set<int> ids;
    for (const AcceptedConnection& connection : accepted) ids.insert(connection.connectionId);
    EXPECT_EQ(ids.size(), 100u);
    EXPECT_EQ(CopyOf(id).GetConnectionCount(), 100);
}

// Under KeepBusy the server thread takes nothing from its queue, yet of 200 clients exactly 50 are
// admitted and 150 get the limit text. The count reads 50 once every client is decided. Each place
// is then given back once.
TEST_F(ListenerTest, ABurstAgainstTheLimitWelcomesExactlyTheLimitEvenWhileTheServerIsBusy) {
    StartListener();
    const int id = AddInterface("127.0.0.1",
                                [](CInterfaceMsg& interface) { interface.SetConnectionLimit(50); });
    const std::string full = SettingText(TextSetting::ConnectionLimitMsg);
    const SocketAddress to =
        SocketAddress::FromIPv4("127.0.0.1", static_cast<uint16_t>(m_port)).Value();
    LogCapture log(ServerLogger());
    std::vector<UniqueFd> clients;
    {
        // Admitted clients wait in the server thread's queue, not yet handled, while the
        // burst goes on: the limit must hold all the same.
        std::shared_ptr<void> busy = m_server.KeepBusy();
        // Blocking connects return once the handshake completes, which happens before the listener
        // decides on the client.
        for (int i = 0; i < 200; ++i) {
            UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            ASSERT_TRUE(client);
            ASSERT_EQ(connect(client.Get(), to.Raw(), to.RawLength()), 0) << errno;
            clients.push_back(std::move(client));
        }
        // Every client is decided before the server thread sees any of them.
        auto decided = [&] {
            size_t count = 0;
            for (const std::string& line : log.Lines())
                count += line.find("Connection request accepted") != std::string::npos ||
                         line.find("Max connections on interface") != std::string::npos;
            return count;
        };
        // Polls every 5 ms, giving up after 10 seconds so that a listener that misses a client
        // fails the assertion below instead of hanging.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             decided() < clients.size() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(decided(), clients.size()) << log.Text();
        EXPECT_EQ(CopyOf(id).GetConnectionCount(), 50);
    }
    int welcomed = 0, refused = 0;
    for (const UniqueFd& client : clients) {
        const std::string first = ReadLine(client.Get());
        welcomed += first == kWelcome;
        refused += first == full;
    }
    EXPECT_EQ(welcomed, 50);
    EXPECT_EQ(refused, 150);
    EXPECT_EQ(m_server.Accepted().size(), 50u);

    // Each place is given back once: the count ends at 0 and new clients are welcomed again.
    m_server.ReleaseHeld();
    EXPECT_EQ(CopyOf(id).GetConnectionCount(), 0);
    auto again = ConnectClient("127.0.0.1", m_port);
    ASSERT_TRUE(again);
    EXPECT_EQ(ReadLine(again.Value().Get()), kWelcome);
}

// The server stops handling before the client connects. The client sees the socket closed with no
// text, and the place reserved at admission does not stay counted.
TEST_F(ListenerTest, AConnectionThatIsNeverHandledIsClosedAndNotCounted) {
    StartListener();
    const int id = AddInterface("127.0.0.1");
    m_server.StopHandling();  // the server stopped meanwhile

    auto client = ConnectClient("127.0.0.1", m_port);
    ASSERT_TRUE(client);
    EXPECT_EQ(ReadUntilClosed(client.Value().Get()), "");
    EXPECT_EQ(CopyOf(id).GetConnectionCount(), 0);
}
