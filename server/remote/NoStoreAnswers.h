#pragma once
// Every answer of the remote-administration endpoint (pages, files, SOAP results and faults,
// refusals) tells browsers and proxies to keep no copy: the pages show users' root folders and
// the connected users, which must not linger in a browser's disk cache.
//
//     InstallNoStoreAnswers(soap);   // once, on a new context

struct soap;

// The header every answer carries.
inline constexpr char kNoStoreHeader[] = "Cache-Control: no-store";

// Adds the header to every answer soap sends from now on, besides any extra header the
// sender sets for one answer. False when it could not be added.
bool InstallNoStoreAnswers(struct soap* soap);
