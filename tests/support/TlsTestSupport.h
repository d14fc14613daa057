#pragma once
// Fixtures for the TLS tests: certificate files made with the openssl command-line tool, a
// small TLS endpoint built on CBlockingSocket, and real clients (openssl s_client, curl, and
// OpenSSL's client API) to talk to it.

#include <openssl/ssl.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/BlockingSocket.h"
#include "platform/StopToken.h"

class CTlsContext;

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output and error
};

// Runs a shell command (bounded by a 60 s time-out) and collects its output.
CommandResult RunCommand(const std::string& command);

// "'text'" for the shell.
std::string ShellQuote(const std::string& text);

inline constexpr const char* kTestPassword = "s3cret pass";

// Made once per test process in a temporary folder.
struct TlsFiles {
    std::filesystem::path folder;
    std::filesystem::path certificate, key;  // self-signed, RSA 2048, key not encrypted
    std::filesystem::path keyThenCertificate;
    std::filesystem::path encryptedKey;      // the key, AES-256 with kTestPassword
    std::filesystem::path bundle;            // PKCS#12 with current algorithms, kTestPassword
    std::filesystem::path legacyBundle;      // PKCS#12 with RC2/3DES, as older tools made them
    std::filesystem::path chainCertificate;  // a certificate issued by a CA, then the CA's
    std::filesystem::path weakCertificate, weakKey;  // RSA 1024
};
const TlsFiles& GetTlsFiles();

// A TLS endpoint on 127.0.0.1: each connection is secured, one request line is read and
// a short HTTP reply ("hello") sent; then close-notify and TCP shutdown.
class TlsTestServer {
public:
    struct Connection {
        bool secured = false;
        bool reused = false;
    };

    // issueTickets false serves connections as data connections are served.
    explicit TlsTestServer(const std::shared_ptr<CTlsContext>& context, bool issueTickets = true);
    ~TlsTestServer();

    uint16_t Port() const { return m_port; }
    // Waits (bounded) until count connections have ended and returns them all.
    std::vector<Connection> WaitForConnections(size_t count);

private:
    void Serve(const std::shared_ptr<CTlsContext>& context, bool issueTickets);

    CBlockingSocket m_listener;
    uint16_t m_port = 0;
    StopToken m_stop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Connection> m_connections;
    std::thread m_thread;
};

// openssl s_client against the endpoint, sending one request line; its whole output.
std::string RunSClient(uint16_t port, const std::string& options = "");
// curl (certificate not checked) fetching each path from the endpoint; its whole output.
std::string RunCurl(uint16_t port, const std::vector<std::string>& paths = {"/"});

// lftp (GnuTLS, certificate not checked) fetching "/" from the endpoint; its whole output.
std::string RunLftp(uint16_t port);

// A TLS client on OpenSSL's client API over a blocking socket, for tests that need to see
// exactly how the server ends a connection.
class TlsTestClient {
public:
    TlsTestClient();
    ~TlsTestClient();
    TlsTestClient(const TlsTestClient&) = delete;
    TlsTestClient& operator=(const TlsTestClient&) = delete;

    bool Connect(uint16_t port);  // TCP connect and TLS handshake
    bool Write(const std::string& data);
    // Reads until SSL_read fails; endCode gets the SSL_get_error code that ended it
    // (SSL_ERROR_ZERO_RETURN: the server sent close-notify).
    std::string ReadToEnd(int& endCode);
    // Closes the TCP connection without close-notify.
    void CloseWithoutNotify();

private:
    SSL_CTX* m_context;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
};

// A listener, a server-side connection secured with context, and a client connected to it.
struct SecuredPair {
    explicit SecuredPair(const std::shared_ptr<CTlsContext>& context, bool issueTickets = true);
    CBlockingSocket listener;
    CBlockingSocket server;
    TlsTestClient client;
    bool secured = false;
};

// A listener on 127.0.0.1 with a free port, for tests that connect their own peers.
struct TestListener {
    TestListener();
    CBlockingSocket socket;
    uint16_t port = 0;
};
