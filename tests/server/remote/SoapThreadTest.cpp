// The remote-administration thread's life: it never starts without an administrator password,
// a stop wakes the accept it waits in, a TLS set-up failure ends it, every request is
// authenticated (HTTP over loopback), requests served at once keep their own headers, each request
// has deadlines of its own and ambiguous framing is refused.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "foundation/logging/Logging.h"
#include "platform/UniqueFd.h"
#include "server/remote/ServerImpl.h"
#include "server/remote/SoapThread.h"
#include "tests/support/FreePort.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;

namespace {

class IdleServer : public CServerImpl {};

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

// SECURITY: the endpoint serves one connection at a time: a client that takes its time is cut
// at its deadline from the accept, however it paces its bytes, and the next is served then. A
// request without credentials is answered 401 once its headers are in: its body is not waited
// for.
TEST_F(SoapThreadTest, AClientThatTakesItsTimeIsCutAtItsDeadline) {
    m_server.SetWebAccess(true);
    m_server.SetRequestTimes({500ms, 1500ms});
    ASSERT_TRUE(m_thread->Start(m_parameters));
    ASSERT_TRUE(Listening());
    const std::string body =
        "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:v=\"urn:vintrell\"><e:Body><v:ServerStarted/></e:Body></e:Envelope>";
    const std::string bodyHeaders =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n";
    const struct {
        const char* name;
        std::string start;                   // sent at once
        std::string drip;                    // then a byte of it every 100 ms
        std::chrono::milliseconds deadline;  // when the next client is served, at the earliest
        const char* slowAnswer;              // what the slow client reads
    } cases[] = {
        {"sends nothing", "", "", 500ms, ""},
        {"drips its headers", "POST / HTTP/1.1\r\nHost: x\r\nX-Slow: ", std::string(100, 'x'),
         500ms, ""},
        {"drips its body, no credentials", bodyHeaders + "\r\n", body, 0ms, "HTTP/1.1 401"},
        {"drips its body, wrong credentials",
         bodyHeaders + "Authorization: Basic YWRtaW46d3Jvbmc=\r\n\r\n", body, 0ms, "HTTP/1.1 401"},
        {"drips its body, with credentials",
         bodyHeaders + "Authorization: Basic YWRtaW46c2VjcmV0\r\n\r\n", body, 1500ms, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd slow = ConnectTo(m_parameters.port);
        ASSERT_TRUE(slow.IsValid());
        const auto accepted = std::chrono::steady_clock::now();
        ASSERT_EQ(::send(slow.Get(), c.start.data(), c.start.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.start.size()));
        std::atomic<bool> cut{false};
        std::thread drip([&] {
            for (const char byte : c.drip) {
                std::this_thread::sleep_for(100ms);
                if (cut || ::send(slow.Get(), &byte, 1, MSG_NOSIGNAL) != 1) return;
            }
        });
        // Waits behind the slow client, and is answered once it is cut.
        const std::string answer =
            Exchange(m_parameters.port,
                     "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n"
                     "Connection: close\r\n\r\n");
        const auto answered = std::chrono::steady_clock::now() - accepted;
        cut = true;
        drip.join();
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
        EXPECT_GE(answered, c.deadline);
        EXPECT_LT(answered, c.deadline + 3s);
        timeval timeout{10, 0};
        setsockopt(slow.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string slowAnswer;
        char buffer[4096];
        ssize_t got;
        while ((got = ::recv(slow.Get(), buffer, sizeof buffer, 0)) > 0)
            slowAnswer.append(buffer, static_cast<size_t>(got));
        EXPECT_TRUE(got == 0 || errno == ECONNRESET) << "the slow client was cut";
        EXPECT_EQ(slowAnswer.rfind(c.slowAnswer, 0), 0u) << slowAnswer.substr(0, 200);
        if (!slowAnswer.empty()) {
            EXPECT_NE(slowAnswer.find("WWW-Authenticate: Basic realm=\"gSOAP Web Server Admin\""),
                      std::string::npos);
        }
    }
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
