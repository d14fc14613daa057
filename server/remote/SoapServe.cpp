// The remote-administration endpoint: the listening socket, TLS, and the loop that takes on
// connections, each served by gSOAP on a context and a thread of its own; every request is
// authenticated before it is carried out, and operations run one at a time.

#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "foundation/NameCompare.h"
#include "foundation/Sha1.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/Logging.h"
#include "foundation/net/ListenFailure.h"
#include "foundation/net/TlsContext.h"
#include "httpget.h"
#include "platform/PollSet.h"
#include "platform/Socket.h"
#include "platform/StopToken.h"
#include "platform/Wait.h"
#include "server/remote/NoStoreAnswers.h"
#include "server/remote/RequestLimits.h"
#include "server/remote/ServerImpl.h"
#include "server/remote/SoapConnections.h"
#include "server/remote/SoapRequestState.h"
#include "soapH.h"

// The namespace table gSOAP's runtime looks for by this name; defined in this unit only.
#include "Vintrell.nsmap"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBacklog = 100;
constexpr char kRealm[] = "gSOAP Web Server Admin";
constexpr char kSessionIdContext[] = "VintrellFTPServerWebAccess";

// SECURITY: besides its request's deadlines, each read and write of a connection has a
// time-out, and a whole message another.
constexpr int kReceiveTimeoutSeconds = 10;
constexpr int kSendTimeoutSeconds = 10;
constexpr int kTransferTimeoutSeconds = 30;
// How long an idle kept-alive connection may wait for its next request.
constexpr std::chrono::milliseconds kKeepAliveIdle{2000};
// The most connections taken from the backlog in one turn, so that deadlines are kept
// meanwhile; and how long accepting pauses when the process is short of descriptors or memory
// (the clients wait in the backlog meanwhile).
constexpr int kAcceptsPerTurn = 64;
constexpr std::chrono::milliseconds kAcceptPause{1000};

// What a plain-HTTP client over a connection bound (SoapConnections.h) is answered, without its
// request being read: short, so that one send takes it whole, and made once per start. Places
// come free as connections end, each within its deadlines: the headers' one is a few seconds.
// HTTPS clients are closed without a word: no handshake is spent on them.
std::string BusyAnswer() {
    const std::string text =
        "Too many remote administration connections are open; try again shortly.\n";
    return "HTTP/1.1 503 Service Unavailable\r\n"
           "Retry-After: 5\r\n" +
           std::string(kNoStoreHeader) +
           "\r\n"
           "Content-Type: text/plain\r\n"
           "Content-Length: " +
           std::to_string(text.size()) +
           "\r\n"
           "Connection: close\r\n"
           "\r\n" +
           text;
}

// SECURITY: files are never sniffed into another type than the one sent (gSOAP itself forbids
// framing by other sites); a page's address (the connection form's token in it) is never sent
// to another site.
constexpr char kPageHeaders[] = "X-Content-Type-Options: nosniff\r\nReferrer-Policy: same-origin";

// The endpoint whose connection the calling thread serves, if any.
thread_local const CServerImpl* t_servedEndpoint = nullptr;

void LogFault(struct soap* soap) {
    soap_set_fault(soap);
    const char* text = soap_fault_string(soap);
    const char* detail = soap_fault_detail(soap);
    LOG_ERROR(ServerLogger(),
              "SOAP Error: " << (text ? text : "") << "- " << (detail ? detail : ""));
}

CServerImpl* ServerImplOf(struct soap* soap) { return static_cast<CServerImpl*>(soap->user); }

// Logs how a request ended when it did not end well; a client that went away is no fault.
void LogFailedRequest(struct soap* soap) {
    if (soap->error == SOAP_EOF) return;
    if (soap->error == 401 || soap->error == 403) {
        if (CServerImpl* server = ServerImplOf(soap))
            server->NoticeRefusal(RequestClientOf(soap),
                                  soap->error == 401 ? "no credentials (HTTP 401)" : "HTTP 403");
    } else if (soap->error == 404) {
        LOG_DEBUG(ServerLogger(), "Remote administration: not found: " << soap->path);
    } else {
        LogFault(soap);
    }
}

