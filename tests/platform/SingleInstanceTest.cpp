#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "platform/SingleInstance.h"
#include "platform/UniqueFd.h"

using namespace std::chrono_literals;

namespace {

// A name no other test process uses.
std::string TestName(const char* what) {
    return "vintrell-test-" + std::to_string(getpid()) + "-" + what;
}

// A stream socket bound to (listen) or connected to name; invalid when that failed.
UniqueFd SocketAt(const std::string& name, bool listen) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    const bool done = listen ? bind(fd.Get(), raw, length) == 0 && ::listen(fd.Get(), 4) == 0
                             : connect(fd.Get(), raw, length) == 0;
    if (!done) fd.Reset();
    return fd;
}

// Counts wake-ups and lets the test await them.
struct WakeCounter {
    void Wake() {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    bool WaitFor(int wanted) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return count >= wanted; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

}  // namespace

TEST(SingleInstanceGuard, TheNameIsHeldUntilTheGuardGoes) {
    const std::string name = TestName("lock");
    {
        auto first = SingleInstanceGuard::Claim(name);
        ASSERT_TRUE(first) << first.Error().Describe();
        auto second = SingleInstanceGuard::Claim(name);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.ErrorCode(), EADDRINUSE);
    }
    EXPECT_TRUE(SingleInstanceGuard::Claim(name));
}

TEST(SingleInstanceGuard, AWakeUpReachesTheRunningInstance) {
    const std::string name = TestName("wake");
    auto guard = SingleInstanceGuard::Claim(name);
    ASSERT_TRUE(guard);
    WakeCounter woken;
    guard.Value().StartServing([&] { woken.Wake(); });
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        auto sent = WakeRunningInstance(name, Deadline::In(10s));
        ASSERT_TRUE(sent) << sent.Error().Describe();
        EXPECT_TRUE(woken.WaitFor(i));
    }
}

TEST(SingleInstanceGuard, NonsenseFromAPeerWakesNothingAndServingGoesOn) {
    const std::string name = TestName("nonsense");
    auto guard = SingleInstanceGuard::Claim(name);
    ASSERT_TRUE(guard);
    WakeCounter woken;
    guard.Value().StartServing([&] { woken.Wake(); });
    {
        UniqueFd peer = SocketAt(name, false);
        ASSERT_TRUE(peer);
        ASSERT_EQ(write(peer.Get(), "wakeup and more\n", 16), 16);
        char answer[8];
        EXPECT_LE(read(peer.Get(), answer, sizeof answer), 0);  // closed without an answer
    }
    {
        UniqueFd silent = SocketAt(name, false);  // says nothing; dropped after a timeout
        ASSERT_TRUE(silent);
        ASSERT_TRUE(WakeRunningInstance(name, Deadline::In(10s)));
    }
    std::lock_guard lock(woken.mutex);
    EXPECT_EQ(woken.count, 1);
}

TEST(WakeRunningInstance, NobodyHoldingTheNameIsRefused) {
    auto sent = WakeRunningInstance(TestName("nobody"), Deadline::In(10s));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.ErrorCode(), ECONNREFUSED);
}

TEST(WakeRunningInstance, AHungHolderTimesOut) {
    const std::string name = TestName("hung");
    UniqueFd holder = SocketAt(name, true);  // never accepts: a hung instance
    ASSERT_TRUE(holder);
    auto sent = WakeRunningInstance(name, Deadline::In(200ms));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.ErrorCode(), ETIMEDOUT);
}

// The other account's side runs in a child process that changes its user; the parent talks to
// it through the name and a pipe.
class OtherAccount : public ::testing::Test {
protected:
    static constexpr uid_t kNobody = 65534;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    }

    // Forks a child that becomes nobody and runs body, then waits for a byte on its pipe
    // before it ends. Returns once body has run (the child wrote its byte).
    template <class Body>
    void RunAsNobody(Body body) {
        int ready[2];
        int finish[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(finish), 0);
        m_child = fork();
        ASSERT_GE(m_child, 0);
        if (m_child == 0) {
            close(ready[0]);
            close(finish[1]);
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
            char result = body();
            (void)!write(ready[1], &result, 1);
            char ignored;
            (void)!read(finish[0], &ignored, 1);
            _exit(0);
        }
        close(ready[1]);
        close(finish[0]);
        m_finish.Reset(finish[1]);
        ASSERT_EQ(read(ready[0], &m_childResult, 1), 1);
        close(ready[0]);
    }

    void TearDown() override {
        if (m_child <= 0) return;
        m_finish.Reset();
        int status = 0;
        waitpid(m_child, &status, 0);
    }

    pid_t m_child = -1;
    UniqueFd m_finish;
    char m_childResult = 0;
};

TEST_F(OtherAccount, ANameHeldByAnotherAccountIsNoRunningInstance) {
    const std::string name = TestName("squatted");
    RunAsNobody([&] {
        UniqueFd fd = SocketAt(name, true);
        const bool held = fd.IsValid();
        (void)fd.Release();  // kept open until the child ends
        return held ? 'y' : 'n';
    });
    ASSERT_EQ(m_childResult, 'y');
    auto sent = WakeRunningInstance(name, Deadline::In(10s));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.ErrorCode(), EPERM);
}

TEST_F(OtherAccount, AnotherAccountCannotWakeTheRunningInstance) {
    const std::string name = TestName("intruder");
    auto guard = SingleInstanceGuard::Claim(name);
    ASSERT_TRUE(guard);
    WakeCounter woken;
    guard.Value().StartServing([&] { woken.Wake(); });
    RunAsNobody([&] {
        UniqueFd fd = SocketAt(name, false);
        if (!fd) return 'c';
        // The instance may have hung up already: then the wake-up cannot even be sent.
        (void)!send(fd.Get(), "wake\n", 5, MSG_NOSIGNAL);
        // Closed (or reset, the wake-up unread) without an answer.
        char answer[4];
        return read(fd.Get(), answer, sizeof answer) <= 0 ? 'y' : 'n';
    });
    EXPECT_EQ(m_childResult, 'y');
    ASSERT_TRUE(WakeRunningInstance(name, Deadline::In(10s)));
    std::lock_guard lock(woken.mutex);
    EXPECT_EQ(woken.count, 1);
}
