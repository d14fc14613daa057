#pragma once
// The bounds of each request the remote-administration endpoint reads. The endpoint serves one
// connection at a time, so a client that takes its time holds it against everyone else.
//
// Deadlines: a request's headers must have arrived within RequestTimes::headers and the whole
// request within RequestTimes::request, both counted from the connection's accept (for a
// kept-alive connection's next request, from its first byte). A watch thread of the context's
// own enforces them: when one passes, it shuts the connection down, so whatever gSOAP waits in
// then (a receive, a TLS record, the handshake) ends, however the client paces its bytes. Once
// the request has been read, its answer is no longer timed here.
//
// Framing: a request with two different Content-Length headers, or with Content-Length and
// Transfer-Encoding, could end elsewhere for a proxy in front than for us: it is refused with
// 400 and its connection closed.
//
//     InstallRequestLimits(soap, times);     // once, on a new context
//     StartRequestDeadline(soap);            // at accept; for each further request on it
//     ... soap_begin_serve ...  if (HasAmbiguousFraming(soap)) -> answer 400, close
//     StopRequestDeadline(soap);             // the request is done

#include <chrono>

struct soap;

struct RequestTimes {
    std::chrono::milliseconds headers{5000};
    std::chrono::milliseconds request{30000};
};

// Adds the limits to soap (a gSOAP plug-in in front of its header parser). False when they
// could not be added.
bool InstallRequestLimits(struct soap* soap, RequestTimes times);

// A request begins on soap's connection now. Nothing happens without a connection (requests
// handed over as bytes) or without the limits.
void StartRequestDeadline(struct soap* soap);

// The request has been dealt with: its deadline stops. True when its deadline had passed and
// its connection was shut down.
bool StopRequestDeadline(struct soap* soap);

// True when the request whose headers soap read last was framed ambiguously (see above).
bool HasAmbiguousFraming(struct soap* soap);