// text's lines joined into one ("; " between them, blanks at their ends dropped): OpenSSL's
// error queue, as gSOAP reports it, is one line per error.
std::string JoinedLines(const char* text) {
    std::string joined;
    std::istringstream lines(text ? text : "");
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        const size_t last = line.find_last_not_of(" \t\r");
        if (!joined.empty()) joined += "; ";
        joined.append(line, first, last - first + 1);
    }
    return joined;
}

// Why a TLS handshake failed, on one line.
std::string HandshakeFailure(struct soap* soap) {
    soap_set_fault(soap);
    const std::string reason = JoinedLines(soap_fault_string(soap));
    return reason.empty() ? "its TLS handshake failed"
                          : "its TLS handshake failed (" + reason + ")";
}

// True when the client sent (or starts sending) another request on the kept-alive connection
// within kKeepAliveIdle.
bool NextRequestArrives(struct soap* soap, const StopToken& stop) {
    if (!soap_valid_socket(soap->socket)) return false;
    if (soap->bufidx < soap->buflen) return true;
    if (soap->ssl && SSL_pending(soap->ssl) > 0) return true;
    return WaitForFd(soap->socket, POLLIN, &stop, Deadline::In(kKeepAliveIdle)) ==
           WaitResult::Ready;
}

// The connection's next request, the request's data released afterwards.
void EndRequest(struct soap* soap) {
    soap_destroy(soap);
    soap_end(soap);
}

// gSOAP's close of a connection's socket: the socket is its connection's (SoapConnections.h),
// closed when the connection ends, so that no shutdown from outside meets a reused number.
int LeaveSocketToItsConnection(struct soap* /*soap*/, SOAP_SOCKET /*socket*/) { return SOAP_OK; }

// Reads and drops what is waiting on socket, without a wait, up to a bound.
void DropWhatArrived(int socket) {
    constexpr size_t kMostDropped = size_t{1} << 20;
    char dropped[16384];
    for (size_t total = 0; total < kMostDropped;) {
        const Result<size_t> got = TryReceive(socket, dropped, sizeof dropped);
        if (!got || got.Value() == 0) return;
        total += got.Value();
    }
}

// A context's end: the TLS context is the endpoint's, not the connection's.
void FreeContext(struct soap* soap) {
    soap->ctx = nullptr;
    EndRequest(soap);
    soap_free(soap);
}

// Dispatches the request's body element to its operation. The element must be in the
// service's namespace; its argument elements are then matched by name alone, since SOAP
// encoding's accessors are unqualified (clients built from the WSDL send them so), although
// the elements this service writes are qualified.
int DispatchRequest(struct soap* soap) {
    (void)soap_peek_element(soap);
    const char* colon = std::strchr(soap->tag, ':');
    const std::string inServiceNamespace =
        std::string("vintrell:") + (colon ? colon + 1 : soap->tag);
    if (soap_match_tag(soap, soap->tag, inServiceNamespace.c_str()) != SOAP_OK)
        return soap->error = SOAP_NO_METHOD;
    soap->mode |= SOAP_XML_IGNORENS;
    const int result = soap_serve_request(soap);
    soap->mode &= ~SOAP_XML_IGNORENS;
    return result;
}

bool IsEmpty(const char* text) { return !text || !*text; }

// HTTPS asked for, but no file to take its certificate from.
constexpr char kNoCertificate[] =
    "Remote administration is off: UseSecureSOAPAccess asks for HTTPS, but no certificate is "
    "set; fill in ServerCertificate and ServerPrivateKey (or ServerPrivateKey alone, naming a "
    "PEM file that holds the key and the certificate), or turn UseSecureSOAPAccess off";

// The endpoint's TLS context, or null (logged). Settings that name only the key file: that PEM
// file holds the certificate too.
std::shared_ptr<CTlsContext> MakeTlsContext(const char* certificateFile, const char* keyFile,
                                            const char* password) {
    if (!certificateFile || !*certificateFile) certificateFile = keyFile;
    std::shared_ptr<CTlsContext> tls =
        CTlsContext::CreateServerContext(certificateFile, keyFile, password, nullptr);
    if (!tls) {
        LOG_ERROR(ServerLogger(),
                  "Unable to make the TLS context of remote administration "
                  "from the certificate in "
                      << (certificateFile ? certificateFile : "") << " and the private key in "
                      << (keyFile ? keyFile : ""));
        return nullptr;
    }
    SSL_CTX_set_session_id_context(tls->Native(),
                                   reinterpret_cast<const unsigned char*>(kSessionIdContext),
                                   sizeof kSessionIdContext - 1);
    return tls;
}

