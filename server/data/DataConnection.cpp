/*
 * Carries one FTP data connection through its opening and one file or listing transfer.
 * AcceptFrom, ConnectTo and Secure set up the socket. SendDownload picks SendFile, which reads
 * blocks into m_block and passes them through SendData (compressed into m_compressed in MODE Z) to
 * SendBytes, or SendFileEx, which lets the kernel copy from the file handle. StoreFile receives
 * into m_block and writes the bytes directly or through an inflater. Each transfer calls
 * BeginTransfer before it moves bytes and ends in EndTransfer, which closes the file and settles
 * the reports; between them, UpdateProgress throttles reports using the progress fields those two
 * reset.
 */
#include "server/data/DataConnection.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "foundation/ExternalLib.h"
#include "foundation/FileWrapper.h"
#include "foundation/logging/Logging.h"
#include "platform/Clock.h"
#include "platform/SendFile.h"
#include "platform/Socket.h"
#include "platform/StopToken.h"
#include "platform/SystemError.h"

namespace {

// A socket bound to the very address and port it connects to is connected to itself (TCP's
// simultaneous open): a client on our own address that left the data port at its default.
bool ConnectedToItself(int fd) {
    // Both addresses are looked up for the socket; if either lookup fails, the connection does not
    // count as connected to itself.
    auto local = SocketAddress::LocalOf(fd);
    auto peer = SocketAddress::PeerOf(fd);
    return local && peer && local.Value().Port() == peer.Value().Port() &&
           local.Value().AddressText() == peer.Value().AddressText();
}

// Maps the errno of a failed file write or close to a result: ENOSPC gives DiskFull, EDQUOT and
// EFBIG give QuotaExceeded, and every other code, 0 included, gives WriteFailed.
TransferResult ResultOfFileError(int code) {
    switch (code) {
        case ENOSPC: return TransferResult::DiskFull;
        case EDQUOT:
        case EFBIG: return TransferResult::QuotaExceeded;
        default: return TransferResult::WriteFailed;
    }
}

}  // namespace

// --- Opening ---

bool CDataConnection::AcceptFrom(const CBlockingSocket& listener, const std::string& clientAddress,
                                 bool allowOtherPeers, Deadline deadline) {
    // Loops so that a refused peer does not end the wait: each pass accepts again with the same
    // deadline, so refused connections use up the remaining time instead of extending it.
    for (;;) {
        SocketAddress peer;
        auto accepted = AcceptWithin(listener.GetHandle(), &peer, m_context.stop, deadline);
        if (!accepted) {
            const int error = accepted.ErrorCode();
            if (error == ETIMEDOUT)
                LOG_WARN(UserLogger(), "Timeout while waiting for connection");
            else if (error == ECANCELED)
                LOG_WARN(UserLogger(), "Terminate command received while waiting for connection");
            else
                LOG_ERROR(UserLogger(), "Error accepting a data connection: " << ErrnoText(error));
            // Every failure to accept leaves the connection closed before false is returned,
            // whichever of the three causes was logged.
            Close();
            return false;
        }
        // SECURITY: anyone who can reach the passive port could otherwise take the download
        // or put data into the upload in the client's place.
        const std::string peerAddress = peer.AddressText();
        // Addresses are compared as text, so clientAddress must be in the same textual form that
        // AddressText produces for the peer.
        if (allowOtherPeers || peerAddress == clientAddress)
            return Attach(std::move(accepted).Value());
        LOG_WARN(UserLogger(),
                 "Refused a data connection from " << peerAddress << ": not the client's address");
    }
}

