// The session's data channel: PASV, PORT and EPRT, opening and ending the data connection of
// each transfer, and explicit TLS (AUTH, PBSZ, PROT).

#include <algorithm>
#include <mutex>

#include "foundation/CommandQueue.h"
#include "foundation/FileWrapper.h"
#include "foundation/Messages.h"
#include "foundation/Settings.h"
#include "foundation/Utilities.h"
#include "foundation/logging/Logging.h"
#include "platform/AsciiText.h"
#include "platform/Socket.h"
#include "platform/SystemError.h"
#include "server/interfaces/PassiveAddress.h"
#include "server/session/CommandArguments.h"
#include "server/session/Replies.h"
#include "server/session/SessionServices.h"
#include "server/session/UIThread.h"
#include "server/session/User.h"

namespace {

// Queue length of the passive listener. PrepareDataConnection accepts one connection from it and
// then closes the listener.
constexpr int kPassiveBacklog = 5;
// Ports of the passive range tried when the chosen one is taken.
constexpr uint32_t kMaxPassivePortTries = 100;
// The checks below use "<=", so port 1024 itself counts as reserved.
constexpr unsigned kHighestReservedPort = 1024;

// Reads a numeric setting as a flag under the settings lock. Any nonzero value counts as true.
bool ReadSetting(const CSettings& settings, NumberSetting setting) {
    std::lock_guard lock(SettingsLock());
    return settings.Get(setting) != 0;
}

}  // namespace

// Cancelled and lost transfers both answer as aborted. Every other result, Complete included,
// falls to the local-error reply, so this is only called for a transfer that failed.
const char* UploadFailureReply(TransferResult result) {
    switch (result) {
        case TransferResult::Cancelled:
        case TransferResult::ConnectionLost: return Reply::kTransferAborted;
        case TransferResult::DiskFull: return Reply::kDiskFull;
        case TransferResult::QuotaExceeded: return Reply::kStorageExceeded;
        default: return Reply::kLocalError;
    }
}

// --- PORT and EPRT ---

bool CUser::getEndpointFromPORTCommand(const std::string& arguments,
                                       CConnectionEndpoint& endpoint) {
    // Only the field-count and port errors get their own log text; every other parse error logs as
    // an invalid number. Callers use the endpoint only when this returns true.
    switch (ParsePortArguments(arguments, endpoint)) {
        case EndpointError::None: return true;
        case EndpointError::FieldCount:
            LOG_ERROR(UserLogger(), "Invalid number of arguments supplied to PORT command");
            break;
        case EndpointError::Port:
            LOG_ERROR(UserLogger(), "Invalid port in PORT command: " << EscapeForLog(arguments));
            break;
        default:
            LOG_ERROR(UserLogger(), "Invalid number in PORT command: " << EscapeForLog(arguments));
            break;
    }
    return false;
}

bool CUser::getEndpointFromEPRTCommand(const std::string& arguments, CConnectionEndpoint& endpoint,
                                       std::string& reply) {
    // The reply is set on every path. It is the okay reply on success, which HandleEPRTCommand may
    // still replace with a refusal. Otherwise it is the protocol reply for an unsupported protocol
    // and the syntax reply for any other error.
    const EndpointError error = ParseEprtArguments(arguments, endpoint);
    switch (error) {
        case EndpointError::None: reply = Reply::kEprtOkay; return true;
        case EndpointError::FieldCount:
            LOG_ERROR(UserLogger(), "Invalid number of arguments for address in EPRT command");
            break;
        case EndpointError::Protocol:
            LOG_ERROR(UserLogger(), "Invalid protocol requested for address in EPRT command");
            break;
        default:
            LOG_ERROR(UserLogger(),
                      "Invalid address or port in EPRT command: " << EscapeForLog(arguments));
            break;
    }
    reply = error == EndpointError::Protocol ? Reply::kEprtProtocol : Reply::kEprtSyntax;
    return false;
}