// True when a failed accept says the process is short of something (descriptors, memory), not
// that one client gave up.
bool IsShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

int CServerImpl::serve(const char* host, unsigned port, const char* certificateFile,
                       const char* keyFile, const char* password,
                       const std::shared_ptr<StopToken>& stop) {
    const bool secure = GetSecureAccess();
    if (secure && IsEmpty(certificateFile) && IsEmpty(keyFile)) {
        const std::string reason = kNoCertificate;
        LOG_ERROR(ServerLogger(), reason);
        EndpointUnavailable(reason);
        return -1;
    }
    std::shared_ptr<CTlsContext> tls;
    if (secure && !(tls = MakeTlsContext(certificateFile, keyFile, password))) return -1;
    std::optional<UniqueFd> listening = Listen(host, port, secure);
    if (!listening) return 0;
    {
        std::lock_guard lock(m_servingMutex);
        m_servingStop = stop;
    }
    LOG_SYSTEM(ServerLogger(), "Remote administration listening on port " << port);
    // A stop that came before the registration is seen at once: the token is set already.
    AcceptConnections(listening->Get(), tls.get(), *stop);
    std::lock_guard lock(m_servingMutex);
    m_servingStop.reset();
    return 0;
}

std::optional<UniqueFd> CServerImpl::Listen(const char* host, unsigned port, bool secure) {
    const std::string address = host ? host : "0.0.0.0";
    Result<UniqueFd> listening = SysError{EINVAL, "bind " + address + ":" + std::to_string(port)};
    if (port <= 0xFFFF) {
        const auto portNumber = static_cast<uint16_t>(port);
        Result<SocketAddress> where =
            host ? SocketAddress::FromIPv4(host, portNumber) : SocketAddress::AnyIPv4(portNumber);
        listening = where ? ListenTcp(where.Value(), kBacklog) : Result<UniqueFd>(where.Error());
    }
    if (listening) return std::move(listening).Value();
    const std::string reason = "Unable to listen on " + address + " port " + std::to_string(port) +
                               " for remote administration" + (secure ? " (HTTPS)" : "") + ": " +
                               ListenFailureCause(listening.Error()) +
                               ". The server goes on without remote administration.";
    LOG_ERROR(ServerLogger(), reason);
    EndpointUnavailable(reason);
    return std::nullopt;
}

void CServerImpl::AcceptConnections(int listenFd, const CTlsContext* tls, const StopToken& stop) {
    CSoapConnections connections(GetConnectionLimits(), tls ? std::string() : BusyAnswer());
    NoticeThrottle shortages;
    Deadline acceptingAgain = Deadline::In(std::chrono::milliseconds(0));
    PollSet wait;
    for (;;) {
        connections.Drain();
        connections.Enforce();
        if (stop.IsSet()) break;
        wait.Clear();
        wait.Add(stop.Fd(), POLLIN);
        wait.Add(connections.WakeFd(), POLLIN);
        const bool accepting = acceptingAgain.HasPassed();
        const size_t listener = wait.Add(accepting ? listenFd : -1, POLLIN);
        const Deadline until =
            std::min(connections.NextDeadline(), accepting ? Deadline::Never() : acceptingAgain);
        if (wait.Wait(until) == WaitResult::Failed) {
            LOG_ERROR(ServerLogger(), "Remote administration stops: unable to wait for clients: "
                                          << std::strerror(errno));
            break;
        }
        if (!(wait.Returned(listener) & POLLIN)) continue;
        for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
            SocketAddress peer;
            Result<UniqueFd> accepted = TryAccept(listenFd, &peer);
            if (accepted) {
                TakeOn(std::move(accepted).Value(), peer.AddressText(), tls, stop, connections);
                continue;
            }
            if (IsShortage(accepted.Error().code)) {
                if (shortages.MayLog("", Clock::now()))
                    LOG_ERROR(ServerLogger(), "Remote administration is unable to take on clients: "
                                                  << accepted.Error().Describe());
                acceptingAgain = Deadline::In(kAcceptPause);
            }
            // Nothing queued any more, or a client that gave up before its accept.
            if (accepted.Error().code != ECONNABORTED) break;
        }
    }
    connections.Stop();
    while (!connections.Empty()) {
        WaitForFd(connections.WakeFd(), POLLIN, nullptr, connections.NextDeadline());
        connections.Drain();
        connections.Enforce();
    }
}

