/*
 * Tests the socket event base and its per-thread dispatcher. A test thread registers with a
 * dispatcher, serves its sockets in ProcessNetworkEvents rounds, and releases the dispatcher with
 * CleanupThread. RecordingSocket writes each handler call into a thread-safe EventLog, so the
 * tests compare exact event sequences: the order within a round, when write readiness is reported
 * again, what ends the loop, a handler that throws, Detach, and errors a socket's state forbids.
 * Other tests cover dispatcher lifetime, local address and host name helpers, and address and
 * route change events, which run in a network namespace of their own. Sockets are destroyed before
 * their thread calls CleanupThread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/Logging.h"
#include "foundation/net/WinsockBase.h"
#include "platform/Socket.h"
#include "platform/StopToken.h"
#include "platform/SystemError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunProgram.h"

using namespace std::chrono_literals;

namespace {

// The four socket events; address list and routing changes are selected separately.
constexpr long kAllSocketEvents =
    CWinsockBase::kAccept | CWinsockBase::kRead | CWinsockBase::kWrite | CWinsockBase::kClose;

// What the handlers saw, in order; readable from any thread.
class EventLog {
public:
    // Notifies while holding the lock, so a WaitFor caller re-checks its predicate after every
    // addition.
    void Add(std::string entry) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
        m_changed.notify_all();
    }
    // Waits (bounded) until entry was added.
    bool WaitFor(const std::string& entry) {
        std::unique_lock lock(m_mutex);
        // The predicate is checked before the first wait, so an entry added earlier is found at
        // once; returns false after 10 s without it.
        return m_changed.wait_for(lock, 10s, [&] {
            return std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end();
        });
    }
    std::vector<std::string> Entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    // For events that may be reported more than once, where exact sequences cannot be compared.
    size_t Count(const std::string& entry) const {
        std::lock_guard lock(m_mutex);
        return std::count(m_entries.begin(), m_entries.end(), entry);
    }

private:
    // Mutable so the const readers can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

using Sockets = std::vector<std::unique_ptr<CWinsockBase>>;

// Logs every event as "<name> <event>"; accepts into a "connection" kept in sockets and
// reads what arrives.
class RecordingSocket : public CWinsockBase {
public:
    RecordingSocket(std::string name, EventLog& log, Sockets& sockets)
        : m_name(std::move(name)), m_log(log), m_sockets(sockets) {}

    // How many coming accept events throw instead of accepting; each throw uses one up.
    int acceptFailuresToThrow = 0;

protected:
    // Each accept makes a new RecordingSocket named "connection" that shares this log and socket
    // list, logs whether Accept succeeded, stores the socket either way, then lets the base
    // handler run.
    void OnAccept(int error) override {
        if (acceptFailuresToThrow > 0) {
            --acceptFailuresToThrow;
            m_log.Add(m_name + " throw");
            // Thrown before Accept, so the pending connection stays queued and the next round
            // reports accept again.
            throw CWinsockBaseException(ECONNABORTED);
        }
        // Kept in the shared list, so the accepted socket lives, and goes on being served, until
        // the test clears the list.
        auto connection = std::make_unique<RecordingSocket>("connection", m_log, m_sockets);
        m_log.Add(m_name + (Accept(*connection) ? " accept" : " accept failed"));
        m_sockets.push_back(std::move(connection));
        CWinsockBase::OnAccept(error);
    }
    // A failed Receive logs "read failed" and 0 bytes logs "read end"; anything else logs the
    // bytes as text, at most 256 per event.
    void OnReceive(int error) override {
        char buffer[256];
        auto received = Receive(buffer, sizeof buffer);
        if (!received)
            m_log.Add(m_name + " read failed");
        else if (received.Value() == 0)
            m_log.Add(m_name + " read end");
        else
            m_log.Add(m_name + " read " + std::string(buffer, received.Value()));
        CWinsockBase::OnReceive(error);
    }
    void OnSend(int error) override {
        m_log.Add(m_name + " write");
        CWinsockBase::OnSend(error);
    }
    void OnClose(int error) override {
        m_log.Add(m_name + " close");
        CWinsockBase::OnClose(error);
    }
    // These two handlers do not call the base handler.
    void OnAddressListChanged(int) override { m_log.Add(m_name + " address change"); }
    void OnRoutingInterfaceChange(int) override { m_log.Add(m_name + " route change"); }

private:
    std::string m_name;
    EventLog& m_log;
    // A reference to the test's list, which must outlive every socket that uses it.
    Sockets& m_sockets;
};

// A listening RecordingSocket named "listener" on a free loopback port, kept in sockets.
RecordingSocket* StartListener(Sockets& sockets, EventLog& log, long events) {
    // Port 0 lets the system pick a free port; LocalAddressOf reads the chosen one back.
    auto listener = std::make_unique<RecordingSocket>("listener", log, sockets);
    EXPECT_TRUE(listener->CreateSocket(0, "127.0.0.1"));
    // The caller's mask is used here, and accepted connections inherit it.
    EXPECT_TRUE(listener->EventSelect(events));
    EXPECT_TRUE(listener->Listen(SOMAXCONN));
    sockets.push_back(std::move(listener));
    // The pointer stays valid after the vector grows, because the unique_ptr still owns the same
    // object.
    return static_cast<RecordingSocket*>(sockets.back().get());
}

SocketAddress LocalAddressOf(const CWinsockBase& socket) {
    // Value() is taken without a check: the socket must already be bound.
    return SocketAddress::LocalOf(socket.GetSocket()).Value();
}

UniqueFd Connect(const SocketAddress& to) {
    // On failure the error is reported and an empty UniqueFd is returned, so the test continues
    // and fails at its next check.
    auto connected = ConnectTcp(to, nullptr, nullptr, Deadline::In(10s));
    EXPECT_TRUE(connected) << connected.Error().Describe();
    return connected ? std::move(connected).Value() : UniqueFd();
}

// The test thread serves its own registry for the test's length.
class WinsockOnThisThread : public ::testing::Test {
protected:
    // ASSERT in SetUp skips the test body when this thread cannot get a dispatcher.
    void SetUp() override { ASSERT_TRUE(CWinsockBase::InitializeThread()); }
    void TearDown() override {
        sockets.clear();
        CWinsockBase::CleanupThread();
        EXPECT_FALSE(CWinsockBase::ThreadDispatcher());  // every reference was given back
    }

    // True when the loop ended on the stop or on an event in eventMask, false when the deadline
    // passed; mask 0 means no event ends it.
    bool Serve(long eventMask, std::chrono::milliseconds timeout = 10s) {
        return CWinsockBase::ProcessNetworkEvents(stop, eventMask, Deadline::In(timeout));
    }

    EventLog log;
    Sockets sockets;
    StopToken stop;
};

// A thread that serves its dispatcher until stopped, as the listener thread does. Sockets
// made by posted tasks live on it and die with it.
class ServingThread {
public:
    // m_thread is declared last, so the dispatcher, stop token and socket list are built before
    // Serve starts running on it.
    ServingThread() : m_thread([this] { Serve(); }) {}
    ~ServingThread() { Stop(); }

    // The task runs on the serving thread with its socket list; Post returns false when the
    // dispatcher no longer takes tasks.
    bool Post(std::function<void(Sockets&)> task) {
        return m_dispatcher->Post([this, task = std::move(task)] { task(m_sockets); });
    }
    CWinsockDispatcher& Dispatcher() { return *m_dispatcher; }
    // Ends the thread; true when its loop ended because of the stop.
    bool Stop() {
        m_stop.Set();
        if (m_thread.joinable()) m_thread.join();
        return m_servedUntilStopped;
    }

private:
    void Serve() {
        // Registers this thread with the shared dispatcher, so tasks posted from other threads run
        // inside its loop.
        CWinsockBase::InitializeThread(m_dispatcher);
        // Mask 0, so only the stop or the 60 s deadline ends the loop.
        m_servedUntilStopped = CWinsockBase::ProcessNetworkEvents(m_stop, 0, Deadline::In(60s));
        // Sockets made by tasks are destroyed on their own thread, before it releases the
        // dispatcher.
        m_sockets.clear();
        CWinsockBase::CleanupThread();
    }

    std::shared_ptr<CWinsockDispatcher> m_dispatcher = std::make_shared<CWinsockDispatcher>();
    StopToken m_stop;
    Sockets m_sockets;  // serving thread only
    bool m_servedUntilStopped = false;
    std::thread m_thread;
};

}  // namespace

TEST(WinsockBase, ASocketAddedThroughTheWorkQueueIsServed) {
    EventLog log;
    std::promise<SocketAddress> bound;
    // Declared last, so it is destroyed first: its destructor stops and joins the thread while log
    // and bound still exist.
    ServingThread thread;  // last: it ends first, while what its tasks use still exists
    ASSERT_TRUE(thread.Post([&](Sockets& sockets) {
        log.Add(thread.Dispatcher().IsServingThread() ? "on the serving thread" : "elsewhere");
        bound.set_value(LocalAddressOf(*StartListener(sockets, log, kAllSocketEvents)));
    }));
    auto future = bound.get_future();
    // Waits up to 10 s for the task to publish the listener's address.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);

    UniqueFd client = Connect(future.get());
    ASSERT_TRUE(SendAll(client.Get(), "hello", 5, nullptr, Deadline::In(10s)));
    EXPECT_TRUE(log.WaitFor("listener accept"));
    EXPECT_TRUE(log.WaitFor("connection read hello"));
    EXPECT_TRUE(thread.Stop());
    // The task's own entry comes first, before any socket event was served.
    EXPECT_EQ(log.Entries().front(), "on the serving thread");
    // After Stop the dispatcher has no serving thread.
    EXPECT_FALSE(thread.Dispatcher().IsServingThread());
}

TEST_F(WinsockOnThisThread, EventsOfOneRoundArriveAcceptReadWriteClose) {
    RecordingSocket* listener = StartListener(sockets, log, kAllSocketEvents);
    UniqueFd client = Connect(LocalAddressOf(*listener));
    // The round ends on the accept, before the new connection is served.
    ASSERT_TRUE(Serve(CWinsockBase::kAccept));
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"listener accept"});

    // Data and the peer's close are both waiting when the next round starts.
    ASSERT_TRUE(SendAll(client.Get(), "bye", 3, nullptr, Deadline::In(10s)));
    // Half-closing the client makes the connection see the data, then the end of data.
    ShutdownIgnoringErrors(client.Get(), SHUT_WR);
    ASSERT_TRUE(Serve(CWinsockBase::kClose));
    // Within one round the handlers run in the order read, write, close.
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"listener accept", "connection read bye",
                                                       "connection write", "connection close"}));
    // The accepted connection inherited the listener's selection and sees the end of data once.
    EXPECT_EQ(sockets.back()->GetEventMask(), kAllSocketEvents);
    // The end of data is a read of 0 bytes, reported once.
    ASSERT_TRUE(Serve(CWinsockBase::kRead));
    EXPECT_EQ(log.Count("connection read end"), 1u);
    // False means the 50 ms deadline passed with no event, so the loop does not keep reporting the
    // same state.
    EXPECT_FALSE(Serve(kAllSocketEvents, 50ms));  // nothing more to report: no busy loop
}

TEST_F(WinsockOnThisThread, WriteIsReportedAgainOnlyAfterTheSocketWasFull) {
    RecordingSocket* listener = StartListener(sockets, log, kAllSocketEvents);
    UniqueFd client = Connect(LocalAddressOf(*listener));
    ASSERT_TRUE(Serve(CWinsockBase::kWrite));
    EXPECT_EQ(log.Count("connection write"), 1u);
    // Room to write is reported when the socket becomes writable, not on every round while it
    // stays so.
    EXPECT_FALSE(Serve(CWinsockBase::kWrite, 50ms));  // room to write is reported once

    CWinsockBase& connection = *sockets.back();
    // Sends 64 KiB blocks until EAGAIN fills the send buffer; queued counts the bytes actually
    // accepted.
    std::vector<char> block(1 << 16, 'x');
    size_t queued = 0;
    for (;;) {
        auto sent = connection.Send(block.data(), block.size());
        if (!sent) {
            ASSERT_EQ(sent.ErrorCode(), EAGAIN);
            break;
        }
        queued += sent.Value();
    }
    // Reads back everything queued, so the connection becomes writable again; it also stops on an
    // error or end of data.
    std::thread reader([&] {
        std::vector<char> buffer(1 << 16);
        for (size_t read = 0; read < queued;) {
            auto got =
                ReceiveSome(client.Get(), buffer.data(), buffer.size(), nullptr, Deadline::In(10s));
            if (!got || got.Value() == 0) break;
            read += got.Value();
        }
    });
    // Ends on the second write report, which needs the reader to have drained the buffer.
    EXPECT_TRUE(Serve(CWinsockBase::kWrite));
    reader.join();
    EXPECT_EQ(log.Count("connection write"), 2u);
}

TEST_F(WinsockOnThisThread, TheLoopEndsOnStopOnAMaskedEventOrAtTheDeadline) {
    // No sockets and mask 0: only the deadline can end the loop.
    EXPECT_FALSE(Serve(0, 30ms));  // nothing happens: the deadline ends it

    RecordingSocket* listener = StartListener(sockets, log, kAllSocketEvents);
    UniqueFd client = Connect(LocalAddressOf(*listener));
    // With mask 0 a delivered event does not end the loop.
    EXPECT_FALSE(Serve(0, 300ms));
    EXPECT_EQ(log.Count("listener accept"), 1u);

    stop.Set();
    // The stop was already set, so the loop ends on it and returns true.
    EXPECT_TRUE(Serve(0, 10s));
}

TEST_F(WinsockOnThisThread, AThrowingHandlerDoesNotEndTheLoop) {
    RecordingSocket* listener = StartListener(sockets, log, CWinsockBase::kAccept);
    // Only the first accept event throws.
    listener->acceptFailuresToThrow = 1;
    UniqueFd client = Connect(LocalAddressOf(*listener));
    // Captures what the socket logger writes while the loop handles the exception.
    LogCapture errors(SocketLogger());
    ASSERT_TRUE(Serve(CWinsockBase::kAccept));
    // The connection left queued by the throw is accepted in this round.
    ASSERT_TRUE(Serve(CWinsockBase::kAccept));
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"listener throw", "listener accept"}));
    // The exception is logged as one error line with the errno text it carried, and the loop went
    // on.
    EXPECT_EQ(errors.Text(),
              "ERROR Socket event 8 handler failed: " + ErrnoText(ECONNABORTED) + "\n");
}

TEST_F(WinsockOnThisThread, DetachHandsOverTheOpenSocket) {
    RecordingSocket* listener = StartListener(sockets, log, kAllSocketEvents);
    UniqueFd client = Connect(LocalAddressOf(*listener));
    ASSERT_TRUE(Serve(CWinsockBase::kAccept));
    CWinsockBase& connection = *sockets.back();

    // Detach hands the descriptor out, leaves -1 behind, and a second call gives an empty
    // UniqueFd.
    UniqueFd taken = connection.Detach();
    ASSERT_TRUE(taken);
    EXPECT_EQ(connection.GetSocket(), -1);
    EXPECT_EQ(connection.Detach().Get(), -1);
    connection.Close();  // without a socket: nothing to close

    ASSERT_TRUE(SendAll(client.Get(), "x", 1, nullptr, Deadline::In(10s)));
    // The detached descriptor is no longer watched, so the data reaches no handler and is read
    // from taken instead.
    EXPECT_FALSE(Serve(kAllSocketEvents, 100ms));  // no longer served here
    EXPECT_EQ(log.Count("connection read x"), 0u);
    char byte = 0;
    auto got = ReceiveSome(taken.Get(), &byte, 1, nullptr, Deadline::In(10s));
    ASSERT_TRUE(got);
    EXPECT_EQ(byte, 'x');
}

// The calls run in order, each one testing the state the earlier calls left.
TEST_F(WinsockOnThisThread, SocketOperationsRefuseWhatTheStateForbids) {
    CWinsockBase socket;
    // No socket yet: EBADF.
    EXPECT_EQ(socket.EventSelect(CWinsockBase::kRead).ErrorCode(), EBADF);
    EXPECT_EQ(socket.CreateSocket(0, "localhost").ErrorCode(), EINVAL);  // numeric only
    EXPECT_EQ(socket.CreateSocket(70000, "127.0.0.1").ErrorCode(), EINVAL);
    ASSERT_TRUE(socket.CreateSocket(0, "127.0.0.1"));
    // A second CreateSocket on the same object gives EISCONN.
    EXPECT_EQ(socket.CreateSocket(0, "127.0.0.1").ErrorCode(), EISCONN);
    EXPECT_EQ(socket.ShutDown(SHUT_WR).ErrorCode(), ENOTCONN);
    CWinsockBase other;
    EXPECT_EQ(socket.Accept(other).ErrorCode(), EINVAL);  // not listening
    ASSERT_TRUE(socket.Listen(5));
    // Listening, but nothing queued: EAGAIN.
    EXPECT_EQ(socket.Accept(other).ErrorCode(), EAGAIN);  // nothing queued
}

TEST(WinsockBase, ADispatcherServesOneThreadForOneRun) {
    // This thread holds the dispatcher; it cannot take a second one, and another thread cannot
    // take this one.
    auto dispatcher = CWinsockBase::InitializeThread();
    ASSERT_TRUE(dispatcher);
    EXPECT_FALSE(CWinsockBase::InitializeThread(std::make_shared<CWinsockDispatcher>()));
    std::thread([&] { EXPECT_FALSE(CWinsockBase::InitializeThread(dispatcher)); }).join();

    // Each copy of carried held by a queued task raises use_count, showing whether the task still
    // exists.
    auto carried = std::make_shared<int>(0);
    ASSERT_TRUE(dispatcher->Post([carried] {}));
    // Releasing the thread destroys the queued task unrun; afterwards Post is refused and the
    // dispatcher cannot be registered again.
    CWinsockBase::CleanupThread();
    // Released by the thread: the queued task is destroyed unrun, and no more are taken.
    EXPECT_EQ(carried.use_count(), 1);
    EXPECT_FALSE(dispatcher->Post([carried] {}));
    EXPECT_EQ(carried.use_count(), 1);
    EXPECT_FALSE(CWinsockBase::InitializeThread(dispatcher));
}

TEST(LocalAddresses, ComeFromTheInterfacesWithLoopbackAndEachOnce) {
    // The entry already in the vector shows that results are appended.
    std::vector<CIPAddress> addresses{CIPAddress("192.0.2.99")};
    ASSERT_TRUE(ResolveLocalHostAddresses(addresses));
    EXPECT_EQ(addresses.front().ToString(), "192.0.2.99");  // appended to
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), CIPAddress("127.0.0.1")),
              addresses.end());
    for (const CIPAddress& address : addresses) {
        SCOPED_TRACE(address.ToString());
        EXPECT_TRUE(address.IsValid());
        // No address appears twice.
        EXPECT_EQ(std::count(addresses.begin(), addresses.end(), address), 1);
    }
}

TEST(LocalAddresses, HostNameIsCutToTheBufferAndTerminated) {
    char full[256];
    ASSERT_TRUE(GetLocalHostName(full, sizeof full));
    char small[4];
    // A 4-byte buffer takes 3 characters and the terminator; size 0 is refused.
    ASSERT_TRUE(GetLocalHostName(small, sizeof small));
    EXPECT_EQ(std::string(small), std::string(full).substr(0, 3));
    EXPECT_FALSE(GetLocalHostName(small, 0));
}

TEST(LocalAddresses, ConfiguredNamesResolveEachAddressOnce) {
    std::vector<CIPAddress> addresses;
    ASSERT_TRUE(ResolveHostAddresses(addresses, "127.0.0.1"));
    EXPECT_EQ(addresses, std::vector<CIPAddress>{CIPAddress("127.0.0.1")});
    // A null name is refused.
    EXPECT_FALSE(ResolveHostAddresses(addresses, nullptr));
}

namespace {

// The part of the test below that runs inside its network namespace.
void AddAnAddressAndARouteInsideTheNamespace() {
    // The loopback interface starts down in a new namespace.
    ASSERT_EQ(RunProgram({"ip", "link", "set", "lo", "up"}), 0);
    ASSERT_TRUE(CWinsockBase::InitializeThread());
    EventLog log;
    Sockets sockets;
    // The listener also selects the address list and routing change events; the returned pointer
    // is not needed.
    StartListener(sockets, log,
                  CWinsockBase::kAccept | CWinsockBase::kAddressListChange |
                      CWinsockBase::kRoutingInterfaceChange);
    StopToken stop;

    // The loop must end on the address change caused by this command, within 10 s.
    ASSERT_EQ(RunProgram({"ip", "address", "add", "192.0.2.1/32", "dev", "lo"}), 0);
    EXPECT_TRUE(CWinsockBase::ProcessNetworkEvents(stop, CWinsockBase::kAddressListChange,
                                                   Deadline::In(10s)));
    EXPECT_GE(log.Count("listener address change"), 1u);
    std::vector<CIPAddress> addresses;
    // The added address must also appear among the local addresses.
    ASSERT_TRUE(ResolveLocalHostAddresses(addresses));
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), CIPAddress("192.0.2.1")),
              addresses.end());

    // The loop must end on the routing change caused by this route.
    ASSERT_EQ(RunProgram({"ip", "route", "add", "198.51.100.0/24", "dev", "lo"}), 0);
    EXPECT_TRUE(CWinsockBase::ProcessNetworkEvents(stop, CWinsockBase::kRoutingInterfaceChange,
                                                   Deadline::In(10s)));
    EXPECT_GE(log.Count("listener route change"), 1u);

    // Sockets are destroyed before the thread releases its dispatcher, as in the fixture.
    sockets.clear();
    CWinsockBase::CleanupThread();
}

}  // namespace

// Runs itself again inside a network namespace of its own, where changing addresses is
// harmless.
TEST(AddressListChange, AnAddressAddedToTheHostRaisesTheHandler) {
    RunInOwnNetworkNamespace("AddressListChange.*", AddAnAddressAndARouteInsideTheNamespace);
}