// The client's own address on a port above 1024 always passes. Otherwise a reserved port fails
// when denyReservedPorts is set, and another host fails when denyFXP is set. For example, with
// both flags set: the client on port 21 is refused, another host on port 5000 is refused, and the
// client on port 5000 is allowed.
bool CUser::IsEndpointAllowed(const CConnectionEndpoint& endpoint, const std::string& clientAddress,
                              bool denyFXP, bool denyReservedPorts) {
    const bool isClient = endpoint.address == clientAddress;
    if (isClient && endpoint.port > kHighestReservedPort) return true;
    if (endpoint.port <= kHighestReservedPort && denyReservedPorts) return false;
    if (!isClient && denyFXP) return false;
    return true;
}

bool CUser::checkEndPoint(const CConnectionEndpoint& endpoint) const {
    // Both flags are read under one lock, so they come from the same state of the settings.
    bool denyFXP, denyReservedPorts;
    {
        std::lock_guard lock(SettingsLock());
        const CSettings& settings = m_services.Settings();
        denyFXP = settings.Get(NumberSetting::DenyFXP) != 0;
        denyReservedPorts = settings.Get(NumberSetting::DenyReservedPorts) != 0;
    }
    if (IsEndpointAllowed(endpoint, m_clientAddress.ToString(), denyFXP, denyReservedPorts))
        return true;
    // Repeats the reserved-port rule only to log which rule refused. If that rule does not apply,
    // the refusal came from the server-to-server rule.
    if (endpoint.port <= kHighestReservedPort && denyReservedPorts)
        LOG_ERROR(UserLogger(), "Denying data request on reserved port");
    else
        LOG_ERROR(UserLogger(),
                  "Data request is not for client and server-to-server transfers "
                  "are disabled");
    return false;
}

// Switches the session to active mode: the next PrepareDataConnection connects out to this
// endpoint instead of accepting.
void CUser::SetActiveEndpoint(const CConnectionEndpoint& endpoint) {
    m_dataEndpoint = endpoint;
    m_passive = false;
    // A listener of an earlier PASV would never be used now.
    ClosePassiveListener();
}

// A bad parse and a refused endpoint get the same reply. Neither one changes the session, so an
// earlier PASV or PORT stays in effect.
void CUser::HandlePORTCommand(const std::string& arguments) {
    CConnectionEndpoint endpoint;
    if (!getEndpointFromPORTCommand(arguments, endpoint) || !checkEndPoint(endpoint)) {
        SendReply(Reply::kPortInvalid);
        return;
    }
    SetActiveEndpoint(endpoint);
    SendReply(Reply::kPortOkay);
}

void CUser::HandleEPRTCommand(const std::string& arguments) {
    CConnectionEndpoint endpoint;
    std::string reply;
    // A refused endpoint keeps the earlier data setup and only replaces the okay reply. Parse
    // failures keep the reply chosen by getEndpointFromEPRTCommand.
    if (getEndpointFromEPRTCommand(arguments, endpoint, reply)) {
        if (checkEndPoint(endpoint))
            SetActiveEndpoint(endpoint);
        else
            reply = Reply::kEprtRefused;
    }
    SendReply(reply);
}

// --- PASV ---

CIPAddress CUser::PassiveReplyAddress() const {
    // Starts from the session's own copies of the interface address, the PASV address and the
    // local-network option, and lets ChoosePassiveAddress resolve names through the shared passive
    // DNS cache.
    CPassiveAddressSource source;
    source.interfaceAddress = m_interfaceAddress;
    source.pasvAddress = m_pasvAddress;
    source.dontUseExternalIPForLocal = m_dontUseExternalIPForLocal;
    // The interface's options as they are now; the copies taken at the connection's start
    // when the interface is gone.
    ReadInterfacePassiveSource(m_services.Interfaces(), m_owner->GetInterfaceId(), source);
    CPassiveDnsCache& passiveDns = m_services.PassiveDns();
    return ChoosePassiveAddress(source, m_clientAddress, [&passiveDns](const std::string& name) {
        return passiveDns.Lookup(name);
    });
}

