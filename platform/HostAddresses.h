#pragma once
// The host's own name and addresses, and resolution of configured host names.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "platform/Socket.h"

// The dotted IPv4 addresses of the interfaces that are up, loopback included, each once, in
// the order the system lists them. Read from the interfaces, never by resolving the host name
// (which on many systems yields only a loopback alias).
Result<std::vector<std::string>> LocalIPv4Addresses();

// The host's name (gethostname).
Result<std::string> LocalHostName();

// Resolves name (a host name or a numeric address) to TCP endpoints with port, in the
// resolver's order. family is AF_INET for IPv4 only or AF_UNSPEC for every family.
// Only for names the administrator configured: it may wait for the system resolver, whose
// own time-outs bound it. A name that does not resolve fails with ENOENT, a temporary
// resolver failure with EAGAIN; the operation text carries the resolver's reason.
Result<std::vector<SocketAddress>> ResolveHostName(const std::string& name, int family,
                                                   uint16_t port);
