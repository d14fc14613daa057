// The remote-administration endpoint: gSOAP's context, the listening socket, TLS, and the loop
// that serves one connection at a time, authenticating every request before it is carried out.

#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>

#include "foundation/NameCompare.h"
#include "foundation/Sha1.h"
#include "foundation/logging/Logging.h"
#include "foundation/net/TlsContext.h"
#include "httpget.h"
#include "platform/Socket.h"
#include "platform/StopToken.h"
#include "platform/Wait.h"
#include "server/remote/RequestLimits.h"
#include "server/remote/ServerImpl.h"
#include "server/remote/SoapRequestState.h"
#include "soapH.h"

// The namespace table gSOAP's runtime looks for by this name; defined in this unit only.
#include "Vintrell.nsmap"

namespace {

constexpr int kBacklog = 100;
constexpr char kRealm[] = "gSOAP Web Server Admin";
constexpr char kSessionIdContext[] = "VintrellFTPServerWebAccess";

// SECURITY: the endpoint serves one connection at a time, so no client may hold it for long:
// each read and write has a time-out, a whole message another, and a request a size limit.
constexpr int kReceiveTimeoutSeconds = 10;
constexpr int kSendTimeoutSeconds = 10;
constexpr int kTransferTimeoutSeconds = 30;
constexpr ULONG64 kMaxRequestBytes = ULONG64{1024} * 1024;
// How long an idle kept-alive connection may wait for its next request while other clients
// wait for the endpoint.
constexpr std::chrono::milliseconds kKeepAliveIdle{2000};

// SECURITY: files are never sniffed into another type than the one sent (gSOAP itself forbids
// framing by other sites).
constexpr char kPageHeaders[] = "X-Content-Type-Options: nosniff";

void LogFault(struct soap* soap) {
    soap_set_fault(soap);
    const char* text = soap_fault_string(soap);
    const char* detail = soap_fault_detail(soap);
    LOG_ERROR(ServerLogger(),
              "SOAP Error: " << (text ? text : "") << "- " << (detail ? detail : ""));
}

// Logs how a request ended when it did not end well; a client that went away is no fault.
void LogFailedRequest(struct soap* soap) {
    if (soap->error == SOAP_EOF) return;
    if (soap->error == 401 || soap->error == 403) {
        LOG_WARN(ServerLogger(), "Remote administration refused a request: HTTP " << soap->error);
    } else if (soap->error == 404) {
        LOG_DEBUG(ServerLogger(), "Remote administration: not found: " << soap->path);
    } else {
        LogFault(soap);
    }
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

CServerImpl* ServerImplOf(struct soap* soap) { return static_cast<CServerImpl*>(soap->user); }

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

}  // namespace

int CServerImpl::serve(const char* host, unsigned port, const char* certificateFile,
                       const char* keyFile, const char* password,
                       const std::shared_ptr<StopToken>& stop) {
    const bool secure = GetSecureAccess();
    std::shared_ptr<CTlsContext> tls;
    if (secure) {
        // Settings that name only the key file: that PEM file holds the certificate too.
        if (!certificateFile || !*certificateFile) certificateFile = keyFile;
        tls = CTlsContext::CreateServerContext(certificateFile, keyFile, password, nullptr);
        if (!tls) {
            LOG_ERROR(ServerLogger(),
                      "Unable to make the TLS context of remote administration "
                      "from the certificate in "
                          << (certificateFile ? certificateFile : "") << " and the private key in "
                          << (keyFile ? keyFile : ""));
            return -1;
        }
        SSL_CTX_set_session_id_context(tls->Native(),
                                       reinterpret_cast<const unsigned char*>(kSessionIdContext),
                                       sizeof kSessionIdContext - 1);
    }
    struct soap* soap = NewContext();
    if (!soap) return 0;
    soap->bind_flags = SO_REUSEADDR;
    // Ours: the context stays with tls and is never freed by gSOAP (see the end).
    if (tls) soap->ctx = tls->Native();

    const SOAP_SOCKET master = soap_bind(soap, host, static_cast<int>(port), kBacklog);
    if (soap_valid_socket(master)) {
        {
            std::lock_guard lock(m_servingMutex);
            m_servingSoap = soap;
            m_servingStop = stop;
        }
        LOG_SYSTEM(ServerLogger(), "Remote administration listening on port " << port);
        // A stop that came before the registration is seen here; one after it shuts the
        // master socket down, which ends the accept below.
        for (int request = 1; !stop->IsSet(); ++request) {
            if (!soap_valid_socket(soap_accept(soap))) {
                if (soap->errnum != 0 || stop->IsSet()) break;
                continue;  // a time-out
            }
            // SECURITY: nothing an earlier client sent (a request cut short) may be read as
            // this client's.
            soap->keep_alive = 0;
            soap->bufidx = 0;
            soap->buflen = 0;
            soap->ahead = 0;
            // From here the client's time counts, its handshake included.
            StartRequestDeadline(soap);
            if (secure && soap_ssl_accept(soap) != SOAP_OK) {
                LogFault(soap);
                LOG_ERROR(ServerLogger(), "SSL request failed, continue with next call...");
            } else {
                const unsigned long ip = soap->ip;
                LOG_DEBUG(ServerLogger(), "Remote administration connection "
                                              << request << " from " << ((ip >> 24) & 0xFF) << '.'
                                              << ((ip >> 16) & 0xFF) << '.' << ((ip >> 8) & 0xFF)
                                              << '.' << (ip & 0xFF));
                ServeConnection(soap, *stop);
            }
            StopRequestDeadline(soap);
            soap_force_closesock(soap);
            EndRequest(soap);
        }
        std::lock_guard lock(m_servingMutex);
        m_servingSoap = nullptr;
        m_servingStop.reset();
    } else {
        LogFault(soap);
    }
    soap->ctx = nullptr;
    EndRequest(soap);
    soap_free(soap);
    return 0;
}

struct soap* CServerImpl::NewContext() {
    // Strings pass as the UTF-8 that users.pro, FTP and the GUI hold (gSOAP's default would
    // make them Latin-1).
    struct soap* soap =
        soap_new2(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING, SOAP_IO_DEFAULT | SOAP_C_UTFSTRING);
    if (!soap) {
        LOG_ERROR(ServerLogger(), "Unable to make the remote administration context");
        return nullptr;
    }
    if (!InstallRequestState(soap)) {
        LOG_ERROR(ServerLogger(), "Unable to make the remote administration context");
        soap_free(soap);
        return nullptr;
    }
    soap_set_namespaces(soap, namespaces);
    soap->user = this;
    // SECURITY: no CORS answers: pages of other origins must not read these answers.
    soap->cors_allow = nullptr;
    // SECURITY: no client holds the endpoint beyond its request's deadlines. Installed before
    // the pages' plug-in, so that a page is answered under the whole request's deadline.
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
    ServeConnection(soap, stop);
    EndRequest(soap);
    soap_free(soap);
    return output.str();
}

void CServerImpl::StopServing() {
    std::lock_guard lock(m_servingMutex);
    if (m_servingStop) m_servingStop->Set();
    // SECURITY: shutdown, not close: it wakes the accept that waits on the socket, and the
    // descriptor number cannot be reused by another thread before serve lets go of it.
    if (m_servingSoap && soap_valid_socket(m_servingSoap->master))
        ShutdownIgnoringErrors(m_servingSoap->master, SHUT_RDWR);
}

void CServerImpl::ServeConnection(struct soap* soap, const StopToken& stop) {
    soap->keep_alive = soap->max_keep_alive + 1;
    for (bool first = true;; first = false) {
        if (!first) {
            StopRequestDeadline(soap);
            if (!soap->keep_alive || stop.IsSet() || !NextRequestArrives(soap, stop)) return;
            StartRequestDeadline(soap);  // the first one's runs from the accept
        }
        if (soap->keep_alive > 0 && soap->max_keep_alive > 0) --soap->keep_alive;
        BeginRequestState(soap);
        if (soap_begin_serve(soap) != SOAP_OK) {
            if (HasAmbiguousFraming(soap)) {
                // SECURITY: answered, and the connection closed: what followed the headers
                // may be a request of its own to one reader and body to another.
                soap->error = 400;
                soap->keep_alive = 0;
                soap_send_fault(soap);
                return;
            }
            // A page answered by HandleHttpGet ends as SOAP_STOP; anything else was answered
            // by gSOAP (fault or HTTP error) and ends the connection.
            if (soap->error < SOAP_STOP) {
                LogFailedRequest(soap);
                return;
            }
            EndRequest(soap);
            continue;
        }
        if (RefusesRequest(soap)) return;
        if (DispatchRequest(soap) != SOAP_OK && soap->error && soap->error < SOAP_STOP) {
            LogFault(soap);
            soap_send_fault(soap);
            return;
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

int CServerImpl::HttpGetCallback(struct soap* soap) {
    CServerImpl* server = ServerImplOf(soap);
    return server ? server->HandleHttpGet(soap) : 500;
}

int CServerImpl::HandleHttpGet(struct soap* soap) {
    if (!CheckAuthentication(soap)) return 401;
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
    const WebAnswer answer = AnswerWebRequest(request);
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
