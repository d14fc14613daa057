// Stop signals as readable events: each is taken once, SIGHUP stops only a run that asks (and
// never one started with it ignored), and a run ends by a signal or by a task's Quit.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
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

// Runs body on a thread of its own, whose blocked set the test may change freely.
template <class Body>
void OnOwnThread(Body body) {
    std::thread(body).join();
}

}  // namespace

TEST(StopSignalsTest, AQuitFromATaskEndsTheRunWithItsExitCode) {
    const RunEnd end =
        RunServerThread([](ServerLoop& loop, pthread_t) { loop.Post([&loop] { loop.Quit(3); }); });
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exitCode, 3);
}

TEST(StopSignalsTest, AStopSignalEndsTheRunWithItsNumber) {
    const RunEnd end = RunServerThread(
        [](ServerLoop&, pthread_t self) { ASSERT_EQ(pthread_kill(self, SIGTERM), 0); });
    EXPECT_EQ(end.signal, SIGTERM);
}

TEST(StopSignalsTest, EachPendingSignalIsTakenOnceIncludingHangUpWhenAsked) {
    OnOwnThread([] {
        auto signals = StopSignals::Create(StopSignals::HangUp::Stops);
        ASSERT_TRUE(signals);
        EXPECT_EQ(signals.Value().Take().ErrorCode(), EAGAIN);
        for (int number : {SIGHUP, SIGTERM}) {
            SCOPED_TRACE(number);
            ASSERT_EQ(pthread_kill(pthread_self(), number), 0);
            auto taken = signals.Value().Take();
            ASSERT_TRUE(taken);
            EXPECT_EQ(taken.Value(), number);
            EXPECT_EQ(signals.Value().Take().ErrorCode(), EAGAIN);
        }
    });
}

TEST(StopSignalsTest, SighupStopsOnlyWhenAskedAndNotIgnoredAtTheStart) {
    using HangUp = StopSignals::HangUp;
    struct Case {
        const char* name;
        HangUp hangUp;
        bool ignoredAtStart;  // as nohup starts a program
        bool stops;
    };
    const Case cases[] = {
        {"left alone", HangUp::Default, false, false},
        {"a stop", HangUp::Stops, false, true},
        {"ignored under nohup", HangUp::Stops, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct sigaction ignore {};
        ignore.sa_handler = c.ignoredAtStart ? SIG_IGN : SIG_DFL;
        struct sigaction before {};
        ASSERT_EQ(sigaction(SIGHUP, &ignore, &before), 0);
        OnOwnThread([&c] {
            sigset_t hangUp;
            sigemptyset(&hangUp);
            sigaddset(&hangUp, SIGHUP);
            ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &hangUp, nullptr), 0);
            auto signals = StopSignals::Create(c.hangUp);
            ASSERT_TRUE(signals);
            sigset_t blocked;
            ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
            EXPECT_EQ(sigismember(&blocked, SIGTERM), 1);
            EXPECT_EQ(sigismember(&blocked, SIGINT), 1);
            EXPECT_EQ(sigismember(&blocked, SIGHUP), c.stops ? 1 : 0);
            if (c.ignoredAtStart) {
                // Still ignored: the hang-up goes unnoticed and ends nothing.
                ASSERT_EQ(pthread_kill(pthread_self(), SIGHUP), 0);
                EXPECT_EQ(signals.Value().Take().ErrorCode(), EAGAIN);
            }
        });
        ASSERT_EQ(sigaction(SIGHUP, &before, nullptr), 0);
    }
}
