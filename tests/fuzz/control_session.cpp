// One FTP control session per input, driven on the fuzzer's own thread over a loopback
// connection: the input is what the client sends. The session reads it through its line buffer
// and runs every command through the dispatcher and the handlers, logged in or not.
//
// Input: one byte picks the start (0 as it connects, 1 logged in as a user with every right on
// a root holding files, links and folders, 2 logged in anonymously, read-only); the rest is the
// client's byte stream. The stream is sent a line at a time, each followed by one receive of the
// session, so the session never waits for bytes that are not there; after a "227" reply the
// client connects to the passive port at once (sending nothing), so transfers find their data
// connection waiting. Active data connections go nowhere: the target runs in a network
// namespace of its own, where nothing else listens.
//
// Checked after every session: no login is left counted, and nothing outside the roots changed.

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Settings.h"
#include "platform/Deadline.h"
#include "platform/Socket.h"
#include "server/session/UIThread.h"
#include "server/session/User.h"
#include "server/users/Profiles.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/SessionTestServices.h"
#include "tests/support/UserTestAccess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char kUser[] = "fuzz";
constexpr char kPassword[] = "secret";
constexpr size_t kMaxPieceBytes = 4096;

const char* const kStarts[] = {"", "USER fuzz\r\nPASS secret\r\n",
                               "USER anonymous\r\nPASS guest@\r\n"};

fs::path Root() { return FuzzHome() / "root"; }
fs::path Outside() { return FuzzHome() / "outside"; }

// The root's files, made again before every session.
void MakeRoot() {
    std::error_code ignored;
    fs::remove_all(Root(), ignored);
    fs::create_directories(Root() / "sub" / "deeper");
    WriteFileBytes(Root() / "a.txt", "line one\r\nline two\n");
    WriteFileBytes(Root() / "sub" / "b.bin", std::string("\0\1\2\3\r\n\xff", 7));
    fs::create_directory_symlink("../outside", Root() / "out");
    fs::create_symlink("/dev/zero", Root() / "zero");
    fs::create_symlink("../outside/keep.txt", Root() / "keep");
}

// The services of every session: settings, users and block list of the target's own.
TestSessionServices& Services() {
    static TestSessionServices services;
    return services;
}

void MakeUsers() {
    CProfiles& users = Services().Users();
    std::lock_guard lock(users.GetLock());
    CProfileRecord user(kUser, kPassword, false, 2, false, false);
    user.AddDirectory("root", Root().string(), DirectoryPermission::All);
    user.AddDirectory("again", (Root() / "sub").string(), DirectoryPermission::All);
    users.SetUser(user);
    CProfileRecord anonymous("anonymous", "", true, -1, true, false);
    anonymous.AddDirectory("pub", Root().string(), DirectoryPermission::Download);
    users.SetUser(anonymous);
}

int CountedLogins() {
    CProfiles& users = Services().Users();
    std::lock_guard lock(users.GetLock());
    int logins = 0;
    for (const CProfileRecord& user : users.GetUsers()) logins += user.GetCurrentLogins();
    return logins;
}

struct Setup {
    Setup() {
        QuietLogs();
        EnterPrivateNetwork();
        IgnoreSigPipe();
        fs::create_directories(Outside());
        WriteFileBytes(Outside() / "keep.txt", "outside the roots");
        std::lock_guard lock(SettingsLock());
        Services().Settings().Set(NumberSetting::EnableNTAuthentication, 0);
    }
};

// A connected pair {client, server}; the listener is gone before the session starts, so no
// active data connection can reach the test's side.
std::optional<std::pair<UniqueFd, UniqueFd>> Connect() {
    auto listener = ListenTcp(SocketAddress::FromIPv4("127.0.0.1", 0).Value(), 1);
    if (!listener) return std::nullopt;
    auto address = SocketAddress::LocalOf(listener.Value().Get());
    auto client = ConnectTcp(address.Value(), nullptr, nullptr, Deadline::In(5s));
    if (!client) return std::nullopt;
    auto server = AcceptWithin(listener.Value().Get(), nullptr, nullptr, Deadline::In(5s));
    if (!server) return std::nullopt;
    return std::pair{std::move(client).Value(), std::move(server).Value()};
}

