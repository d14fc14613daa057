#pragma once
// The real engine for GUI tests, in-process: a temporary home whose registry makes the server
// listen on a free port, the ServerLoop made on the test thread (which is therefore the server
// thread, as the Qt main thread is in the desktop run), driven by Qt through
// CServerLoopNotifier, and the server initialised and started on it.
//
// Clients run on worker threads while the test spins Qt's loop with QTest::qWaitFor (bounded),
// since the server's work runs only while the test thread's event loop does.
//
//     CEngineFixture engine;
//     QVERIFY(engine.Start());
//     QVERIFY(engine.WaitUntilListening("127.0.0.1"));
//     ... clients on worker threads ...
//     engine.Stop();    // also on destruction

#include <QString>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

class CServerLoopNotifier;
class IServerEvents;
class ServerLoop;

class CEngineFixture {
public:
    // The FTP account Start adds, with the home as its root "/files".
    static constexpr char kUser[] = "tester";
    static constexpr char kPassword[] = "secret";

    CEngineFixture();
    ~CEngineFixture();
    CEngineFixture(const CEngineFixture&) = delete;
    CEngineFixture& operator=(const CEngineFixture&) = delete;

    // Prepares the home, initialises and starts the server. False when initialising failed.
    bool Start();
    // Only the home (with no users file) and the loop: the caller initialises and starts the
    // server itself, as the program's launch does.
    void Prepare();
    // Deletes the server (it stops and cleans up) and the loop; the process's folder and
    // environment are as before Start.
    void Stop();

    unsigned Port() const { return m_port; }
    const std::filesystem::path& Home() const { return m_home.Path(); }
    ServerLoop& Loop() { return *m_loop; }
    // Waits (spinning Qt's loop, at most timeoutMs) until the interface of address reported
    // that it listens.
    bool WaitUntilListening(const QString& address, int timeoutMs = 20000);
    // Waits until the interface of every address of the host reported how its start went:
    // after it, the start sends the events no more reports (and so no more log lines).
    bool WaitUntilEveryInterfaceReported(int timeoutMs = 20000);

private:
    TempDir m_home;
    unsigned m_port;
    std::filesystem::path m_startFolder;
    std::unique_ptr<ServerLoop> m_loop;
    std::unique_ptr<CServerLoopNotifier> m_notifier;
    std::shared_ptr<std::vector<QString>> m_listening;
    std::shared_ptr<std::vector<QString>> m_reported;  // listening or failed to start
    std::unique_ptr<IServerEvents> m_watch;
    bool m_started = false;
};

// Runs python3 with script and arguments (a real client such as ftplib) and waits for it: its
// exit status, -1 when it did not exit normally. For worker threads.
int RunPythonClient(const std::string& script, const std::vector<std::string>& arguments);
