#include "server/remote/RequestLimits.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "foundation/logging/Logging.h"
#include "stdsoap2.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPluginId[] = "vintrell-request-limits";
constexpr int kTooLarge = 413;
constexpr int kUriTooLarge = 414;

struct Limits {
    RequestTimes times;
    DeadlineSink sink;
    // gSOAP's own hooks, run after ours.
    int (*parse)(struct soap*) = nullptr;
    int (*parseHeader)(struct soap*, const char*, const char*) = nullptr;
    int (*finalReceive)(struct soap*) = nullptr;
    size_t (*receive)(struct soap*, char*, size_t) = nullptr;
    int (*respond)(struct soap*, int, ULONG64) = nullptr;

    // The request being read: when it began, and its framing headers.
    Clock::time_point begun;
    std::optional<std::string> contentLength;
    bool transferEncoding = false;
    bool ambiguous = false;
    bool ended = false;  // the client's bytes have ended (it closed, or was shut down)

    // The deadline told last (none without a sink).
    std::optional<Clock::time_point> deadline;

    void Tell(std::optional<Clock::time_point> at) {
        if (!sink) return;
        deadline = at;
        sink(at);
    }
    // True when the deadline has passed: the connection was shut down then, and what gSOAP
    // read as the end of the headers or the body may be where the client was cut off.
    bool Late() const { return deadline && Clock::now() >= *deadline; }
};

Limits* LimitsOf(struct soap* soap) {
    return static_cast<Limits*>(soap_lookup_plugin(soap, kPluginId));
}

