// The SOAP operations as a client's request reaches them: a text that gSOAP would cut short at a
// NUL character never reaches the server, however the request's body is sent.

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Sha1.h"
#include "foundation/logging/Logging.h"
#include "server/remote/ServerImpl.h"
#include "server/users/ProfileRecord.h"
#include "server/users/UsersVerdict.h"
#include "tests/support/LogCapture.h"

namespace {

// Records the texts each operation was called with.
class RecordingServer : public CServerImpl {
public:
    void AddRoot(const std::string& user, const std::string& rootName,
                 const std::string& physicalPath, unsigned /*permissions*/,
                 UsersDone done) override {
        calls.push_back("AddRoot " + user + " " + rootName + " " + physicalPath);
        done(UsersVerdict::Written());
    }
    void AddUser(const CProfileRecord& user, UsersDone done) override {
        calls.push_back("AddUser " + user.GetName());
        done(UsersVerdict::Written());
    }
    void ChangePassword(const std::string& name, const std::string& oldPassword,
                        const std::string& newPassword, UsersDone done) override {
        calls.push_back("ChangePassword " + name + " " + oldPassword + " " + newPassword);
        done(UsersVerdict::Written());
    }

    std::vector<std::string> calls;
};

std::string Envelope(const std::string& body) {
    return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/"
           "envelope/\" xmlns:v=\"urn:vintrell\"><e:Body>" +
           body + "</e:Body></e:Envelope>";
}

// "admin:secret" in base64.
constexpr char kHeaders[] =
    "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
    "Authorization: Basic YWRtaW46c2VjcmV0\r\n";

std::string Plain(const std::string& xml) {
    return kHeaders + ("Content-Length: " + std::to_string(xml.size()) + "\r\n\r\n") + xml;
}

// In chunks of three bytes, so that a reference is split between chunks.
std::string Chunked(const std::string& xml) {
    std::string request = kHeaders + std::string("Transfer-Encoding: chunked\r\n\r\n");
    char size[16];
    for (size_t at = 0; at < xml.size(); at += 3) {
        const std::string chunk = xml.substr(at, 3);
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        request += size + chunk + "\r\n";
    }
    return request + "0\r\n\r\n";
}

std::string Gzipped(const std::string& xml) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
              Z_OK);
    std::string packed(deflateBound(&stream, xml.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(xml.data()));
    stream.avail_in = static_cast<uInt>(xml.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return kHeaders +
           ("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) +
            "\r\n\r\n") +
           packed;
}

class SoapServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServerLogger();
        m_server.SetWebUser("admin");
        m_server.SetPasswordDigest(*ComputeSha1("secret"));
    }

    RecordingServer m_server;
};

}  // namespace