bool CDataConnection::ConnectTo(const CConnectionEndpoint& endpoint,
                                const std::string& localAddress, Deadline deadline) {
    // Port 20 first; then any port, for a system that keeps port 20 from us (it needs
    // privileges) or a client port still bound to port 20 by the last transfer (TIME_WAIT).
    for (unsigned localPort : {kActiveSourcePort, 0u}) {
        // Each attempt starts from a closed socket, so a socket bound to port 20 by the first
        // attempt is released before the second attempt binds port 0.
        Close();
        // An IPv6 endpoint cannot be reached from the IPv4 interface address.
        if (!endpoint.IPv6 && !CreateSocket(localPort, localAddress.c_str())) {
            LOG_DEBUG(UserLogger(), "Unable to bind the data connection to port "
                                        << localPort << ": " << ErrnoText(GetLastError()));
            // A failed bind moves on to the next port; after the port-0 attempt the loop ends and
            // the last error is logged below.
            continue;
        }
        if (Connect(endpoint.address.c_str(), endpoint.port, m_context.stop, deadline)) {
            // A transfer over it would wait for its own bytes until the deadline.
            if (!ConnectedToItself(GetHandle())) return true;
            LOG_ERROR(UserLogger(), "Refusing a data connection to itself: "
                                        << endpoint.address << ":" << endpoint.port);
            Close();
            return false;
        }
        const int error = GetLastError();
        // Only EADDRNOTAVAIL and EADDRINUSE are worth a retry from another local port; any other
        // error, or any failure with an IPv6 endpoint, ends the loop after one attempt. For
        // example, a connection refused from port 20 is logged and never retried from port 0.
        if (endpoint.IPv6 || (error != EADDRNOTAVAIL && error != EADDRINUSE)) break;
    }
    LOG_ERROR(UserLogger(), "Unable to connect : " << ErrnoText(GetLastError()));
    Close();
    return false;
}

bool CDataConnection::Secure(std::shared_ptr<CTlsContext> context, Deadline deadline) {
    // Ticket issuing is switched off before the handshake starts; the handshake itself waits under
    // the stop token and the deadline.
    SetIssueSessionTickets(false);
    return SecureAccept(std::move(context), m_context.stop, deadline);
}

// --- Transfers ---

size_t CDataConnection::BlockBytes(bool upload) const {
    const uint32_t bytes = upload ? m_context.receiveBlockBytes : m_context.sendBlockBytes;
    // Zero means the session gave no size: receiveBlockBytes 0 gives an upload block of 65536
    // bytes, while 4096 is used as it is.
    return bytes == 0 ? kDefaultBlockBytes : bytes;
}

void CDataConnection::TouchActivity() {
    // The activity callback is optional; an empty std::function is skipped, not called.
    if (m_context.touchActivity) m_context.touchActivity();
}

void CDataConnection::BeginTransfer(const std::string& path, uint64_t offset, uint64_t total,
                                    bool upload) {
    // Dropping any leftover compressor makes each transfer start a fresh MODE Z stream.
    m_compressor.reset();
    m_transferBegun = true;
    // Starting the reported position at the offset means a restarted transfer counts only what it
    // moves: with offset 1000 and 500 bytes moved, EndTransfer compares 1500 against it.
    m_transferOffset = m_reportedPosition = offset;
    // The first block is reported whenever it leaves, even in the millisecond of the start.
    m_lastProgressMs.reset();
    m_reporter.TransferStarted(path, offset, total, upload);
    TouchActivity();
}

void CDataConnection::UpdateProgress(uint64_t position) {
    const int64_t now = SystemClock().MonotonicMs();
    // The gap must exceed kProgressIntervalMs: after a report at 5000 ms, the next one can come no
    // earlier than 6001 ms. An empty m_lastProgressMs lets the first call report at once.
    if (m_lastProgressMs && now - *m_lastProgressMs <= kProgressIntervalMs) return;
    m_lastProgressMs = now;
    m_reportedPosition = position;
    m_reporter.TransferProgress(position);
}

