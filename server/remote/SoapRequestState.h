#pragma once
// What one request carries lives in its own gSOAP context (a plug-in's data), never on the
// server object: requests served at once on other contexts cannot read each other's. The
// plug-in hooks gSOAP's parsers to fill it, and refuses a request whose credentials fail as
// soon as its headers are in.
//
//     InstallRequestState(soap);   // once, on a new context whose user is its CServerImpl
//     BeginRequestState(soap);     // before each request on it
//     ... soap_begin_serve ...  OriginOf(soap), RequestHoldsNul(soap)

struct soap;
struct RequestOrigin;

// Adds the state to soap. False when it could not be added.
bool InstallRequestState(struct soap* soap);

// A request begins on soap: what the last one carried is forgotten.
void BeginRequestState(struct soap* soap);

// The headers of the request being served that tell where it came from (all empty without
// the state).
const RequestOrigin& OriginOf(struct soap* soap);

// True when the XML of the request being served holds a NUL character or bytes that are not
// valid UTF-8 (NulCharacterScan): gSOAP has cut its texts short there, or read another
// character than the bytes sent.
bool RequestHoldsNul(struct soap* soap);
// True when what RequestHoldsNul found is invalid UTF-8.
bool RequestHoldsInvalidUtf8(struct soap* soap);
