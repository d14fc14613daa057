// Throughput of data-connection transfers over loopback: downloads and uploads, plain (blocks
// and the kernel's file-to-socket copy), TLS and MODE Z. Drives CDataConnection directly, as
// the session does after its "150" reply; a client thread on the other end reads or writes
// as fast as it can.
//
//     vintrell_transfer_bench [--size-mib N] [--repeat N] [--level N]
//
// Prints one line per case: the best of the repeats in MiB/s. Numbers, not verdicts: nothing
// here passes or fails.

#include <arpa/inet.h>
#include <log4cxx/logger.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ExternalLib.h"
#include "foundation/FileWrapper.h"
#include "foundation/net/SelfSignedCertificate.h"
#include "foundation/net/TlsContext.h"
#include "platform/OpenBeneath.h"
#include "platform/Socket.h"
#include "platform/StopToken.h"
#include "server/data/DataConnection.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Defaults that ParseOptions overrides: bytes per transfer in MiB, runs per case, and the level
// given to MODE Z compression.
struct Options {
    size_t sizeMiB = 256;
    int repeat = 3;
    int level = 8;
};

enum class Transport { Plain, Tls };

// One row of the case table in main; RunOnce reads every field.
struct Case {
    const char* name;
    bool upload;
    Transport transport;
    TransferMode mode;
    bool efficient;  // the kernel's file-to-socket copy for plain downloads
};

// A blocking client end of the data connection, plain or TLS.
class Client {
public:
    // A null tls makes a plain TCP client. The context is not owned: Bench frees it.
    explicit Client(SSL_CTX* tls) : m_tls(tls) {}
    // The SSL object is freed before its socket is closed, since it was bound to that descriptor.
    ~Client() {
        if (m_ssl) SSL_free(m_ssl);
        if (m_fd >= 0) ::close(m_fd);
    }

    bool Connect(uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        // For TLS, the handshake runs right after the TCP connect; RunOnce's Secure is its server
        // side.
        if (!m_tls) return true;
        m_ssl = SSL_new(m_tls);
        SSL_set_fd(m_ssl, m_fd);
        return SSL_connect(m_ssl) == 1;
    }

    // Reads until the server ends the connection; returns the byte count.
    size_t Drain() {
        std::vector<char> buffer(1 << 20);
        size_t total = 0;
        for (;;) {
            const long n = m_ssl ? SSL_read(m_ssl, buffer.data(), static_cast<int>(buffer.size()))
                                 : ::read(m_fd, buffer.data(), buffer.size());
            // The end of the stream and an error both stop the loop, so the count alone cannot
            // tell them apart; RunOnce only asks that it be non-zero.
            if (n <= 0) return total;
            total += static_cast<size_t>(n);
        }
    }

    bool Write(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            // Pieces are capped at 1 MiB so the size fits the int that SSL_write takes.
            const size_t piece = std::min<size_t>(data.size() - done, 1 << 20);
            const long n = m_ssl ? SSL_write(m_ssl, data.data() + done, static_cast<int>(piece))
                                 : ::write(m_fd, data.data() + done, piece);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        // close_notify and then the write half-close tell StoreFile on the server that the data
        // has ended.
        if (m_ssl) SSL_shutdown(m_ssl);
        ::shutdown(m_fd, SHUT_WR);
        return true;
    }

private:
    SSL_CTX* m_tls;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
};

// The session's reports go to the server thread; here to nobody, so only the transfer is timed.
class NoReports : public CTransferReporter {
public:
    void TransferStarted(const std::string&, uint64_t, uint64_t, bool) override {}
    void TransferProgress(uint64_t) override {}
    void TransferEnded() override {}
    void CountStatistic(Statistic, uint64_t) override {}
};

