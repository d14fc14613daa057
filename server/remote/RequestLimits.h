#pragma once
// The bounds of each request the remote-administration endpoint reads.
//
// Deadlines, counted from the connection's accept (for a kept-alive connection's next request,
// from its first byte): the request's headers must be in within RequestTimes::headers; its
// body then within RequestTimes::body more, and a second more for every
// RequestTimes::bodyBytesPerSecond it declares (kMaxRequestBytes at most: a longer body is cut
// off there). A body declared longer than kMaxRequestBytes is answered 413 as soon as the
// headers are in, and so is a request that grows past it while it is read. Each deadline goes to
// the context's DeadlineSink as the request is read (the endpoint's connections, SoapConnections.h,
// shut the connection down when it passes, so whatever gSOAP waits in then ends, however the client
// paces its bytes). Headers or a body that gSOAP finishes reading only after their deadline were
// cut off: the request is dropped, unanswered. Once the request has been read whole, it has no
// deadline: its operation and answer are not the client's time.
//
// Framing: a request with two different Content-Length headers, or with Content-Length and
// Transfer-Encoding, could end elsewhere for a proxy in front than for us: it is refused with
// 400 and its connection closed.
//
//     InstallRequestLimits(soap, times);     // once, on a new context
//     WatchRequestDeadlines(soap, sink);     // for a context that serves a connection
//     StartRequestDeadline(soap, begun);     // at accept; for each further request on it
//     ... soap_begin_serve ...  if (HasAmbiguousFraming(soap)) -> answer 400, close
//     StopRequestDeadline(soap);             // the request is done

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

struct soap;

// The largest request the endpoint reads.
inline constexpr uint64_t kMaxRequestBytes = uint64_t{1024} * 1024;

struct RequestTimes {
    std::chrono::milliseconds headers{5000};
    std::chrono::milliseconds body{10000};
    uint64_t bodyBytesPerSecond = uint64_t{64} * 1024;
};

// Told each deadline of the request being read; nullopt once it has been read (or is done).
using DeadlineSink =
    std::function<void(std::optional<std::chrono::steady_clock::time_point> deadline)>;

// Adds the limits to soap (a gSOAP plug-in in front of its header parser). False when they
// could not be added.
bool InstallRequestLimits(struct soap* soap, RequestTimes times);

// Where soap's deadlines go (without a sink, as for requests handed over as bytes, nothing is
// timed).
void WatchRequestDeadlines(struct soap* soap, DeadlineSink sink);

// A request began on soap's connection at begun: its headers' deadline starts.
void StartRequestDeadline(struct soap* soap, std::chrono::steady_clock::time_point begun);

// The request has been dealt with: its deadline stops.
void StopRequestDeadline(struct soap* soap);

// True when the request whose headers soap read last was framed ambiguously (see above).
bool HasAmbiguousFraming(struct soap* soap);
