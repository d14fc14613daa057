#pragma once
// Running real clients from a GUI test. The server thread is the test's own thread, so a
// client runs on a worker while Qt's loop spins.

#include <QtTest>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RunProgram.h"

// Runs client (which returns an exit status) on a worker thread while Qt's loop spins. Its
// status, or -2 when it did not end within timeoutMs.
inline int RunWhileSpinning(const std::function<int()>& client, int timeoutMs = 60000) {
    std::atomic<bool> ended{false};
    int status = -2;
    std::thread worker([&] {
        status = client();
        ended = true;
    });
    const bool inTime = QTest::qWaitFor([&] { return ended.load(); }, timeoutMs);
    worker.join();
    return inTime ? status : -2;
}

// Runs a program (RunProgram) on a worker thread while Qt's loop spins.
inline int RunWhileSpinning(const std::vector<std::string>& command, int timeoutMs = 60000) {
    return RunWhileSpinning([&] { return RunProgram(command); }, timeoutMs);
}

// Runs curl quietly with arguments, Qt's loop spinning meanwhile; its exit status.
inline int Curl(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"curl", "-s", "--max-time", "30"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunWhileSpinning(command);
}

// An FTP address on loopback.
inline std::string Url(unsigned port, const std::string& path = "/") {
    return "ftp://127.0.0.1:" + std::to_string(port) + path;
}