// Opens name in folder as the file commands open a client's file: beneath its root.
bool OpenBeneathFolder(const fs::path& folder, const std::string& name, bool upload,
                       CFileWrapper& file) {
    // The folder is opened as a root, and the file is then opened relative to it, as the session
    // does.
    auto root = OpenDirectoryHandle(folder.string());
    if (!root) return false;
    auto opened = OpenRegularFileBeneath(
        root.Value().Get(), name, upload ? FileAccess::Write : FileAccess::Read,
        upload ? FileCreation::OpenOrCreate : FileCreation::OpenExisting);
    return opened && file.Adopt(std::move(opened).Value(),
                                upload ? FileOpenMode::Upload : FileOpenMode::Download);
}

// Text-like content, so MODE Z has something to compress (about 4:1 with zlib).
std::string MakeContent(size_t size) {
    std::string content;
    content.reserve(size);
    // The size field varies per row: row 3 gives 23757. The loop may run past size by up to one
    // row.
    for (size_t row = 0; content.size() < size; ++row)
        content += "-rw-r--r--   1 user     group  " + std::to_string(row * 7919 % 100000000) +
                   " Jan 01 12:00 file" + std::to_string(row) + ".dat\r\n";
    // The last row is cut mid-line so the content is exactly size bytes.
    content.resize(size);
    return content;
}

class Bench {
public:
    Bench(const Options& options, const fs::path& folder) : m_options(options), m_folder(folder) {
        const fs::path certificate = folder / "cert.pem", key = folder / "key.pem";
        // A failed certificate only prints a warning; the plain cases still run.
        if (!CreateSelfSignedCertificate(certificate.c_str(), key.c_str(), nullptr, 2048, 2,
                                         "127.0.0.1", nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr))
            std::fprintf(stderr, "no certificate: the TLS cases will fail\n");
        m_serverTls =
            CTlsContext::CreateServerContext(certificate.c_str(), key.c_str(), nullptr, nullptr);
        m_clientTls = SSL_CTX_new(TLS_client_method());
        // The client does not verify the server, so it accepts the self-signed certificate.
        SSL_CTX_set_verify(m_clientTls, SSL_VERIFY_NONE, nullptr);
        // The size is in bytes: the default of 256 gives 268435456.
        m_content = MakeContent(options.sizeMiB << 20);
        // download.dat is written once here, and every download case and repeat reads it.
        std::ofstream(folder / "download.dat", std::ios::binary) << m_content;
    }
    ~Bench() { SSL_CTX_free(m_clientTls); }

    // MiB/s of one run; negative when the transfer failed.
    double RunOnce(const Case& c) {
        // Set up or torn down on every run, so the file-to-socket copy follows c.efficient and
        // stays off for the other cases.
        c.efficient ? (void)CExternalLib::InitializeTransmitFile()
                    : CExternalLib::CleanupTransmitFile();
        CBlockingSocket listener;
        // Port 0 lets the kernel pick a free port, which the next line reads back for the client.
        if (!listener.CreateSocket(0, "127.0.0.1") || !listener.Listen(1)) return -1;
        const uint16_t port = SocketAddress::LocalOf(listener.GetHandle()).Value().Port();
        NoReports reports;
        CDataConnection data(reports);
        CTransferContext context;
        context.mode = c.mode;
        context.modeZLevel = m_options.level;
        context.stop = &m_stop;
        data.SetContext(context);

        // A MODE Z upload sends a zlib stream: made once, outside the timing.
        const std::string& payload =
            c.upload && c.mode == TransferMode::Z ? CompressedContent() : m_content;
        // The clock starts before the client connects, so the connect, the TLS handshake and the
        // file open count in the time.
        const auto start = std::chrono::steady_clock::now();
        // The lambda captures c, port and payload by reference; it is safe because client.get() or
        // the future's destructor waits for the thread before RunOnce returns.
        auto client = std::async(std::launch::async, [&] {
            Client end(c.transport == Transport::Tls ? m_clientTls : nullptr);
            if (!end.Connect(port)) return false;
            // A download succeeds when any bytes arrived.
            if (!c.upload) return end.Drain() > 0 || m_content.empty();
            return end.Write(payload);
        });
        if (!data.AcceptFrom(listener, "127.0.0.1", false, Deadline::In(60s))) return -1;
        if (c.transport == Transport::Tls && !data.Secure(m_serverTls, Deadline::In(60s)))
            return -1;
        CFileWrapper file;
        TransferResult result;
        const std::string name = c.upload ? "upload.dat" : "download.dat";
        if (!OpenBeneathFolder(m_folder, name, c.upload, file)) return -1;
        const std::string path = (m_folder / name).string();
        result = c.upload ? data.StoreFile(file, path, 0) : data.SendDownload(file, path, 0);
        // The server's write half-close is what ends the client's Drain after a complete download.
        if (result == TransferResult::Complete) data.ShutDown(SHUT_WR);
        data.Close();
        // This waits until the client has read everything or written its last byte, so the time
        // covers both ends.
        const bool clientOk = client.get();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result != TransferResult::Complete || !clientOk) return -1;
        // The rate always uses the uncompressed size, even for MODE Z uploads that send fewer
        // bytes. For example, 256 MiB in 0.5 s gives 512 MiB/s.
        return static_cast<double>(m_options.sizeMiB) / seconds;
    }

