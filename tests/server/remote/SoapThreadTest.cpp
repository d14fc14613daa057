// The remote-administration thread's life: it never starts without an administrator password,
// a stop wakes the accept it waits in, a TLS set-up failure ends it, every request is
// authenticated (HTTP over loopback), requests are read side by side within the bounds of
// connections and each request's deadlines, requests served at once keep their own headers, and
// ambiguous framing is refused.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/logging/Logging.h"
#include "platform/UniqueFd.h"
#include "server/remote/ServerImpl.h"
#include "server/remote/SoapThread.h"
#include "tests/support/FreePort.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsTestSupport.h"

using namespace std::chrono_literals;

namespace {

class IdleServer : public CServerImpl {};

constexpr std::chrono::milliseconds kFailedLoginDelay{300};

// A loopback connection to port; invalid when nothing listens there.
UniqueFd ConnectTo(unsigned port) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return UniqueFd();
    return socket;
}

// Sends request and reads the answer until the endpoint closes the connection.
std::string Exchange(unsigned port, const std::string& request) {
    UniqueFd socket = ConnectTo(port);
    if (!socket.IsValid()) return {};
    timeval timeout{10, 0};
    setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::send(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(socket.Get(), buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(got));
    return answer;
}

class SoapThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // log4cxx sets itself up at its first use, which the server makes on its main thread
        // before it starts any other; this thread would otherwise meet a set-up the endpoint's
        // thread made.
        ServerLogger();
        m_server.SetWebUser("admin");
        m_server.SetPasswordDigest(*ComputeSha1("secret"));
        m_server.SetWebDirectory(m_home.Path().string());
        // Wrong credentials wait this long for their 401 (the server sets the FTP login's).
        m_server.SetFailedLoginDelay(kFailedLoginDelay);
        m_parameters.port = FreePort();
    }
    void TearDown() override {
        m_thread->Stop();
        EXPECT_TRUE(m_thread->WaitForExit(10s));
    }

    // Waits (bounded) until the endpoint accepts connections.
    bool Listening() {
        for (int i = 0; i < 500; ++i) {
            if (ConnectTo(m_parameters.port).IsValid()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Starts the endpoint on a port picked now, and again on another one while the one picked
    // is taken before the endpoint listens on it (tests beside this one take ports). True once
    // it listens; no connection is made meanwhile.
    bool StartListening() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_parameters.port = FreePort();
            const std::string port = " port " + std::to_string(m_parameters.port);
            const std::string listening = "Remote administration listening on" + port + "\n";
            const std::string taken = "Unable to listen on 0.0.0.0" + port + " ";
            LogCapture log(ServerLogger());
            if (!m_thread->Start(m_parameters)) return false;
            for (int i = 0; i < 3000 && !log.Contains(listening) && !log.Contains(taken); ++i)
                std::this_thread::sleep_for(10ms);
            if (log.Contains(listening)) return true;
            if (!m_thread->WaitForExit(10s)) return false;
        }
        return false;
    }

    TempDir m_home;
    IdleServer m_server;
    CRemoteAdministrationThread::Parameters m_parameters;
    std::shared_ptr<CSoapThread> m_thread = std::make_shared<CSoapThread>(m_server);
};

}  // namespace

TEST_F(SoapThreadTest, AnEmptyAdministratorPasswordKeepsTheEndpointDown) {
    for (const Sha1Digest& empty : {Sha1Digest{}, *ComputeSha1("")}) {
        LogCapture log(ServerLogger());
        m_server.SetPasswordDigest(empty);
        EXPECT_FALSE(m_thread->Start(m_parameters));
        EXPECT_FALSE(m_thread->IsRunning());
        EXPECT_TRUE(
            log.Contains("ERROR Remote administration is not started: the "
                         "administrator's password is empty"));
    }
    EXPECT_FALSE(ConnectTo(m_parameters.port).IsValid());
}

