/*
 * Runs the server singleton on a ServerLoop thread owned by the fixture, in a temporary home whose
 * registry file sets a free listen port and whose log configuration turns logging off. SetUp
 * attaches the loop, then runs Configure, Initialize and StartServer on it. TearDown deletes the
 * server there unless EndServer already did, quits and joins the loop, and restores the
 * environment and current folder. Queries of server state go through OnServerThread in the same
 * way.
 */
#include "tests/support/ServerFixture.h"

#include <cstdio>
#include <cstdlib>
#include <future>

#include "foundation/CommandQueue.h"
#include "foundation/Messages.h"
#include "foundation/RegistryKey.h"
#include "server/interfaces/Interfaces.h"
#include "tests/support/FileText.h"
#include "tests/support/FreePort.h"
#include "tests/support/ListenerTestSupport.h"

using namespace std::chrono_literals;

namespace {

// Logging off, but for the loggers a test captures.
const char kQuietLogConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <root><level value="OFF"/></root>
</log4j:configuration>
)";

// Builds one registry value line with the value as eight hex digits; for example, ListenPort with
// 2121 gives "ListenPort"=dword:00000849 followed by CRLF.
std::string DwordLine(const std::string& name, uint32_t value) {
    char line[160];
    std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\r\n", name.c_str(), value);
    return line;
}

}  // namespace

const std::string kServerWelcome =
    "220-Welcome to Vintrell FTP Server\r\n220 Created by Orrin Talbeck\r\n";

// Checks every 5 ms for 10 s, then once more after the deadline, so a condition that came true
// during the last sleep still counts.
bool Eventually(const std::function<bool()>& condition) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
        if (condition()) return true;
    return condition();
}

ServerFixture::ServerFixture() : m_port(FreePort()) {}

void ServerFixture::SetUp() {
    // The server makes its home the current folder; later tests need theirs back.
    m_startFolder = std::filesystem::current_path();
    ASSERT_EQ(setenv("VINTRELL_HOME", m_home.Path().c_str(), 1), 0);
    ProcessRegistry().SetRootFile(HKEY_LOCAL_MACHINE, m_home.Path() / "registry.reg");
    WriteFileBytes(m_home.Path() / "log4j.xml", kQuietLogConfig);
    // The listener listens too: on a free port, never on 21.
    const std::string key =
        "[HKEY_LOCAL_MACHINE\\Software\\Vintrell FTP Server\\Vintrell FTP Server";
    const std::string registry = "Windows Registry Editor Version 5.00\r\n\r\n" + key +
                                 "\\Default]\r\n" + DwordLine("ListenPort", m_port);
    WriteFileBytes(m_home.Path() / "registry.reg", registry);
    // SetUp hands the loop no work until the thread has attached it, which the promise signals.
    std::promise<void> attached;
    m_loopThread = std::thread([&] {
        m_loop.AttachToCurrentThread();
        attached.set_value();
        m_loop.Run();
    });
    attached.get_future().wait();
    int initialized = 0;
    OnServerThread([&] {
        CServer& server = CServer::GetInstance();
        Configure(server);
        initialized = server.Initialize(m_loop);
        server.StartServer();
    });
    // initialized is written on the loop thread and read here only after InvokeAndWait has
    // returned.
    ASSERT_EQ(initialized, 1);
}

void ServerFixture::EndServer() {
    OnServerThread([] { CServer::DeleteInstance(); });
    m_serverEnded = true;
}

void ServerFixture::TearDown() {
    // An ended server shut its loop down: nothing can be run there any more.
    if (!m_serverEnded) OnServerThread([] { CServer::DeleteInstance(); });
    m_loop.Quit(0);
    m_loopThread.join();
    unsetenv("VINTRELL_HOME");
    std::filesystem::current_path(m_startFolder);
}

void ServerFixture::OnServerThread(const std::function<void()>& call) {
    // On failure or after 120 s this ASSERT fails the test, but it returns only from this helper;
    // the caller goes on.
    ASSERT_TRUE(m_loop.InvokeAndWait(call, 120s));
}

CConnectionSlot ServerFixture::ReserveSlot(int interfaceId) {
    return CInterfaceList::GetInstance().ReserveConnection(interfaceId);
}

FtpTestClient ServerFixture::Connect(int interfaceId, unsigned* connectionId) {
    auto [client, server] = MakeLoopbackPair();
    // The id is taken here, so callers learn it through connectionId before the server sees the
    // connection.
    const unsigned id = CServer::GetNextConnectionId();
    if (connectionId) *connectionId = id;
    CInsertUserMsg message(static_cast<int>(id), interfaceId, "127.0.0.1", "", "127.0.0.1",
                           std::move(server), ReserveSlot(interfaceId));
    message.SetInterfaceOptions(interfaceId == 2, false, false);
    // Returns once the message is posted, without waiting for the server to take the connection.
    CCommandQueue::GetInstance().Post(message);
    return FtpTestClient(std::move(client));
}

FtpTestClient ServerFixture::ConnectThroughListener() {
    std::string welcome;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
        auto socket = ConnectClient("127.0.0.1", m_port);
        if (!socket) continue;  // not listening yet
        FtpTestClient client(std::move(socket).Value());
        welcome = client.ReadReply();
        if (welcome == kServerWelcome) return client;
        // Taken by a listening socket of the run before a restart, and closed with it.
        if (!welcome.empty()) break;
    }
    ADD_FAILURE() << "no welcome on port " << m_port << "; last answer: " << welcome;
    // After the failure is recorded, the client returned has no socket.
    return FtpTestClient(UniqueFd());
}

std::list<CConnectionInfo> ServerFixture::Connections() {
    std::list<CConnectionInfo> rows;
    OnServerThread([&] { CServer::GetInstance().GetConnectedUserList(rows); });
    return rows;
}

uint64_t ServerFixture::Statistic(int type) {
    uint64_t value = 0;
    OnServerThread([&] { value = CServer::GetInstance().GetStatistic(type); });
    return value;
}
