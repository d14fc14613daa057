#include "server/remote/SoapRequestState.h"

#include <new>
#include <string>
#include <utility>

#include "server/remote/NulCharacterScan.h"
#include "server/remote/ServerImpl.h"
#include "server/remote/SoapPages.h"
#include "stdsoap2.h"

namespace {

constexpr char kRequestStateId[] = "vintrell-request";

struct RequestState {
    std::string client;     // the address of the connection's client; empty without one
    RequestOrigin origin;   // of the request being served
    NulCharacterScan nuls;  // over its XML as gSOAP reads it
    // A deferred refusal: the answer gSOAP wrote, and gSOAP's own send and close meanwhile.
    bool refusalDeferred = false;
    std::string deferredAnswer;
    int (*send)(struct soap*, const char*, size_t) = nullptr;
    int (*close)(struct soap*) = nullptr;
    // gSOAP's own hooks, run inside ours.
    int (*parseHeader)(struct soap*, const char*, const char*) = nullptr;
    int (*parse)(struct soap*) = nullptr;
    int (*prepareReceive)(struct soap*, const char*, size_t) = nullptr;
};

RequestState* StateOf(struct soap* soap) {
    return static_cast<RequestState*>(soap_lookup_plugin(soap, kRequestStateId));
}

// gSOAP's header hook: notes the headers that tell where the request came from.
int NoteOriginHeaders(struct soap* soap, const char* key, const char* value) {
    RequestState* state = StateOf(soap);
    if (!state) return SOAP_OK;
    if (key && value) {
        RequestOrigin& origin = state->origin;
        if (!soap_tag_cmp(key, "Host"))
            origin.host = value;
        else if (!soap_tag_cmp(key, "Origin"))
            origin.origin = value;
        else if (!soap_tag_cmp(key, "Referer"))
            origin.referer = value;
        else if (!soap_tag_cmp(key, "Sec-Fetch-Site"))
            origin.secFetchSite = value;
    }
    return state->parseHeader ? state->parseHeader(soap, key, value) : SOAP_OK;
}

// gSOAP's hook on a request's content, installed once its headers are in: from then on it sees
// the body as the XML parser reads it (chunks joined, a compressed body inflated).
int ScanContent(struct soap* soap, const char* bytes, size_t length) {
    RequestState* state = StateOf(soap);
    if (!state) return SOAP_PLUGIN_ERROR;
    state->nuls.Feed(std::string_view(bytes, length));
    return state->prepareReceive ? state->prepareReceive(soap, bytes, length) : SOAP_OK;
}

// gSOAP's parser of a request's headers. SECURITY: a request whose credentials fail is
// answered 401 as soon as its headers are in: its body is never waited for, so a client
// without the password holds nothing by sending one slowly, nor makes the endpoint read a
// body for it. (Pages check the credentials themselves, before anything else.)
int ParseRequestHeaders(struct soap* soap) {
    RequestState* state = StateOf(soap);
    if (!state || !state->parse) return SOAP_PLUGIN_ERROR;
    const int result = state->parse(soap);
    if (result != SOAP_OK || soap->status == SOAP_GET) return result;
    auto* server = static_cast<CServerImpl*>(soap->user);
    if (server) {
        if (const int refusal = server->AuthenticateRequest(soap); refusal != SOAP_OK)
            return soap->error = refusal;
    }
    // Only the body is scanned: the headers, and a compressed body before it is inflated,
    // are no XML.
    if (soap->fpreparerecv != ScanContent) {
        state->prepareReceive = soap->fpreparerecv;
        soap->fpreparerecv = ScanContent;
    }
    return SOAP_OK;
}

// gSOAP's close of a connection whose refusal is deferred: the connection (its TLS state
// included) stays as it is, for the answer to come.
int KeepConnection(struct soap* /*soap*/) { return SOAP_OK; }

// gSOAP's send of a deferred refusal: kept for later.
int KeepAnswer(struct soap* soap, const char* bytes, size_t length) {
    RequestState* state = StateOf(soap);
    if (!state) return SOAP_PLUGIN_ERROR;
    // A refusal is a few hundred bytes; anything beyond a bound is no refusal to keep.
    constexpr size_t kMostKept = 16384;
    if (state->deferredAnswer.size() + length > kMostKept) return SOAP_EOF;
    state->deferredAnswer.append(bytes, length);
    return SOAP_OK;
}

void DeleteRequestState(struct soap* /*soap*/, struct soap_plugin* plugin) {
    delete static_cast<RequestState*>(plugin->data);
}

// A copied context gets a state of its own.
int CopyRequestState(struct soap* /*soap*/, struct soap_plugin* copy,
                     struct soap_plugin* original) {
    const auto* state = static_cast<const RequestState*>(original->data);
    auto* copied = new (std::nothrow) RequestState;
    if (!copied) return SOAP_EOM;
    copied->client = state->client;
    copied->parseHeader = state->parseHeader;
    copied->parse = state->parse;
    copied->prepareReceive = state->prepareReceive;
    copy->data = copied;
    return SOAP_OK;
}

// The plug-in's set-up (soap_register_plugin): the state, and the hooks around gSOAP's own.
int CreateRequestState(struct soap* soap, struct soap_plugin* plugin, void* /*argument*/) {
    auto* state = new (std::nothrow) RequestState;
    if (!state) return SOAP_EOM;
    state->parseHeader = soap->fparsehdr;
    state->parse = soap->fparse;
    plugin->id = kRequestStateId;
    plugin->fcopy = CopyRequestState;
    plugin->fdelete = DeleteRequestState;
    plugin->data = state;
    soap->fparsehdr = NoteOriginHeaders;
    soap->fparse = ParseRequestHeaders;
    return SOAP_OK;
}

}  // namespace