private:
    const std::string& CompressedContent() {
        // An empty string means "not made yet", so the compression runs once per Bench.
        if (m_compressed.empty()) {
            CModeZCompressor compressor;
            std::vector<unsigned char> out;
            compressor.Compress(m_content.data(), static_cast<unsigned>(m_content.size()), out,
                                m_options.level, true);
            m_compressed.assign(out.begin(), out.end());
        }
        return m_compressed;
    }

    Options m_options;
    fs::path m_folder;
    std::shared_ptr<CTlsContext> m_serverTls;
    // Owned here and freed in the destructor; each TLS Client borrows it.
    SSL_CTX* m_clientTls = nullptr;
    StopToken m_stop;
    std::string m_content;
    std::string m_compressed;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    // Arguments are read in name-value pairs. An odd trailing argument and unknown names are
    // ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        // strtol gives 0 for a non-number, so a non-positive size or repeat keeps its default; a
        // level is taken as it is.
        if (name == "--size-mib" && value > 0) options.sizeMiB = static_cast<size_t>(value);
        if (name == "--repeat" && value > 0) options.repeat = static_cast<int>(value);
        if (name == "--level") options.level = static_cast<int>(value);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    IgnoreSigPipe();
    // Numbers only: the transfers' own log lines would time the logging.
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
    const Options options = ParseOptions(argc, argv);
    // mkdtemp replaces the XXXXXX in place and returns null on failure.
    char pattern[] = "/tmp/vintrell-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path folder = pattern;
    const TransferMode S = TransferMode::Stream, Z = TransferMode::Z;
    const Case cases[] = {
        {"download, plain, blocks", false, Transport::Plain, S, false},
        {"download, plain, sendfile", false, Transport::Plain, S, true},
        {"download, TLS", false, Transport::Tls, S, false},
        {"download, MODE Z", false, Transport::Plain, Z, false},
        {"upload, plain", true, Transport::Plain, S, false},
        {"upload, TLS", true, Transport::Tls, S, false},
        {"upload, MODE Z", true, Transport::Plain, Z, false},
    };
    int failures = 0;
    {
        // The scope ends Bench, and its TLS context, before the folder is removed.
        Bench bench(options, folder);
        std::printf("%zu MiB per transfer, best of %d, MODE Z level %d\n", options.sizeMiB,
                    options.repeat, options.level);
        for (const Case& c : cases) {
            // A case fails only when every repeat failed: runs of -1, 410.2 and -1 report 410.2.
            double best = -1;
            for (int run = 0; run < options.repeat; ++run) best = std::max(best, bench.RunOnce(c));
            if (best < 0) {
                ++failures;
                std::printf("%-28s failed\n", c.name);
            } else {
                std::printf("%-28s %10.1f MiB/s\n", c.name, best);
            }
        }
    }
    fs::remove_all(folder);
    // The exit status is non-zero when any case failed on all its repeats.
    return failures == 0 ? 0 : 1;
}
