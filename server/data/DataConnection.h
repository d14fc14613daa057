#pragma once
// One FTP data connection of a session: plain, or TLS under PROT P.
//
// The session opens it for each transfer (AcceptFrom after PASV, ConnectTo after PORT/EPRT,
// then Secure under PROT P) and calls one transfer on it; the file is opened beneath its root
// by the command before its "150" reply and handed in open. While a transfer runs it tells its
// reporter of the start, the progress (at most once a second), the end and the statistic,
// refreshes the connection thread's activity time on every send and receive, and stops when
// the connection thread's stop token is set. It reads no settings: the session decides the
// mode, the level and the block sizes (CTransferContext) before the transfer starts.
//
// Every wait has a deadline (kTimeout per send, receive, accept, connect or handshake).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/IPAddress.h"
#include "foundation/net/BlockingSocket.h"
#include "server/data/ModeZCompressor.h"
#include "server/data/TransferReporter.h"

class CFileWrapper;
class CFileWrapperException;
class CTlsContext;
class StopToken;

// MODE: the bytes as they are, or MODE Z's one zlib stream per transfer (the numbers are the
// session's own: 0 stream, 3 Z).
enum class TransferMode { Stream = 0, Z = 3 };

// What a transfer needs of its session, decided and copied when the session prepares the
// connection.
struct CTransferContext {
    TransferMode mode = TransferMode::Stream;
    int modeZLevel = 8;
    // Bytes read from the file per send of a download (SndBuffers) and taken from the
    // connection per receive of an upload (RcvBuffers); 0 takes kDefaultBlockBytes.
    uint32_t sendBlockBytes = 0;
    uint32_t receiveBlockBytes = 0;
    const StopToken* stop = nullptr;      // the connection thread's
    std::function<void()> touchActivity;  // the connection thread's last-activity time
};

// How a transfer ended; the command chooses its reply from it.
enum class TransferResult {
    Complete,
    Cancelled,          // the connection's stop token (the administrator or the server)
    ConnectionLost,     // a send, receive or the TLS close failed (peer gone, time-out, TLS)
    ReadFailed,         // the file could not be read, or it shrank while it was sent
    WriteFailed,        // the file could not be written or closed
    DiskFull,           // ENOSPC
    QuotaExceeded,      // EDQUOT or EFBIG
    BadCompressedData,  // a MODE Z upload that does not inflate, or ends early
    CompressionFailed,  // deflate refused (a MODE Z level it does not take)
};

class CDataConnection : public CBlockingSocket {
public:
    static constexpr std::chrono::milliseconds kTimeout{90000};
    // The most one call of the kernel's file-to-socket copy sends: it returns once the socket
    // is full, or after this many bytes to a client that keeps up, so progress, activity and a
    // stop are seen every few milliseconds at full speed.
    static constexpr size_t kSendFilePieceBytes = 8 << 20;
    // Block size when the context gives none.
    static constexpr size_t kDefaultBlockBytes = 65536;
    // The local port of active connections, where the system lets us bind it.
    static constexpr unsigned kActiveSourcePort = 20;
    static constexpr int64_t kProgressIntervalMs = 1000;

    // reporter hears of every file transfer; it must outlive the connection.
    explicit CDataConnection(CTransferReporter& reporter) : m_reporter(reporter) {}

    void SetContext(CTransferContext context) { m_context = std::move(context); }
    const CTransferContext& GetContext() const { return m_context; }

    // --- Opening ---

