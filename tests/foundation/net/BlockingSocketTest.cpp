/*
 * Exercises CBlockingSocket on loopback: plain connect, accept and transfer first, then TLS
 * through pairs and test servers built on a server context from the shared test files. After each
 * failing call the test checks the errno that GetLastError reports. FakeStream takes the place of
 * the real transport, so a test can script each receive and send result and see what the socket
 * passes on. StopWhileBlocked runs a blocking call on the test thread while a second thread sets
 * its StopToken, which shows that a stop ends a wait long before its deadline.
 */
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "foundation/IPAddress.h"
#include "foundation/logging/Logging.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/net/TlsContext.h"
#include "platform/Socket.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TlsTestSupport.h"

using namespace std::chrono_literals;

namespace {

// EXPECT_NE rather than ASSERT lets a failure return null, so a caller such as SecuredPair reports
// it through its own checks.
std::shared_ptr<CTlsContext> TestContext() {
    const TlsFiles& files = GetTlsFiles();
    auto context = CTlsContext::CreateServerContext(files.certificate.c_str(), files.key.c_str(),
                                                    nullptr, nullptr);
    EXPECT_NE(context, nullptr);
    return context;
}

// A stream whose results a test scripts, to check what the socket does with them.
class FakeStream : public CSocketStream {
public:
    // Each ReceiveSome pops one scripted result. Once the queue is empty it returns 0, and the
    // socket passes that on as end of data.
    std::deque<Result<size_t>> receives;
    // An error here makes every SendAll fail without recording anything. A success value is not
    // used, because a successful send reports the full size.
    Result<size_t> sendResult = size_t{0};
    std::string sent;
    // Counts EndSending calls, so a test can see that only a write shutdown reaches the stream,
    // and only once.
    int endSendingCalls = 0;

    Result<size_t> SendAll(const void* data, size_t size, const StopToken*, Deadline) override {
        if (!sendResult) return sendResult;
        sent.append(static_cast<const char*>(data), size);
        return size;
    }
    Result<size_t> ReceiveSome(void* buffer, size_t capacity, const StopToken*, Deadline) override {
        if (receives.empty()) return size_t{0};
        Result<size_t> next = receives.front();
        receives.pop_front();
        // A success fills at most capacity bytes with 'r' so the buffer looks written; an error
        // leaves the buffer untouched.
        if (next) std::fill_n(static_cast<char*>(buffer), std::min(next.Value(), capacity), 'r');
        return next;
    }
    Result<void> EndSending(const StopToken*, Deadline) override {
        ++endSendingCalls;
        return {};
    }
};

// Starts f on a thread and sets stop once f has had time to block.
template <class F>
auto StopWhileBlocked(StopToken& stop, F f) {
    // The 50 ms sleep assumes f is blocked by then. A long timeout or deadline inside f means only
    // the stop can end it within the test.
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.Set();
    });
    auto result = f();
    // Joining before returning keeps the stopper thread from outliving stop, which it holds by
    // reference.
    stopper.join();
    return result;
}

}  // namespace

TEST(BlockingSocket, AcceptConnectAndTransferInPlain) {
    TestListener listener;
    CBlockingSocket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.port, nullptr, Deadline::In(5s)));
    // A second Connect on a connected socket fails with EISCONN instead of opening a new
    // connection.
    EXPECT_FALSE(client.Connect("127.0.0.1", listener.port, nullptr, Deadline::In(5s)));
    EXPECT_EQ(client.GetLastError(), EISCONN);

    CBlockingSocket server;
    ASSERT_TRUE(listener.socket.AcceptWithTimeout(server, nullptr, 5s));
    ASSERT_TRUE(server.SetOobInline(true));
    CIPAddress peer;
    ASSERT_TRUE(server.GetPeerName(peer));
    EXPECT_EQ(peer.ToString(), "127.0.0.1");

    // A zero-length send succeeds without sending anything, so the receive loop below sees only
    // the five bytes.
    EXPECT_TRUE(client.SendAll("", 0, nullptr, Deadline::In(5s)));
    ASSERT_TRUE(client.SendAll("hello", 5, nullptr, Deadline::In(5s)));
    ASSERT_TRUE(client.ShutDown(SHUT_WR));
    EXPECT_FALSE(client.ShutDown(SHUT_WR));  // sending has ended already
    std::string received;
    char buffer[16];
    // Receive returns 0 once the client's write shutdown arrives, which ends the loop; -1 would
    // end it too.
    for (int n; (n = server.Receive(buffer, sizeof buffer, nullptr, Deadline::In(5s))) > 0;)
        received.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(received, "hello");
}