std::string Trimmed(const char* text) {
    std::string value(text);
    const size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

// How long the body of the request whose headers soap has read may take: a body of unknown
// length (chunks, or up to the end of the connection) may be as long as any.
std::chrono::milliseconds BodyTime(struct soap* soap, const RequestTimes& times) {
    const uint64_t declared =
        soap->length > 0 ? std::min<uint64_t>(soap->length, kMaxRequestBytes) : kMaxRequestBytes;
    const uint64_t rate = std::max<uint64_t>(times.bodyBytesPerSecond, 1);
    return times.body + std::chrono::milliseconds(declared * 1000 / rate);
}

// gSOAP's HTTP header parser: one request's headers. Once they are in, the body's deadline
// applies; a GET request has been read whole then.
int ParseRequest(struct soap* soap) {
    Limits* limits = LimitsOf(soap);
    if (!limits) return SOAP_PLUGIN_ERROR;
    limits->contentLength.reset();
    limits->transferEncoding = limits->ambiguous = false;
    const int result = limits->parse(soap);
    // SECURITY: headers cut off, at their deadline or by the client's close, are no request:
    // gSOAP would take them as whole. Neither answered nor carried out (nor logged: a
    // deadline's closure is).
    if (limits->Late() || limits->ended) return soap->error = SOAP_EOF;
    if (result != SOAP_OK) return result;
    // A body declared longer than we read is refused before a byte of it is read.
    if (soap->length > kMaxRequestBytes) {
        soap->keep_alive = 0;
        return soap->error = kTooLarge;
    }
    if (soap->status == SOAP_GET)
        limits->Tell(std::nullopt);
    else
        limits->Tell(limits->begun + limits->times.headers + BodyTime(soap, limits->times));
    return result;
}

// gSOAP's HTTP answer: a request over recv_maxlength is gSOAP's 414 ("Request-URI Too
// Large"), which is about the request line; a body too large is 413.
int Respond(struct soap* soap, int status, ULONG64 count) {
    Limits* limits = LimitsOf(soap);
    if (!limits || !limits->respond) return SOAP_PLUGIN_ERROR;
    if (status == kUriTooLarge) status = kTooLarge;
    return limits->respond(soap, status, count);
}

// gSOAP's receive: notes the end of the client's bytes.
size_t Receive(struct soap* soap, char* buffer, size_t length) {
    Limits* limits = LimitsOf(soap);
    if (!limits || !limits->receive) return 0;
    const size_t received = limits->receive(soap, buffer, length);
    if (received == 0) limits->ended = true;
    return received;
}

// One header. SECURITY: a second, different Content-Length, or Content-Length beside
// Transfer-Encoding, makes where the body ends a matter of opinion: refused before gSOAP acts
// on either.
int CheckLengthHeaders(struct soap* soap, const char* key, const char* value) {
    Limits* limits = LimitsOf(soap);
    if (!limits) return SOAP_PLUGIN_ERROR;
    if (key && value) {
        if (!soap_tag_cmp(key, "Content-Length")) {
            const std::string length = Trimmed(value);
            if (limits->contentLength && *limits->contentLength != length) limits->ambiguous = true;
            limits->contentLength = length;
        } else if (!soap_tag_cmp(key, "Transfer-Encoding")) {
            limits->transferEncoding = true;
        }
        if (limits->contentLength && limits->transferEncoding) limits->ambiguous = true;
        if (limits->ambiguous) {
            LOG_WARN(ServerLogger(),
                     "Remote administration refused a request with conflicting "
                     "Content-Length or Transfer-Encoding");
            return soap->error = 400;
        }
    }
    return limits->parseHeader ? limits->parseHeader(soap, key, value) : SOAP_OK;
}

// The request's last bytes are in: the operation and its answer are not the client's time.
int FinishReceive(struct soap* soap) {
    Limits* limits = LimitsOf(soap);
    if (!limits) return SOAP_PLUGIN_ERROR;
    // SECURITY: a body cut off at its deadline is no request (see ParseRequest).
    if (limits->Late()) return soap->error = SOAP_EOF;
    limits->Tell(std::nullopt);
    return limits->finalReceive ? limits->finalReceive(soap) : SOAP_OK;
}

void DeleteLimits(struct soap* /*soap*/, struct soap_plugin* plugin) {
    delete static_cast<Limits*>(plugin->data);
}

// A copied context gets limits of its own, without the original's sink.
int CopyLimits(struct soap* /*soap*/, struct soap_plugin* copy, struct soap_plugin* original) {
    const auto* limits = static_cast<const Limits*>(original->data);
    auto* copied = new (std::nothrow) Limits;
    if (!copied) return SOAP_EOM;
    copied->times = limits->times;
    copied->parse = limits->parse;
    copied->parseHeader = limits->parseHeader;
    copied->finalReceive = limits->finalReceive;
    copied->receive = limits->receive;
    copied->respond = limits->respond;
    copy->data = copied;
    return SOAP_OK;
}

int CreateLimits(struct soap* soap, struct soap_plugin* plugin, void* argument) {
    auto* limits = new (std::nothrow) Limits;
    if (!limits) return SOAP_EOM;
    limits->times = *static_cast<const RequestTimes*>(argument);
    limits->parse = soap->fparse;
    limits->parseHeader = soap->fparsehdr;
    limits->finalReceive = soap->fpreparefinalrecv;
    limits->receive = soap->frecv;
    limits->respond = soap->fresponse;
    plugin->id = kPluginId;
    plugin->data = limits;
    plugin->fcopy = CopyLimits;
    plugin->fdelete = DeleteLimits;
    soap->fparse = ParseRequest;
    soap->fparsehdr = CheckLengthHeaders;
    soap->fpreparefinalrecv = FinishReceive;
    soap->frecv = Receive;
    soap->fresponse = Respond;
    return SOAP_OK;
}

}  // namespace

bool InstallRequestLimits(struct soap* soap, RequestTimes times) {
    return soap_register_plugin_arg(soap, CreateLimits, &times) == SOAP_OK;
}

void WatchRequestDeadlines(struct soap* soap, DeadlineSink sink) {
    if (Limits* limits = LimitsOf(soap)) limits->sink = std::move(sink);
}

void StartRequestDeadline(struct soap* soap, Clock::time_point begun) {
    Limits* limits = LimitsOf(soap);
    if (!limits) return;
    limits->begun = begun;
    limits->ended = false;
    limits->Tell(begun + limits->times.headers);
}

void StopRequestDeadline(struct soap* soap) {
    if (Limits* limits = LimitsOf(soap)) limits->Tell(std::nullopt);
}

bool HasAmbiguousFraming(struct soap* soap) {
    const Limits* limits = LimitsOf(soap);
    return limits && limits->ambiguous;
}
