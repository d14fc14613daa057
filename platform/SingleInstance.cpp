/*
 * Keeps one running instance per name with a listening socket in Linux's abstract Unix namespace,
 * and lets a second start wake the first. Claim binds and listens. StartServing hands the listener
 * to a thread that accepts one connection at a time, checks the peer's account, reads one line and
 * calls onWake before answering. WakeRunningInstance is the client half of that exchange. Both
 * sides build the same address with MakeAddress and exchange lines of at most kMaxLineBytes, and
 * the serving thread shares only the listener's number and the StopToken in Serving, which the
 * destructor sets before joining.
 */
#include "platform/SingleInstance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/Socket.h"
#include "platform/StopToken.h"
#include "platform/ThreadName.h"
#include "platform/Wait.h"

namespace {

// Leaves room in sun_path for the leading zero byte that MakeAddress keeps in front of the name.
constexpr size_t kMaxNameBytes = 100;
constexpr std::string_view kWakeUp = "wake\n";
constexpr std::string_view kAnswer = "ok\n";
// Both kWakeUp and kAnswer, with their line feed, fit within this cap.
constexpr size_t kMaxLineBytes = 16;
// After an unexpected accept failure (out of descriptors...), the pause before the next try.
constexpr std::chrono::milliseconds kAcceptRetryPause{1000};

struct AbstractAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// An empty name is rejected along with one over kMaxNameBytes, both as ENAMETOOLONG.
Result<AbstractAddress> MakeAddress(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes)
        return SysError{ENAMETOOLONG, "name the instance socket \"" + name + "\""};
    AbstractAddress result;
    result.address.sun_family = AF_UNIX;
    // A leading zero byte puts the name in the abstract namespace: no file, gone with us.
    std::memcpy(result.address.sun_path + 1, name.data(), name.size());
    // The length counts the zero byte and the name but no terminator, because abstract names are
    // matched byte for byte over exactly this length: for "app", 2 + 1 + 3 = 6 on Linux.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return result;
}

Result<UniqueFd> MakeSocket() {
    // Non-blocking, so that the Socket.h helpers can end every read and write at a deadline or a
    // stop token.
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return LastSysError("socket AF_UNIX");
    return fd;
}

// SECURITY: only our own account and root may talk to us through the name.
bool PeerIsTrusted(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // When the credentials cannot be read, the peer is refused.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    // SO_PEERCRED gives the credentials the other side had when it connected or started listening,
    // so the same check serves both the listener and the client.
    return peer.uid == 0 || peer.uid == geteuid();
}

// One short line, without its line feed; EPROTO when the peer closes first or sends more.
Result<std::string> ReceiveLine(int fd, const StopToken* stop, Deadline deadline) {
    std::string line;
    char buffer[kMaxLineBytes];
    // Each receive asks for at most the room left, so line never grows past kMaxLineBytes;
    // reaching that size without a line feed ends the loop with EPROTO.
    while (line.size() < kMaxLineBytes) {
        auto received = ReceiveSome(fd, buffer, kMaxLineBytes - line.size(), stop, deadline);
        if (!received) return received.Error();
        // Zero bytes means the peer closed before sending its line feed.
        if (received.Value() == 0) break;
        line.append(buffer, received.Value());
        // For "wake\n" arriving in one piece, line becomes "wake" here.
        if (line.back() == '\n') {
            line.pop_back();
            return line;
        }
    }
    return SysError{EPROTO, "receive the instance socket's line"};
}

}  // namespace

// Held through a unique_ptr so that the StopToken keeps its address when the guard is moved,
// because the serving thread keeps a raw pointer to it.
struct SingleInstanceGuard::Serving {
    StopToken stop;
    std::thread thread;
};

SingleInstanceGuard::SingleInstanceGuard(UniqueFd listener) : m_listener(std::move(listener)) {}

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&& other) noexcept = default;

// A moved-from or never-served guard has no Serving and returns at once. Members are destroyed
// after this body, m_serving before m_listener, so the listener closes only after the thread has
// been joined.
SingleInstanceGuard::~SingleInstanceGuard() {
    if (!m_serving) return;
    m_serving->stop.Set();
    if (m_serving->thread.joinable()) m_serving->thread.join();
}

