/*
 * Tests a task loop that runs posted work on one server thread. It checks ordering across threads,
 * InvokeAndWait as a blocking call, Quit's exit code, Shutdown dropping queued work, normal work
 * running ahead of low-priority work, Dispatch stopping at a deadline, error reporting and a
 * periodic timer. LoopThread attaches the loop to a thread of its own and runs it there. The other
 * tests build the loop on the test thread, which then owns it and drives it by calling Dispatch
 * itself.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ServerLoop.h"

using namespace std::chrono_literals;

namespace {

// Runs the loop on a thread of its own, as the server thread.
class LoopThread {
public:
    // The constructor spins until the new thread has attached the loop, so every later call from
    // the test sees that thread as the server thread. ready is a local captured by reference; the
    // lambda stops touching it once it is set, so it may go out of scope when the wait ends.
    LoopThread() {
        std::atomic<bool> ready{false};
        m_thread = std::thread([&] {
            m_loop.AttachToCurrentThread();
            ready = true;
            m_exitCode = m_loop.Run();
        });
        while (!ready) std::this_thread::yield();
    }
    // Quit is called from the test thread, not the server thread; that is how the loop's Run
    // returns so the join can finish.
    ~LoopThread() {
        m_loop.Quit(0);
        m_thread.join();
    }
    ServerLoop& Loop() { return m_loop; }

private:
    ServerLoop m_loop;
    std::thread m_thread;
    int m_exitCode = 0;
};

}  // namespace

TEST(ServerLoop, PostedTasksRunInOrderOnTheServerThread) {
    LoopThread server;
    std::vector<int> seen;
    std::atomic<int> onServerThread{0};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            server.Loop().Post([&, i] {
                seen.push_back(i);
                // Counts only the tasks that really ran on the server thread; all 100 must.
                if (server.Loop().IsServerThread()) ++onServerThread;
            });
    });
    worker.join();
    // Because tasks run in posting order, a successful return means all 100 earlier posts have
    // run, so seen can be read without a race.
    ASSERT_TRUE(server.Loop().InvokeAndWait([] {}, 5s));  // everything before it has run
    ASSERT_EQ(seen.size(), 100u);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(seen[i], static_cast<int>(i));
    EXPECT_EQ(onServerThread, 100);
    // The test thread does not own this loop; LoopThread attached it to its own thread.
    EXPECT_FALSE(server.Loop().IsServerThread());
}

TEST(ServerLoop, InvokeAndWaitRunsAtOnceOnTheServerThread) {
    ServerLoop loop;  // this thread is the server thread
    bool ran = false;
    // Called on the owning thread, the call runs directly instead of waiting in the queue, so even
    // a 0ms timeout succeeds.
    EXPECT_TRUE(loop.InvokeAndWait([&] { ran = true; }, 0ms));
    EXPECT_TRUE(ran);
}

TEST(ServerLoop, InvokeAndWaitTimesOutAndTheCallNeverRuns) {
    ServerLoop loop;  // owned by this thread, which never dispatches
    std::atomic<bool> ran{false};
    bool result = true;
    // Nobody dispatches during the 50ms wait, so the call is still queued when InvokeAndWait gives
    // up and returns false.
    std::thread other([&] { result = loop.InvokeAndWait([&] { ran = true; }, 50ms); });
    other.join();
    EXPECT_FALSE(result);
    loop.Dispatch();  // the cancelled call is skipped
    EXPECT_FALSE(ran);
}

TEST(ServerLoop, QuitReturnsTheExitCode) {
    ServerLoop loop;
    std::thread other([&] { loop.Quit(7); });
    EXPECT_EQ(loop.Run(), 7);
    other.join();
}

TEST(ServerLoop, ShutdownDestroysPendingTasksAndRefusesNewOnes) {
    ServerLoop loop;
    auto carried = std::make_shared<int>(1);
    std::weak_ptr<int> watch = carried;
    ASSERT_TRUE(loop.Post([carried] {}));
    // From here the only owner of the int is the copy captured by the queued lambda, so watch
    // stays alive until that lambda is destroyed.
    carried.reset();
    EXPECT_FALSE(watch.expired());
    loop.Shutdown();
    EXPECT_TRUE(watch.expired());  // what the task carried was released
    EXPECT_FALSE(loop.Post([] {}));
}

TEST(ServerLoop, ShutdownFromATaskDropsTheTasksBehindIt) {
    ServerLoop loop;
    auto carried = std::make_shared<int>(1);
    std::weak_ptr<int> watch = carried;
    bool ranBehind = false;
    // Shutdown runs inside the first task, so the second task is destroyed without running and its
    // capture is released.
    loop.Post([&] { loop.Shutdown(); });
    loop.Post([&ranBehind, carried] { ranBehind = true; });
    carried.reset();
    loop.Dispatch();
    EXPECT_FALSE(ranBehind);
    EXPECT_TRUE(watch.expired());
}

TEST(ServerLoop, TheServersWorkRunsBeforeLowPriorityWorkQueuedEarlier) {
    ServerLoop loop;  // this thread dispatches
    std::vector<std::string> ran;
    loop.PostLowPriority([&] { ran.push_back("shown 1"); });
    loop.PostLowPriority([&] {
        ran.push_back("shown 2");
        // Posted while the low-priority work runs: it goes before the rest of it.
        loop.Post([&] { ran.push_back("greeting 2"); });
    });
    loop.PostLowPriority([&] { ran.push_back("shown 3"); });
    // Posted last but normal priority: Dispatch runs it first, then low-priority work in order;
    // greeting 2, posted while shown 2 runs, goes ahead of shown 3.
    loop.Post([&] { ran.push_back("greeting 1"); });
    loop.Dispatch();
    EXPECT_EQ(ran, (std::vector<std::string>{"greeting 1", "shown 1", "shown 2", "greeting 2",
                                             "shown 3"}));
}

TEST(ServerLoop, ADispatchWithADeadlineLeavesTheRestForTheNextInOrder) {
    ServerLoop loop;  // this thread dispatches
    std::vector<std::string> ran;
    // name is captured by value because each argument is a temporary string that ends with the
    // call.
    const auto slow = [&](const std::string& name) {
        return [&ran, name] {
            ran.push_back(name);
            std::this_thread::sleep_for(20ms);
        };
    };
    loop.Post(slow("engine 1"));
    loop.Post(slow("engine 2"));
    loop.PostLowPriority(slow("shown 1"));
    loop.PostLowPriority(slow("shown 2"));
    const auto readable = [&] {
        // A zero timeout makes poll only ask whether PollFd is readable now, which the test reads
        // as work still being queued.
        pollfd watched{loop.PollFd(), POLLIN, 0};
        return poll(&watched, 1, 0) == 1;
    };
    // One task always runs; none starts after the deadline.
    loop.Dispatch(std::chrono::steady_clock::now() + 5ms);
    EXPECT_EQ(ran, std::vector<std::string>{"engine 1"});
    EXPECT_TRUE(readable());  // the rest is still due
    loop.Dispatch(std::chrono::steady_clock::now() + 5ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"engine 1", "engine 2"}));
    loop.Dispatch(std::chrono::steady_clock::now() + 5ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"engine 1", "engine 2", "shown 1"}));
    EXPECT_TRUE(readable());
    loop.Dispatch();
    EXPECT_EQ(ran, (std::vector<std::string>{"engine 1", "engine 2", "shown 1", "shown 2"}));
    EXPECT_FALSE(readable());
}

TEST(ServerLoop, ShutdownDropsLowPriorityWorkToo) {
    ServerLoop loop;
    auto carried = std::make_shared<int>(1);
    std::weak_ptr<int> watch = carried;
    bool ranBehind = false;
    loop.PostLowPriority([&] { loop.Shutdown(); });
    loop.PostLowPriority([&ranBehind, carried] { ranBehind = true; });
    carried.reset();
    loop.Dispatch();
    EXPECT_FALSE(ranBehind);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(loop.PostLowPriority([] {}));
}

TEST(ServerLoop, ExceptionInATaskIsReportedAndTheLoopGoesOn) {
    ServerLoop loop;
    std::string reported;
    // The reporter receives the exception's what() text, and the loop goes on to the next task.
    loop.SetErrorReporter([&](const char* what) { reported = what; });
    bool second = false;
    loop.Post([] { throw std::runtime_error("boom"); });
    loop.Post([&] { second = true; });
    loop.Dispatch();
    EXPECT_EQ(reported, "boom");
    EXPECT_TRUE(second);
}

TEST(ServerLoop, PeriodicTimerTicksOnTheServerThreadUntilCancelled) {
    LoopThread server;
    std::atomic<int> ticks{0};
    std::atomic<bool> wrongThread{false};
    server.Loop().SetPeriodicTimer(10ms, [&] {
        if (!server.Loop().IsServerThread()) wrongThread = true;
        ++ticks;
    });
    // Waits at most 500 × 10ms for three ticks before checking.
    for (int i = 0; i < 500 && ticks < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(ticks, 3);
    server.Loop().CancelTimer();
    // A tick queued before the cancel can still run; this barrier lets it finish before after is
    // read, and the 50ms sleep then spans about five periods with no tick.
    ASSERT_TRUE(server.Loop().InvokeAndWait([] {}, 5s));
    int after = ticks;
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(server.Loop().InvokeAndWait([] {}, 5s));
    EXPECT_EQ(ticks, after);
    EXPECT_FALSE(wrongThread);
}

TEST(ServerLoop, InvokeAndWaitReturnsAtOnceWhenShutdownDropsTheCall) {
    ServerLoop loop;  // owned by this thread, which never dispatches
    std::atomic<bool> ran{false};
    std::promise<bool> result;
    std::future<bool> returned = result.get_future();
    std::thread other([&] { result.set_value(loop.InvokeAndWait([&] { ran = true; }, 60s)); });
    pollfd queued{loop.PollFd(), POLLIN, 0};
    // Up to 10s for PollFd to turn readable, which shows the call is queued before Shutdown, so
    // Shutdown drops it rather than Post refusing it.
    ASSERT_EQ(poll(&queued, 1, 10000), 1);  // the call waits in the queue
    loop.Shutdown();
    // The future lets the test bound the wait to 10s, well below the call's 60s timeout.
    EXPECT_EQ(returned.wait_for(10s), std::future_status::ready);  // not at its timeout
    other.join();
    EXPECT_FALSE(returned.get());
    EXPECT_FALSE(ran);
}
