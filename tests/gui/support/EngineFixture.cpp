/*
 * Builds the in-process engine for GUI tests. Prepare writes a temporary home (a quiet log
 * configuration, a registry file naming the free port, a files folder), points the environment and
 * the process registry at it, and makes the loop with its Qt notifier. Start then installs a watch
 * as the server's events, initialises and starts the server and adds the test account. The watch
 * appends addresses to two shared vectors, which the wait methods poll while Qt's loop spins. Stop
 * undoes all of this, and m_started lets it run once from Stop and again harmlessly from the
 * destructor.
 */
#include "EngineFixture.h"

#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "foundation/Messages.h"
#include "foundation/RegistryKey.h"
#include "foundation/net/WinsockBase.h"
#include "gui/framework/ServerLoopNotifier.h"
#include "platform/ServerLoop.h"
#include "platform/Socket.h"
#include "server/core/Server.h"
#include "server/users/VirtualDirectory.h"
#include "tests/support/FileText.h"
#include "tests/support/FreePort.h"
#include "tests/support/RunProgram.h"
#include "tests/support/UsersChanges.h"

namespace {

// Logging off: the tests read what the GUI shows, not the log.
const char kQuietLogConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <root><level value="OFF"/></root>
</log4j:configuration>
)";

// The port goes in as eight hex digits with CRLF line ends, as a .reg file has them: port 2121
// gives "ListenPort"=dword:00000849.
std::string RegistryText(unsigned port) {
    char line[64];
    std::snprintf(line, sizeof line, "\"ListenPort\"=dword:%08x\r\n", port);
    return std::string(
               "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Vintrell FTP Server\\Vintrell FTP Server"
               "\\Default]\r\n") +
           line;
}

// Hears the listener's reports until a window takes the server's events over.
class CListeningWatch : public IServerEvents {
public:
    // The vectors are shared with the fixture, which reads them in its waits while this watch
    // writes them.
    CListeningWatch(std::shared_ptr<std::vector<QString>> listening,
                    std::shared_ptr<std::vector<QString>> reported)
        : m_listening(std::move(listening)), m_reported(std::move(reported)) {}

    // A listening interface lands in both vectors, a failed start only in m_reported, so
    // WaitUntilEveryInterfaceReported also ends when some interface cannot listen.
    void InterfaceReported(const CInterfaceMsg& report) override {
        const QString address = QString::fromStdString(report.GetAddress().ToString());
        if (report.GetStatus() == CInterfaceMsg::kListening) m_listening->push_back(address);
        if (report.GetStatus() == CInterfaceMsg::kListening ||
            report.GetStatus() == CInterfaceMsg::kStartFailed)
            m_reported->push_back(address);
    }

private:
    std::shared_ptr<std::vector<QString>> m_listening;
    std::shared_ptr<std::vector<QString>> m_reported;
};

}  // namespace

// The port is picked at construction, so Port() is known before Prepare writes it into the
// registry file.
CEngineFixture::CEngineFixture()
    : m_port(FreePort()),
      m_listening(std::make_shared<std::vector<QString>>()),
      m_reported(std::make_shared<std::vector<QString>>()) {}

CEngineFixture::~CEngineFixture() { Stop(); }

bool CEngineFixture::Start() {
    Prepare();
    CServer& server = CServer::GetInstance();
    m_watch = std::make_unique<CListeningWatch>(m_listening, m_reported);
    // The watch is set before Initialize and StartServer so that it hears the reports of this
    // first start.
    server.SetEvents(m_watch.get());
    if (!server.Initialize(*m_loop)) return false;
    // Starting reads the users file, so the account comes after.
    if (!server.StartServer()) return false;
    return AddUser(server, kUser, kPassword, 0, -1, 0, 0) &&
           AddRoot(server, kUser, "files", (Home() / "files").string(), DirectoryPermission::All);
}

void CEngineFixture::Prepare() {
    // As in the program: a client that goes mid-transfer must not end the process (sendfile
    // has no MSG_NOSIGNAL).
    IgnoreSigPipe();
    // The server makes its home the current folder; the test gets its own back in Stop.
    m_startFolder = std::filesystem::current_path();
    setenv("VINTRELL_HOME", Home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Home() / "user-config").c_str(), 1);
    ProcessRegistry().SetRootFile(HKEY_LOCAL_MACHINE, Home() / "registry.reg");
    ProcessRegistry().SetRootFile(HKEY_CURRENT_USER, Home() / "user-config" / "registry.reg");
    WriteFileBytes(Home() / "log4j.xml", kQuietLogConfig);
    WriteFileBytes(Home() / "registry.reg", RegistryText(m_port));
    std::filesystem::create_directories(Home() / "files");

    // m_started is set only here, so Stop also cleans up when Start fails after Prepare.
    m_loop = std::make_unique<ServerLoop>();
    m_notifier = std::make_unique<CServerLoopNotifier>(*m_loop);
    m_started = true;
}

bool CEngineFixture::WaitUntilListening(const QString& address, int timeoutMs) {
    return QTest::qWaitFor(
        [&] {
            return std::find(m_listening->begin(), m_listening->end(), address) !=
                   m_listening->end();
        },
        timeoutMs);
}

bool CEngineFixture::WaitUntilEveryInterfaceReported(int timeoutMs) {
    // The server makes an interface of each of these when it starts.
    std::vector<CIPAddress> addresses;
    // When the host's addresses cannot be resolved this returns false at once, without waiting.
    if (!ResolveLocalHostAddresses(addresses)) return false;
    return QTest::qWaitFor(
        [&] {
            return std::all_of(addresses.begin(), addresses.end(), [&](const CIPAddress& one) {
                const QString address = QString::fromStdString(one.ToString());
                return std::find(m_reported->begin(), m_reported->end(), address) !=
                       m_reported->end();
            });
        },
        timeoutMs);
}

void CEngineFixture::Stop() {
    if (!m_started) return;
    m_started = false;
    // The events are detached first, so that nothing deleting the server reports reaches the watch
    // being reset next.
    if (CServer* server = CServer::FindInstance()) server->SetEvents(nullptr);
    CServer::DeleteInstance();
    m_watch.reset();
    // The notifier was built on *m_loop, so it goes before the loop.
    m_notifier.reset();
    m_loop.reset();
    unsetenv("VINTRELL_HOME");
    unsetenv("XDG_CONFIG_HOME");
    std::error_code error;
    // The error_code form leaves a failure unreported instead of throwing, since this also runs
    // from the destructor.
    std::filesystem::current_path(m_startFolder, error);
}

// The script is passed inline with -c, and the arguments follow it as the script's sys.argv.
int RunPythonClient(const std::string& script, const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"python3", "-c", script};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command);
}