Result<SingleInstanceGuard> SingleInstanceGuard::Claim(const std::string& name) {
    auto address = MakeAddress(name);
    if (!address) return address.Error();
    auto fd = MakeSocket();
    if (!fd) return fd.Error();
    const AbstractAddress& where = address.Value();
    // EADDRINUSE here means another process holds the name; on any failure the socket in fd is
    // closed along with it.
    if (bind(fd.Value().Get(), reinterpret_cast<const sockaddr*>(&where.address), where.length))
        return LastSysError("bind the instance socket \"" + name + "\"");
    if (listen(fd.Value().Get(), SOMAXCONN) != 0)
        return LastSysError("listen on the instance socket \"" + name + "\"");
    return SingleInstanceGuard(std::move(fd.Value()));
}

void SingleInstanceGuard::StartServing(std::function<void()> onWake) {
    // A second call changes nothing, and the first onWake stays in use.
    if (m_serving) return;
    m_serving = std::make_unique<Serving>();
    // The thread captures the descriptor number rather than the guard, so moving the guard does
    // not affect it.
    const int listener = m_listener.Get();
    const StopToken* stop = &m_serving->stop;
    m_serving->thread = std::thread([listener, stop, onWake = std::move(onWake)] {
        SetThreadName("Instance Guard");
        while (!stop->IsSet()) {
            // With no deadline, only the stop token ends this wait, and it does so with ECANCELED.
            auto peer = AcceptWithin(listener, nullptr, stop, Deadline::Never());
            if (!peer) {
                if (peer.ErrorCode() == ECANCELED) return;
                // After other failures the thread pauses for up to kAcceptRetryPause on the stop
                // token's descriptor, so a stop still ends the pause at once.
                if (peer.ErrorCode() != EAGAIN)
                    WaitForFd(stop->Fd(), POLLIN, nullptr, Deadline::In(kAcceptRetryPause));
                continue;
            }
            const int fd = peer.Value().Get();
            // Continuing drops peer, which closes the connection without an answer.
            if (!PeerIsTrusted(fd)) continue;
            // One deadline covers both the receive and the answer.
            const Deadline deadline = Deadline::In(kReceiveTimeout);
            auto line = ReceiveLine(fd, stop, deadline);
            // ReceiveLine strips the line feed, so it is added back before comparing with kWakeUp.
            if (!line || line.Value() + "\n" != kWakeUp) continue;
            onWake();
            // A failed send costs only that peer its answer; the loop goes on.
            SendAll(fd, kAnswer.data(), kAnswer.size(), stop, deadline);
        }
    });
}

Result<void> WakeRunningInstance(const std::string& name, Deadline deadline) {
    auto address = MakeAddress(name);
    if (!address) return address.Error();
    auto fd = MakeSocket();
    if (!fd) return fd.Error();
    const int socketFd = fd.Value().Get();
    const AbstractAddress& where = address.Value();
    const std::string label = "the instance socket \"" + name + "\"";
    // connect on a local stream socket does not wait for the holder to accept, so deadline matters
    // only for the send and the answer.
    if (connect(socketFd, reinterpret_cast<const sockaddr*>(&where.address), where.length) != 0) {
        // A full backlog: the holder has stopped taking connections.
        if (errno == EAGAIN) return SysError{ETIMEDOUT, "connect to " + label};
        return LastSysError("connect to " + label);
    }
    // The check runs before anything is sent, so a holder from another account never receives the
    // wake-up.
    if (!PeerIsTrusted(socketFd)) return SysError{EPERM, "another account holds " + label};
    if (auto sent = SendAll(socketFd, kWakeUp.data(), kWakeUp.size(), nullptr, deadline); !sent)
        return SysError{sent.ErrorCode(), "send the wake-up to " + label};
    // No stop token is passed, so only deadline ends this wait, and it reports ETIMEDOUT with the
    // error code passed through.
    auto answer = ReceiveLine(socketFd, nullptr, deadline);
    if (!answer) return SysError{answer.ErrorCode(), "wait for the answer of " + label};
    if (answer.Value() + "\n" != kAnswer)
        return SysError{EPROTO, "unexpected answer from " + label};
    return {};
}
