/*
 * Runs one FTP control session end to end over a loopback socket pair, with the test acting as the
 * client through FtpTestClient. The fixture builds an owner CUIThread, then has it exit at once,
 * so that only its stop token and settings are used. It then attaches a CUser to the server end
 * and, in RunSession, calls SendWelcomeMsg and then DispatchEvents on a thread of its own. The
 * tests cover command parsing and pipelining, the login and TLS gates, QUIT and peer close, socket
 * options, log masking and escaping, stop-token shutdown, and a real Python ftplib client.
 * TearDown must request the stop before joining, or DispatchEvents never returns.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Settings.h"
#include "foundation/logging/Logging.h"
#include "platform/Deadline.h"
#include "platform/Socket.h"
#include "server/session/CommandLineBuffer.h"
#include "server/session/UIThread.h"
#include "server/session/User.h"
#include "tests/support/FileText.h"
#include "tests/support/FtpTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SessionTestServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/UserTestAccess.h"

using namespace std::chrono_literals;

namespace {

// One session on a loopback connection, its event loop on a thread of its own; the test is
// the client.
class SessionTest : public ::testing::Test {
protected:
    // PrepareOwner must run first because CUser is built with a raw pointer to the owner; the
    // client end of the pair stays with the test and the server end goes to the session.
    void SetUp() override {
        PrepareOwner();
        auto [client, server] = MakeLoopbackPair();
        m_client.emplace(std::move(client));
        AttachSession(std::move(server));
    }

    void PrepareOwner() {
        {
            // The welcome and goodbye texts are read from these settings, so they must be in place
            // before any session sends its 220 or 221.
            std::lock_guard lock(SettingsLock());
            m_services.Settings().Set(TextSetting::WelcomeMsg, "220 Hello\r\n");
            m_services.Settings().Set(TextSetting::GoodbyeMsg, "221 See you\r\n");
        }
        // The owner is never run: the session only needs its stop token and user-name copy.
        m_owner = std::make_shared<CUIThread>(m_services);
        ASSERT_TRUE(m_owner->Create());
        m_owner->Discard();
        ASSERT_TRUE(m_owner->WaitForExit(5s));
    }

    void AttachSession(UniqueFd server) {
        // The fixture keeps the owner alive through its shared_ptr while the session holds only a
        // raw pointer, so m_owner must outlive m_user; TearDown releases m_user first for this
        // reason.
        m_user = std::make_unique<CUser>(m_owner.get(), m_services);
        ASSERT_TRUE(m_user->Attach(std::move(server)));
        m_user->Initialize();
    }

    void TearDown() override {
        // Setting the stop token is what makes DispatchEvents return, so the join that follows can
        // finish. joinable() is false when a test has already joined or never started the session.
        // The CUser is destroyed only after its thread has ended.
        m_owner->RequestStop();
        if (m_session.joinable()) m_session.join();
        m_user.reset();
    }

    // Runs the session as its connection thread would and reads the welcome text.
    void Start() {
        RunSession();
        ASSERT_EQ(m_client->ReadReply(), "220 Hello\r\n");
    }

    void StartLoggedIn() {
        // Login state is set through the test-access helper before the session thread exists, so
        // the loop treats every command as coming from a logged-in user without any USER/PASS
        // exchange.
        CUserTestAccess::LogIn(*m_user);
        Start();
    }

    void RunSession() {
        m_session = std::thread([this] {
            // The event loop runs only if the welcome was sent; otherwise the thread ends at once
            // and Start's read of the 220 fails.
            if (m_user->SendWelcomeMsg()) m_user->DispatchEvents();
        });
    }

    // Sends bytes and expects these replies, in order.
    void Expect(const std::string& bytes, const std::vector<std::string>& replies) {
        ASSERT_TRUE(m_client->Send(bytes));
        // EXPECT rather than ASSERT lets a wrong reply be reported while the remaining replies of
        // the same exchange are still read.
        for (const std::string& reply : replies) EXPECT_EQ(m_client->ReadReply(), reply);
    }

    TestSessionServices m_services;
    std::shared_ptr<CUIThread> m_owner;
    std::optional<FtpTestClient> m_client;
    std::unique_ptr<CUser> m_user;
    std::thread m_session;
};

const std::string kUnrecognized = "502 Unrecognized or unsupported command\r\n";
const std::string kLineTooLong = "500 Command line too long\r\n";

struct Exchange {
    const char* name;
    std::string sent;
    std::vector<std::string> replies;
};

}  // namespace

TEST_F(SessionTest, AnswersCommandLinesInOrder) {
    StartLoggedIn();
    // All cases share one logged-in session and run in order, so a missing or extra reply shifts
    // every later comparison. A line three buffer lengths long draws a single 500, and its bytes
    // up to the CR LF are dropped, not run; the SYST after it still answers. A SITE line with 300
    // argument bytes draws the same 500.
    const Exchange exchanges[] = {
        {"NOOP", "NOOP\r\n", {"200 NOOP command received\r\n"}},
        {"SYST", "SYST\r\n", {"215 UNIX Type: L8\r\n"}},
        {"command words in any case", "sYsT\r\n", {"215 UNIX Type: L8\r\n"}},
        {"arguments do not change the command",
         "NOOP now please\r\n",
         {"200 NOOP command received\r\n"}},
        {"ACCT", "ACCT billing\r\n", {"526 Account command unsupported\r\n"}},
        {"ABOR", "ABOR\r\n", {"226 Abort command received\r\n"}},
        {"ABOR behind Telnet interrupt and synch",
         "\xFF\xF4\xFF\xF2"
         "ABOR\r\n",
         {"226 Abort command received\r\n"}},
        {"unknown command", "XYZZ\r\n", {kUnrecognized}},
        {"words are matched whole: PAQS is not PASS", "PAQS secret\r\n", {kUnrecognized}},
        {"DELX is not DELE", "DELX file\r\n", {kUnrecognized}},
        {"STAT", "STAT\r\n", {kUnrecognized}},
        {"a command of another unit", "TYPE I\r\n", {"200 Type Binary\r\n"}},
        {"an empty line", "\r\n", {kUnrecognized}},
        {"pipelined commands all run",
         "NOOP\r\nSYST\r\nNOOP\r\n",
         {"200 NOOP command received\r\n", "215 UNIX Type: L8\r\n",
          "200 NOOP command received\r\n"}},
        {"an over-long line is refused once and its tail never runs",
         std::string(3 * CCommandLineBuffer::kMaxLineBytes, 'A') + "\r\nSYST\r\n",
         {kLineTooLong, "215 UNIX Type: L8\r\n"}},
        {"arguments too long to take",
         "SITE " + std::string(300, 'a') + "\r\nNOOP\r\n",
         {kLineTooLong, "200 NOOP command received\r\n"}},
    };
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(exchange.name);
        Expect(exchange.sent, exchange.replies);
    }
}

TEST_F(SessionTest, JoinsACommandSplitOverSeveralSends) {
    // The command arrives in three pieces ("NO", "OP" with CR, then LF with the next command), so
    // the buffer must keep partial bytes across reads before it sees the line end.
    StartLoggedIn();
    ASSERT_TRUE(m_client->Send("NO"));
    ASSERT_TRUE(m_client->Send("OP\r"));
    Expect("\nSYST\r\n", {"200 NOOP command received\r\n", "215 UNIX Type: L8\r\n"});
}

TEST_F(SessionTest, RefusesCommandsBeforeLogin) {
    Start();
    // Before login, every command except the login and TLS set-up gets 530; PBSZ gets past the
    // gate but is then refused because no AUTH has secured the connection.
    const Exchange exchanges[] = {
        {"NOOP", "NOOP\r\n", {"530 Not logged in\r\n"}},
        {"an unknown word", "XYZZ\r\n", {"530 Not logged in\r\n"}},
        {"a command not served yet", "LIST\r\n", {"530 Not logged in\r\n"}},
        {"the login itself passes the gate",
         "USER anonymous\r\n",
         {"331 User anonymous, password please\r\n"}},
        {"TLS set-up passes the gate (and waits for AUTH)",
         "PBSZ 0\r\n",
         {"503 Secure the control connection with AUTH first\r\n"}},
    };
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(exchange.name);
        Expect(exchange.sent, exchange.replies);
    }
}

TEST_F(SessionTest, RefusesCommandsBeforeTlsWhereTheInterfaceRequiresIt) {
    // The requirement is set before the session thread starts. Even a logged-in user is then
    // refused with 521 for USER and NOOP, while PBSZ still reaches its own handler.
    m_user->SetRequiresSecureControl(true);
    StartLoggedIn();
    const std::string refused = "521 Not logged in - Secure authentication required\r\n";
    Expect("USER anonymous\r\n", {refused});
    Expect("NOOP\r\n", {refused});
    Expect("PBSZ 0\r\n", {"503 Secure the control connection with AUTH first\r\n"});
}

TEST_F(SessionTest, QuitSendsTheGoodbyeAndEndsTheSession) {
    Start();
    // The NOOP pipelined behind QUIT never gets a reply: the next thing the client sees is the end
    // of the connection, and ending the session sets the owner's stop token.
    ASSERT_TRUE(m_client->Send("QUIT\r\nNOOP\r\n"));
    EXPECT_EQ(m_client->ReadReply(), "221 See you\r\n");
    EXPECT_TRUE(m_client->SeesEndOfConnection());
    m_session.join();
    EXPECT_TRUE(m_owner->GetStopToken().IsSet());
}

TEST_F(SessionTest, EndsWhenTheClientCloses) {
    Start();
    // The capture starts before the close, so the message logged when the loop sees end of stream
    // is caught.
    LogCapture log(UserLogger());
    m_client->Close();
    m_session.join();
    EXPECT_TRUE(m_owner->GetStopToken().IsSet());
    EXPECT_TRUE(log.Contains("The connection was closed by the remote socket"));
}

// Without TCP_NODELAY a second reply in a row (LIST's 226 after its 150) waits for the
// client's delayed acknowledgement of the first.
TEST_F(SessionTest, ControlConnectionSendsRepliesAtOnceAndReadsUrgentDataInLine) {
    // SO_OOBINLINE keeps an urgent byte in the normal stream. The synch byte that the ftplib test
    // sends with MSG_OOB therefore reaches the command buffer instead of being held apart.
    const struct {
        const char* name;
        int level;
        int option;
    } options[] = {{"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY},
                   {"SO_OOBINLINE", SOL_SOCKET, SO_OOBINLINE}};
    for (const auto& option : options) {
        SCOPED_TRACE(option.name);
        int value = 0;
        socklen_t length = sizeof value;
        ASSERT_EQ(getsockopt(m_user->GetHandle(), option.level, option.option, &value, &length), 0);
        EXPECT_NE(value, 0);
    }
}

TEST_F(SessionTest, LogsCommandsAndRepliesWithoutSecrets) {
    // Capture starts before the session, so every command and reply is logged into it.
    LogCapture log(UserLogger());
    StartLoggedIn();
    Expect("PASS hunter2\r\n", {"503 Login with USER first\r\n"});
    // Both password forms are masked with a fixed run of 11 asterisks, whatever the length of the
    // secret (7 characters here). A 600-byte line holding the secret is refused and must not
    // appear in the log either, while SITE CHMOD keeps its arguments.
    Expect("SITE pswd hunter2 hunter3\r\n", {"550 Password not changed\r\n"});
    Expect("SITE CHMOD 644 file\r\n", {"550 Permissions not changed\r\n"});
    Expect(std::string(600, 'P') + "hunter2\r\n", {kLineTooLong});
    Expect("NOOP\r\n", {"200 NOOP command received\r\n"});
    Expect("QUIT\r\n", {"221 See you\r\n"});
    m_session.join();  // a reply is logged once it has left
    const std::string text = log.Text();
    EXPECT_EQ(text.find("hunter"), std::string::npos) << text;
    EXPECT_TRUE(log.Contains("PASS ***********"));
    EXPECT_TRUE(log.Contains("SITE pswd ***********"));
    EXPECT_TRUE(log.Contains("SITE CHMOD 644 file"));
    EXPECT_TRUE(log.Contains("NOOP "));
    EXPECT_TRUE(log.Contains("REPLY 200 NOOP command received\n"));  // one line, no CR LF
}

TEST_F(SessionTest, LogsLineBreaksAndControlBytesOfTheClientEscapedOnOneLine) {
    LogCapture log(UserLogger());
    Start();
    // Whatever the client puts in a line stays in the one log line of its command and reply.
    Expect("USER eve\nCOMMAND forged\x01\r\n",
           {"331 User eve\nCOMMAND forged\x01, password please\r\n"});
    Expect("QUIT\r\n", {"221 See you\r\n"});
    m_session.join();
    // rfind(text, 0) == 0 tests whether a line starts with text: no log line may begin with the
    // forged command, which would happen if the bare LF split the entry.
    for (const std::string& line : log.Lines()) EXPECT_NE(line.rfind("COMMAND forged", 0), 0u);
    // The LF is logged as a backslash followed by n, and byte 0x01 as \x01, so the entry stays on
    // one line.
    EXPECT_TRUE(log.Contains("COMMAND USER eve\\nCOMMAND forged\\x01\n")) << log.Text();
    EXPECT_TRUE(log.Contains("REPLY 331 User eve\\nCOMMAND forged\\x01, password please\n"));
}

TEST_F(SessionTest, StopTokenEndsAnIdleSession) {
    Start();
    // The stop comes from the test thread while DispatchEvents is idle and waiting for input; the
    // join returns only if the loop wakes up and ends.
    m_owner->RequestStop();
    m_session.join();
    m_user.reset();  // as the connection thread's clean-up does
    EXPECT_TRUE(m_client->SeesEndOfConnection());
}

namespace {

// Python's ftplib drives a logged-in session: its reply parsing, and its ABOR, which it sends
// as urgent data.
const char kFtplibScript[] = R"(import ftplib, socket, sys
ftp = ftplib.FTP()
print(ftp.connect('127.0.0.1', int(sys.argv[1]), timeout=10))
print(ftp.sendcmd('NOOP'))
print(ftp.sendcmd('SYST'))
ftp.sock.sendall(b'NOOP\r\nSYST\r\n')
print(ftp.getresp())
print(ftp.getresp())
try:
    ftp.sendcmd('NOOP ' + 'x' * 600)
except ftplib.error_perm as error:
    print(error)
print(ftp.abort())
ftp.sock.sendall(b'\xff\xf4\xff')
ftp.sock.send(b'\xf2', socket.MSG_OOB)
ftp.sock.sendall(b'ABOR\r\n')
print(ftp.getresp())
print(ftp.quit())
)";

}  // namespace

TEST_F(SessionTest, PythonFtplibIsServed) {
    TempDir folder;
    WriteFileBytes(folder.Path() / "client.py", kFtplibScript);
    // Port 0 lets the system choose a free port, which is then read back and passed to the script;
    // the backlog of one is enough for its single connection.
    auto listener = ListenTcp(SocketAddress::FromIPv4("127.0.0.1", 0).Value(), 1);
    ASSERT_TRUE(listener);
    const unsigned port = SocketAddress::LocalOf(listener.Value().Get()).Value().Port();
    // Standard error is merged into the captured output, so a Python traceback appears in the
    // failure message.
    const std::string command = "cd '" + folder.Path().string() + "' && python3 client.py " +
                                std::to_string(port) + " 2>&1";
    FILE* client = popen(command.c_str(), "r");
    ASSERT_NE(client, nullptr);
    // The script connects on its own schedule; AcceptWithin waits up to 30 seconds for it.
    auto accepted = AcceptWithin(listener.Value().Get(), nullptr, nullptr, Deadline::In(30s));
    ASSERT_TRUE(accepted) << accepted.Error().Describe();
    // The session built by SetUp is destroyed first, and a new one is attached to the accepted
    // socket; the fixture's loopback client is left unused.
    m_user.reset();
    AttachSession(std::move(accepted).Value());
    CUserTestAccess::LogIn(*m_user);
    RunSession();

    std::string output;
    char chunk[256];
    while (fgets(chunk, sizeof chunk, client)) output += chunk;
    EXPECT_EQ(pclose(client), 0) << output;
    EXPECT_EQ(output,
              "220 Hello\n"
              "200 NOOP command received\n"
              "215 UNIX Type: L8\n"
              "200 NOOP command received\n"
              "215 UNIX Type: L8\n"
              "500 Command line too long\n"
              "226 Abort command received\n"
              "226 Abort command received\n"
              "221 See you\n");
}