void CServerImpl::TakeOn(UniqueFd socket, const std::string& address, const CTlsContext* tls,
                         const StopToken& stop, CSoapConnections& connections) {
    // SECURITY: an address that automatic blocking blocked gets nothing, as on the FTP port.
    if (IsAddressAutoBlocked(address)) {
        NoticeRefusal(address, "the address is blocked after too many failed logins");
        return;
    }
    // From here the client's time counts, its handshake included.
    const Clock::time_point accepted = Clock::now();
    CSoapConnections::Connection* connection =
        connections.Admit(std::move(socket), address, accepted + GetRequestTimes().headers);
    if (!connection) return;
    // Made here, on the endpoint's thread: gSOAP sets itself up as it makes its first.
    std::shared_ptr<struct soap> soap(NewContext(), [](struct soap* made) {
        if (made) FreeContext(made);
    });
    if (!soap) {
        connections.Abandon(*connection);
        return;
    }
    SetRequestClient(soap.get(), address);
    // The context ends with the body (or with its continuation), before its connection's
    // socket is closed.
    connections.Start(*connection, [this, context = std::move(soap), tls, &stop,
                                    accepted](CSoapConnections::Connection& served) mutable {
        if (ServeConnection(context.get(), served, tls, stop, accepted)) {
            // SECURITY: wrong credentials are answered no sooner than a failed FTP login, and
            // no thread is held meanwhile.
            served.ContinueAt(Clock::now() + GetFailedLoginDelay(),
                              [this, later = context](CSoapConnections::Connection& again) mutable {
                                  AnswerDeferredRefusal(later.get(), again);
                                  later.reset();
                              });
        }
        context.reset();
    });
}

bool CServerImpl::ServeConnection(struct soap* soap, CSoapConnections::Connection& connection,
                                  const CTlsContext* tls, const StopToken& stop,
                                  std::chrono::steady_clock::time_point accepted) {
    const ScopedLogContext context("Server");
    t_servedEndpoint = this;
    soap->socket = connection.Socket();
    soap->fclosesocket = LeaveSocketToItsConnection;
    WatchRequestDeadlines(soap, [&connection](std::optional<Clock::time_point> deadline) {
        if (deadline)
            connection.SetDeadline(*deadline);
        else
            connection.ClearDeadline();
    });
    StartRequestDeadline(soap, accepted);
    if (tls) soap->ctx = tls->Native();
    bool refusalDeferred = false;
    if (tls && soap_ssl_accept(soap) != SOAP_OK) {
        // SECURITY: told as the other closures are, once per address and minute: any stranger
        // can open connections and close them before the handshake, as fast as it likes. One
        // cut at its deadline is told with the deadline's closures.
        if (!connection.WasCut()) connection.NoticeClosure(HandshakeFailure(soap));
    } else {
        LOG_DEBUG(ServerLogger(), "Remote administration connection from " << connection.Address());
        refusalDeferred = ServeRequests(soap, stop) == Served::RefusalDeferred;
    }
    StopRequestDeadline(soap);
    t_servedEndpoint = nullptr;
    if (refusalDeferred) return true;
    // Before the connection ends and its socket is closed: TLS says goodbye on it.
    soap_force_closesock(soap);
    return false;
}

void CServerImpl::AnswerDeferredRefusal(struct soap* soap,
                                        CSoapConnections::Connection& connection) {
    const ScopedLogContext context("Server");
    // gSOAP may have let go of the socket as it ended the request; it is still the
    // connection's.
    soap->socket = connection.Socket();
    // What the client sent meanwhile (the rest of a body) is dropped: a close with it unread
    // would reset the connection, and the client might lose the answer with it.
    if (!soap->ssl) DropWhatArrived(connection.Socket());
    // No deadline of its own: gSOAP's send time-outs bound the answer, also while the endpoint
    // stops.
    SendDeferredRefusal(soap);
    soap_force_closesock(soap);
}

void CServerImpl::SendDeferredRefusal(struct soap* soap) {
    const std::string answer = EndDeferral(soap);
    if (!answer.empty()) (void)soap->fsend(soap, answer.data(), answer.size());
}

bool CServerImpl::IsEndpointThread() const { return t_servedEndpoint == this; }

