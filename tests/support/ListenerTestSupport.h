#pragma once
// A listener thread with everything around it for loopback tests: a temporary registry, live
// settings, the interface registry, and a server thread (a ServerLoop with the command queue)
// whose handler counts and welcomes accepted connections and records interface reports.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CommandQueue.h"
#include "foundation/RegistrySettings.h"
#include "platform/Result.h"
#include "platform/ServerLoop.h"
#include "platform/UniqueFd.h"
#include "server/interfaces/Interfaces.h"
#include "server/interfaces/Listener.h"
#include "server/interfaces/ListenerThread.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"

inline constexpr char kWelcome[] = "220 Welcome\r\n";

// What the server thread saw of one accepted connection.
struct AcceptedConnection {
    int connectionId = 0;
    int interfaceId = -1;
    std::string client;
    std::string pasvAddress;
    std::string interfaceAddress;
    bool requiresSecureControl = false;
    bool requiresSecureData = false;
    bool dontUseExternalIPForLocal = true;
};

// One interface message the server thread received.
struct InterfaceReport {
    int code = 0;
    CInterfaceMsg interface;
};

class ServerSide {
public:
    ServerSide();
    ~ServerSide();

    CCommandQueue& Queue() { return m_queue; }
    // Ends the server thread; messages posted afterwards are dropped unhandled.
    void StopHandling();
    // Held connections stay open and keep their slots; others are closed and give their slots
    // back after the welcome, as a client that ends at once.
    void SetHoldConnections(bool hold) { m_hold = hold; }
    // Closes the held connections and gives their slots back.
    void ReleaseHeld();
    // Keeps the server thread busy until the returned object goes: messages wait in its queue,
    // as they do behind a slow server thread.
    std::shared_ptr<void> KeepBusy();

    // Waits (bounded) until condition, checked after each message, holds.
    bool WaitUntil(const std::function<bool()>& condition);
    std::vector<AcceptedConnection> Accepted() const;
    std::vector<InterfaceReport> Reports() const;
    std::vector<std::string> HostNames() const;

private:
    void Handle(CComMsg& message);

    ServerLoop m_loop;
    CCommandQueue m_queue;
    std::thread m_thread;
    std::atomic<bool> m_hold{true};

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_messagesHandled = 0;
    std::vector<AcceptedConnection> m_accepted;
    std::vector<InterfaceReport> m_reports;
    std::vector<std::string> m_hostNames;
    struct HeldConnection {
        UniqueFd socket;
        CConnectionSlot slot;
    };
    std::vector<HeldConnection> m_held;  // server thread only
};

class ListenerTest : public ::testing::Test {
protected:
    ListenerTest();
    void TearDown() override;

    // Makes, starts and awaits the listener thread.
    void StartListener();
    // Queues a new interface (id -1, listening on m_port, limit 700) changed by adjust, and
    // waits for its report (and, when it is active, for its status); returns its id.
    int AddInterface(const std::string& address,
                     const std::function<void(CInterfaceMsg&)>& adjust = {},
                     int expectedStatus = CInterfaceMsg::kListening);
    // Queues an update of interface id made from its current copy, changed by adjust.
    void UpdateInterface(int id, const std::function<void(CInterfaceMsg&)>& adjust);
    // Returns once every request queued so far has run.
    void Sync();
    // The index of the first report after from with that code, status and id; -1 when none
    // comes in time.
    int WaitForReport(size_t from, int code, int status, int id);
    CInterfaceMsg CopyOf(int id) const;
    void Block(const std::string& address);

    TempDir m_temp;
    CRegistrySettings m_settings;
    unsigned int m_port = 0;
    CInterfaceList m_interfaces;
    ServerSide m_server;  // after m_interfaces: the slots it holds go first
    std::mutex m_blockedMutex;
    std::set<std::string> m_blocked;
    std::atomic<unsigned int> m_nextConnectionId{1};
    std::atomic<bool> m_giveConnectionIds{true};
    CListenerServices m_services;
    std::shared_ptr<CListenerThread> m_listener;

private:
    unsigned m_syncCount = 0;
};

// Writes numbers and texts into the subkey of the server's base key.
void WriteRegistryNumber(const std::string& subkey, const char* name, uint32_t value);
void WriteRegistryText(const std::string& subkey, const char* name, const std::string& text);
bool RegistrySubkeyExists(const std::string& subkey);

// Connects to address:port, from the source address when one is given.
Result<UniqueFd> ConnectClient(const std::string& address, unsigned int port,
                               const char* source = nullptr);
// What arrives until the server closes (bounded); "(timeout)" appended when it does not.
std::string ReadUntilClosed(int fd);
// The first line sent (bounded).
std::string ReadLine(int fd);