// The client's side: replies are read as they come, passive ports connected to at once.
class Client {
public:
    explicit Client(UniqueFd socket) : m_socket(std::move(socket)) {}

    bool Send(std::string_view bytes) {
        return static_cast<bool>(
            SendAll(m_socket.Get(), bytes.data(), bytes.size(), nullptr, Deadline::In(5s)));
    }
    void EndSending() { ShutdownIgnoringErrors(m_socket.Get(), SHUT_WR); }

    // Reads every reply the session wrote (serverFd: its end of the connection); connects to
    // the port of each "227" reply.
    void ReadReplies(int serverFd) {
        WaitUntilSent(serverFd);
        char buffer[8192];
        for (;;) {
            auto received = TryReceive(m_socket.Get(), buffer, sizeof buffer);
            if (!received || received.Value() == 0) break;
            m_replies.append(buffer, received.Value());
        }
        for (size_t end; (end = m_replies.find("\r\n")) != std::string::npos;) {
            unsigned h1, h2, h3, h4, p1, p2;
            if (std::sscanf(m_replies.c_str(), "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)", &h1,
                            &h2, &h3, &h4, &p1, &p2) == 6)
                ConnectData(static_cast<uint16_t>(p1 * 256 + p2));
            m_replies.erase(0, end + 2);
        }
    }

private:
    // Until the kernel sent all that the session wrote (on loopback: it is then ours to read).
    static void WaitUntilSent(int serverFd) {
        const Deadline deadline = Deadline::In(2s);
        int unsent = 0;
        while (ioctl(serverFd, SIOCOUTQNSD, &unsent) == 0 && unsent > 0 && !deadline.HasPassed())
            std::this_thread::sleep_for(1ms);
    }

    void ConnectData(uint16_t port) {
        auto to = SocketAddress::FromIPv4("127.0.0.1", port);
        if (!to) return;
        auto data = ConnectTcp(to.Value(), nullptr, nullptr, Deadline::In(5s));
        if (!data) return;
        // Uploads end at once; downloads and listings fit the socket's buffer.
        ShutdownIgnoringErrors(data.Value().Get(), SHUT_WR);
        m_data.push_back(std::move(data).Value());
    }

    UniqueFd m_socket;
    std::string m_replies;
    std::vector<UniqueFd> m_data;
};

// The next piece of the stream: up to and with its first LF, at most kMaxPieceBytes.
std::string_view NextPiece(std::string_view& stream) {
    size_t end = stream.find('\n');
    end = end == std::string_view::npos ? stream.size() : end + 1;
    end = std::min(end, kMaxPieceBytes);
    const std::string_view piece = stream.substr(0, end);
    stream.remove_prefix(end);
    return piece;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static Setup setup;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string stream = std::string(kStarts[data[0] % std::size(kStarts)]) +
                               std::string(InputText(data + 1, size - 1));
    MakeRoot();
    MakeUsers();

    static const auto owner = std::make_shared<CUIThread>(Services());
    CUIThreadTestAccess::PrepareForSession(*owner);
    auto pair = Connect();
    FUZZ_CHECK(pair, "no loopback connection");
    Client client(std::move(pair->first));
    {
        CUser user(owner.get(), Services());
        const int serverFd = pair->second.Get();
        FUZZ_CHECK(user.Attach(std::move(pair->second)), "attach failed");
        user.Initialize();
        CUserTestAccess::SetFailedLoginDelay(user, 0ms);
        bool running = true;
        std::string_view rest = stream;
        while (running && !rest.empty()) {
            client.ReadReplies(serverFd);
            running = client.Send(NextPiece(rest)) && user.ReceiveData();
        }
        client.EndSending();
        while (running) running = user.ReceiveData();
        user.Logout();
    }
    FUZZ_CHECK(CountedLogins() == 0, "a login stayed counted after its session ended");
    FUZZ_CHECK(ReadFileBytes(Outside() / "keep.txt") == "outside the roots" &&
                   std::distance(fs::directory_iterator(Outside()), fs::directory_iterator()) == 1,
               "a file outside the roots changed");
    return 0;
}
