/*
 * Wraps getifaddrs, gethostname and getaddrinfo, copying each result into strings or SocketAddress
 * values and freeing the system lists before returning. Resolver status codes are mapped onto
 * errno values, so callers handle them like other system errors.
 */
#include "platform/HostAddresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

Result<std::vector<std::string>> LocalIPv4Addresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return LastSysError("getifaddrs");
    std::vector<std::string> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries without an address, entries that are not IPv4 and interfaces that are down are
        // skipped.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP)) continue;
        SocketAddress address;
        std::memcpy(address.RawMutable(), entry->ifa_addr, sizeof(sockaddr_in));
        address.SetRawLength(sizeof(sockaddr_in));
        std::string text = address.AddressText();
        // An address that is already collected is not added again, so each address appears once,
        // in first-seen order.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(std::move(text));
    }
    freeifaddrs(list);
    return addresses;
}

Result<std::string> LocalHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The size passed is one less than the buffer, so the last byte stays zero even if the name is
    // cut short without a terminator.
    if (gethostname(name, sizeof name - 1) != 0) return LastSysError("gethostname");
    return std::string(name);
}

Result<std::vector<SocketAddress>> ResolveHostName(const std::string& name, int family,
                                                   uint16_t port) {
    addrinfo hints{};
    hints.ai_family = family;
    // One entry per address: without a socket type every address comes back once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int status = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (status != 0) {
        std::string operation = "getaddrinfo " + name + " (" + gai_strerror(status) + ")";
        if (status == EAI_SYSTEM) return LastSysError(std::move(operation));
        if (status == EAI_AGAIN) return SysError{EAGAIN, std::move(operation)};
        if (status == EAI_MEMORY) return SysError{ENOMEM, std::move(operation)};
        // Every other resolver failure, such as an unknown name, is reported as ENOENT.
        return SysError{ENOENT, std::move(operation)};
    }
    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        // An entry longer than a sockaddr_storage is skipped instead of copied.
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress address;
        std::memcpy(address.RawMutable(), entry->ai_addr, entry->ai_addrlen);
        address.SetRawLength(entry->ai_addrlen);
        // The lookup passed no service, so the port is set on each copied address afterwards.
        address.SetPort(port);
        addresses.push_back(address);
    }
    freeaddrinfo(list);
    return addresses;
}
