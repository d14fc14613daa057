#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <functional>
#include <thread>

#include "platform/ServerLoop.h"
#include "platform/StopSignals.h"

namespace {

// Runs a headless server thread of its own (the stop signals blocked there only) until its run
// ends; start runs on it first, with the loop and the thread's handle.
RunEnd RunServerThread(const std::function<void(ServerLoop&, pthread_t)>& start) {
    RunEnd end{.signal = -1, .exitCode = -1};
    std::thread server([&] {
        auto signals = StopSignals::Create();
        ASSERT_TRUE(signals) << signals.Error().Describe();
        ServerLoop loop;
        start(loop, pthread_self());
        auto ended = RunUntilStopSignal(loop, signals.Value());
        ASSERT_TRUE(ended) << ended.Error().Describe();
        end = ended.Value();
    });
    server.join();
    return end;
}

}  // namespace

TEST(StopSignals, AQuitFromATaskEndsTheRunWithItsExitCode) {
    const RunEnd end =
        RunServerThread([](ServerLoop& loop, pthread_t) { loop.Post([&loop] { loop.Quit(3); }); });
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exitCode, 3);
}

TEST(StopSignals, AStopSignalEndsTheRunWithItsNumber) {
    const RunEnd end = RunServerThread(
        [](ServerLoop&, pthread_t self) { ASSERT_EQ(pthread_kill(self, SIGTERM), 0); });
    EXPECT_EQ(end.signal, SIGTERM);
}