struct soap* CServerImpl::NewContext() {
    // Strings pass as the UTF-8 that users.pro, FTP and the GUI hold (gSOAP's default would
    // make them Latin-1).
    struct soap* soap =
        soap_new2(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING, SOAP_IO_DEFAULT | SOAP_C_UTFSTRING);
    if (!soap) {
        LOG_ERROR(ServerLogger(), "Unable to make the remote administration context");
        return nullptr;
    }
    if (!InstallRequestState(soap) || !InstallNoStoreAnswers(soap)) {
        LOG_ERROR(ServerLogger(), "Unable to make the remote administration context");
        soap_free(soap);
        return nullptr;
    }
    soap_set_namespaces(soap, namespaces);
    soap->user = this;
    // SECURITY: no CORS answers: pages of other origins must not read these answers.
    soap->cors_allow = nullptr;
    // SECURITY: no client holds a connection beyond its request's deadlines.
    if (!InstallRequestLimits(soap, GetRequestTimes())) {
        LOG_ERROR(ServerLogger(), "Unable to make the remote administration context");
        soap_free(soap);
        return nullptr;
    }
    soap->recv_timeout = kReceiveTimeoutSeconds;
    soap->send_timeout = kSendTimeoutSeconds;
    soap->transfer_timeout = kTransferTimeoutSeconds;
    soap->recv_maxlength = kMaxRequestBytes;
    if (GetWebAccess()) {
        int (*handler)(struct soap*) = HttpGetCallback;
        void* argument = nullptr;
        static_assert(sizeof argument == sizeof handler);
        std::memcpy(&argument, &handler, sizeof argument);
        if (soap_register_plugin_arg(soap, http_get, argument) != SOAP_OK) LogFault(soap);
    }
    return soap;
}

std::string CServerImpl::AnswerRequestBytes(const std::string& request) {
    struct soap* soap = NewContext();
    if (!soap) return {};
    std::istringstream input(request);
    std::ostringstream output;
    soap->is = &input;
    soap->os = &output;
    const StopToken stop;
    // No connection holds the answer back here: a deferred refusal is answered at once.
    if (ServeRequests(soap, stop) == Served::RefusalDeferred) SendDeferredRefusal(soap);
    FreeContext(soap);
    return output.str();
}

void CServerImpl::StopServing() {
    std::lock_guard lock(m_servingMutex);
    if (m_servingStop) m_servingStop->Set();
}

CServerImpl::Served CServerImpl::ServeRequests(struct soap* soap, const StopToken& stop) {
    soap->keep_alive = soap->max_keep_alive + 1;
    for (bool first = true;; first = false) {
        if (!first) {
            StopRequestDeadline(soap);
            if (!soap->keep_alive || stop.IsSet() || !NextRequestArrives(soap, stop))
                return Served::Done;
            StartRequestDeadline(soap, Clock::now());  // the first one's runs from the accept
        }
        if (soap->keep_alive > 0 && soap->max_keep_alive > 0) --soap->keep_alive;
        BeginRequestState(soap);
        if (soap_begin_serve(soap) != SOAP_OK) {
            // Wrong credentials: answered later, and the connection closed then.
            if (IsRefusalDeferred(soap)) return Served::RefusalDeferred;
            if (HasAmbiguousFraming(soap)) {
                // SECURITY: answered, and the connection closed: what followed the headers
                // may be a request of its own to one reader and body to another.
                soap->error = 400;
                soap->keep_alive = 0;
                soap_send_fault(soap);
                return Served::Done;
            }
            // A page answered by HandleHttpGet ends as SOAP_STOP; anything else was answered
            // by gSOAP (fault or HTTP error) and ends the connection.
            if (soap->error < SOAP_STOP) {
                LogFailedRequest(soap);
                return Served::Done;
            }
            EndRequest(soap);
            continue;
        }
        if (RefusesRequest(soap)) return Served::Done;
        if (DispatchRequest(soap) != SOAP_OK && soap->error && soap->error < SOAP_STOP) {
            LogFault(soap);
            soap_send_fault(soap);
            return Served::Done;
        }
        EndRequest(soap);
    }
}

