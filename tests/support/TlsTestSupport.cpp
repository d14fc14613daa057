/*
 * Builds the TLS files the tests share and the peers that use them. MakeTlsFiles runs openssl once
 * per process into a static temporary folder. It produces a self-signed key pair in several forms
 * (combined, encrypted, two PKCS#12 bundles), a CA-signed chain and a 1024-bit pair. TlsTestServer
 * accepts on its own thread, answers each secured connection with a fixed HTTP reply and records
 * the outcome. s_client, curl, lftp, TlsTestClient over plain OpenSSL and SecuredPair act as the
 * other side.
 */
#include "tests/support/TlsTestSupport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <stdexcept>

#include "foundation/net/TlsContext.h"
#include "platform/Socket.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    // timeout 60 bounds each command and 2>&1 folds error output into output; when popen fails,
    // the result is returned as constructed.
    FILE* pipe = popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

namespace {

void Run(const std::string& command) {
    CommandResult result = RunCommand(command);
    // Throws, so a failing step stops MakeTlsFiles; the message carries the command and its
    // output.
    if (result.exitCode != 0)
        throw std::runtime_error("fixture command failed: " + command + "\n" + result.output);
}

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

void Concatenate(const fs::path& target, const std::vector<fs::path>& parts) {
    std::ofstream out(target, std::ios::binary);
    for (const fs::path& part : parts) out << std::ifstream(part, std::ios::binary).rdbuf();
}

TlsFiles MakeTlsFiles() {
    // A function-local static: the folder lives until the process ends, and GetTlsFiles runs this
    // only once.
    static TempDir temp;
    TlsFiles files;
    files.folder = temp.Path();
    auto at = [&](const char* name) { return temp.Path() / name; };
    const std::string pass = ShellQuote(std::string("pass:") + kTestPassword);

    files.certificate = at("cert.pem");
    files.key = at("key.pem");
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " +
        Q(files.key) + " -out " + Q(files.certificate));
    files.keyThenCertificate = at("key-then-cert.pem");
    Concatenate(files.keyThenCertificate, {files.key, files.certificate});
    files.encryptedKey = at("encrypted-key.pem");
    Run("openssl pkey -aes256 -passout " + pass + " -in " + Q(files.key) + " -out " +
        Q(files.encryptedKey));
    files.bundle = at("bundle.p12");
    Run("openssl pkcs12 -export -passout " + pass + " -in " + Q(files.certificate) + " -inkey " +
        Q(files.key) + " -out " + Q(files.bundle));
    // -legacy uses the older PKCS#12 encryption, which gives a second kind of bundle to load.
    files.legacyBundle = at("legacy.p12");
    Run("openssl pkcs12 -export -legacy -passout " + pass + " -in " + Q(files.certificate) +
        " -inkey " + Q(files.key) + " -out " + Q(files.legacyBundle));

    // The leaf reuses files.key but is signed by a separate test CA; chain.pem lists the leaf
    // first, then the CA.
    const fs::path caKey = at("ca-key.pem"), caCertificate = at("ca.pem"), request = at("leaf.csr"),
                   leaf = at("leaf.pem");
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Vintrell Test CA' -keyout " +
        Q(caKey) + " -out " + Q(caCertificate));
    Run("openssl req -new -subj /CN=127.0.0.1 -key " + Q(files.key) + " -out " + Q(request));
    Run("openssl x509 -req -days 2 -in " + Q(request) + " -CA " + Q(caCertificate) + " -CAkey " +
        Q(caKey) + " -set_serial 7 -out " + Q(leaf));
    files.chainCertificate = at("chain.pem");
    Concatenate(files.chainCertificate, {leaf, caCertificate});

    files.weakCertificate = at("weak-cert.pem");
    files.weakKey = at("weak-key.pem");
    Run("openssl req -x509 -newkey rsa:1024 -nodes -days 2 -subj /CN=weak -keyout " +
        Q(files.weakKey) + " -out " + Q(files.weakCertificate));
    return files;
}

const fs::path& RequestFile() {
    // Written on first use into the shared folder; s_client reads it as its standard input.
    static const fs::path path = [] {
        fs::path file = GetTlsFiles().folder / "request.txt";
        std::ofstream(file) << "GET / HTTP/1.0\n\n";
        return file;
    }();
    return path;
}

}  // namespace

const TlsFiles& GetTlsFiles() {
    // C++ runs this static initialisation once, even when several threads call at the same time.
    static const TlsFiles files = MakeTlsFiles();
    return files;
}

TlsTestServer::TlsTestServer(const std::shared_ptr<CTlsContext>& context, bool issueTickets) {
    // Port 0 lets the system pick a free port, which is read back below.
    EXPECT_TRUE(m_listener.CreateSocket(0, "127.0.0.1"));
    EXPECT_TRUE(m_listener.Listen(16));
    m_port = SocketAddress::LocalOf(m_listener.GetHandle()).Value().Port();
    // The lambda holds its own copy of the shared context, which Serve uses for every handshake.
    m_thread = std::thread([this, context, issueTickets] { Serve(context, issueTickets); });
}

TlsTestServer::~TlsTestServer() {
    // Serve passes m_stop to every accept and I/O call; setting it first is what lets join return.
    m_stop.Set();
    m_thread.join();
}

