/*
 * Tests CThreadBase's life cycle: Create starts a thread that waits at a gate until Resume or
 * Discard, and WaitForExit waits with a timeout. GetExitCode has a value only after a run has
 * finished. CountingThread overrides Run to count its calls and to hold until release is set, so
 * the tests can observe the thread while it runs. Objects are made with make_shared because Create
 * needs shared ownership.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "foundation/ThreadBase.h"
#include "foundation/VintrellException.h"

using namespace std::chrono_literals;

namespace {

// runs counts entries to Run, release lets Run finish, and result becomes the exit code. runs and
// release are atomic because both the test thread and the worker touch them.
class CountingThread : public CThreadBase {
public:
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    int result = 42;

protected:
    int Run() override {
        ++runs;
        while (!release) std::this_thread::sleep_for(1ms);
        // Sets m_exitCode before handing over to the base Run. The tests show this value coming
        // back as the exit code.
        m_exitCode = result;
        return CThreadBase::Run();
    }
};

}  // namespace

TEST(ThreadBase, NoThreadMeansNothingToWaitFor) {
    auto thread = std::make_shared<CThreadBase>();
    // Without Create there is no thread, so a zero wait succeeds at once and no exit code exists.
    EXPECT_TRUE(thread->WaitForExit(0ms));
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_FALSE(thread->GetExitCode().has_value());
}

TEST(ThreadBase, CreatedThreadWaitsForResumeThenRunsAndReportsItsExitCode) {
    auto thread = std::make_shared<CountingThread>();
    ASSERT_TRUE(thread->Create());
    // The pause gives the new thread time to reach Run if it were not held, so runs staying 0
    // shows the gate holds.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(thread->runs, 0);  // held at the start gate
    EXPECT_TRUE(thread->IsRunning());

    thread->Resume();
    EXPECT_FALSE(thread->WaitForExit(20ms));  // still running: not released yet
    thread->release = true;
    ASSERT_TRUE(thread->WaitForExit(5s));
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(thread->runs, 1);
    EXPECT_EQ(thread->GetExitCode(), 42);
}

TEST(ThreadBase, BaseRunEndsAtOnceWithExitCodeZero) {
    auto thread = std::make_shared<CThreadBase>();
    ASSERT_TRUE(thread->Create());
    thread->Resume();
    ASSERT_TRUE(thread->WaitForExit(5s));
    EXPECT_EQ(thread->GetExitCode(), 0);
}

TEST(ThreadBase, SecondCreateRunsAgainWithAFreshExitCode) {
    auto thread = std::make_shared<CountingThread>();
    thread->release = true;
    ASSERT_TRUE(thread->Create());
    thread->Resume();
    ASSERT_TRUE(thread->WaitForExit(5s));
    thread->result = 7;
    ASSERT_TRUE(thread->Create());
    // A new Create clears the previous exit code until the second run ends.
    EXPECT_FALSE(thread->GetExitCode().has_value());
    thread->Resume();
    ASSERT_TRUE(thread->WaitForExit(5s));
    EXPECT_EQ(thread->runs, 2);
    EXPECT_EQ(thread->GetExitCode(), 7);
}

TEST(ThreadBase, CreateIsRefusedWhileRunningOrWithoutSharedOwnership) {
    auto thread = std::make_shared<CountingThread>();
    ASSERT_TRUE(thread->Create());
    EXPECT_FALSE(thread->Create());
    thread->release = true;
    thread->Resume();
    ASSERT_TRUE(thread->WaitForExit(5s));

    // An object on the stack has no shared owner, so Create refuses it.
    CThreadBase unowned;
    EXPECT_FALSE(unowned.Create());
}

TEST(ThreadBase, DiscardedThreadEndsWithoutRunning) {
    auto thread = std::make_shared<CountingThread>();
    ASSERT_TRUE(thread->Create());
    thread->Discard();
    // Discard lets the held thread end without entering Run, so runs stays 0 and no exit code is
    // set.
    ASSERT_TRUE(thread->WaitForExit(5s));
    EXPECT_EQ(thread->runs, 0);
    EXPECT_FALSE(thread->GetExitCode().has_value());
}

TEST(ThreadBase, ObjectOutlivesAnOwnerThatGaveUpWaiting) {
    std::weak_ptr<CountingThread> watch;
    std::shared_ptr<std::atomic<bool>> release;
    {
        auto thread = std::make_shared<CountingThread>();
        watch = thread;
        ASSERT_TRUE(thread->Create());
        thread->Resume();
        EXPECT_FALSE(thread->WaitForExit(10ms));
    }
    // The owner's shared_ptr is gone, yet lock succeeds because the running thread still holds
    // shared ownership.
    auto alive = watch.lock();
    ASSERT_TRUE(alive);  // the running thread keeps its object
    alive->release = true;
    alive.reset();
    // Waits up to about 5 s (500 × 10 ms) for the thread to end and drop the last reference.
    for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watch.expired());
}

TEST(VintrellException, CopiesOwnTheirMessage) {
    try {
        try {
            throw CVintrellException("Unable to accept connection", 8);
        } catch (const CVintrellException& e) {
            // The copy is thrown after the handler for the original ends, so it must carry its own
            // message and code.
            CVintrellException copy = e;
            throw copy;
        }
    } catch (const CVintrellException& e) {
        EXPECT_STREQ(e.what(), "Unable to accept connection");
        EXPECT_EQ(e.GetCode(), 8);
    }
}
