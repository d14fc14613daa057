// The PORT and EPRT argument parsers and the check that keeps active data connections to the
// client (no bounce to a third party, no reserved port) while the settings say so.
//
// Input: one byte of switches (bit 0 EPRT instead of PORT, bit 1 server-to-server transfers
// denied, bit 2 reserved ports denied, bits 3-4 the client's address), then the arguments.

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "server/session/User.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const char* const kClientAddresses[] = {"127.0.0.1", "192.0.2.10", "::1", "2001:db8::5"};

// The binary form of a numeric address, "" when it is none.
std::string Binary(const std::string& text, bool ipv6) {
    unsigned char bytes[16];
    if (inet_pton(ipv6 ? AF_INET6 : AF_INET, text.c_str(), bytes) != 1) return {};
    return std::string(reinterpret_cast<const char*>(bytes), ipv6 ? 16 : 4);
}

std::string Describe(const CConnectionEndpoint& endpoint) {
    return endpoint.address + " port " + std::to_string(endpoint.port) +
           (endpoint.IPv6 ? " (IPv6)" : "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t switches = data[0];
    const bool eprt = switches & 1;
    const bool denyFXP = switches & 2;
    const bool denyReservedPorts = switches & 4;
    const std::string client = kClientAddresses[(switches >> 3) & 3];
    const std::string arguments(InputText(data + 1, size - 1));

    CConnectionEndpoint endpoint;
    bool parsed;
    if (eprt) {
        std::string reply;
        parsed = CUser::getEndpointFromEPRTCommand(arguments, endpoint, reply);
        FUZZ_CHECK(reply.size() >= 4 && reply.compare(reply.size() - 2, 2, "\r\n") == 0, reply);
        FUZZ_CHECK(parsed == (reply.compare(0, 3, "200") == 0), reply);
    } else {
        parsed = CUser::getEndpointFromPORTCommand(arguments, endpoint);
    }
    if (!parsed) return 0;

    FUZZ_CHECK(endpoint.port >= 1 && endpoint.port <= 65535, Describe(endpoint));
    FUZZ_CHECK(eprt || !endpoint.IPv6, Describe(endpoint));
    const std::string binary = Binary(endpoint.address, endpoint.IPv6);
    FUZZ_CHECK(!binary.empty(), Describe(endpoint));
    if (!eprt) {
        // What PORT accepted reads back as the same endpoint.
        const auto* b = reinterpret_cast<const unsigned char*>(binary.data());
        const std::string again = std::to_string(b[0]) + "," + std::to_string(b[1]) + "," +
                                  std::to_string(b[2]) + "," + std::to_string(b[3]) + "," +
                                  std::to_string(endpoint.port / 256) + "," +
                                  std::to_string(endpoint.port % 256);
        CConnectionEndpoint reread;
        FUZZ_CHECK(CUser::getEndpointFromPORTCommand(again, reread), again);
        FUZZ_CHECK(reread.address == endpoint.address && reread.port == endpoint.port, again);
    }

    if (!CUser::IsEndpointAllowed(endpoint, client, denyFXP, denyReservedPorts)) return 0;
    // SECURITY: what the checks let through goes back to the client, or to a port above the
    // reserved ones, as the settings demand.
    const bool clientIPv6 = std::strchr(client.c_str(), ':') != nullptr;
    const bool toClient = endpoint.IPv6 == clientIPv6 && binary == Binary(client, clientIPv6);
    if (denyFXP) FUZZ_CHECK(toClient, Describe(endpoint) + " for client " + client);
    if (denyReservedPorts)
        FUZZ_CHECK(endpoint.port > 1024, Describe(endpoint) + " for client " + client);
    return 0;
}