std::vector<TlsTestServer::Connection> TlsTestServer::WaitForConnections(size_t count) {
    std::unique_lock lock(m_mutex);
    // After 30 s it returns whatever was recorded, so callers must check the count.
    m_changed.wait_for(lock, 30s, [&] { return m_connections.size() >= count; });
    return m_connections;
}

void TlsTestServer::Serve(const std::shared_ptr<CTlsContext>& context, bool issueTickets) {
    for (;;) {
        CBlockingSocket connection;
        // The thread ends whenever accepting fails, including once m_stop is set or no client
        // comes within 60 s.
        if (!m_listener.AcceptWithTimeout(connection, &m_stop, 60s)) return;
        connection.SetIssueSessionTickets(issueTickets);
        Connection record;
        // A failed handshake is still recorded, with secured set to false.
        record.secured = connection.SecureAccept(context, &m_stop, Deadline::In(10s));
        if (record.secured) {
            record.reused = connection.IsSessionReused();
            std::string request;
            char buffer[4096];
            // Reads only until the first newline, which ends the request line the clients send.
            while (request.find('\n') == std::string::npos) {
                int n = connection.Receive(buffer, sizeof buffer, &m_stop, Deadline::In(10s));
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            const std::string reply =
                "HTTP/1.0 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello\n";
            connection.SendAll(reply.data(), reply.size(), &m_stop, Deadline::In(10s));
            // Half-closing after the reply tells the client the response is complete.
            connection.ShutDown(SHUT_WR);
            // Close only once the client has read everything and gone.
            while (connection.Receive(buffer, sizeof buffer, &m_stop, Deadline::In(10s)) > 0) {
            }
        }
        std::lock_guard lock(m_mutex);
        m_connections.push_back(record);
        m_changed.notify_all();
    }
}

std::string RunSClient(uint16_t port, const std::string& options) {
    // -ign_eof keeps s_client reading the reply after its standard input ends.
    return RunCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -ign_eof " +
                      options + " < " + ShellQuote(RequestFile().string()))
        .output;
}

std::string RunCurl(uint16_t port, const std::vector<std::string>& paths) {
    std::string command = "curl -sSk --max-time 30";
    for (const std::string& path : paths)
        command += " https://127.0.0.1:" + std::to_string(port) + path;
    return RunCommand(command).output;
}

std::string RunLftp(uint16_t port) {
    return RunCommand("lftp -c " +
                      ShellQuote("set ssl:verify-certificate no; set net:max-retries 1; "
                                 "set net:timeout 20; cat https://127.0.0.1:" +
                                 std::to_string(port) + "/"))
        .output;
}

TlsTestClient::TlsTestClient() : m_context(SSL_CTX_new(TLS_client_method())) {
    // Certificates are not checked, so the self-signed test certificates are accepted.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
}

TlsTestClient::~TlsTestClient() {
    // SSL_free does nothing on null, which covers a client that never connected.
    SSL_free(m_ssl);
    if (m_fd >= 0) ::close(m_fd);
    SSL_CTX_free(m_context);
}

bool TlsTestClient::Connect(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A server that never answers must fail the test, not hang it.
    timeval limit{20, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    m_ssl = SSL_new(m_context);
    SSL_set_fd(m_ssl, m_fd);
    return SSL_connect(m_ssl) == 1;
}

bool TlsTestClient::Write(const std::string& data) {
    size_t written = 0;
    return SSL_write_ex(m_ssl, data.data(), data.size(), &written) == 1;
}

// Loops until SSL_read_ex fails, then reports the reason in endCode, such as SSL_ERROR_ZERO_RETURN
// after an orderly close, and returns what was read.
std::string TlsTestClient::ReadToEnd(int& endCode) {
    std::string data;
    char buffer[4096];
    for (;;) {
        size_t n = 0;
        int result = SSL_read_ex(m_ssl, buffer, sizeof buffer, &n);
        if (result != 1) {
            endCode = SSL_get_error(m_ssl, result);
            return data;
        }
        data.append(buffer, n);
    }
}

// The socket is closed without SSL_shutdown first, so no close_notify is sent and the peer sees an
// abrupt end; setting m_fd to -1 stops the destructor from closing it again.
void TlsTestClient::CloseWithoutNotify() {
    ::close(m_fd);
    m_fd = -1;
}

SecuredPair::SecuredPair(const std::shared_ptr<CTlsContext>& context, bool issueTickets) {
    EXPECT_TRUE(listener.CreateSocket(0, "127.0.0.1"));
    EXPECT_TRUE(listener.Listen(4));
    const uint16_t port = SocketAddress::LocalOf(listener.GetHandle()).Value().Port();
    // Both sides of the handshake block, so the client connects on another thread while this one
    // accepts and secures.
    auto connected = std::async(std::launch::async, [&] { return client.Connect(port); });
    EXPECT_TRUE(listener.AcceptWithTimeout(server, nullptr, 10s));
    server.SetIssueSessionTickets(issueTickets);
    secured = server.SecureAccept(context, nullptr, Deadline::In(10s));
    // True only when both sides completed the handshake.
    secured = connected.get() && secured;
}

TestListener::TestListener() {
    EXPECT_TRUE(socket.CreateSocket(0, "127.0.0.1"));
    EXPECT_TRUE(socket.Listen(4));
    port = SocketAddress::LocalOf(socket.GetHandle()).Value().Port();
}