bool CUser::OpenPassiveListener(unsigned& port) {
    // Starts at one so the first pass always runs. Each pass then re-reads the range under the
    // lock and resets the bound. For example, a range of 50000 to 50009 allows 10 tries, a range
    // of 40000 to 49999 is capped at 100, and an end below the start allows 1.
    uint32_t tries = 1;
    for (uint32_t attempt = 0; attempt < tries; ++attempt) {
        {
            std::lock_guard lock(SettingsLock());
            CSettings& settings = m_services.Settings();
            port = settings.GetNextPASVPort();
            const uint32_t start = settings.Get(NumberSetting::StartPASVPort);
            const uint32_t end = settings.Get(NumberSetting::EndPASVPort);
            tries = end >= start ? std::min(end - start + 1, kMaxPassivePortTries) : 1;
        }
        if (m_passiveListener.CreateSocket(port, m_interfaceAddress.ToString().c_str()) &&
            m_passiveListener.Listen(kPassiveBacklog))
            return true;
        // The error is read before the socket is closed, so each attempt starts with a fresh
        // socket. Any error other than port-in-use stops the loop.
        const int error = m_passiveListener.GetLastError();
        m_passiveListener.Close();
        // Another session or program holds the port: the next one of the range may be free.
        if (error != EADDRINUSE) break;
    }
    // Reached when every try found its port in use, or when any other error ended the loop. The
    // port argument then holds the last port tried.
    LOG_ERROR(UserLogger(), "Unable to create passive listening socket");
    return false;
}

void CUser::ClosePassiveListener() {
    // A key of -1 means the socket is not watched. Resetting the key makes repeated calls
    // harmless.
    if (m_listenerWatchKey >= 0) m_owner->UnwatchSocket(m_listenerWatchKey);
    m_listenerWatchKey = -1;
    m_passiveListener.Close();
}

void CUser::HandlePASVCommand(const std::string& /*arguments*/) {
    // Passive mode is set before the listener exists and stays set if opening fails. In that case
    // PrepareDataConnection finds no listener handle and answers that the data connection failed.
    m_passive = true;
    std::string address = PassiveReplyAddress().ToString();
    // Any earlier data connection and listener are dropped, so each PASV leaves exactly one fresh
    // listener.
    CloseDataConnection();
    ClosePassiveListener();
    unsigned port = 0;
    if (!OpenPassiveListener(port)) {
        LOG_ERROR(UserLogger(),
                  "PASV command failed: " << ErrnoText(m_passiveListener.GetLastError()));
        SendReply(Reply::kPasvFailed);
        return;
    }
    // The listener is watched only once it is listening, and the key is kept so
    // ClosePassiveListener can undo it.
    m_listenerWatchKey = m_owner->WatchSocket(m_passiveListener.GetHandle());
    // The reply writes the dotted address with commas, followed by the port as high and low bytes.
    // For example, port 50010 is sent as 195,90, since 195 × 256 + 90 = 50010.
    std::replace(address.begin(), address.end(), '.', ',');
    SendReply("227 Entering Passive Mode (" + address + "," + std::to_string(port / 256) + "," +
              std::to_string(port % 256) + ")\r\n");
}

// --- Opening and ending data connections ---

CTransferContext CUser::GetTransferContext() const {
    // A snapshot for one transfer. It copies the mode and compression level, reads the buffer
    // sizes under the settings lock, and hands over the owner's stop token along with a callback
    // that marks the session active.
    CTransferContext context;
    context.mode = m_mode;
    context.modeZLevel = m_modeZLevel;
    {
        std::lock_guard lock(SettingsLock());
        const CSettings& settings = m_services.Settings();
        context.sendBlockBytes = settings.Get(NumberSetting::SndBuffers);
        context.receiveBlockBytes = settings.Get(NumberSetting::RcvBuffers);
    }
    context.stop = &m_owner->GetStopToken();
    context.touchActivity = [owner = m_owner] { owner->TouchActivity(); };
    return context;
}

// --- The data connection's reports ---

void CUser::TransferStarted(const std::string& path, uint64_t offsetBytes, uint64_t totalBytes,
                            bool upload) {
    // Reports go to the command queue as messages rather than being handled here. The start
    // message carries the direction and whether PROT P is on.
    m_services.CommandQueue().Post(CNewTransferMsg(
        static_cast<int>(m_connectionId), path, offsetBytes, totalBytes,
        upload ? CNewTransferMsg::kUpload : CNewTransferMsg::kDownload, m_userName, m_protP));
}

void CUser::TransferProgress(uint64_t positionBytes) {
    m_services.CommandQueue().Post(
        CUpdateProgressMsg(static_cast<int>(m_connectionId), positionBytes));
}

