/*
 * Tests CListenerThread driven by queued commands and messages, with its reports read back from
 * the fake server. kStartAll builds interfaces from the resolved host addresses plus the
 * user-specified list and listens on the active ones. kShutdownAll and kDeleteAll stop them and
 * leave unchanged values unwritten. Other tests change interfaces from the test thread while
 * clients keep connecting, remove an interface with open connections, and feed the start-up WAN
 * probe from fake web services. A network-namespace test adds an address to the host and checks
 * that it becomes a new interface.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "foundation/logging/Logging.h"
#include "foundation/net/WinsockBase.h"
#include "server/interfaces/InterfaceValues.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/ListenerTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunProgram.h"

using namespace std::chrono_literals;

namespace {

// A minimal HTTP response header with Connection: close, put in front of the bodies the fake web
// services send.
const std::string kHttpHeaders = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

// An ASSERT failure in this helper returns only from the helper. SCOPED_TRACE tags any failure
// with the address and port.
void ExpectWelcome(const std::string& address, unsigned int port) {
    SCOPED_TRACE(address + ":" + std::to_string(port));
    auto client = ConnectClient(address, port);
    ASSERT_TRUE(client) << client.Error().Describe();
    EXPECT_EQ(ReadLine(client.Value().Get()), kWelcome);
}

// ECONNREFUSED shows that nothing is listening at this address and port.
void ExpectNoListener(const std::string& address, unsigned int port) {
    SCOPED_TRACE(address + ":" + std::to_string(port));
    EXPECT_EQ(ConnectClient(address, port).ErrorCode(), ECONNREFUSED);
}

// Splits the full path into a root and a subkey path. "(missing)" is the fallback when the value
// is absent, and passing sizeof text - 1 leaves room for the terminator.
std::string ReadRegistryText(const std::string& subkey, const char* name) {
    std::string path;
    const HKEY root = SplitRegistryPath(std::string(kServerRegistryKey) + "\\" + subkey, path);
    CRegistryKey key;
    key.Create(root, path.c_str());
    char text[256] = {};
    key.QueryStringValue(name, text, sizeof text - 1, "(missing)");
    return text;
}

// The id of the first report of code about address from the index from; -1 when none.
int ReportedId(const std::vector<InterfaceReport>& reports, size_t from, int code,
               const std::string& address) {
    // Starting at from lets a caller ignore reports that came in before a point it recorded.
    for (size_t i = from; i < reports.size(); ++i)
        if (reports[i].code == code && reports[i].interface.GetAddress().ToString() == address)
            return reports[i].interface.GetInterfaceId();
    return -1;
}

// Counts over every report, whatever its position.
size_t CountReports(const std::vector<InterfaceReport>& reports, int code, int status) {
    size_t count = 0;
    for (const InterfaceReport& report : reports)
        count += report.code == code && report.interface.GetStatus() == status;
    return count;
}

}  // namespace

TEST_F(ListenerTest, StartingAllListensOnEveryEnabledAddressAndStoppingSavesThem) {
    WriteRegistryText("Settings", "UserSpecifiedInterfaces", "127.0.0.2\n127.0.0.3\n");
    WriteRegistryNumber("127.0.0.2", "IsUserSpecified", 1);
    WriteRegistryNumber("127.0.0.2", "RequiresSecureControl", 1);
    WriteRegistryNumber("127.0.0.3", "IsUserSpecified", 1);
    WriteRegistryNumber("127.0.0.3", "InterfaceActive", 0);
    std::vector<CIPAddress> expected;
    ASSERT_TRUE(ResolveLocalHostAddresses(expected));
    expected.insert(expected.end(), {CIPAddress("127.0.0.2"), CIPAddress("127.0.0.3")});

    StartListener();
    ASSERT_TRUE(m_listener->QueueCommand(CListenerThreadMsg::kStartAll));
    ASSERT_TRUE(m_server.WaitUntil([&] {
        std::vector<InterfaceReport> reports = m_server.Reports();
        return CountReports(reports, MsgCode::NewInterface, CInterfaceMsg::kStatusNone) ==
                   expected.size() &&
               CountReports(reports, MsgCode::Interface, CInterfaceMsg::kListening) ==
                   expected.size() - 1;
    }));
    char hostName[80];
    ASSERT_TRUE(GetLocalHostName(hostName, sizeof hostName));
    EXPECT_EQ(m_server.HostNames(), std::vector<std::string>{hostName});

    std::vector<InterfaceReport> reports = m_server.Reports();
    std::vector<CIPAddress> added;
    for (const InterfaceReport& report : reports)
        if (report.code == MsgCode::NewInterface) added.push_back(report.interface.GetAddress());
    EXPECT_EQ(added, expected);  // host addresses in their order, then those added by hand

    for (const CIPAddress& address : expected) {
        if (address.ToString() == "127.0.0.3") continue;
        ExpectWelcome(address.ToString(), m_port);
        EXPECT_EQ(m_server.Accepted().back().interfaceId,
                  ReportedId(reports, 0, MsgCode::NewInterface, address.ToString()));
    }
    EXPECT_TRUE(m_server.Accepted().back().requiresSecureControl);  // 127.0.0.2's own value
    ExpectNoListener("127.0.0.3", m_port);

    ASSERT_TRUE(m_listener->QueueCommand(CListenerThreadMsg::kShutdownAll));
    ASSERT_TRUE(m_listener->QueueCommand(CListenerThreadMsg::kDeleteAll));
    ASSERT_TRUE(m_server.WaitUntil([&] {
        return CountReports(m_server.Reports(), MsgCode::InterfaceDeleted,
                            CInterfaceMsg::kStatusNone) == expected.size();
    }));
    ExpectNoListener("127.0.0.1", m_port);
    EXPECT_EQ(ReadRegistryText("Settings", "UserSpecifiedInterfaces"), "127.0.0.2\n127.0.0.3\n");
    CInterfaceMsg saved;
    saved.SetAddress(CIPAddress("127.0.0.1"));
    // Setting the default port to 21 before the load shows whether a port was stored: a stored
    // value would have kept m_port.
    m_settings.Set(NumberSetting::ListenPort, 21);
    LoadInterfaceValues(saved, m_settings);
    // Nobody changed the interface's port: it was not written and follows "\\Default".
    EXPECT_EQ(saved.GetListenPort(), 21u);
    // Restores the test port so the restart below listens where the test connects.
    m_settings.Set(NumberSetting::ListenPort, m_port);

    // The next start finds the same interfaces with their saved values.
    const size_t from = m_server.Reports().size();
    ASSERT_TRUE(m_listener->QueueCommand(CListenerThreadMsg::kStartAll));
    ASSERT_TRUE(m_server.WaitUntil([&] {
        return ReportedId(m_server.Reports(), from, MsgCode::Interface, "127.0.0.2") != -1;
    }));
    ExpectWelcome("127.0.0.2", m_port);
    EXPECT_TRUE(m_server.Accepted().back().requiresSecureControl);
}

TEST_F(ListenerTest, InterfacesChangeFromAnotherThreadWhileClientsConnect) {
    StartListener();
    m_server.SetHoldConnections(false);
    AddInterface("127.0.0.1");
    std::atomic<bool> done{false};
    std::atomic<int> welcomed{0}, failed{0};
    std::thread clients([&] {
        while (!done) {
            auto client = ConnectClient("127.0.0.1", m_port);
            (client && ReadLine(client.Value().Get()) == kWelcome ? welcomed : failed)++;
        }
    });

    WriteRegistryNumber("127.0.0.4", "ListenPort", 1);
    const int id = AddInterface("127.0.0.4");
    ExpectWelcome("127.0.0.4", m_port);

    size_t from = m_server.Reports().size();
    UpdateInterface(id, [](CInterfaceMsg& interface) { interface.SetInterfaceActive(0); });
    Sync();
    ExpectNoListener("127.0.0.4", m_port);
    // Switched off by its owner: no status report.
    EXPECT_EQ(CountReports(m_server.Reports(), MsgCode::Interface, CInterfaceMsg::kShutDown), 0u);

    from = m_server.Reports().size();
    UpdateInterface(id, [](CInterfaceMsg& interface) { interface.SetInterfaceActive(1); });
    ASSERT_NE(WaitForReport(from, MsgCode::Interface, CInterfaceMsg::kListening, id), -1);
    ExpectWelcome("127.0.0.4", m_port);

    UpdateInterface(id, [](CInterfaceMsg& interface) { interface.SetAllowLogin(0); });
    Sync();
    auto refused = ConnectClient("127.0.0.4", m_port);
    ASSERT_TRUE(refused);
    // Only the reply code is checked: with logins disabled the client gets a 421 line before the
    // close.
    EXPECT_EQ(ReadUntilClosed(refused.Value().Get()).substr(0, 4), "421 ");
    UpdateInterface(id, [](CInterfaceMsg& interface) { interface.SetAllowLogin(1); });
    Sync();

    // A new port takes effect at once. The changed values are reported first (so a start
    // that fails has the last word on the box), and the log names the port closed.
    const unsigned int newPort = FreePort();
    from = m_server.Reports().size();
    LogCapture log(ServerLogger());
    UpdateInterface(id, [&](CInterfaceMsg& interface) { interface.SetListenPort(newPort); });
    // The listening report must carry the new port, and the NewInterface report with the changed
    // values must come before it.
    const int restarted = WaitForReport(from, MsgCode::Interface, CInterfaceMsg::kListening, id);
    ASSERT_NE(restarted, -1);
    EXPECT_EQ(m_server.Reports()[static_cast<size_t>(restarted)].interface.GetListenPort(),
              newPort);
    const int changed = WaitForReport(from, MsgCode::NewInterface, CInterfaceMsg::kStatusNone, id);
    ASSERT_NE(changed, -1);
    EXPECT_LT(changed, restarted);
    EXPECT_EQ(m_server.Reports()[static_cast<size_t>(changed)].interface.GetListenPort(), newPort);
    EXPECT_TRUE(log.Contains("Stopped listening on Port " + std::to_string(m_port) +
                             " of local Interface " + std::to_string(id) + " located at 127.0.0.4"))
        << log.Text();
    ExpectNoListener("127.0.0.4", m_port);
    ExpectWelcome("127.0.0.4", newPort);

    from = m_server.Reports().size();
    ASSERT_TRUE(m_listener->QueueMessage(std::make_unique<CRemoveInterfaceMsg>(CopyOf(id))));
    ASSERT_NE(WaitForReport(from, MsgCode::InterfaceDeleted, CInterfaceMsg::kStatusNone, id), -1);
    ExpectNoListener("127.0.0.4", newPort);
    Sync();  // the subkey goes after the report
    EXPECT_FALSE(RegistrySubkeyExists("127.0.0.4"));

    // Waits up to 10 seconds (1000 tries of 10 ms) for at least one welcome before ending the
    // client loop, so the final checks are not met by a loop that never ran.
    for (int tries = 0; tries < 1000 && welcomed == 0; ++tries) std::this_thread::sleep_for(10ms);
    done = true;
    clients.join();
    EXPECT_GT(welcomed.load(), 0);
    EXPECT_EQ(failed.load(), 0);
}

// An interface with one open connection is removed. Its report arrives, its subkey goes, and its
// limit falls back to the default. Adding the address again yields a new id and a single copied
// record. The open connection's count still ends on the old record, which reads 0 after release.
TEST_F(ListenerTest, ARemovedInterfaceWithOpenConnectionsComesBackAsANewOne) {
    StartListener();
    WriteRegistryNumber("127.0.0.5", "ConnectionLimit", 3);
    const int oldId = AddInterface("127.0.0.5");
    auto open = ConnectClient("127.0.0.5", m_port);
    ASSERT_TRUE(open);
    ASSERT_EQ(ReadLine(open.Value().Get()), kWelcome);

    const size_t from = m_server.Reports().size();
    ASSERT_TRUE(m_listener->QueueMessage(std::make_unique<CRemoveInterfaceMsg>(CopyOf(oldId))));
    ASSERT_NE(WaitForReport(from, MsgCode::InterfaceDeleted, CInterfaceMsg::kStatusNone, oldId),
              -1);
    Sync();  // the subkey goes after the report
    EXPECT_FALSE(RegistrySubkeyExists("127.0.0.5"));
    CInterfaceMsg values;
    values.SetAddress(CIPAddress("127.0.0.5"));
    LoadInterfaceValues(values, m_settings);
    EXPECT_EQ(values.GetConnectionLimit(), m_settings.Get(NumberSetting::ConnectionLimit));

    const int newId = AddInterface("127.0.0.5");
    EXPECT_NE(newId, oldId);
    ExpectWelcome("127.0.0.5", m_port);
    EXPECT_EQ(m_server.Accepted().back().interfaceId, newId);
    int copies = 0;
    for (const CInterfaceMsg& copy : m_interfaces.CopyInterfaces())
        copies += copy.GetAddress().ToString() == "127.0.0.5";
    EXPECT_EQ(copies, 1);
    // The open connection still ends its count on the old record.
    m_server.ReleaseHeld();
    // Keeps m_interfaces locked while the old record, shared with the listener thread, is looked
    // up and read.
    auto lock = m_interfaces.Lock();
    CInterfaceRecord* old = nullptr;
    ASSERT_TRUE(m_interfaces.FindById(oldId, &old));
    EXPECT_EQ(old->m_connectionCount.load(), 0);
}

// The HTML service answers with the WAN address, and the XML host points at a free port with
// nothing behind it. An automatic interface (mode 0) gets the detected address and a fixed one
// (mode 1) keeps its own. A load for an address with a stored PASV value also yields the detected
// address. The settings' PASV address is replaced too, and is read under SettingsLock.
TEST_F(ListenerTest, TheStartUpProbeGivesAutomaticInterfacesTheWANAddress) {
    FakeWebService html({kHttpHeaders + "<body>Current IP Address: 203.0.113.9</body>"});
    m_settings.Set(NumberSetting::AutoDetectWAN, 1);
    m_settings.Set(TextSetting::WANHtmlServiceHost, html.HostSetting());
    m_settings.Set(TextSetting::WANXmlServiceHost, "127.0.0.1:" + std::to_string(FreePort()));
    m_settings.SetPASVAddress(CIPAddress("198.51.100.1"));
    LogCapture log(ServerLogger());
    StartListener();
    EXPECT_TRUE(log.Contains("SYSTEM WAN IP detected as 203.0.113.9\n")) << log.Text();

    auto passive = [](int mode, const char* address) {
        return [=](CInterfaceMsg& interface) {
            interface.SetPassiveMode(mode);
            interface.SetPASVAddress(CIPAddress(address));
        };
    };
    const int automatic = AddInterface("127.0.0.1", passive(0, "198.51.100.7"));
    const int fixed = AddInterface("127.0.0.2", passive(1, "198.51.100.8"));
    EXPECT_EQ(CopyOf(automatic).GetPASVAddress().ToString(), "203.0.113.9");
    EXPECT_EQ(CopyOf(fixed).GetPASVAddress().ToString(), "198.51.100.8");
    WriteRegistryText("127.0.0.3", "PASVAddress", "198.51.100.2");
    CInterfaceMsg loaded;
    loaded.SetAddress(CIPAddress("127.0.0.3"));
    LoadInterfaceValues(loaded, m_settings);
    EXPECT_EQ(loaded.GetPASVAddress().ToString(), "203.0.113.9");
    {
        std::lock_guard lock(SettingsLock());
        EXPECT_EQ(m_settings.GetPASVAddress().ToString(), "203.0.113.9");
    }

    struct Case {
        const char* address;
        int applyToAll;
        const char* automaticGets;
        const char* fixedGets;
    };
    // applyToAll 0 updates only the automatic interface. A text that is not an address changes
    // nothing, even with applyToAll 1. applyToAll 1 updates both interfaces and switches the fixed
    // one to automatic mode, as the check after the loop shows.
    const Case cases[] = {
        {"203.0.113.11", 0, "203.0.113.11", "198.51.100.8"},
        {"not an address", 1, "203.0.113.11", "198.51.100.8"},  // ignored
        {"203.0.113.12", 1, "203.0.113.12", "203.0.113.12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto message = std::make_unique<CNewWANAddressMsg>(c.address);
        message->SetApplyToAll(c.applyToAll);
        ASSERT_TRUE(m_listener->QueueMessage(std::move(message)));
        Sync();
        EXPECT_EQ(CopyOf(automatic).GetPASVAddress().ToString(), c.automaticGets);
        EXPECT_EQ(CopyOf(fixed).GetPASVAddress().ToString(), c.fixedGets);
    }
    EXPECT_EQ(CopyOf(fixed).GetPassiveMode(), CInterfaceMsg::kPassiveAuto);
}

// Both probe hosts point at a free port with nothing listening. The failure is logged, the thread
// still starts, and no WAN address is set.
TEST_F(ListenerTest, AStartUpProbeThatFindsNothingLetsTheThreadStart) {
    m_settings.Set(NumberSetting::AutoDetectWAN, 1);
    const std::string nothing = "127.0.0.1:" + std::to_string(FreePort());
    m_settings.Set(TextSetting::WANHtmlServiceHost, nothing);
    m_settings.Set(TextSetting::WANXmlServiceHost, nothing);
    LogCapture log(ServerLogger());
    StartListener();
    EXPECT_TRUE(log.Contains("SYSTEM Unable to detect WAN address. Please try again later.\n"))
        << log.Text();
    EXPECT_FALSE(GetDetectedWANAddress().IsSet());
}

// The thread is created and resumed directly, so the test can stop it while the probe waits on a
// service that accepts the request but never answers. Stop must finish within 5 seconds, after
// which commands are refused.
TEST_F(ListenerTest, StoppingEndsAWaitingStartUpProbe) {
    FakeWebService silent({}, /*silent=*/true);
    m_settings.Set(NumberSetting::AutoDetectWAN, 1);
    m_settings.Set(TextSetting::WANHtmlServiceHost, silent.HostSetting());
    m_settings.Set(TextSetting::WANXmlServiceHost, "127.0.0.1:" + std::to_string(FreePort()));
    m_listener = std::make_shared<CListenerThread>(m_services);
    ASSERT_TRUE(m_listener->Create());
    m_listener->Resume();
    silent.Request();  // the probe now waits for an answer that never comes
    EXPECT_FALSE(m_listener->WaitForStarted(0ms));
    // Well before the probe's own time limits.
    EXPECT_TRUE(m_listener->Stop(5s));
    EXPECT_FALSE(m_listener->QueueCommand(CListenerThreadMsg::kStartAll));  // no longer taken
}