TransferResult CDataConnection::EndTransfer(CFileWrapper& file, TransferResult result,
                                            uint64_t amount, bool upload) {
    // The file is closed before anything is reported, so a failed close can still turn a complete
    // upload into a failure; for a download the failure is only logged and the result stands.
    if (!file.Close()) {
        const int error = file.GetLastError();
        LOG_ERROR(UserLogger(),
                  (upload ? "Unable to close uploaded file: " : "Unable to close downloaded file: ")
                      << ErrnoText(error));
        // Data that did not reach the disk is lost: the upload failed.
        if (upload && result == TransferResult::Complete) result = ResultOfFileError(error);
    }
    // For the check that follows: two 500-byte blocks sent within one second are reported once, at
    // 500, by UpdateProgress; with amount 1000 a final report of 1000 is added before the end.
    if (result == TransferResult::Complete) LOG_SYSTEM(UserLogger(), "File transfer complete");
    // The bytes moved since the last report count too: the server's totals and rates add up
    // the reports, and a short transfer may have had only its first.
    if (m_transferBegun && m_transferOffset + amount != m_reportedPosition)
        m_reporter.TransferProgress(m_transferOffset + amount);
    // Clearing the flag means a transfer that failed before BeginTransfer ran gets no final
    // progress report, though TransferEnded is still called.
    m_transferBegun = false;
    m_reporter.TransferEnded();
    const bool complete = result == TransferResult::Complete;
    // The statistic pairs direction with success, so any result other than Complete, a cancel
    // included, counts as a failed upload or download, along with the bytes actually moved.
    const Statistic kind = upload ? (complete ? kFilesUploaded : kFailedUploads)
                                  : (complete ? kFilesDownloaded : kFailedDownloads);
    m_reporter.CountStatistic(kind, amount);
    return result;
}

TransferResult CDataConnection::FileFailure(const CFileWrapperException& error,
                                            const std::string& path, bool upload) {
    LOG_ERROR(UserLogger(), (upload ? "Unable to write " : "Unable to read ")
                                << path << ": " << error.GetErrorMessage());
    // A read error on a download is always ReadFailed; a write error on an upload is classified by
    // its errno through ResultOfFileError.
    return upload ? ResultOfFileError(error.GetErrorCode()) : TransferResult::ReadFailed;
}

TransferResult CDataConnection::SendBytes(const void* data, size_t size) {
    // Each send gets its own kTimeout deadline, so a transfer fails only when a single send stalls
    // that long, not when the whole transfer takes longer.
    if (SendAll(data, size, m_context.stop, Deadline::In(kTimeout))) {
        TouchActivity();
        return TransferResult::Complete;
    }
    // ECANCELED is how the stop token shows up; any other error counts as the connection being
    // lost.
    if (GetLastError() == ECANCELED) {
        LOG_ERROR(UserLogger(), "The administrator terminated the connection");
        return TransferResult::Cancelled;
    }
    LOG_ERROR(UserLogger(), "Unable to send data: " << ErrnoText(GetLastError()));
    return TransferResult::ConnectionLost;
}

TransferResult CDataConnection::SendData(const void* data, size_t size) {
    // In stream mode the bytes pass straight through. In MODE Z the compressor is made on first
    // use, so every SendData call of one transfer feeds the same zlib stream.
    if (m_context.mode != TransferMode::Z) return SendBytes(data, size);
    if (!m_compressor) m_compressor = std::make_unique<CModeZCompressor>();
    // Compresses without finishing the stream. A negative return is zlib's error code and fails
    // the transfer; the unfinished stream is left for BeginData or BeginTransfer to drop.
    const int compressed = m_compressor->Compress(data, static_cast<unsigned>(size), m_compressed,
                                                  m_context.modeZLevel, false);
    if (compressed < 0) {
        LOG_ERROR(UserLogger(), "Unable to compress with MODE Z level "
                                    << m_context.modeZLevel << ": zlib error " << compressed);
        return TransferResult::CompressionFailed;
    }
    return SendBytes(m_compressed.data(), m_compressed.size());
}

TransferResult CDataConnection::FinishData(bool always) {
    // With no compressor and always false, nothing was sent in MODE Z, so no stream is closed and
    // a listing that sent nothing sends no bytes at all.
    if (m_context.mode != TransferMode::Z || (!m_compressor && !always))
        return TransferResult::Complete;
    if (!m_compressor) m_compressor = std::make_unique<CModeZCompressor>();
    const int compressed =
        m_compressor->Compress(nullptr, 0, m_compressed, m_context.modeZLevel, true);
    // The compressor is reset whether or not finishing succeeded, so the next stream starts fresh.
    m_compressor.reset();
    if (compressed < 0) {
        LOG_ERROR(UserLogger(), "Unable to close compression stream");
        return TransferResult::CompressionFailed;
    }
    const TransferResult sent = SendBytes(m_compressed.data(), m_compressed.size());
    if (sent != TransferResult::Complete)
        LOG_ERROR(UserLogger(), "Unable to close compression stream");
    return sent;
}