bool CServerImpl::RefusesRequest(struct soap* soap) {
    if (!CheckAuthentication(soap)) {
        soap->error = 401;
    } else if (const RequestOrigin& origin = OriginOf(soap);
               NamesAnotherOrigin(origin, GetSecureAccess())) {
        // SECURITY: a page of another origin may not change the server through the
        // administrator's browser.
        LOG_WARN(ServerLogger(), "Remote administration refused a request sent from the page of "
                                     << (origin.origin.empty() ? origin.referer : origin.origin));
        soap->error = 403;
    } else {
        return false;
    }
    LogFailedRequest(soap);
    soap_send_fault(soap);
    return true;
}

bool CServerImpl::CheckAuthentication(struct soap* soap) {
    bool accepted = false;
    if (soap->userid && soap->passwd) {
        const std::optional<Sha1Digest> digest = ComputeSha1(soap->passwd);
        const Sha1Digest stored = GetPasswordDigest();
        // SECURITY: an empty administrator password opens nothing, whatever was stored.
        const bool passwordMatches =
            digest && !IsEmptyPasswordDigest(stored) && DigestsEqual(*digest, stored);
        accepted = NamesEqualIgnoringCase(soap->userid, GetWebUser()) && passwordMatches;
    }
    if (!accepted) soap->authrealm = kRealm;
    return accepted;
}

int CServerImpl::AuthenticateRequest(struct soap* soap) {
    const std::string& client = RequestClientOf(soap);
    // SECURITY: an address that automatic blocking blocked has no credentials checked.
    if (!client.empty() && IsAddressAutoBlocked(client)) {
        soap->keep_alive = 0;
        return 403;
    }
    // A browser's first request sends none: it learns the realm at once, and guesses nothing.
    if (!soap->userid && !soap->passwd) {
        CheckAuthentication(soap);
        return 401;
    }
    // SECURITY: credentials count as an FTP login's password does, towards the same block.
    const bool accepted =
        client.empty() ? CheckAuthentication(soap)
                       : CheckCredentialsOf(client, [&] { return CheckAuthentication(soap); });
    if (accepted) return SOAP_OK;
    soap->authrealm = kRealm;
    soap->keep_alive = 0;
    NoticeRefusal(client, "wrong credentials");
    return DeferRefusal(soap, 401);
}

void CServerImpl::NoticeRefusal(const std::string& address, const std::string& why) {
    std::optional<uint64_t> heldBack;
    {
        std::lock_guard lock(m_refusalMutex);
        heldBack = m_refusalNotices.Take(address, Clock::now());
    }
    if (!heldBack) return;
    LOG_WARN(ServerLogger(), "Remote administration refused a request from "
                                 << (address.empty() ? std::string("no address") : address) << ": "
                                 << why << " (" << *heldBack
                                 << " more refused from that address since its last such line;"
                                    " logged once a minute)");
}

int CServerImpl::HttpGetCallback(struct soap* soap) {
    CServerImpl* server = ServerImplOf(soap);
    return server ? server->HandleHttpGet(soap) : 500;
}

int CServerImpl::HandleHttpGet(struct soap* soap) {
    if (const int refusal = AuthenticateRequest(soap); refusal != SOAP_OK) return refusal;
    WebRequest request;
    request.path = soap->path;
    request.fromAnotherOrigin = NamesAnotherOrigin(OriginOf(soap), GetSecureAccess());
    // gSOAP decodes the pairs in place (the path is garbled afterwards: copied above).
    for (char* query = soap_query(soap); query && *query;) {
        const char* key = soap_query_key(soap, &query);
        const char* value = soap_query_val(soap, &query);
        if (!key) break;
        request.query.emplace_back(key, value ? value : "");
    }
    WebAnswer answer;
    {
        const OperationTurn turn(*this);
        answer = AnswerWebRequest(request);
    }
    if (answer.status != 200) return answer.status;
    soap->http_content = answer.contentType.c_str();
    soap->http_extra_header = kPageHeaders;
    // Stored whole, so the answer carries its length and the connection can stay open.
    const soap_mode outputMode = soap->omode;
    soap->omode = (outputMode & ~SOAP_IO) | SOAP_IO_STORE;
    const bool sent = soap_response(soap, SOAP_FILE) == SOAP_OK &&
                      soap_send_raw(soap, answer.body.data(), answer.body.size()) == SOAP_OK &&
                      soap_end_send(soap) == SOAP_OK;
    soap->omode = outputMode;
    soap->http_content = nullptr;
    soap->http_extra_header = nullptr;
    return sent ? SOAP_OK : soap->error;
}