namespace {

// The part of the test below that runs inside its network namespace.
class ListenerInNamespace : public ListenerTest {
protected:
    void AddAnAddressAndFindItAsAnInterface() {
        ASSERT_EQ(RunProgram({"ip", "link", "set", "lo", "up"}), 0);
        LogCapture userLog(UserLogger());
        StartListener();
        ASSERT_TRUE(m_listener->QueueCommand(CListenerThreadMsg::kStartAll));
        ASSERT_TRUE(m_server.WaitUntil([&] {
            return ReportedId(m_server.Reports(), 0, MsgCode::Interface, "127.0.0.1") != -1;
        }));

        ASSERT_EQ(RunProgram({"ip", "address", "add", "192.0.2.1/32", "dev", "lo"}), 0);
        // The listener notices (and only logs); the server's refresh then adds what is new.
        for (int tries = 0; tries < 1000 && !userLog.Contains("New address detected"); ++tries)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(userLog.Contains("SYSTEM New address detected")) << userLog.Text();
        std::vector<CIPAddress> host;
        ASSERT_TRUE(ResolveLocalHostAddresses(host));
        const std::vector<CInterfaceMsg> known = m_interfaces.CopyInterfaces();
        const size_t from = m_server.Reports().size();
        for (const CIPAddress& address : host) {
            // -1 means the address is not among the known interfaces.
            if (FindInterfaceIndex(address, known) != -1) continue;
            // Starts from an empty CInterfaceMsg, sets the address, then fills the rest through
            // LoadInterfaceValues, as for any new address.
            CAddInterfaceMsg added{CInterfaceMsg()};
            added.SetAddress(address);
            LoadInterfaceValues(added, m_settings);
            ASSERT_TRUE(m_listener->QueueMessage(std::make_unique<CAddInterfaceMsg>(added)));
        }
        ASSERT_TRUE(m_server.WaitUntil([&] {
            return ReportedId(m_server.Reports(), from, MsgCode::Interface, "192.0.2.1") != -1;
        }));
        ExpectWelcome("192.0.2.1", m_port);
        EXPECT_EQ(m_server.Accepted().back().interfaceAddress, "192.0.2.1");
    }
};

}  // namespace

// Runs itself again inside a network namespace of its own, where adding an address is harmless.
TEST_F(ListenerInNamespace, AnAddressAddedToTheHostBecomesANewInterface) {
    RunInOwnNetworkNamespace("ListenerInNamespace.*",
                             [this] { AddAnAddressAndFindItAsAnInterface(); });
}
