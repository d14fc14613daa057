/*
 * Tests WaitForFd, which waits for poll events on a descriptor until the events arrive, a
 * StopToken is set or a Deadline passes, and tests how a Deadline becomes a poll timeout. Each
 * test uses a connected Unix socket pair, so writing to one end makes the other end readable. A
 * stop that is already set is reported as Stopped even when data is ready.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/StopToken.h"
#include "platform/UniqueFd.h"
#include "platform/Wait.h"

using namespace std::chrono_literals;

namespace {

struct SocketPair {
    SocketPair() {
        int fds[2];
        // The two ends go to the UniqueFd members only when socketpair succeeds.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            a.Reset(fds[0]);
            b.Reset(fds[1]);
        }
    }
    UniqueFd a, b;
};

}  // namespace

TEST(WaitForFd, ReadyWhenDataArrives) {
    SocketPair pair;
    // One byte written to b makes a readable before the wait begins.
    ASSERT_EQ(write(pair.b.Get(), "x", 1), 1);
    StopToken stop;
    EXPECT_EQ(WaitForFd(pair.a.Get(), POLLIN, &stop, Deadline::In(5s)), WaitResult::Ready);
}

TEST(WaitForFd, DeadlinePassesWithoutData) {
    SocketPair pair;
    auto start = std::chrono::steady_clock::now();
    // With no stop token, only data or the deadline can end this wait.
    EXPECT_EQ(WaitForFd(pair.a.Get(), POLLIN, nullptr, Deadline::In(30ms)), WaitResult::TimedOut);
    // The elapsed time shows the wait did not return before its 30 ms ran out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(WaitForFd, StopFromAnotherThreadWakesABlockedWait) {
    SocketPair pair;
    StopToken stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.Set();
    });
    // With a deadline that never passes, only the other thread's Set can end this wait.
    EXPECT_EQ(WaitForFd(pair.a.Get(), POLLIN, &stop, Deadline::Never()), WaitResult::Stopped);
    stopper.join();
}

TEST(WaitForFd, StopAlreadySetWinsOverReadyData) {
    SocketPair pair;
    ASSERT_EQ(write(pair.b.Get(), "x", 1), 1);
    StopToken stop;
    stop.Set();
    stop.Set();  // idempotent
    EXPECT_TRUE(stop.IsSet());
    EXPECT_EQ(WaitForFd(pair.a.Get(), POLLIN, &stop, Deadline::Never()), WaitResult::Stopped);
}

TEST(Deadline, PollTimeouts) {
    EXPECT_EQ(Deadline::Never().PollTimeoutMs(), -1);
    // A deadline already past gives 0, so poll returns at once; a negative value would make poll
    // wait forever.
    EXPECT_EQ(Deadline::In(-5ms).PollTimeoutMs(), 0);
    EXPECT_TRUE(Deadline::In(-5ms).HasPassed());
    // Some time passes between In and PollTimeoutMs, so the value lies in (900, 1000] and not
    // exactly at 1000.
    int left = Deadline::In(1000ms).PollTimeoutMs();
    EXPECT_GT(left, 900);
    EXPECT_LE(left, 1000);
}
