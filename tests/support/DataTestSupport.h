#pragma once
// Helpers for the data-connection tests: the messages transfers post, the client's end of a
// data connection, and zlib streams made by zlib itself (not by the code under test).

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CommandQueue.h"
#include "foundation/Messages.h"
#include "foundation/Settings.h"
#include "platform/ServerLoop.h"
#include "platform/UniqueFd.h"
#include "server/session/UIThread.h"
#include "server/session/User.h"
#include "tests/support/FtpTestClient.h"

class CFileWrapper;
class CSessionServices;

// A logged-in session on a loopback control connection; the test is its client. The owner is
// a connection thread that never runs: the session only needs its stop token and activity time.
struct LoopbackSession {
    std::shared_ptr<CUIThread> owner;
    std::optional<FtpTestClient> client;
    std::unique_ptr<CUser> user;
};
// A session on services (which must outlive it). Empty members (and a failed test) when it
// could not be set up.
LoopbackSession StartLoopbackSession(const CSessionServices& services);

// Runs one command line ("WORD arguments") on a session and returns its reply.
std::string RunCommandLine(CUser& user, FtpTestClient& client, const std::string& line);
// The port a "227 Entering Passive Mode (...)" reply announces (the test fails when it is none).
uint16_t PassivePortOf(const std::string& reply);
// Sets a number of settings under the settings lock (the test fails when it is refused).
void SetNumberSetting(CSettings& settings, NumberSetting setting, uint32_t value);

// Opens name in folder for a transfer as the file commands do: beneath folder as a root (no
// step out of it), with the FileOpenMode bits mode; an upload mode creates a missing file.
// False (and a failed test) when it did not open.
bool OpenTransferFileIn(const std::filesystem::path& folder, const std::string& name, unsigned mode,
                        CFileWrapper& file);

// Runs a server loop on a thread of its own and binds queue to it, so the messages posted to
// queue from other threads are delivered and kept. The queue is bound to nothing again when
// the recorder ends; it must outlive the recorder.
class MessageRecorder {
public:
    explicit MessageRecorder(CCommandQueue& queue);
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    // Every message posted before the call, in order.
    std::vector<std::shared_ptr<CComMsg>> Messages();
    // Forgets the messages posted so far.
    void Clear();
    // Those of one class.
    template <class T>
    std::vector<T> Of() {
        std::vector<T> found;
        for (const auto& message : Messages())
            if (const T* typed = dynamic_cast<const T*>(message.get())) found.push_back(*typed);
        return found;
    }

private:
    void Deliver();

    CCommandQueue& m_queue;
    ServerLoop m_loop;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<CComMsg>> m_messages;
};

inline constexpr std::chrono::milliseconds kClientTimeout{20000};

// A loopback connection to port, from fromAddress (127.0.0.1 unless another loopback address
// stands for a third party). Invalid when it failed (the test fails too).
UniqueFd ConnectFrom(const std::string& fromAddress, uint16_t port);
// A listener on 127.0.0.1 with a port of the system's choice.
UniqueFd ListenOnLoopback(uint16_t& port);
UniqueFd AcceptOne(int listener);
// Every byte until the peer ends the connection (or the deadline).
std::string ReadToEnd(int fd);
bool SendBytes(int fd, const std::string& bytes);
// Ends the connection with a reset (SO_LINGER 0), as a client that crashes does.
void ResetConnection(UniqueFd& fd);
// True when the peer ended the connection (end of stream or reset) before the deadline.
bool SeesEnd(int fd);

// The client's TLS end of a connection the test already holds (an FTP control connection
// after AUTH, or a data connection), on OpenSSL's client API; certificates are not checked.
class TlsClientEnd {
public:
    // Takes fd (made blocking, bounded by a receive and send time-out). resume: a session to
    // resume (the control connection's), or null.
    TlsClientEnd(UniqueFd fd, SSL_SESSION* resume = nullptr);
    ~TlsClientEnd();
    TlsClientEnd(const TlsClientEnd&) = delete;
    TlsClientEnd& operator=(const TlsClientEnd&) = delete;

    bool Handshake();
    bool Write(const std::string& data);
    // One reply line (CR LF included); "" when the connection ended first.
    std::string ReadLine();
    // Everything until the server ends the stream; closeNotify tells whether it sent one.
    std::string ReadToEnd(bool* closeNotify = nullptr);
    bool SessionReused() const;
    // The session to resume on data connections (owned by the caller).
    SSL_SESSION* TakeSession() const;

private:
    UniqueFd m_fd;
    SSL_CTX* m_context;
    SSL* m_ssl;
};

// A zlib stream of data (level 6), and data inflated from a zlib stream, by zlib directly.
std::string ZlibDeflate(const std::string& data);
std::string ZlibInflate(const std::string& stream, bool* complete = nullptr);
// Bytes that do not compress.
std::string RandomBytes(size_t size, uint32_t seed = 1);