// SECURITY: "&#0;" would make gSOAP hand over "/srv/a" for "/srv/a&#0;b", "pw" for a password
// "pw&#0;rest", and so would an overlong UTF-8 NUL (C0 80): such a request is answered false
// and changes nothing.
TEST_F(SoapServiceTest, ATextHoldingANulCharacterNeverReachesTheServer) {
    const std::string nul = "a text of the request holds a NUL character";
    const std::string overlong = "the request is not valid UTF-8";
    const struct {
        const char* name;
        std::string body;
        const std::string& why;
    } operations[] = {
        {"AddRoot",
         "<v:AddRoot><User>ann</User><RootName>pub</RootName><RootPath>/srv/a&#0;b"
         "</RootPath><Permissions>1</Permissions></v:AddRoot>",
         nul},
        {"AddUser",
         "<v:AddUser><User>ann</User><Pass>pw&#x0;rest</Pass><bAnon>false</bAnon>"
         "<nMaxLogins>1</nMaxLogins><bSimpleDirectories>false</bSimpleDirectories>"
         "<bEnabled>false</bEnabled></v:AddUser>",
         nul},
        {"ChangePassword",
         "<v:ChangePassword><UserName>ann&#00;</UserName><OldPassword>a"
         "</OldPassword><NewPassword>b</NewPassword></v:ChangePassword>",
         nul},
        // gSOAP reads overlong UTF-8 as the character it spells: C0 80 as a NUL, C0 AF as "/".
        {"AddUser",
         "<v:AddUser><User>ann</User><Pass>Long-Secret-\xC0\x80-rest</Pass><bAnon>false</bAnon>"
         "<nMaxLogins>1</nMaxLogins><bSimpleDirectories>false</bSimpleDirectories>"
         "<bEnabled>false</bEnabled></v:AddUser>",
         overlong},
        {"AddRoot",
         "<v:AddRoot><User>ann</User><RootName>pub</RootName><RootPath>/srv/a\xC0\x80/etc"
         "</RootPath><Permissions>1</Permissions></v:AddRoot>",
         overlong},
        {"AddUser",
         "<v:AddUser><User>x\xC0\xAFy</User><Pass>pw</Pass><bAnon>false</bAnon>"
         "<nMaxLogins>1</nMaxLogins><bSimpleDirectories>false</bSimpleDirectories>"
         "<bEnabled>false</bEnabled></v:AddUser>",
         overlong},
    };
    const struct {
        const char* name;
        std::string (*frame)(const std::string&);
    } framings[] = {{"plain", Plain}, {"chunked", Chunked}, {"gzip", Gzipped}};
    for (const auto& operation : operations) {
        for (const auto& framing : framings) {
            SCOPED_TRACE(std::string(operation.name) + ", " + framing.name);
            LogCapture log(ServerLogger());
            const std::string answer =
                m_server.AnswerRequestBytes(framing.frame(Envelope(operation.body)));
            EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 300);
            EXPECT_NE(answer.find(">false</"), std::string::npos) << answer;
            EXPECT_TRUE(m_server.calls.empty()) << m_server.calls.front();
            EXPECT_TRUE(log.Contains(std::string("ERROR Remote administration refused ") +
                                     operation.name + ": " + operation.why));
            m_server.calls.clear();
        }
    }
    // A text without one goes through as sent, in each framing (a compressed body's own
    // zero bytes are no text).
    for (const auto& framing : framings) {
        SCOPED_TRACE(framing.name);
        const std::string answer = m_server.AnswerRequestBytes(framing.frame(
            Envelope("<v:AddRoot><User>ann</User><RootName>pub</RootName><RootPath>/srv/a%00b"
                     "</RootPath><Permissions>1</Permissions></v:AddRoot>")));
        EXPECT_NE(answer.find(">true</"), std::string::npos) << answer;
        EXPECT_EQ(m_server.calls, std::vector<std::string>{"AddRoot ann pub /srv/a%00b"});
        m_server.calls.clear();
    }
}

// An operation waiting for its users change gives its turn up meanwhile: another operation
// runs (and may queue its change behind it) before the first one's verdict comes; the turn is
// held again once the verdict is in.
TEST(OperationTurn, AWaitForAVerdictGivesTheTurnUpMeanwhile) {
    RecordingServer server;
    std::atomic<bool> otherRan{false};
    std::thread other;
    std::optional<CServerImpl::OperationTurn> turn(std::in_place, server);
    const UsersVerdict verdict = CServerImpl::AwaitVerdict(
        [&](CServerImpl::UsersDone done) {
            // Another operation, which needs the turn, answers this one's change.
            other = std::thread([&, done = std::move(done)] {
                {
                    const CServerImpl::OperationTurn otherTurn(server);
                    otherRan = true;
                }
                done(UsersVerdict::Refused(UsersVerdict::Refusal::UnknownUser));
            });
        },
        &*turn);
    other.join();
    EXPECT_TRUE(otherRan);
    EXPECT_TRUE(verdict.IsRefused(UsersVerdict::Refusal::UnknownUser));

    std::atomic<bool> thirdRan{false};
    std::thread third([&] {
        const CServerImpl::OperationTurn thirdTurn(server);
        thirdRan = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(thirdRan);
    turn.reset();
    third.join();
    EXPECT_TRUE(thirdRan);
}