TEST(BlockingSocket, ConnectTakesNumericAddressesOnly) {
    TestListener listener;
    // Even localhost fails with EINVAL, so Connect parses the text as an address and never looks
    // up a name.
    for (const char* host : {"localhost", "", "127.0.0.1.example", "::1x"}) {
        SCOPED_TRACE(host);
        CBlockingSocket client;
        EXPECT_FALSE(client.Connect(host, listener.port, nullptr, Deadline::In(5s)));
        EXPECT_EQ(client.GetLastError(), EINVAL);
    }
}

TEST(BlockingSocket, CreatedSocketConnectsFromItsAddress) {
    TestListener listener;
    CBlockingSocket client;
    // Port 0 with a local address creates and binds the socket before Connect. A second create,
    // and Listen on the connected socket, both fail with EISCONN.
    ASSERT_TRUE(client.CreateSocket(0, "127.0.0.1"));
    EXPECT_FALSE(client.CreateSocket(0, "127.0.0.1"));
    EXPECT_EQ(client.GetLastError(), EISCONN);
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.port, nullptr, Deadline::In(5s)));
    EXPECT_FALSE(client.Listen(1));
    EXPECT_EQ(client.GetLastError(), EISCONN);
    CBlockingSocket server;
    EXPECT_TRUE(listener.socket.AcceptWithTimeout(server, nullptr, 5s));
}

TEST(BlockingSocket, AcceptEndsAtItsTimeoutOrWhenStopped) {
    TestListener listener;
    CBlockingSocket connection;
    {
        LogCapture log(SocketLogger());
        EXPECT_FALSE(listener.socket.AcceptWithTimeout(connection, nullptr, 50ms));
        EXPECT_EQ(listener.socket.GetLastError(), ETIMEDOUT);
        EXPECT_TRUE(log.Contains("WARN Timeout while waiting for connection")) << log.Text();
    }
    LogCapture log(SocketLogger());
    StopToken stop;
    EXPECT_FALSE(StopWhileBlocked(
        stop, [&] { return listener.socket.AcceptWithTimeout(connection, &stop, 60s); }));
    EXPECT_EQ(listener.socket.GetLastError(), ECANCELED);
    EXPECT_TRUE(log.Contains("WARN Terminate command received while waiting for connection"));
}

TEST(BlockingSocket, SecureAcceptWithoutContextFailsQuietly) {
    CBlockingSocket::CleanupSSL();
    TestListener listener;
    CBlockingSocket client, server;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.port, nullptr, Deadline::In(5s)));
    ASSERT_TRUE(listener.socket.AcceptWithTimeout(server, nullptr, 5s));
    LogCapture log(SocketLogger());
    // A null context makes SecureAccept fail without a log line and leaves the socket plain.
    EXPECT_FALSE(server.SecureAccept(nullptr, Deadline::In(5s)));
    EXPECT_EQ(log.Text(), "");
    EXPECT_FALSE(server.IsSecure());
}

// Transfers run through whatever stream is attached; its failures become the socket's.
TEST(BlockingSocket, TransfersGoThroughTheAttachedStream) {
    CBlockingSocket socket;
    auto stream = std::make_unique<FakeStream>();
    FakeStream& fake = *stream;
    socket.AttachStream(std::move(stream));
    // Traced: the first Receive gets 3, the second gets the ECONNRESET error as -1, and the third
    // finds the queue empty and gets 0.
    fake.receives = {size_t{3}, SysError{ECONNRESET, "recv"}};

    char buffer[8];
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, nullptr, Deadline::In(1s)), 3);
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, nullptr, Deadline::In(1s)), -1);
    EXPECT_EQ(socket.GetLastError(), ECONNRESET);
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, nullptr, Deadline::In(1s)), 0);

    ASSERT_TRUE(socket.SendAll("abc", 3, nullptr, Deadline::In(1s)));
    StopToken stop;
    stop.Set();
    // The stop is already set, so SendAll fails with ECANCELED before calling the stream.
    // fake.sent staying "abc" shows that "def" never reached it.
    EXPECT_FALSE(socket.SendAll("def", 3, &stop, Deadline::In(1s)));
    EXPECT_EQ(socket.GetLastError(), ECANCELED);
    fake.sendResult = SysError{EPIPE, "send"};
    EXPECT_FALSE(socket.SendAll("ghi", 3, nullptr, Deadline::In(1s)));
    EXPECT_EQ(socket.GetLastError(), EPIPE);
    EXPECT_EQ(fake.sent, "abc");

    // A read shutdown does not end sending, so EndSending is not called. The second write shutdown
    // fails without calling it again.
    EXPECT_TRUE(socket.ShutDown(SHUT_RD));
    EXPECT_EQ(fake.endSendingCalls, 0);
    EXPECT_TRUE(socket.ShutDown(SHUT_WR));
    EXPECT_FALSE(socket.ShutDown(SHUT_WR));
    EXPECT_EQ(fake.endSendingCalls, 1);
}

