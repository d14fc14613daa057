#pragma once
// Notice of changes to the host's IPv4 addresses and routes, from a netlink route socket.
// The socket belongs to the network namespace of the thread that opens it.

#include "platform/Result.h"
#include "platform/UniqueFd.h"

// What the messages read in one go reported.
struct NetworkChanges {
    bool addresses = false;  // an IPv4 address was added or removed
    bool routes = false;     // an IPv4 route was added or removed
};

// A non-blocking, close-on-exec netlink route socket subscribed to IPv4 address and route
// changes; readable (POLLIN) when a change arrived.
Result<UniqueFd> OpenNetworkChangeSocket();

// Reads every message queued on the socket without waiting. When the kernel dropped messages
// because the socket was full (ENOBUFS), both kinds count as changed: something was lost.
Result<NetworkChanges> ReadNetworkChanges(int fd);
