#pragma once
// What one request carries lives in its own gSOAP context (a plug-in's data), never on the
// server object: requests served at once on other contexts cannot read each other's. The
// plug-in hooks gSOAP's parsers to fill it, and refuses a request whose credentials fail as
// soon as its headers are in.
//
//     InstallRequestState(soap);   // once, on a new context whose user is its CServerImpl
//     SetRequestClient(soap, peer); // once, when it serves a connection
//     BeginRequestState(soap);     // before each request on it
//     ... soap_begin_serve ...  OriginOf(soap), RequestHoldsNul(soap), IsRefusalDeferred(soap)

#include <string>

struct soap;
struct RequestOrigin;

// Adds the state to soap. False when it could not be added.
bool InstallRequestState(struct soap* soap);

// The address of the client whose connection soap serves (kept for its every request).
void SetRequestClient(struct soap* soap, const std::string& address);
// That address; empty when soap serves no connection (or has no state).
const std::string& RequestClientOf(struct soap* soap);

// A request begins on soap: what the last one carried is forgotten (and a deferral ended).
void BeginRequestState(struct soap* soap);

// The request's refusal is to be answered later: gSOAP writes its answer (status) as ever,
// but it is kept, not sent, and gSOAP's close leaves the connection as it is (its TLS state
// included) until EndDeferral. Returns status, for the hook to give gSOAP.
int DeferRefusal(struct soap* soap, int status);
// True from DeferRefusal until EndDeferral.
bool IsRefusalDeferred(struct soap* soap);
// gSOAP's send and close are its own again; returns the refusal's answer as gSOAP wrote it
// (empty when none was deferred), for the caller to send.
std::string EndDeferral(struct soap* soap);

// The headers of the request being served that tell where it came from (all empty without
// the state).
const RequestOrigin& OriginOf(struct soap* soap);

// True when the XML of the request being served holds a NUL character or bytes that are not
// valid UTF-8 (NulCharacterScan): gSOAP has cut its texts short there, or read another
// character than the bytes sent.
bool RequestHoldsNul(struct soap* soap);
// True when what RequestHoldsNul found is invalid UTF-8.
bool RequestHoldsInvalidUtf8(struct soap* soap);
