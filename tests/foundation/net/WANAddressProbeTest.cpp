/*
 * Tests the WAN address probes against a fake web service that replays a scripted answer, whole or
 * in pieces, and records the request it received. The cases check four things: an address is taken
 * only when a valid one sits between the markers, each probe sends its exact request, a host
 * setting given by name is resolved, and malformed host settings are refused before any
 * connection. Two more cases check that the total deadline or a stop token ends a probe waiting on
 * a service that never answers. A refused probe must leave the address it was given as it was.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/WANAddressProbe.h"
#include "platform/StopToken.h"
#include "tests/support/FakeWebService.h"

using namespace std::chrono_literals;

namespace {

// answer cut into pieces of size bytes (the whole answer for 0).
std::vector<std::string> Pieces(const std::string& answer, size_t size) {
    // Size 0 yields one piece holding the whole answer; otherwise substr clamps the last piece, so
    // "abcdefghij" in pieces of 4 gives "abcd", "efgh", "ij".
    if (size == 0) return {answer};
    std::vector<std::string> pieces;
    for (size_t at = 0; at < answer.size(); at += size) pieces.push_back(answer.substr(at, size));
    return pieces;
}

using ProbeFunction = bool (*)(CIPAddress&, const WANProbeOptions&);

// The status line and headers end in a blank line, so whatever is appended becomes the body.
const std::string kHeaders = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

struct AnswerCase {
    const char* name;
    ProbeFunction probe;
    std::string answer;
    const char* expected;  // null: refused, the address left as it was
};

// Only the first two cases succeed; each other case breaks one rule: a missing marker, empty or
// non-numeric text, extra reply text after the address, or an answer whose address lies past
// kWANProbeMaxResponseBytes of padding.
const AnswerCase kAnswerCases[] = {
    {"xml answer, blanks around the address", GetWANAddressFromXmlService,
     kHeaders + "<?xml version=\"1.0\"?><root><ip> 203.0.113.7 </ip><city>x</city></root>",
     "203.0.113.7"},
    {"html answer", GetWANAddressFromHtmlService,
     kHeaders + "<html><head><title>Current IP Check</title></head><body>Current IP Address: "
                "203.0.113.7</body></html>\r\n",
     "203.0.113.7"},
    {"no start marker", GetWANAddressFromXmlService, kHeaders + "<root>203.0.113.7</ip>", nullptr},
    {"no end marker", GetWANAddressFromHtmlService, kHeaders + "<body>Address: 203.0.113.7",
     nullptr},
    {"empty text between the markers", GetWANAddressFromXmlService, kHeaders + "<ip></ip>",
     nullptr},
    {"a host name, not an address", GetWANAddressFromXmlService, kHeaders + "<ip>example.com</ip>",
     nullptr},
    {"reply text smuggled in", GetWANAddressFromHtmlService,
     kHeaders + "Address: 203.0.113.7\r\n227 Entering Passive Mode (1,2,3,4,5,6)</body>", nullptr},
    {"an answer over the size limit", GetWANAddressFromXmlService,
     kHeaders + std::string(kWANProbeMaxResponseBytes, ' ') + "<ip>203.0.113.7</ip>", nullptr},
};

}  // namespace

TEST(WANAddressProbe, TakesOnlyAValidAddressBetweenTheMarkers) {
    for (const AnswerCase& test : kAnswerCases) {
        // Whole, in pieces of a few bytes, and split inside the markers.
        const size_t fewBytes = test.answer.size() < 1024 ? 7 : 4096;
        // Each answer is tried three ways: whole, in pieces of 7 bytes (4096 for the oversized
        // answer), and cut 12 bytes before its end, so a 100-byte answer arrives as 88 then 12
        // bytes and the cut can fall inside the closing marker.
        for (size_t pieceSize : {size_t{0}, fewBytes, test.answer.size() - 12}) {
            SCOPED_TRACE(std::string(test.name) + ", pieces of " + std::to_string(pieceSize));
            FakeWebService service(Pieces(test.answer, pieceSize));
            // The address starts set, so a refusal that overwrote it would show in the second
            // check.
            CIPAddress address("198.51.100.1");
            // Only serviceHost is set; every other option keeps its default.
            bool found = test.probe(address, {.serviceHost = service.HostSetting()});
            EXPECT_EQ(found, test.expected != nullptr);
            EXPECT_EQ(address.ToString(), test.expected ? test.expected : "198.51.100.1");
        }
    }
}

TEST(WANAddressProbe, SendsEachServiceItsRequest) {
    struct {
        ProbeFunction probe;
        std::string target;
        std::string extraHeaders;
    } const cases[] = {
        {GetWANAddressFromXmlService, "/xml/", "Accept: */*\r\n"},
        {GetWANAddressFromHtmlService, "/", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.target);
        FakeWebService service({kHeaders});
        CIPAddress address;
        test.probe(address, {.serviceHost = service.HostSetting()});
        // The service must receive exactly this text: the request line, a Host header equal to the
        // configured setting, Connection: close, the probe's extra headers, then the blank line.
        EXPECT_EQ(service.Request(), "GET " + test.target +
                                         " HTTP/1.1\r\nHost: " + service.HostSetting() +
                                         "\r\nConnection: close\r\n" + test.extraHeaders + "\r\n");
    }
}