    // Passive mode: waits on listener until deadline (or the stop token) for a connection from
    // clientAddress and takes it over. SECURITY: unless allowOtherPeers (server-to-server
    // transfers allowed), a connection from any other address is closed and logged, and the
    // wait goes on. False after a time-out, a stop or a failure (logged, GetLastError).
    bool AcceptFrom(const CBlockingSocket& listener, const std::string& clientAddress,
                    bool allowOtherPeers, Deadline deadline);
    // Active mode: connects to the endpoint's numeric address from localAddress, port 20 when
    // the system lets us (another port when it does not, or when the last connection from
    // port 20 to that endpoint still lingers); IPv6 endpoints from any address. False after a
    // failure (logged as "Unable to connect : " and the error).
    bool ConnectTo(const CConnectionEndpoint& endpoint, const std::string& localAddress,
                   Deadline deadline);
    // The server side of the TLS handshake with context (the control connection's, so the
    // client can resume its session; sends no session tickets). False after a failure.
    bool Secure(std::shared_ptr<CTlsContext> context, Deadline deadline);

    // --- Transfers of a file opened beneath its root; path names it in reports and logs. Each
    // closes the file, reports the end and the statistic, and returns how it ended. ---

    // SendFileEx for plain stream-mode downloads while efficient transfers are on, else SendFile.
    TransferResult SendDownload(CFileWrapper& file, const std::string& path, uint64_t offset);
    // Reads the file from offset to its end in blocks of the context's send block size and sends
    // them, compressed in MODE Z, through TLS when the connection is secured.
    TransferResult SendFile(CFileWrapper& file, const std::string& path, uint64_t offset);
    // The same through the kernel's file-to-socket copy (sendfile): one call per fill of the
    // socket buffer (at most kSendFilePieceBytes), as a blocking sendfile would send, with the
    // waits for room kept to the deadline and the stop; falls back to SendFile on a TLS
    // connection or in MODE Z. It ends (and the file is closed, its share lease with it) only
    // once the client has taken every byte: until then the socket reads them from the file's
    // pages, so a change made after the reply would reach the client.
    TransferResult SendFileEx(CFileWrapper& file, const std::string& path, uint64_t offset);
    // Stores what the client sends until it ends the connection, from offset (the file is cut
    // there first); MODE Z uploads are inflated. A receive error is a failure, never an end.
    TransferResult StoreFile(CFileWrapper& file, const std::string& path, uint64_t offset);

    // --- Streams of other data (listings) ---

    // Starts a new stream of other data: a MODE Z stream an earlier send left unfinished (its
    // connection failed) is dropped, so it cannot run into this one.
    void BeginData() { m_compressor.reset(); }
    // Sends bytes in the session's mode: in MODE Z compressed into the transfer's one stream.
    TransferResult SendData(const void* data, size_t size);
    // Ends the MODE Z stream when one was started or always is true (a file download in MODE Z
    // always sends a complete stream, an empty one included); nothing in stream mode.
    TransferResult FinishData(bool always = false);

private:
    TransferResult SendBytes(const void* data, size_t size);
    TransferResult ReceiveFailure();
    // Waits until the client has taken all that was sent (kTimeout while it takes nothing).
    TransferResult AwaitPeerTakesAll();
    TransferResult FileFailure(const CFileWrapperException& error, const std::string& path,
                               bool upload);
    void TouchActivity();
    // Starts a transfer's reports and progress. EndTransfer reports the position the amount
    // moved reached (unless the last report told it), the end and the statistic.
    void BeginTransfer(const std::string& path, uint64_t offset, uint64_t total, bool upload);
    TransferResult EndTransfer(CFileWrapper& file, TransferResult result, uint64_t amount,
                               bool upload);
    // The transfer reached position: reported after the first block, then at most once per
    // kProgressIntervalMs.
    void UpdateProgress(uint64_t position);
    size_t BlockBytes(bool upload) const;

    CTransferReporter& m_reporter;
    CTransferContext m_context;
    std::unique_ptr<CModeZCompressor> m_compressor;  // one per transfer, made when first used
    std::vector<unsigned char> m_compressed;
    std::vector<char> m_block;
    // The transfer's progress: whether it began (BeginTransfer), its offset, what the last
    // report told and when.
    bool m_transferBegun = false;
    uint64_t m_transferOffset = 0;
    uint64_t m_reportedPosition = 0;
    std::optional<int64_t> m_lastProgressMs;
};