TEST_F(SoapThreadTest, StopWakesTheWaitingAcceptAndTheEndpointCanStartAgain) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(m_thread->Start(m_parameters));
        ASSERT_TRUE(Listening());
        const auto before = std::chrono::steady_clock::now();
        m_thread->Stop();
        EXPECT_TRUE(m_thread->WaitForExit(5s));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
        EXPECT_FALSE(ConnectTo(m_parameters.port).IsValid());
    }
}

TEST_F(SoapThreadTest, AStopRightAfterTheStartIsNotLost) {
    ASSERT_TRUE(m_thread->Start(m_parameters));
    m_thread->Stop();
    EXPECT_TRUE(m_thread->WaitForExit(5s));
}

TEST_F(SoapThreadTest, AKeyFileThatCannotBeReadEndsTheThread) {
    LogCapture log(ServerLogger());
    m_server.SetSecureAccess(true);
    m_parameters.keyFile = (m_home.Path() / "missing.pem").string();
    ASSERT_TRUE(m_thread->Start(m_parameters));
    EXPECT_TRUE(m_thread->WaitForExit(10s));
    EXPECT_TRUE(log.Contains("ERROR Unable to make the TLS context of remote administration"));
}

TEST_F(SoapThreadTest, EveryRequestIsAuthenticated) {
    m_server.SetWebAccess(true);
    ASSERT_TRUE(m_thread->Start(m_parameters));
    ASSERT_TRUE(Listening());
    const std::string soapBody =
        "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:v=\"urn:vintrell\"><e:Body><v:ServerStarted/></e:Body></e:Envelope>";
    struct Case {
        const char* name;
        std::string request;
        const char* statusLine;
    };
    // "admin:secret", "ADMIN:secret", "admin:wrong", "other:secret", "admin:" in base64.
    const Case cases[] = {
        {"page without credentials", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 401"},
        {"page", "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n\r\n",
         "HTTP/1.1 200"},
        {"name in other letter case",
         "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic QURNSU46c2VjcmV0\r\n\r\n",
         "HTTP/1.1 200"},
        {"wrong password",
         "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWRtaW46d3Jvbmc=\r\n\r\n",
         "HTTP/1.1 401"},
        {"other user", "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic b3RoZXI6c2VjcmV0\r\n\r\n",
         "HTTP/1.1 401"},
        {"empty password", "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWRtaW46\r\n\r\n",
         "HTTP/1.1 401"},
        {"SOAP without credentials",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nContent-Length: " +
             std::to_string(soapBody.size()) + "\r\n\r\n" + soapBody,
         "HTTP/1.1 401"},
        {"SOAP",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nAuthorization: Basic "
         "YWRtaW46c2VjcmV0\r\nContent-Length: " +
             std::to_string(soapBody.size()) + "\r\n\r\n" + soapBody,
         "HTTP/1.1 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = Exchange(m_parameters.port, c.request);
        EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << answer;
        if (answer.rfind("HTTP/1.1 401", 0) == 0) {
            EXPECT_NE(answer.find("WWW-Authenticate: Basic realm=\"gSOAP Web Server Admin\""),
                      std::string::npos);
        }
    }
}

namespace {

// A request whose headers say where the body ends in two ways.
std::string AmbiguousRequest(const std::string& framingHeaders) {
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nAuthorization: Basic "
           "YWRtaW46c2VjcmV0\r\n" +
           framingHeaders + "\r\n0\r\n\r\nPOST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace

// SECURITY: a proxy in front could end such a request elsewhere than the endpoint does (and
// read what follows as a request of its own): it is refused and the connection closed.
TEST_F(SoapThreadTest, AmbiguousFramingIsRefusedWith400AndTheConnectionClosed) {
    m_server.SetWebAccess(true);
    ASSERT_TRUE(m_thread->Start(m_parameters));
    ASSERT_TRUE(Listening());
    const struct {
        const char* name;
        const char* headers;
    } cases[] = {
        {"two lengths", "Content-Length: 5\r\nContent-Length: 0\r\n"},
        {"length and chunks", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"},
        {"chunks and length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(ServerLogger());
        // Exchange reads until the endpoint closes: one answer, nothing for what followed.
        const std::string answer = Exchange(m_parameters.port, AmbiguousRequest(c.headers));
        EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
        EXPECT_TRUE(log.Contains("conflicting Content-Length or Transfer-Encoding"));
    }
    // The same length twice says one thing.
    const std::string answer =
        Exchange(m_parameters.port,
                 "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: "
                 "0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer;
}

namespace {

const std::string kSoapBody =
    "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:v=\"urn:vintrell\"><e:Body><v:ServerStarted/></e:Body></e:Envelope>";
// "admin:secret" in base64.
const std::string kPageRequest =
    "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n"
    "Connection: close\r\n\r\n";

std::string BodyHeaders(const std::string& credentials) {
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n" + credentials +
           "Content-Length: " + std::to_string(kSoapBody.size()) + "\r\n\r\n";
}

// A client that sends start at once and then a byte of drip every 100 ms, until it is cut or
// told to stop.
class DrippingClient {
public:
    DrippingClient(unsigned port, const std::string& start, std::string drip,
                   const char* from = "127.0.0.1")
        : m_socket(ConnectFrom(from, port)), m_drip(std::move(drip)) {
        if (!m_socket.IsValid()) return;
        EXPECT_EQ(::send(m_socket.Get(), start.data(), start.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(start.size()));
        if (m_drip.empty()) return;
        m_thread = std::thread([this] {
            for (const char byte : m_drip) {
                for (int i = 0; i < 10 && !m_done; ++i) std::this_thread::sleep_for(10ms);
                if (m_done || ::send(m_socket.Get(), &byte, 1, MSG_NOSIGNAL) != 1) return;
            }
        });
    }
    ~DrippingClient() { Stop(); }

    bool Connected() const { return m_socket.IsValid(); }
    void Stop() {
        m_done = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // What the endpoint sent until it closed the connection (waits up to 30 s), and whether
    // it closed it.
    std::pair<std::string, bool> ReadToEnd() {
        timeval timeout{30, 0};
        setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string answer;
        char buffer[4096];
        ssize_t got;
        while ((got = ::recv(m_socket.Get(), buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<size_t>(got));
        return {answer, got == 0 || errno == ECONNRESET};
    }

    // A connection from the loopback address from (127.x.y.z); invalid when refused.
    static UniqueFd ConnectFrom(const char* from, unsigned port) {
        UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Its port is chosen as it connects: it never holds one that a parallel test picked.
        const int on = 1;
        setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(socket.Get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return UniqueFd();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return UniqueFd();
        return socket;
    }

private:
    UniqueFd m_socket;
    std::string m_drip;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// The entries of a /proc/self folder (threads, descriptors).
size_t CountEntries(const char* folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

// Polls condition until it holds or 30 s pass.
bool Eventually(const std::function<bool()>& condition) {
    for (auto until = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms))
        if (condition()) return true;
    return condition();
}

// What a plain-HTTP client over a connection bound is told before the close: that the
// endpoint is busy, and when to try again.
void ExpectBusyAnswer(const std::string& answer) {
    EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nRetry-After: 5\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
}

}  // namespace

// SECURITY: a client that takes its time is cut at its deadline from the accept, however it
// paces its bytes: its headers within their time, its body within the body's. A request
// without credentials is answered 401 once its headers are in: its body is not waited for.
TEST_F(SoapThreadTest, AClientThatTakesItsTimeIsCutAtItsDeadline) {
    m_server.SetWebAccess(true);
    m_server.SetRequestTimes({500ms, 1000ms, uint64_t{1024} * 1024});
    ASSERT_TRUE(m_thread->Start(m_parameters));
    ASSERT_TRUE(Listening());
    const struct {
        const char* name;
        std::string start;                   // sent at once
        std::string drip;                    // then a byte of it every 100 ms
        std::chrono::milliseconds deadline;  // when the slow client is cut, at the earliest
        const char* slowAnswer;              // what the slow client reads
        const char* from;  // an address of its own: each address's closures are logged once
    } cases[] = {
        {"sends nothing", "", "", 500ms, "", "127.0.1.1"},
        {"drips its headers", "POST / HTTP/1.1\r\nHost: x\r\nX-Slow: ", std::string(100, 'x'),
         500ms, "", "127.0.1.2"},
        {"drips its body, no credentials", BodyHeaders(""), kSoapBody, 0ms, "HTTP/1.1 401",
         "127.0.1.3"},
        {"drips its body, wrong credentials",
         BodyHeaders("Authorization: Basic YWRtaW46d3Jvbmc=\r\n"), kSoapBody, 0ms, "HTTP/1.1 401",
         "127.0.1.4"},
        {"drips its body, with credentials",
         BodyHeaders("Authorization: Basic YWRtaW46c2VjcmV0\r\n"), kSoapBody, 1500ms, "",
         "127.0.1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(ServerLogger());
        const auto accepted = std::chrono::steady_clock::now();
        DrippingClient slow(m_parameters.port, c.start, c.drip, c.from);
        ASSERT_TRUE(slow.Connected());
        const auto [slowAnswer, closed] = slow.ReadToEnd();
        const auto cut = std::chrono::steady_clock::now() - accepted;
        EXPECT_TRUE(closed) << "the slow client was not cut";
        EXPECT_GE(cut, c.deadline);
        EXPECT_EQ(slowAnswer.rfind(c.slowAnswer, 0), 0u) << slowAnswer.substr(0, 200);
        if (!slowAnswer.empty()) {
            EXPECT_NE(slowAnswer.find("WWW-Authenticate: Basic realm=\"gSOAP Web Server Admin\""),
                      std::string::npos);
        }
        if (c.deadline > 0ms) {
            EXPECT_TRUE(Eventually([&] {
                return log.Contains(std::string("WARN Remote administration closed a connection "
                                                "from ") +
                                    c.from + ": its request did not arrive within its time");
            })) << log.Text();
        }
    }
}

// Requests are read side by side: clients that take their time hold only their own
// connections, and an administrator's request is answered meanwhile. (Their deadlines are far
// beyond the wait for the answer: one at a time, the answer would come only after them.)
TEST_F(SoapThreadTest, ClientsThatTakeTheirTimeHoldOnlyTheirOwnConnections) {
    m_server.SetWebAccess(true);
    m_server.SetRequestTimes({120s, 120s, 1});
    ASSERT_TRUE(m_thread->Start(m_parameters));
    ASSERT_TRUE(Listening());
    std::vector<std::unique_ptr<DrippingClient>> slow;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        slow.push_back(std::make_unique<DrippingClient>(
            m_parameters.port, "POST / HTTP/1.1\r\nHost: x\r\nX-Slow: ", std::string(1000, 'x'),
            from));
        // An administrator's body that comes slowly holds its connection too.
        slow.push_back(std::make_unique<DrippingClient>(
            m_parameters.port, BodyHeaders("Authorization: Basic YWRtaW46c2VjcmV0\r\n"), kSoapBody,
            from));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string answer = Exchange(m_parameters.port, kPageRequest);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    }
    // A stop ends the connections that wait for their requests at once.
    const auto stopped = std::chrono::steady_clock::now();
    m_thread->Stop();
    EXPECT_TRUE(m_thread->WaitForExit(30s));
    for (auto& client : slow) EXPECT_TRUE(client->ReadToEnd().second);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 60s);
}

// SECURITY: no client address holds more than its share of connections, nor all of them hold
// more than the bound: a connection over one is answered 503 and closed at once, unread, and
// that is logged once per address and minute, not once per connection. A place is given back
// when its connection ends.
TEST_F(SoapThreadTest, ConnectionsOverTheBoundsAreAnswered503AtOnceAndLoggedOncePerAddress) {
    m_server.SetWebAccess(true);
    m_server.SetRequestTimes({120s, 120s, 1});
    m_server.SetConnectionLimits({4, 2});
    LogCapture log(ServerLogger());
    ASSERT_TRUE(StartListening());
    const auto hold = [&](const char* from) {
        return std::make_unique<DrippingClient>(m_parameters.port, "GET / HTTP/1.1\r\n",
                                                std::string(), from);
    };
    // The endpoint takes connections on in the order they came: the held ones first.
    std::vector<std::unique_ptr<DrippingClient>> held;
    held.push_back(hold("127.0.0.2"));
    held.push_back(hold("127.0.0.2"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The third sends its request first, as clients do: it is never read.
        DrippingClient over(m_parameters.port, i == 2 ? kPageRequest : "", "", "127.0.0.2");
        ASSERT_TRUE(over.Connected());
        const auto [answer, closed] = over.ReadToEnd();
        EXPECT_TRUE(closed);
        ExpectBusyAnswer(answer);
    }
    held.push_back(hold("127.0.0.3"));
    held.push_back(hold("127.0.0.3"));
    DrippingClient beyondTotal(m_parameters.port, "", "", "127.0.0.4");
    const auto [answer, closed] = beyondTotal.ReadToEnd();
    EXPECT_TRUE(closed);
    ExpectBusyAnswer(answer);

    const auto lines = [&](const std::string& text) {
        size_t count = 0;
        for (const std::string& line : log.Lines()) count += line.find(text) != std::string::npos;
        return count;
    };
    EXPECT_EQ(lines("closed a connection from 127.0.0.2: 2 connections from that address are "
                    "open already"),
              1u);
    EXPECT_EQ(lines("closed a connection from 127.0.0.4: 4 connections are open already"), 1u);
    EXPECT_EQ(lines("closed a connection from 127.0.0.3"), 0u);

    // The places of ended connections are given back.
    held.clear();
    EXPECT_TRUE(Eventually([&] {
        UniqueFd again = DrippingClient::ConnectFrom("127.0.0.2", m_parameters.port);
        const std::string request = kPageRequest;
        timeval timeout{30, 0};
        setsockopt(again.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::send(again.Get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return false;
        char buffer[32] = {};
        return ::recv(again.Get(), buffer, sizeof buffer - 1, 0) > 0 &&
               std::string(buffer).rfind("HTTP/1.1 200", 0) == 0;
    }));
}

// Over a bound, an HTTPS client is closed without a word: no handshake is spent on it, and a
// plain answer would be no TLS record.
TEST_F(SoapThreadTest, OverABoundAnHttpsClientIsClosedWithoutAWord) {
    m_server.SetSecureAccess(true);
    m_server.SetRequestTimes({120s, 120s, 1});
    m_server.SetConnectionLimits({4, 1});
    m_parameters.certificateFile = GetTlsFiles().certificate.string();
    m_parameters.keyFile = GetTlsFiles().key.string();
    ASSERT_TRUE(StartListening());
    DrippingClient held(m_parameters.port, "", "", "127.0.0.2");
    DrippingClient over(m_parameters.port, "", "", "127.0.0.2");
    ASSERT_TRUE(over.Connected());
    const auto [answer, closed] = over.ReadToEnd();
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer, "");
}

// Memory and threads stay bounded whatever the clients do, and are given back when they leave.
TEST_F(SoapThreadTest, ThreadsAndDescriptorsOfConnectionsAreGivenBackWhenTheyLeave) {
    m_server.SetRequestTimes({120s, 120s, 1});
    m_server.SetConnectionLimits({16, 16});
    ASSERT_TRUE(m_thread->Start(m_parameters));
    ASSERT_TRUE(Listening());
    // The endpoint at rest: no connection left from Listening's probes.
    size_t threads = 0, descriptors = 0;
    ASSERT_TRUE(Eventually([&] {
        threads = CountEntries("/proc/self/task");
        descriptors = CountEntries("/proc/self/fd");
        std::this_thread::sleep_for(200ms);
        return CountEntries("/proc/self/task") == threads &&
               CountEntries("/proc/self/fd") == descriptors;
    }));
    {
        std::vector<std::unique_ptr<DrippingClient>> slow(40);
        for (auto& client : slow)
            client = std::make_unique<DrippingClient>(m_parameters.port, "GET / HTTP/1.1\r\n", "");
        // Each client has a socket here; the endpoint adds one thread and one descriptor for
        // each of the 16 it keeps, and keeps no more.
        ASSERT_TRUE(Eventually([&] { return CountEntries("/proc/self/task") >= threads + 16; }));
        std::this_thread::sleep_for(300ms);
        EXPECT_LE(CountEntries("/proc/self/task"), threads + 16);
        EXPECT_LE(CountEntries("/proc/self/fd"), descriptors + slow.size() + 16);
    }
    EXPECT_TRUE(Eventually([&] {
        return CountEntries("/proc/self/task") == threads &&
               CountEntries("/proc/self/fd") == descriptors;
    })) << CountEntries("/proc/self/task")
        << " threads, " << CountEntries("/proc/self/fd") << " descriptors";
}

// A stop ends at once the connections that wait for their requests, but a request being
// carried out is finished and answered first; the endpoint's thread ends after it.
TEST(SoapThreadStop, ARequestBeingCarriedOutIsAnsweredBeforeTheEndpointEnds) {
    class HeldServer : public CServerImpl {
    public:
        int ServerStarted() override {
            entered = true;
            while (!released) std::this_thread::sleep_for(5ms);
            return 1;
        }
        std::atomic<bool> entered{false};
        std::atomic<bool> released{false};
    } server;
    ServerLogger();
    server.SetWebUser("admin");
    server.SetPasswordDigest(*ComputeSha1("secret"));
    server.SetRequestTimes({120s, 120s, 1});
    CRemoteAdministrationThread::Parameters parameters;
    parameters.port = FreePort();
    auto thread = std::make_shared<CSoapThread>(server);
    ASSERT_TRUE(thread->Start(parameters));
    ASSERT_TRUE(Eventually([&] { return ConnectTo(parameters.port).IsValid(); }));

    DrippingClient waiting(parameters.port, "POST / HTTP/1.1\r\n", "", "127.0.0.2");
    std::string answer;
    std::thread administrator([&] {
        answer = Exchange(parameters.port, BodyHeaders("Authorization: Basic "
                                                       "YWRtaW46c2VjcmV0\r\n") +
                                               kSoapBody);
    });
    ASSERT_TRUE(Eventually([&] { return server.entered.load(); }));
    thread->Stop();
    EXPECT_TRUE(waiting.ReadToEnd().second) << "the waiting connection was not ended";
    EXPECT_FALSE(thread->WaitForExit(100ms)) << "the endpoint ended under a running request";
    server.released = true;
    administrator.join();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("<vintrell:bResult>true</vintrell:bResult>"), std::string::npos);
    EXPECT_TRUE(thread->WaitForExit(30s));
}

// What a request says of its origin stays with that request: the endpoint's connection and
// requests handed over by other threads are served at once, each on a context of its own.
TEST(SoapRequestState, RequestsServedAtOnceKeepTheirOwnOrigins) {
    IdleServer server;
    server.SetWebUser("admin");
    server.SetPasswordDigest(*ComputeSha1("secret"));
    const std::string body =
        "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:v=\"urn:vintrell\"><e:Body><v:ServerStarted/></e:Body></e:Envelope>";
    // "admin:secret" in base64.
    const auto request = [&](const std::string& origin) {
        return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" + origin +
               "Authorization: Basic YWRtaW46c2VjcmV0\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string foreign = request("Origin: http://evil.example\r\n");
    const std::string own = request("");

    std::atomic<int> wrong{0};
    const auto serve = [&](const std::string& sent, const char* statusLine) {
        for (int i = 0; i < 200; ++i)
            if (server.AnswerRequestBytes(sent).rfind(statusLine, 0) != 0) ++wrong;
    };
    std::thread foreignClient(serve, std::cref(foreign), "HTTP/1.1 403");
    std::thread ownClient(serve, std::cref(own), "HTTP/1.1 200");
    foreignClient.join();
    ownClient.join();
    EXPECT_EQ(wrong, 0);
}

// SECURITY: wrong credentials are answered no sooner than a failed FTP login, and no thread
// waits for them meanwhile; a request without credentials (a browser's first), a right one and
// other clients are answered at once.
TEST_F(SoapThreadTest, WrongCredentialsWaitForTheirRefusalWithoutHoldingAThread) {
    constexpr auto kDelay = 3s;
    m_server.SetFailedLoginDelay(kDelay);
    m_server.SetWebAccess(true);
    ASSERT_TRUE(m_thread->Start(m_parameters));
    ASSERT_TRUE(Listening());
    const size_t threads = CountEntries("/proc/self/task");
    // "admin:wrong" and "admin:secret" in base64.
    const std::string wrong =
        "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWRtaW46d3Jvbmc=\r\n\r\n";
    const std::string right =
        "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n"
        "Connection: close\r\n\r\n";
    const std::string none = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    LogCapture log(ServerLogger());
    const auto sent = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<DrippingClient>> guessers;
    std::vector<std::string> addresses;
    for (int i = 0; i < 8; ++i) {
        addresses.push_back("127.0.2." + std::to_string(i + 1));
        guessers.push_back(std::make_unique<DrippingClient>(m_parameters.port, wrong, "",
                                                            addresses.back().c_str()));
        ASSERT_TRUE(guessers.back()->Connected());
    }
    // Each refusal is logged with its address once the credentials were checked.
    ASSERT_TRUE(Eventually([&] {
        for (const std::string& address : addresses)
            if (!log.Contains("refused a request from " + address + ": wrong credentials"))
                return false;
        return true;
    })) << log.Text();
    // Others are answered while the guesses wait, by a thread count that did not grow.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Exchange(m_parameters.port, none).rfind("HTTP/1.1 401", 0), 0u);
    EXPECT_EQ(Exchange(m_parameters.port, right).rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - before, kDelay / 2);
    EXPECT_TRUE(Eventually([&] { return CountEntries("/proc/self/task") <= threads; }))
        << CountEntries("/proc/self/task") << " threads, " << threads << " before";
    for (auto& guesser : guessers) {
        const auto [answer, closed] = guesser->ReadToEnd();
        EXPECT_GE(std::chrono::steady_clock::now() - sent, kDelay);
        EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer;
        EXPECT_NE(answer.find("WWW-Authenticate: Basic realm=\"gSOAP Web Server Admin\""),
                  std::string::npos);
        EXPECT_TRUE(closed);
    }
}

// A stop does not wait out the refusals still to be answered: they are answered at once.
TEST_F(SoapThreadTest, AStopAnswersTheRefusalsStillWaiting) {
    m_server.SetFailedLoginDelay(60s);
    m_server.SetWebAccess(true);
    ASSERT_TRUE(m_thread->Start(m_parameters));
    ASSERT_TRUE(Listening());
    LogCapture log(ServerLogger());
    DrippingClient guesser(m_parameters.port,
                           "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic "
                           "YWRtaW46d3Jvbmc=\r\n\r\n",
                           "", "127.0.2.9");
    ASSERT_TRUE(Eventually([&] { return log.Contains("wrong credentials"); }));
    const auto before = std::chrono::steady_clock::now();
    m_thread->Stop();
    EXPECT_TRUE(m_thread->WaitForExit(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    EXPECT_EQ(guesser.ReadToEnd().first.rfind("HTTP/1.1 401", 0), 0u);
}