void CUser::TransferEnded() {
    m_services.CommandQueue().Post(CEndTransferMsg(static_cast<int>(m_connectionId)));
}

void CUser::CountStatistic(Statistic kind, uint64_t amountBytes) {
    // The byte count is sent as a signed 64-bit value.
    m_services.CommandQueue().Post(
        CModifyStatMsg(static_cast<int>(m_connectionId), kind, static_cast<int64_t>(amountBytes)));
}

bool CUser::SetModeZLevel(int level) {
    // An invalid level leaves the previous level in place. A valid one takes effect from the next
    // GetTransferContext.
    if (!CModeZCompressor::IsValidLevel(level)) return false;
    m_modeZLevel = level;
    return true;
}

bool CUser::PrepareDataConnection(const char* openingReply) {
    // The protection rule is checked before any connection is made, so a refused transfer opens
    // nothing and sends only this reply.
    if (m_requiresSecureData && !m_protP) {
        SendReply(Reply::kSecureDataRequired);
        return false;
    }
    CloseDataConnection();
    m_dataConnection.SetContext(GetTransferContext());
    // One deadline covers both the accept and the connect. The TLS handshake below gets a deadline
    // of its own.
    const Deadline deadline = Deadline::In(CDataConnection::kTimeout);
    bool opened;
    if (m_passive) {
        // SECURITY: only the client may connect, unless server-to-server transfers are on.
        opened = m_passiveListener.GetHandle() >= 0 &&
                 m_dataConnection.AcceptFrom(
                     m_passiveListener, m_clientAddress.ToString(),
                     !ReadSetting(m_services.Settings(), NumberSetting::DenyFXP), deadline);
        if (!opened) LOG_ERROR(UserLogger(), "Unable to accept passive connection");
        // The listener is closed whether or not the accept worked, so each PASV serves one
        // transfer attempt.
        ClosePassiveListener();
    } else {
        opened =
            m_dataConnection.ConnectTo(m_dataEndpoint, m_interfaceAddress.ToString(), deadline);
    }
    if (!opened) {
        CloseDataConnection();
        SendReply(Reply::kDataConnectionFailed);
        return false;
    }
    // The data socket is watched and activity is touched before the opening reply goes out. The
    // opening reply in turn goes out before any TLS handshake on the data connection.
    m_dataWatchKey = m_owner->WatchSocket(m_dataConnection.GetHandle());
    m_owner->TouchActivity();
    if (!SendReply(openingReply ? openingReply : Reply::kOpeningDataConnection)) {
        LOG_ERROR(UserLogger(), "Unable to send reply");
        CloseDataConnection();
        return false;
    }
    if (m_protP) {
        // The control connection's context, so the client can resume its TLS session.
        std::shared_ptr<CTlsContext> context = GetTlsContext();
        // Falls back to the server's context when the control connection has none.
        if (!context) context = GetServerContext();
        if (!m_dataConnection.Secure(std::move(context), Deadline::In(CDataConnection::kTimeout))) {
            // PROT P stays: the client asked for it, and nothing may go out in the clear.
            LOG_ERROR(UserLogger(), "Unable to secure data connection");
            CloseDataConnection();
            SendReply(Reply::kDataSecureFailed);
            return false;
        }
        LOG_CONNECT(UserLogger(), "SSL data connection established");
        if (m_dataConnection.IsSessionReused())
            LOG_INFO(UserLogger(),
                     "The data connection resumed the TLS session of the control "
                     "connection");
    }
    return true;
}

void CUser::CloseDataConnection() {
    // Same pattern as ClosePassiveListener: unwatch if watched, mark the key unset, then close.
    if (m_dataWatchKey >= 0) m_owner->UnwatchSocket(m_dataWatchKey);
    m_dataWatchKey = -1;
    m_dataConnection.Close();
}

