/*
 * Implements the data-connection test helpers. StartLoopbackSession builds a logged-in CUser on
 * one end of a loopback pair and gives the other end to the test as its client. MessageRecorder
 * binds a CCommandQueue to a ServerLoop on its own thread and copies each message posted to it.
 * The socket helpers each bound their blocking waits by kClientTimeout. TlsClientEnd drives
 * OpenSSL's client side on a socket that the test already owns. The zlib helpers produce and check
 * compressed streams independently of the server.
 */
#include "tests/support/DataTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <zlib.h>

#include <future>
#include <memory>
#include <random>

#include "foundation/CommandQueue.h"
#include "foundation/FileWrapper.h"
#include "platform/Deadline.h"
#include "platform/Socket.h"
#include "server/session/User.h"
#include "server/users/VirtualFileSystem.h"
#include "tests/support/FtpTestClient.h"
#include "tests/support/UserTestAccess.h"

using namespace std::chrono_literals;

LoopbackSession StartLoopbackSession(const CSessionServices& services) {
    LoopbackSession session;
    auto owner = std::make_shared<CUIThread>(services);
    if (!owner->Create()) {
        ADD_FAILURE() << "the connection thread was not made";
        return session;
    }
    // The owner's thread is discarded and awaited before use, so the session only uses the object
    // and never its running thread.
    owner->Discard();
    EXPECT_TRUE(owner->WaitForExit(5s));
    auto [client, server] = MakeLoopbackPair();
    auto user = std::make_unique<CUser>(owner.get(), services);
    // Each early return leaves every member of session empty, because owner, client and user are
    // moved in only once all steps succeed.
    if (!user->Attach(std::move(server))) {
        ADD_FAILURE() << "the session did not take its connection";
        return session;
    }
    user->Initialize();
    CUserTestAccess::LogIn(*user);
    session.owner = std::move(owner);
    session.client.emplace(std::move(client));
    session.user = std::move(user);
    return session;
}

std::string RunCommandLine(CUser& user, FtpTestClient& client, const std::string& line) {
    // Splits at the first space only: "RETR a b" gives "RETR" and "a b", and "PWD" gives "PWD" and
    // "".
    const size_t blank = line.find(' ');
    user.HandleRequest(line.substr(0, blank),
                       blank == std::string::npos ? "" : line.substr(blank + 1));
    return client.ReadReply();
}

uint16_t PassivePortOf(const std::string& reply) {
    unsigned h1, h2, h3, h4, p1, p2;
    EXPECT_EQ(std::sscanf(reply.c_str(), "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)", &h1, &h2,
                          &h3, &h4, &p1, &p2),
              6)
        << reply;
    // The port is p1 * 256 + p2. For example, (127,0,0,1,195,80) gives 195 * 256 + 80 = 50000.
    return static_cast<uint16_t>(p1 * 256 + p2);
}

void SetNumberSetting(CSettings& settings, NumberSetting setting, uint32_t value) {
    std::lock_guard lock(SettingsLock());
    ASSERT_TRUE(settings.Set(setting, value));
}

bool OpenTransferFileIn(const std::filesystem::path& folder, const std::string& name, unsigned mode,
                        CFileWrapper& file) {
    // Only the two low bits of mode decide the access. Any value there other than Read is treated
    // as an upload.
    const bool upload = (mode & 3) != FileOpenMode::Read;
    // Builds the mapped path directly, without MapVirtualPath. folder is root 0 and name is the
    // relative path, with every permission.
    CMappedPath mapped{"/" + name, 0, folder.string(), name, DirectoryPermission::All};
    auto resolved = CVirtualFileSystem::Resolve(mapped);
    auto opened = resolved ? resolved.Value().OpenFile(
                                 upload ? FileAccess::Write : FileAccess::Read,
                                 upload ? FileCreation::OpenOrCreate : FileCreation::OpenExisting)
                           : Result<UniqueFd>(resolved.Error());
    EXPECT_TRUE(opened) << opened.Error().Describe();
    return opened && file.Adopt(std::move(opened).Value(), mode);
}

