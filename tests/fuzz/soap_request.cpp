// A remote-administration request read by gSOAP and dispatched to the SOAP operations, which
// change the users collection as the server's own operations do. Nothing crashes, every
// answer is an HTTP answer, and the users collection never holds a user that cannot be saved, nor
// a name or path that no client could use.
//
// Input: one byte of switches, then the request. Bit 0 clear: the rest is the body of a POST
// that the administrator sent (authenticated); set: the rest is everything the client sends,
// HTTP header included.

#include <mutex>
#include <string>

#include "foundation/Sha1.h"
#include "server/core/Server.h"
#include "server/users/Profiles.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr char kAdministrator[] = "admin";
constexpr char kPassword[] = "secret";
constexpr char kAuthorization[] = "YWRtaW46c2VjcmV0";  // admin:secret

// The server's operations on the process's users collection; the service itself (listener,
// connections) is never started.
class UsersOnlyServer : public CServer {
public:
    int StartServer() override { return 1; }
    void StopServer() override {}
};

UsersOnlyServer& Server() {
    static UsersOnlyServer* server = [] {
        auto* made = new UsersOnlyServer;
        made->SetWebUser(kAdministrator);
        made->SetPasswordDigest(*ComputeSha1(kPassword));
        return made;
    }();
    return *server;
}

// Every request starts from the same users.
void ResetUsers() {
    CProfiles& users = CProfiles::GetInstance();
    std::lock_guard lock(users.GetLock());
    while (!users.GetUsers().empty()) users.DeleteUser(users.GetUsers().front().GetName());
    CProfileRecord alice("alice", "alice-pw", false, 2, false, false);
    alice.AddDirectory("Data", FuzzHome().string(), 0x1F);
    users.SetUser(alice);
    users.SetUser(CProfileRecord("anonymous", "", true, -1, true, false));
}

std::string AuthenticatedPost(std::string_view body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:10000\r\nAuthorization: Basic " +
           std::string(kAuthorization) +
           "\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: \"\"\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLogs();
    Server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ResetUsers();
    const std::string_view rest = InputText(data + 1, size - 1);
    const std::string request = (data[0] & 1) ? std::string(rest) : AuthenticatedPost(rest);
    const std::string answer = Server().AnswerRequestBytes(request);
    FUZZ_CHECK(answer.empty() || answer.rfind("HTTP/1.", 0) == 0, answer);

    CProfiles& users = CProfiles::GetInstance();
    std::lock_guard lock(users.GetLock());
    for (const CProfileRecord& user : users.GetUsers()) {
        FUZZ_CHECK(user.Problem().empty(), "user \"" + user.GetName() + "\": " + user.Problem());
        // Whatever was sent, a client can log in as every user and reach every root.
        FUZZ_CHECK(CProfileRecord::NewNameProblem(user.GetName()).empty(),
                   "user \"" + user.GetName() + "\"");
        for (const CVirtualDirectory& root : user.GetDirectories())
            FUZZ_CHECK(CVirtualDirectory::RootNameProblem(root.GetName()).empty() &&
                           CVirtualDirectory::RootPathProblem(root.GetPath()).empty(),
                       "root \"" + root.GetName() + "\" at \"" + root.GetPath() + "\"");
    }
    return 0;
}