TransferResult CDataConnection::SendDownload(CFileWrapper& file, const std::string& path,
                                             uint64_t offset) {
    // The kernel copy is chosen only for plain stream mode when the capability is present;
    // SendFileEx checks TLS and the mode again itself.
    if (m_context.mode == TransferMode::Stream && !IsSecure() &&
        CExternalLib::IsTransmitFileAvailable())
        return SendFileEx(file, path, offset);
    return SendFile(file, path, offset);
}

TransferResult CDataConnection::SendFile(CFileWrapper& file, const std::string& path,
                                         uint64_t offset) {
    uint64_t sent = 0;
    TransferResult result = TransferResult::Complete;
    try {
        const uint64_t total = file.GetLength();
        // An offset at or past the end sends nothing and skips the seek: with total 250, offset
        // 300 gives toSend 0, while offset 100 gives 150 bytes, read in one default-sized block.
        const uint64_t toSend = offset < total ? total - offset : 0;
        if (toSend > 0 && file.Seek(static_cast<int64_t>(offset), SeekOrigin::Begin) < 0)
            throw CFileWrapperException(file.GetLastError());
        BeginTransfer(path, offset, total, false);
        m_block.resize(BlockBytes(false));
        while (sent < toSend && result == TransferResult::Complete) {
            const size_t want =
                static_cast<size_t>(std::min<uint64_t>(m_block.size(), toSend - sent));
            const size_t read = file.Read(m_block.data(), want);
            // A read of 0 before toSend is reached means the file has shrunk since GetLength,
            // which fails the transfer as ReadFailed.
            if (read == 0) {
                LOG_ERROR(UserLogger(), "No more bytes available from file - Ending transfer");
                result = TransferResult::ReadFailed;
                break;
            }
            result = SendData(m_block.data(), read);
            if (result != TransferResult::Complete) break;
            sent += read;
            UpdateProgress(offset + sent);
        }
        // FinishData(true) closes the MODE Z stream even for an empty download, so the client
        // always gets a complete stream.
        if (result == TransferResult::Complete) result = FinishData(true);
    } catch (const CFileWrapperException& error) {
        // File exceptions from the length, seek or read calls end up here; sent keeps what went
        // out before them.
        result = FileFailure(error, path, false);
    }
    return EndTransfer(file, result, sent, false);
}

TransferResult CDataConnection::SendFileEx(CFileWrapper& file, const std::string& path,
                                           uint64_t offset) {
    // Repeats the caller's check, so a direct call on a TLS or MODE Z connection still goes
    // through SendFile.
    if (IsSecure() || m_context.mode != TransferMode::Stream) return SendFile(file, path, offset);
    uint64_t position = offset;
    TransferResult result = TransferResult::Complete;
    try {
        const uint64_t total = file.GetLength();
        BeginTransfer(path, offset, total, false);
        // The loop is bounded by the length read at the start, so bytes appended during the
        // transfer are not sent.
        while (position < total) {
            const size_t most =
                static_cast<size_t>(std::min<uint64_t>(kSendFilePieceBytes, total - position));
            auto sent = SendFileSome(GetHandle(), file.GetHandle(), position, most, m_context.stop,
                                     Deadline::In(kTimeout));
            if (!sent) {
                const int error = sent.ErrorCode();
                if (error == ECANCELED) {
                    LOG_ERROR(UserLogger(), "File Transfer cancelled");
                    result = TransferResult::Cancelled;
                } else if (error == ENODATA) {
                    LOG_ERROR(UserLogger(), "No more bytes available from file - Ending transfer");
                    result = TransferResult::ReadFailed;
                } else {
                    LOG_ERROR(UserLogger(),
                              "VintrellTransmitFile failed: " << sent.Error().Describe());
                    result = TransferResult::ConnectionLost;
                }
                break;
            }
            // SendFileSome may send fewer bytes than most; position advances by what it reports,
            // and the next piece starts there.
            position += sent.Value();
            TouchActivity();
            UpdateProgress(position);
        }
        // Sent bytes may still sit in the socket's send queue, so completion waits for the queue
        // to drain before EndTransfer closes the file.
        if (result == TransferResult::Complete) result = AwaitPeerTakesAll();
    } catch (const CFileWrapperException& error) {
        result = FileFailure(error, path, false);
    }
    // Counts the bytes sent, as SendFile does: the restart offset was never sent.
    return EndTransfer(file, result, position - offset, false);
}

