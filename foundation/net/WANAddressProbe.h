#pragma once
// Probes of the host's public (WAN) address: one plain HTTP/1.1 request to a what-is-my-
// address web service, whose answer holds the address the request came from between two
// markers. Diagnostics go to standard output, not to the log.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/IPAddress.h"

class StopToken;

// The two services' default hosts (the settings WANXmlServiceHost and WANHtmlServiceHost name
// others): a host name or dotted address, optionally followed by ":port" (80 when none). The
// XML service answers "GET /xml/" with the address between "<ip>" and "</ip>"; the HTML
// service answers "GET /" with a page holding it after "Address:" and before "</body>".
inline constexpr char kWANXmlServiceHostDefault[] = "ipapi.co";
inline constexpr char kWANHtmlServiceHostDefault[] = "checkip.dyndns.org";

struct WANProbeOptions {
    // The service's host[:port]; empty for the probe's default service.
    std::string serviceHost;
    // Ends the probe early when set (may be null).
    const StopToken* stop = nullptr;
    // The longest one connect, send or receive may wait.
    std::chrono::milliseconds stepTimeout{16000};
    // The longest the whole probe may take, so that a slow or silent service cannot hold up
    // the caller (the listener's start-up) for long.
    std::chrono::milliseconds totalTimeout{20000};
};

// The largest answer a probe reads; a longer one is refused, not cut.
inline constexpr size_t kWANProbeMaxResponseBytes = 16 * 1024;

// Asks the XML service ("GET /xml/", markers "<ip>" and "</ip>") or the HTML service ("GET /",
// markers "Address:" and "</body>") for the host's public address. True when the answer held
// a valid dotted IPv4 address between the markers, which is stored (blanks trimmed) in
// address. False, address unchanged, when the host setting is malformed or does not resolve,
// the connection or the exchange fails, the answer is too long, or the markers or a valid
// address are missing; also when stopped or out of time.
bool GetWANAddressFromXmlService(CIPAddress& address, const WANProbeOptions& options = {});
bool GetWANAddressFromHtmlService(CIPAddress& address, const WANProbeOptions& options = {});

// The text of response from after the first startMarker to the first endMarker (to the end
// of the response when that end marker comes first); nothing when either is missing.
std::optional<std::string> ExtractWANAddressText(std::string_view response,
                                                 std::string_view startMarker,
                                                 std::string_view endMarker);
