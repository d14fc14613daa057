// Stop signals as readable events: each is taken once, and SIGHUP stops only a run that asks.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/StopSignals.h"

namespace {

// Runs body on a thread of its own, whose blocked set the test may change freely.
template <class Body>
void OnOwnThread(Body body) {
    std::thread(body).join();
}

}  // namespace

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

TEST(StopSignalsTest, WithoutHangUpSighupIsLeftAlone) {
    OnOwnThread([] {
        sigset_t hangUp;
        sigemptyset(&hangUp);
        sigaddset(&hangUp, SIGHUP);
        ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &hangUp, nullptr), 0);
        ASSERT_TRUE(StopSignals::Create());
        sigset_t blocked;
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
        EXPECT_EQ(sigismember(&blocked, SIGTERM), 1);
        EXPECT_EQ(sigismember(&blocked, SIGINT), 1);
        EXPECT_EQ(sigismember(&blocked, SIGHUP), 0);
    });
}