bool InstallRequestState(struct soap* soap) {
    return soap_register_plugin(soap, CreateRequestState) == SOAP_OK;
}

void SetRequestClient(struct soap* soap, const std::string& address) {
    if (RequestState* state = StateOf(soap)) state->client = address;
}

const std::string& RequestClientOf(struct soap* soap) {
    static const std::string kNone;
    const RequestState* state = StateOf(soap);
    return state ? state->client : kNone;
}

int DeferRefusal(struct soap* soap, int status) {
    RequestState* state = StateOf(soap);
    if (!state) return status;
    if (!state->refusalDeferred) {
        state->refusalDeferred = true;
        state->deferredAnswer.clear();
        state->send = soap->fsend;
        state->close = soap->fclose;
        soap->fsend = KeepAnswer;
        soap->fclose = KeepConnection;
    }
    return status;
}

bool IsRefusalDeferred(struct soap* soap) {
    const RequestState* state = StateOf(soap);
    return state && state->refusalDeferred;
}

std::string EndDeferral(struct soap* soap) {
    RequestState* state = StateOf(soap);
    if (!state || !state->refusalDeferred) return {};
    state->refusalDeferred = false;
    soap->fsend = state->send;
    soap->fclose = state->close;
    return std::exchange(state->deferredAnswer, {});
}

void BeginRequestState(struct soap* soap) {
    RequestState* state = StateOf(soap);
    if (!state) return;
    EndDeferral(soap);
    state->origin = {};
    state->nuls.Reset();
    if (soap->fpreparerecv == ScanContent) soap->fpreparerecv = state->prepareReceive;
}

const RequestOrigin& OriginOf(struct soap* soap) {
    static const RequestOrigin kNone;
    const RequestState* state = StateOf(soap);
    return state ? state->origin : kNone;
}

bool RequestHoldsNul(struct soap* soap) {
    const RequestState* state = StateOf(soap);
    return state && state->nuls.Found();
}

bool RequestHoldsInvalidUtf8(struct soap* soap) {
    const RequestState* state = StateOf(soap);
    return state && state->nuls.FoundInvalidUtf8();
}