TransferResult CDataConnection::AwaitPeerTakesAll() {
    auto drained = WaitForSendQueueDrained(GetHandle(), m_context.stop, kTimeout);
    if (drained) return TransferResult::Complete;
    if (drained.ErrorCode() == ECANCELED) {
        LOG_ERROR(UserLogger(), "File Transfer cancelled");
        return TransferResult::Cancelled;
    }
    LOG_ERROR(UserLogger(), "Unable to send data: " << drained.Error().Describe());
    return TransferResult::ConnectionLost;
}

TransferResult CDataConnection::ReceiveFailure() {
    // GetLastError holds the error of the Receive call that returned a negative count.
    if (GetLastError() == ECANCELED) {
        LOG_ERROR(UserLogger(), "File transfer cancelled");
        return TransferResult::Cancelled;
    }
    // SECURITY: a broken connection is no end of file; the upload is incomplete.
    LOG_ERROR(UserLogger(), "Unable to receive data: " << ErrnoText(GetLastError()));
    return TransferResult::ConnectionLost;
}

TransferResult CDataConnection::StoreFile(CFileWrapper& file, const std::string& path,
                                          uint64_t offset) {
    uint64_t stored = 0;
    TransferResult result = TransferResult::Complete;
    // The inflater lives for the whole upload, so one MODE Z stream may span any number of
    // receives.
    CModeZDecompressor inflater;
    const bool compressed = m_context.mode == TransferMode::Z;
    std::optional<int> writeError;  // the errno of a failed write (0: a short write)
    // Adds to stored only after a successful write and records the errno of a failed one; the loop
    // below uses that to tell a file error from bad compressed data.
    auto write = [&](const void* data, size_t size) {
        try {
            file.Write(data, size);
            stored += size;
            return true;
        } catch (const CFileWrapperException& error) {
            LOG_ERROR(UserLogger(), "Unable to write " << path << ": " << error.what());
            writeError = error.GetErrorCode();
            return false;
        }
    };
    try {
        // An upload starts with offset as both its position and its total, since the total is
        // unknown until the client stops.
        BeginTransfer(path, offset, offset, true);
        // Data beyond the restart offset is cut off; writing continues there.
        if (offset != 0) file.SetLength(offset);
        m_block.resize(BlockBytes(true));
        bool anyReceived = false;
        for (;;) {
            const int received = Receive(m_block.data(), static_cast<int>(m_block.size()),
                                         m_context.stop, Deadline::In(kTimeout));
            // A receive of 0 is the client ending the connection, the only normal end of an
            // upload.
            if (received == 0) break;
            if (received < 0) {
                result = ReceiveFailure();
                break;
            }
            anyReceived = true;
            TouchActivity();
            const size_t size = static_cast<size_t>(received);
            const bool written =
                compressed ? inflater.Decompress(m_block.data(), size,
                                                 [&](const unsigned char* data, size_t count) {
                                                     return write(data, count);
                                                 }) >= 0
                           : write(m_block.data(), size);
            // A false result with writeError set came from the file; without it, the inflater
            // rejected the data.
            if (!written) {
                if (writeError) {
                    result = ResultOfFileError(*writeError);
                } else {
                    LOG_ERROR(UserLogger(),
                              "Unable to inflate the upload: " << inflater.GetErrorText());
                    result = TransferResult::BadCompressedData;
                }
                break;
            }
            // Progress counts bytes written to the file, which in MODE Z are inflated bytes, not
            // received ones.
            UpdateProgress(offset + stored);
        }
        // A MODE Z upload that received data must end with a finished zlib stream; an upload with
        // no bytes at all is accepted as an empty file.
        if (result == TransferResult::Complete && compressed && anyReceived &&
            !inflater.IsFinished()) {
            LOG_ERROR(UserLogger(), "The compressed upload ended before its stream did");
            result = TransferResult::BadCompressedData;
        }
    } catch (const CFileWrapperException& error) {
        result = FileFailure(error, path, true);
    }
    // stored is what reached the file; the restart offset is not included.
    return EndTransfer(file, result, stored, true);
}
