/*
 * Opens a netlink route socket subscribed to the kernel's IPv4 address and route groups, then
 * drains it into two flags. OpenNetworkChangeSocket comes first. ReadNetworkChanges is called once
 * the descriptor is readable. It loops on recvfrom until the queue is empty, so one call sums up
 * every message queued so far. Messages from any port other than the kernel's are skipped, and
 * message types it does not recognise set no flag.
 */
#include "platform/NetworkChanges.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

Result<UniqueFd> OpenNetworkChangeSocket() {
    // SOCK_NONBLOCK is what lets the reader stop at EAGAIN instead of blocking once the queue is
    // empty.
    UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd) return LastSysError("socket AF_NETLINK");
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // The group bits are what make the kernel send address and route messages here; with no groups
    // bound, the socket would receive none of them.
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return LastSysError("bind netlink RTMGRP_IPV4_IFADDR");
    return fd;
}

Result<NetworkChanges> ReadNetworkChanges(int fd) {
    NetworkChanges changes;
    // The buffer is aligned so the cast to nlmsghdr at the start of each datagram is aligned; each
    // recvfrom takes at most 8192 bytes.
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        ssize_t received = recvfrom(fd, buffer, sizeof buffer, 0,
                                    reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0) {
            if (errno == EINTR) continue;
            // An empty queue ends the drain; the flags may both be false if every message was
            // skipped.
            if (errno == EAGAIN) return changes;
            if (errno == ENOBUFS) {
                // The lost messages could have been of either kind, so both flags are set and
                // draining goes on with what is left.
                changes.addresses = changes.routes = true;
                continue;
            }
            return LastSysError("recvfrom netlink");
        }
        // SECURITY: only the kernel (port 0) speaks for the network configuration.
        if (sender.nl_pid != 0) continue;
        // received is at most sizeof buffer here, so it fits an int.
        int length = static_cast<int>(received);
// The netlink macros compare and subtract the int length with the header's unsigned one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            switch (header->nlmsg_type) {
                case RTM_NEWADDR:
                case RTM_DELADDR: changes.addresses = true; break;
                case RTM_NEWROUTE:
                case RTM_DELROUTE: changes.routes = true; break;
                default: break;
            }
#pragma GCC diagnostic pop
        }
    }
}