void CUser::EndDataTransfer(TransferResult result, const char* failureReply, bool upload) {
    // The orderly end (TLS close-notify, then FIN) tells the client the data is complete; a
    // transfer whose end cannot be sent is not complete.
    if (result == TransferResult::Complete && !m_dataConnection.ShutDown(SHUT_WR)) {
        LOG_ERROR(UserLogger(), "Unable to end the data connection: "
                                    << ErrnoText(m_dataConnection.GetLastError()));
        result = TransferResult::ConnectionLost;
    }
    CloseDataConnection();
    // failureReply is used only for downloads, while an upload's reply comes from its result
    // through UploadFailureReply.
    if (result == TransferResult::Complete)
        SendReply(Reply::kTransferComplete);
    else
        SendReply(upload ? UploadFailureReply(result) : failureReply);
}

void CUser::RunDownload(CFileWrapper& file, const std::string& path, uint64_t offset,
                        const char* failureReply) {
    // PrepareDataConnection has already sent its own reply on failure, so this only closes the
    // file.
    if (!PrepareDataConnection()) {
        file.Close();
        return;
    }
    EndDataTransfer(m_dataConnection.SendDownload(file, path, offset), failureReply, false);
}

void CUser::RunUpload(CFileWrapper& file, const std::string& path, uint64_t offset,
                      const char* failureReply, const char* openingReply) {
    // openingReply lets an upload replace the default opening reply. A null value keeps the
    // default.
    if (!PrepareDataConnection(openingReply)) {
        file.Close();
        return;
    }
    EndDataTransfer(m_dataConnection.StoreFile(file, path, offset), failureReply, true);
}

// --- TLS: AUTH, PBSZ, PROT ---

void CUser::HandleAUTHCommand(const std::string& arguments) {
    // Uppercasing lets "tls" or "Ssl" match. Beyond case, the whole argument must equal one of the
    // four names.
    const std::string method = ToUpperAscii(arguments);
    // The connection's TLS state must never be denied while it holds: replies would go out
    // in the clear inside the TLS connection.
    if (IsSecure()) {
        SendReply(Reply::kAuthAlreadySecure);
        return;
    }
    if (method != "TLS" && method != "TLS-C" && method != "TLS-P" && method != "SSL") {
        // A refusal while not yet secure leaves both control TLS and PROT P off.
        m_controlTls = m_protP = false;
        SendReply(Reply::kAuthUnsupported);
        return;
    }
    if (!CBlockingSocket::IsSSLInitialized()) {
        m_controlTls = m_protP = false;
        SendReply(Reply::kAuthUnavailable);
        return;
    }
    // If the acceptance reply cannot be sent, no handshake is tried.
    if (!SendReply(Reply::kAuthAccepted)) return;
    // SECURITY: commands that arrived in the clear behind AUTH would otherwise run as if they
    // came through TLS (command injection ahead of the handshake).
    m_lines.Clear();
    // On handshake failure, both flags are cleared, a failure reply is tried, the write side is
    // shut and the session ends.
    if (!SecureAccept(&m_owner->GetStopToken(), Deadline::In(kSendTimeout))) {
        m_controlTls = m_protP = false;
        LOG_ERROR(UserLogger(), "Unable to establish SSL connection");
        SendReply(Reply::kAuthFailed);
        ShutDown(SHUT_WR);
        EndSession();
        return;
    }
    m_controlTls = true;
    // TLS-P and SSL turn on PROT P at once. TLS and TLS-C leave data in the clear until PROT P.
    if (method == "TLS-P" || method == "SSL") m_protP = true;
    LOG_CONNECT(UserLogger(), "SSL connection established");
    // Posts a connection-change message so the queue learns this connection is now secured.
    m_services.CommandQueue().Post(CConnectionChangeMsg(static_cast<int>(m_connectionId), true));
}

void CUser::HandlePBSZCommand(const std::string& /*arguments*/) {
    // Any argument is accepted. The reply depends only on whether control TLS is on.
    SendReply(m_controlTls ? Reply::kPbsz : Reply::kSecureControlFirst);
}

void CUser::HandlePROTCommand(const std::string& arguments) {
    // SECURITY: PROT P on a clear control connection would promise a protection that its
    // commands and replies do not have.
    if (!m_controlTls) {
        SendReply(Reply::kSecureControlFirst);
    } else if (arguments == "C") {
        m_protP = false;
        SendReply(Reply::kProtClear);
    } else if (arguments == "P") {
        m_protP = true;
        SendReply(Reply::kProtPrivate);
    } else {
        SendReply(Reply::kProtUnknown);
    }
}