MessageRecorder::MessageRecorder(CCommandQueue& queue) : m_queue(queue) {
    std::promise<void> attached;
    // attached is local to the constructor, but it is waited on below before the constructor
    // returns.
    m_thread = std::thread([&] {
        m_loop.AttachToCurrentThread();
        attached.set_value();
        m_loop.Run();
    });
    // Binding the queue only after the loop is attached to its thread means no message is handed
    // to a loop that is not running yet.
    attached.get_future().wait();
    m_queue.Initialize(&m_loop, [this](CComMsg& message) {
        std::shared_ptr<CComMsg> copy = message.CopyForQueue();
        std::lock_guard lock(m_mutex);
        // The handler runs on the loop thread while the test reads from its own thread, hence the
        // mutex. A null copy is not kept.
        if (copy) m_messages.push_back(std::move(copy));
    });
}

MessageRecorder::~MessageRecorder() {
    // Tasks still queued call the queue: it goes only once the loop has ended and dropped them.
    m_loop.Quit(0);
    m_thread.join();
    m_loop.Shutdown();
    m_queue.Initialize(nullptr, {});
}

// Waits until every message posted so far was delivered. Messages only for display go in the
// loop's low-priority queue, behind the server's own work: a low-priority task runs after both.
void MessageRecorder::Deliver() {
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    // The promise lives in a shared_ptr, so the task can still set it after a timed-out wait has
    // made Deliver return.
    ASSERT_TRUE(m_loop.PostLowPriority([ran] { ran->set_value(); }));
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

std::vector<std::shared_ptr<CComMsg>> MessageRecorder::Messages() {
    Deliver();
    std::lock_guard lock(m_mutex);
    return m_messages;
}

void MessageRecorder::Clear() {
    // Delivering first means messages posted before Clear are forgotten too, instead of arriving
    // after it.
    Deliver();
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}

UniqueFd ConnectFrom(const std::string& fromAddress, uint16_t port) {
    auto to = SocketAddress::FromIPv4("127.0.0.1", port);
    // Port 0 lets the system pick the local port, while the source address stays fromAddress.
    auto from = SocketAddress::FromIPv4(fromAddress, 0);
    auto connected = ConnectTcp(to.Value(), &from.Value(), nullptr, Deadline::In(kClientTimeout));
    EXPECT_TRUE(connected) << connected.Error().Describe();
    return connected ? std::move(connected).Value() : UniqueFd();
}

UniqueFd ListenOnLoopback(uint16_t& port) {
    auto listener = ListenTcp(SocketAddress::FromIPv4("127.0.0.1", 0).Value(), 8);
    EXPECT_TRUE(listener) << listener.Error().Describe();
    // port is set only when the listener was made.
    if (!listener) return {};
    port = SocketAddress::LocalOf(listener.Value().Get()).Value().Port();
    return std::move(listener).Value();
}

UniqueFd AcceptOne(int listener) {
    auto accepted = AcceptWithin(listener, nullptr, nullptr, Deadline::In(kClientTimeout));
    EXPECT_TRUE(accepted) << accepted.Error().Describe();
    return accepted ? std::move(accepted).Value() : UniqueFd();
}

std::string ReadToEnd(int fd) {
    std::string data;
    char chunk[65536];
    for (;;) {
        // Each receive gets a fresh deadline, so data that keeps trickling in may be read for
        // longer than kClientTimeout in total.
        auto received = ReceiveSome(fd, chunk, sizeof chunk, nullptr, Deadline::In(kClientTimeout));
        if (!received || received.Value() == 0) return data;
        data.append(chunk, received.Value());
    }
}

bool SendBytes(int fd, const std::string& bytes) {
    return static_cast<bool>(
        SendAll(fd, bytes.data(), bytes.size(), nullptr, Deadline::In(kClientTimeout)));
}

void ResetConnection(UniqueFd& fd) {
    // Lingering for 0 seconds makes the close send a reset instead of an orderly end.
    linger immediately{1, 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    fd.Reset();
}

bool SeesEnd(int fd) {
    char byte;
    auto received = ReceiveSome(fd, &byte, 1, nullptr, Deadline::In(kClientTimeout));
    // A byte of data or a timeout returns false. Only an end of stream or ECONNRESET counts as the
    // end.
    return received ? received.Value() == 0 : received.ErrorCode() == ECONNRESET;
}

TlsClientEnd::TlsClientEnd(UniqueFd fd, SSL_SESSION* resume)
    : m_fd(std::move(fd)), m_context(SSL_CTX_new(TLS_client_method())), m_ssl(nullptr) {
    const int flags = fcntl(m_fd.Get(), F_GETFL);
    // The OpenSSL calls below are used as blocking calls; the socket time-outs bound them instead.
    fcntl(m_fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    // A server that never answers must fail the test, not hang it.
    timeval limit{20, 0};
    setsockopt(m_fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(m_fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
    m_ssl = SSL_new(m_context);
    SSL_set_fd(m_ssl, m_fd.Get());
    // SSL_set_session takes its own reference, so the caller keeps ownership of resume.
    if (resume) SSL_set_session(m_ssl, resume);
}

TlsClientEnd::~TlsClientEnd() {
    // The SSL object is freed before the context it was made from. m_fd is closed after this body.
    SSL_free(m_ssl);
    SSL_CTX_free(m_context);
}

bool TlsClientEnd::Handshake() { return SSL_connect(m_ssl) == 1; }

bool TlsClientEnd::Write(const std::string& data) {
    size_t written = 0;
    return SSL_write_ex(m_ssl, data.data(), data.size(), &written) == 1;
}

std::string TlsClientEnd::ReadLine() {
    std::string line;
    char byte;
    size_t n = 0;
    // Reads one byte at a time so that nothing past the line end is taken. The rest stays in
    // OpenSSL's buffer for the next read. A line longer than 4096 bytes, or cut off by the end,
    // gives "".
    while (line.size() < 4096 && SSL_read_ex(m_ssl, &byte, 1, &n) == 1) {
        line += byte;
        if (byte == '\n') return line;
    }
    return "";
}

std::string TlsClientEnd::ReadToEnd(bool* closeNotify) {
    std::string data;
    char chunk[65536];
    for (;;) {
        size_t n = 0;
        const int result = SSL_read_ex(m_ssl, chunk, sizeof chunk, &n);
        if (result != 1) {
            // SSL_ERROR_ZERO_RETURN means the server sent close_notify. A bare TCP close, an error
            // or a time-out gives false.
            if (closeNotify) *closeNotify = SSL_get_error(m_ssl, result) == SSL_ERROR_ZERO_RETURN;
            return data;
        }
        data.append(chunk, n);
    }
}

bool TlsClientEnd::SessionReused() const { return SSL_session_reused(m_ssl) == 1; }

// SSL_get1_session adds a reference, so the caller must free the session with SSL_SESSION_free.
SSL_SESSION* TlsClientEnd::TakeSession() const { return SSL_get1_session(m_ssl); }

std::string ZlibDeflate(const std::string& data) {
    // compressBound gives the worst-case size. compress2 then lowers size to the real length, and
    // the string is cut to it.
    uLongf size = compressBound(data.size());
    std::string stream(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &size,
                        reinterpret_cast<const Bytef*>(data.data()), data.size(), 6),
              Z_OK);
    stream.resize(size);
    return stream;
}

std::string ZlibInflate(const std::string& stream, bool* complete) {
    z_stream inflater{};
    EXPECT_EQ(inflateInit(&inflater), Z_OK);
    inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    inflater.avail_in = static_cast<uInt>(stream.size());
    std::string data;
    char chunk[65536];
    int result = Z_OK;
    do {
        inflater.next_out = reinterpret_cast<Bytef*>(chunk);
        inflater.avail_out = sizeof chunk;
        result = inflate(&inflater, Z_NO_FLUSH);
        data.append(chunk, sizeof chunk - inflater.avail_out);
    } while (result == Z_OK && (inflater.avail_in > 0 || inflater.avail_out == 0));
    // complete is false for a truncated or damaged stream. Bytes after the stream end are ignored.
    if (complete) *complete = result == Z_STREAM_END;
    inflateEnd(&inflater);
    return data;
}

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    // The fixed seed gives the same bytes for the same seed on every run; only the low 8 bits of
    // each draw are kept.
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}
