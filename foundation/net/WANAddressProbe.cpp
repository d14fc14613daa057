#include "foundation/net/WANAddressProbe.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "foundation/logging/Logging.h"
#include "platform/Deadline.h"
#include "platform/HostAddresses.h"
#include "platform/Socket.h"
#include "platform/StopToken.h"

namespace {

// One service's row: its request and the markers around the address in its answer.
struct WANService {
    const char* defaultHost;
    const char* path;
    const char* extraHeaders;
    const char* startMarker;
    const char* endMarker;
};

constexpr WANService kXmlService{kWANXmlServiceHostDefault, "/xml/", "Accept: */*\r\n", "<ip>",
                                 "</ip>"};
constexpr WANService kHtmlService{kWANHtmlServiceHostDefault, "/", "", "Address:", "</body>"};

constexpr uint16_t kHttpPort = 80;

// Splits "host" or "host:port". SECURITY: the text goes into the request's Host line, so only
// host-name characters pass (no line breaks that would add headers).
bool ParseServiceHost(const std::string& text, std::string& host, uint16_t& port) {
    size_t colon = text.find(':');
    host = text.substr(0, colon);
    port = kHttpPort;
    if (host.empty() || host.size() > 253) return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    if (colon == std::string::npos) return true;
    std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    unsigned long value = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > UINT16_MAX) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// Deadlines of the steps of one probe: each step at most stepTimeout, all of them together
// at most totalTimeout.
class ProbeClock {
public:
    explicit ProbeClock(const WANProbeOptions& options)
        : m_end(std::chrono::steady_clock::now() + options.totalTimeout),
          m_step(options.stepTimeout) {}

    Deadline NextStep() const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_end - std::chrono::steady_clock::now());
        return Deadline::In(std::max(std::chrono::milliseconds(0), std::min(left, m_step)));
    }

private:
    std::chrono::steady_clock::time_point m_end;
    std::chrono::milliseconds m_step;
};

// Connects, sends the request and reads the answer until the service closes or a step ends.
// False when the exchange failed before an answer could be read, or the answer is too long.
bool Exchange(const SocketAddress& to, const std::string& request, const WANProbeOptions& options,
              const ProbeClock& clock, std::string& response) {
    auto connected = ConnectTcp(to, nullptr, options.stop, clock.NextStep());
    if (!connected) {
        LOG_DEBUG(SocketLogger(),
                  "WAN address probe: unable to connect: " << connected.Error().Describe());
        return false;
    }
    const int fd = connected.Value().Get();
    auto sent = SendAll(fd, request.data(), request.size(), options.stop, clock.NextStep());
    if (!sent)
        LOG_DEBUG(SocketLogger(), "WAN address probe: unable to send: " << sent.Error().Describe());
    bool ok = sent.Ok();
    char buffer[2048];
    while (ok) {
        auto received = ReceiveSome(fd, buffer, sizeof buffer, options.stop, clock.NextStep());
        // A stop abandons the probe; a time-out or failure ends the answer, as the close does.
        if (received.ErrorCode() == ECANCELED) ok = false;
        if (!received || received.Value() == 0) break;
        LOG_TRACE(SocketLogger(), "WAN address probe: " << received.Value() << " bytes received");
        // SECURITY: a bounded answer; an endless one is refused, never cut to fit.
        if (response.size() + received.Value() > kWANProbeMaxResponseBytes) {
            LOG_DEBUG(SocketLogger(), "WAN address probe: the answer is longer than "
                                          << kWANProbeMaxResponseBytes << " bytes");
            ok = false;
            break;
        }
        response.append(buffer, received.Value());
    }
    return ok;
}

bool Probe(CIPAddress& address, const WANProbeOptions& options, const WANService& service) {
    const ProbeClock clock(options);
    const std::string setting =
        options.serviceHost.empty() ? service.defaultHost : options.serviceHost;
    std::string host;
    uint16_t port = kHttpPort;
    if (!ParseServiceHost(setting, host, port)) return false;
    auto resolved = ResolveHostName(host, AF_INET, port);
    if (!resolved || resolved.Value().empty()) return false;

    const std::string request = std::string("GET ") + service.path + " HTTP/1.1\r\n" +
                                "Host: " + setting + "\r\n" + "Connection: close\r\n" +
                                service.extraHeaders + "\r\n";
    std::string response;
    if (!Exchange(resolved.Value().front(), request, options, clock, response)) return false;

    auto text = ExtractWANAddressText(response, service.startMarker, service.endMarker);
    if (!text) return false;
    // SECURITY: the service's text ends up in PASV replies; only a real address is taken.
    CIPAddress found(*text);
    if (!found.IsValid()) return false;
    address = found;
    return true;
}

}  // namespace

std::optional<std::string> ExtractWANAddressText(std::string_view response,
                                                 std::string_view startMarker,
                                                 std::string_view endMarker) {
    size_t start = response.find(startMarker);
    size_t end = response.find(endMarker);
    if (start == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
    start += startMarker.size();
    return std::string(response.substr(start, end >= start ? end - start : std::string_view::npos));
}

bool GetWANAddressFromXmlService(CIPAddress& address, const WANProbeOptions& options) {
    return Probe(address, options, kXmlService);
}

bool GetWANAddressFromHtmlService(CIPAddress& address, const WANProbeOptions& options) {
    return Probe(address, options, kHtmlService);
}
