#pragma once
// The server, initialised and started in a temporary home, on a loop thread of its own. The
// listener listens on m_port of every host address. Tests hand the server accepted connections
// as the listener would (Connect), or connect through the listener (ConnectThroughListener).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <thread>

#include "foundation/ConnectionSlot.h"
#include "platform/ServerLoop.h"
#include "server/core/Server.h"
#include "tests/support/FtpTestClient.h"
#include "tests/support/TempDir.h"

// The welcome every connection gets.
extern const std::string kServerWelcome;

// Bounded polling (10 s) for what the server thread does in its own time.
bool Eventually(const std::function<bool()>& condition);

class ServerFixture : public ::testing::Test {
protected:
    ServerFixture();
    void SetUp() override;
    void TearDown() override;

    // Runs on the server thread before Initialize: seams for the server.
    virtual void Configure(CServer& /*server*/) {}

    void OnServerThread(const std::function<void()>& call);
    // Deletes the server as the end of the process does; its loop takes no work after it.
    void EndServer();

    // The place a connection on that interface takes in its count, as the listener reserves it
    // (by default in the interface registry, where the ids of these tests name no record).
    virtual CConnectionSlot ReserveSlot(int interfaceId);

    // Hands a new loopback connection to the server as the listener would, with the slot
    // ReserveSlot gives; returns its client. Interface 2 requires TLS on the control connection.
    FtpTestClient Connect(int interfaceId = 1, unsigned* connectionId = nullptr);
    // Connects to the listener on 127.0.0.1 and reads the welcome, retrying while it starts
    // listening (as a client would during a restart); fails the test when no welcome comes.
    FtpTestClient ConnectThroughListener();

    std::list<CConnectionInfo> Connections();
    uint64_t Statistic(int type);

    std::filesystem::path m_startFolder;
    TempDir m_home;
    unsigned m_port = 0;
    ServerLoop m_loop;
    std::thread m_loopThread;
    bool m_serverEnded = false;
};
