#include "server/remote/RequestLimits.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "foundation/logging/Logging.h"
#include "platform/Socket.h"
#include "platform/ThreadName.h"
#include "platform/UniqueFd.h"
#include "stdsoap2.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPluginId[] = "vintrell-request-limits";

// Shuts a connection down when its deadline passes, from a thread of its own (started with the
// first deadline, ended with the context).
class DeadlineWatch {
public:
    ~DeadlineWatch() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable()) m_thread.join();
    }

    // Watches socket until at. SECURITY: the watch shuts down its own duplicate of the socket,
    // so a descriptor closed and reused meanwhile is never touched. False when none can be made.
    bool Watch(int socket, Clock::time_point at) {
        auto duplicate = DuplicateSocket(socket);
        if (!duplicate) {
            LOG_ERROR(ServerLogger(), "Unable to time a remote administration request: "
                                          << duplicate.Error().Describe());
            return false;
        }
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        m_socket = std::move(duplicate).Value();
        m_deadline = at;
        m_expired = false;
        m_changed.notify_all();
        return true;
    }

    // A new deadline for the socket watched now.
    void MoveDeadline(Clock::time_point at) {
        std::lock_guard lock(m_mutex);
        if (!m_socket) return;
        m_deadline = at;
        m_changed.notify_all();
    }

    // Ends the watch; true when the deadline had passed and the socket was shut down.
    bool Stop() {
        std::lock_guard lock(m_mutex);
        m_socket.Reset();
        m_deadline.reset();
        return std::exchange(m_expired, false);
    }

private:
    void Run() {
        SetThreadName("SOAP Deadlines");
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            if (!m_deadline) {
                m_changed.wait(lock);
                continue;
            }
            if (Clock::now() < *m_deadline) {
                m_changed.wait_until(lock, *m_deadline);
                continue;
            }
            ShutdownIgnoringErrors(m_socket.Get());
            m_socket.Reset();
            m_deadline.reset();
            m_expired = true;
            LOG_WARN(ServerLogger(),
                     "A remote administration request did not arrive within its "
                     "time: connection closed");
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    bool m_quit = false;
    UniqueFd m_socket;  // the watched connection's duplicate
    std::optional<Clock::time_point> m_deadline;
    bool m_expired = false;
};

struct Limits {
    RequestTimes times;
    // gSOAP's own hooks, run after ours.
    int (*parse)(struct soap*) = nullptr;
    int (*parseHeader)(struct soap*, const char*, const char*) = nullptr;
    int (*finalReceive)(struct soap*) = nullptr;

    // The request being read: when it began, and its framing headers.
    Clock::time_point begun;
    std::optional<std::string> contentLength;
    bool transferEncoding = false;
    bool ambiguous = false;

    DeadlineWatch watch;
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

// gSOAP's HTTP header parser: one request's headers. Once they are in, the whole request's
// deadline applies.
int ParseRequest(struct soap* soap) {
    Limits* limits = LimitsOf(soap);
    if (!limits) return SOAP_PLUGIN_ERROR;
    limits->contentLength.reset();
    limits->transferEncoding = limits->ambiguous = false;
    const int result = limits->parse(soap);
    limits->watch.MoveDeadline(limits->begun + limits->times.request);
    return result;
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
    limits->watch.Stop();
    return limits->finalReceive ? limits->finalReceive(soap) : SOAP_OK;
}

void DeleteLimits(struct soap* /*soap*/, struct soap_plugin* plugin) {
    delete static_cast<Limits*>(plugin->data);
}

int CreateLimits(struct soap* soap, struct soap_plugin* plugin, void* argument) {
    auto* limits = new (std::nothrow) Limits;
    if (!limits) return SOAP_EOM;
    limits->times = *static_cast<const RequestTimes*>(argument);
    limits->parse = soap->fparse;
    limits->parseHeader = soap->fparsehdr;
    limits->finalReceive = soap->fpreparefinalrecv;
    plugin->id = kPluginId;
    plugin->data = limits;
    plugin->fcopy = nullptr;  // a copy of the context is not served
    plugin->fdelete = DeleteLimits;
    soap->fparse = ParseRequest;
    soap->fparsehdr = CheckLengthHeaders;
    soap->fpreparefinalrecv = FinishReceive;
    return SOAP_OK;
}

}  // namespace

bool InstallRequestLimits(struct soap* soap, RequestTimes times) {
    return soap_register_plugin_arg(soap, CreateLimits, &times) == SOAP_OK;
}

void StartRequestDeadline(struct soap* soap) {
    Limits* limits = LimitsOf(soap);
    if (!limits || !soap_valid_socket(soap->socket)) return;
    limits->begun = Clock::now();
    limits->watch.Watch(soap->socket, limits->begun + limits->times.headers);
}

bool StopRequestDeadline(struct soap* soap) {
    Limits* limits = LimitsOf(soap);
    return limits && limits->watch.Stop();
}

bool HasAmbiguousFraming(struct soap* soap) {
    const Limits* limits = LimitsOf(soap);
    return limits && limits->ambiguous;
}