// An orderly end sends close-notify before the TCP shutdown; a connection closed without
// ShutDown (a transfer cut short) must not look complete to the client.
TEST(BlockingSocket, OnlyAnOrderlyEndSendsCloseNotify) {
    struct Case {
        const char* name;
        bool shutDown;
        int clientEnd;
    } cases[] = {
        {"ShutDown then Close", true, SSL_ERROR_ZERO_RETURN},
        {"Close alone", false, SSL_ERROR_SSL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecuredPair pair(TestContext());
        ASSERT_TRUE(pair.secured);
        ASSERT_TRUE(pair.server.SendAll("data", 4, nullptr, Deadline::In(5s)));
        if (c.shutDown) {
            EXPECT_TRUE(pair.server.ShutDown(SHUT_WR));
        }
        // Close runs in both cases; only the ShutDown before it decides whether close-notify goes
        // out.
        pair.server.Close();
        int end = 0;
        EXPECT_EQ(pair.client.ReadToEnd(end), "data");
        EXPECT_EQ(end, c.clientEnd);
    }
}

// Clients end uploads by closing the connection; without close-notify that is still the end.
// (A data connection sends no session ticket, which the uploading client would never read.)
TEST(BlockingSocket, PeerClosingWithoutCloseNotifyEndsTheData) {
    SecuredPair pair(TestContext(), false);
    ASSERT_TRUE(pair.secured);
    ASSERT_TRUE(pair.client.Write("upload"));
    pair.client.CloseWithoutNotify();
    std::string received;
    char buffer[64];
    int n;
    while ((n = pair.server.Receive(buffer, sizeof buffer, nullptr, Deadline::In(5s))) > 0)
        received.append(buffer, static_cast<size_t>(n));
    // The loop ends with 0, not -1: a TCP close without close-notify counts as the end of the
    // upload.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(received, "upload");
}

TEST(BlockingSocket, SendToAVanishedTlsPeerFailsWithoutEndingTheProcess) {
    // Without this, writing to the closed connection could raise SIGPIPE and end the test process
    // instead of returning EPIPE.
    IgnoreSigPipe();
    SecuredPair pair(TestContext());
    ASSERT_TRUE(pair.secured);
    pair.client.CloseWithoutNotify();
    std::string block(1 << 20, 'x');
    bool sent = true;
    // Sends up to 64 blocks of 1 MiB, because early writes may only fill kernel buffers before the
    // peer's reset shows. The loop stops at the first failing send.
    for (int i = 0; i < 64 && sent; ++i)
        sent = pair.server.SendAll(block.data(), block.size(), nullptr, Deadline::In(10s));
    EXPECT_FALSE(sent);
    const int error = pair.server.GetLastError();
    // Which of the two errors comes depends on whether the reset had arrived before the failing
    // write.
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
    EXPECT_FALSE(pair.server.ShutDown(SHUT_WR));  // no close-notify on a broken connection
}

TEST(BlockingSocket, StopEndsABlockedTlsReceive) {
    SecuredPair pair(TestContext());
    ASSERT_TRUE(pair.secured);
    StopToken stop;
    char buffer[16];
    // The 60 s deadline cannot run out first, so the -1 comes from the stop set 50 ms in.
    EXPECT_EQ(
        StopWhileBlocked(
            stop,
            [&] { return pair.server.Receive(buffer, sizeof buffer, &stop, Deadline::In(60s)); }),
        -1);
    EXPECT_EQ(pair.server.GetLastError(), ECANCELED);
}

// A client that connects and stalls or vanishes mid-handshake costs at most the deadline, and
// a stop ends the wait at once; each failed handshake frees its TLS object (leak check).
TEST(BlockingSocket, HandshakeEndsByDeadlineStopOrPeerClose) {
    auto context = TestContext();
    struct Case {
        const char* name;
        std::string clientSends;
        bool clientCloses;
        bool stop;
        // The two timeout cases use 200 ms. The others use 60 s, so only the stop, the peer's
        // close or a reply that is not TLS can end the handshake.
        std::chrono::milliseconds deadline;
        int error;
    } cases[] = {
        {"silent peer", "", false, false, 200ms, ETIMEDOUT},
        {"peer stalls in its hello", std::string("\x16\x03\x01\x02\x00\x01", 6), false, false,
         200ms, ETIMEDOUT},
        {"stop while waiting", "", false, true, 60000ms, ECANCELED},
        {"peer closes mid-hello", std::string("\x16\x03\x01\x02\x00\x01", 6), true, false, 60000ms,
         ECONNABORTED},
        {"peer speaks no TLS", "USER anonymous\r\n", false, false, 60000ms, EPROTO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh listener and raw TCP client, so no bytes left over from one case
        // reach the next handshake.
        TestListener listener;
        auto client = ConnectTcp(SocketAddress::FromIPv4("127.0.0.1", listener.port).Value(),
                                 nullptr, nullptr, Deadline::In(5s));
        ASSERT_TRUE(client);
        CBlockingSocket server;
        ASSERT_TRUE(listener.socket.AcceptWithTimeout(server, nullptr, 5s));
        ASSERT_TRUE(SendAll(client.Value().Get(), c.clientSends.data(), c.clientSends.size(),
                            nullptr, Deadline::In(5s)));
        // Closing the client after its partial hello makes the server read end of input
        // mid-handshake, which is reported as ECONNABORTED.
        if (c.clientCloses) client.Value().Reset();

        // Capture starts after the set-up, so the check below sees only the handshake's log lines.
        LogCapture log(SocketLogger());
        StopToken stop;
        auto handshake = [&] {
            return server.SecureAccept(context, &stop, Deadline::In(c.deadline));
        };
        EXPECT_FALSE(c.stop ? StopWhileBlocked(stop, handshake) : handshake());
        EXPECT_EQ(server.GetLastError(), c.error) << log.Text();
        EXPECT_TRUE(log.Contains("SSL_accept Error")) << log.Text();
        EXPECT_FALSE(server.IsSecure());
    }
}

// Clients resume the control connection's session on a data connection (one context, two
// ports; the data side sends no tickets of its own), with TLS 1.3 tickets and TLS 1.2 ids.
TEST(TlsSession, ClientsResumeTheControlSessionOnDataConnections) {
    auto context = TestContext();
    TlsTestServer control(context);
    // Both servers share the one context, so a session made on the control port can be resumed on
    // the data port.
    TlsTestServer data(context, false);
    for (const char* version : {"-tls1_3", "-tls1_2"}) {
        SCOPED_TRACE(version);
        const std::string session = (GetTlsFiles().folder / "session.pem").string();
        std::string first =
            RunSClient(control.Port(), std::string(version) + " -sess_out " + ShellQuote(session));
        EXPECT_NE(first.find("New, TLSv1."), std::string::npos) << first;
        std::string second =
            RunSClient(data.Port(), std::string(version) + " -sess_in " + ShellQuote(session));
        EXPECT_NE(second.find("Reused, TLSv1."), std::string::npos) << second;
        EXPECT_NE(second.find("hello"), std::string::npos) << second;
    }
    // Two data connections were made, one per version, and each must have resumed.
    for (const auto& connection : data.WaitForConnections(2)) EXPECT_TRUE(connection.reused);

    // curl keeps the session of its first connection for the next one to the same port.
    EXPECT_EQ(RunCurl(control.Port(), {"/first", "/second"}), "hello\nhello\n");
    // There are four control connections: the two s_client runs, then curl's first (new) and
    // second (resumed). Hence the checks on indexes 2 and 3.
    auto connections = control.WaitForConnections(4);
    ASSERT_EQ(connections.size(), 4u);
    EXPECT_FALSE(connections[2].reused);
    EXPECT_TRUE(connections[3].reused);
}