TEST(WANAddressProbe, ResolvesTheServiceHostByName) {
    FakeWebService service({kHeaders + "<ip>203.0.113.7</ip>"});
    const std::string port = service.HostSetting().substr(service.HostSetting().find(':'));
    CIPAddress address;
    EXPECT_TRUE(GetWANAddressFromXmlService(address, {.serviceHost = "localhost" + port}));
    EXPECT_EQ(address.ToString(), "203.0.113.7");
}

TEST(WANAddressProbe, RefusesMalformedServiceHostsWithoutConnecting) {
    // No service listens here: each setting is malformed (a space, port 0, a port over 65535, an
    // empty or non-numeric port, an empty host, a header smuggled in with CRLF), so the refusal
    // must come from checking the setting.
    for (const char* host : {"bad host", "127.0.0.1:0", "127.0.0.1:65536",
                             "127.0.0.1:", "127.0.0.1:8o", ":80", "127.0.0.1\r\nX-Injected: 1"}) {
        SCOPED_TRACE(host);
        CIPAddress address("198.51.100.1");
        EXPECT_FALSE(GetWANAddressFromXmlService(address, {.serviceHost = host}));
        EXPECT_EQ(address.ToString(), "198.51.100.1");
    }
}

TEST(WANAddressProbe, ASilentServiceHoldsTheProbeOnlyUntilItsDeadline) {
    // The silent service takes the request but never sends an answer.
    FakeWebService service({}, /*silent=*/true);
    CIPAddress address;
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(GetWANAddressFromHtmlService(
        address, {.serviceHost = service.HostSetting(), .totalTimeout = 200ms}));
    // Bounded by the 200 ms deadline, not by the 16 s step time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // An address that started unset stays unset.
    EXPECT_FALSE(address.IsSet());
}

TEST(WANAddressProbe, AStopEndsAWaitingProbe) {
    FakeWebService service({}, /*silent=*/true);
    StopToken stop;
    // Request returns once the probe's request has arrived, so the stop is set while the probe
    // waits for the answer, not before it connects.
    std::thread stopper([&] {
        service.Request();  // the probe is now waiting for the answer
        stop.Set();
    });
    CIPAddress address;
    EXPECT_FALSE(GetWANAddressFromXmlService(
        address, {.serviceHost = service.HostSetting(), .stop = &stop}));
    // Joined only after the probe has returned; no deadline is given, so the stop is what ends it.
    stopper.join();
}
