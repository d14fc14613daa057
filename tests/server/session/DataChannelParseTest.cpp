/*
 * Tests the session-level code built on the endpoint parsers and on passive-mode address choice.
 * CUser's PORT and EPRT wrappers turn each refusal into a reply and a log line. IsEndpointAllowed
 * decides whether a client-given endpoint may be used. ChoosePassiveAddress picks the address
 * announced for passive mode from the interface options. CPassiveDnsCache runs a resolver in the
 * background and answers later lookups from its cache.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "foundation/Messages.h"
#include "foundation/logging/Logging.h"
#include "server/interfaces/PassiveAddress.h"
#include "server/session/User.h"
#include "tests/support/LogCapture.h"

using namespace std::chrono_literals;

// The parsers themselves are CommandArgumentsTest's; here the session's use of them: the reply
// and the log line of each refusal.
TEST(DataChannelParseTest, EndpointRefusalsAreRepliedAndLoggedByTheirCause) {
    // Only the EPRT wrapper takes a reply string, so these texts appear only in EPRT rows. PORT
    // rows expect the reply to stay empty.
    const std::string syntax = "501 Syntax error in parameters or arguments\r\n";
    const std::string protocol = "522 Network protocol is unsupported (1,2)\r\n";
    const struct {
        const char* command;
        const char* arguments;
        std::string reply;  // EPRT only
        const char* logged;
    } cases[] = {
        {"PORT", "127,0,0,1,4", "", "Invalid number of arguments supplied to PORT command"},
        {"PORT", "127,0,0,x,4,1", "", "Invalid number in PORT command: 127,0,0,x,4,1"},
        {"PORT", "127,0,0,1,0,0", "", "Invalid port in PORT command: 127,0,0,1,0,0"},
        {"EPRT", "|1|127.0.0.1|", syntax,
         "Invalid number of arguments for address in EPRT command"},
        {"EPRT", "|3|127.0.0.1|2000|", protocol,
         "Invalid protocol requested for address in EPRT command"},
        {"EPRT", "|1|localhost|2000|", syntax,
         "Invalid address or port in EPRT command: |1|localhost|2000|"},
        {"EPRT", "|1|127.0.0.1|0|", syntax,
         "Invalid address or port in EPRT command: |1|127.0.0.1|0|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
        // A new capture for each case, so a matched message belongs to that case alone.
        LogCapture log(UserLogger());
        CConnectionEndpoint endpoint;
        std::string reply;
        // The PORT wrapper has no reply parameter, so the two commands are called with different
        // argument lists.
        const bool parsed = std::string(c.command) == "PORT"
                                ? CUser::getEndpointFromPORTCommand(c.arguments, endpoint)
                                : CUser::getEndpointFromEPRTCommand(c.arguments, endpoint, reply);
        EXPECT_FALSE(parsed);
        EXPECT_EQ(reply, c.reply);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    }
    std::string reply;
    CConnectionEndpoint endpoint;
    // An accepted EPRT fills the reply with the 200 success text.
    EXPECT_TRUE(CUser::getEndpointFromEPRTCommand("|1|127.0.0.1|2000|", endpoint, reply));
    EXPECT_EQ(reply, "200 EPRT command okay\r\n");
}

TEST(DataChannelParseTest, EndpointChecksBlockBounceAttacks) {
    const std::string client = "127.0.0.1";
    struct Case {
        const char* name;
        CConnectionEndpoint endpoint;
        bool denyFXP, denyReservedPorts;
        bool allowed;
    };
    const Case cases[] = {
        {"the client above 1024", {"127.0.0.1", 1025, false}, true, true, true},
        {"the client at 1024", {"127.0.0.1", 1024, false}, true, true, false},
        {"the client at 1024, reserved ports allowed",
         {"127.0.0.1", 1024, false},
         true,
         false,
         true},
        {"the client's port 21", {"127.0.0.1", 21, false}, false, true, false},
        {"another host", {"10.9.8.7", 2000, false}, true, true, false},
        {"another host, server-to-server allowed", {"10.9.8.7", 2000, false}, false, true, true},
        {"another host's mail port", {"10.9.8.7", 25, false}, false, true, false},
        {"another host's port 25, both allowed", {"10.9.8.7", 25, false}, false, false, true},
        {"an IPv6 text for the IPv4 client", {"::ffff:127.0.0.1", 2000, true}, true, true, false},
        {"the IPv6 loopback", {"::1", 2000, true}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CUser::IsEndpointAllowed(c.endpoint, client, c.denyFXP, c.denyReservedPorts),
                  c.allowed);
    }
}

TEST(DataChannelParseTest, PassiveAddressFollowsTheInterfaceOptions) {
    // Stub resolver: the one known name gives an address, and any other name gives a default
    // CIPAddress, which the cases treat as no answer.
    auto resolve = [](const std::string& name) {
        return name == "ftp.example.test" ? CIPAddress("203.0.113.9") : CIPAddress();
    };
    struct Case {
        const char* name;
        CPassiveAddressSource source;
        const char* client;
        const char* announced;
    };
    const CIPAddress local("192.168.1.2"), wan("198.51.100.7");
    // Each source is built as {interface address, PASV address, mode, DNS name, whether private
    // clients get the interface address}.
    const int automatic = CInterfaceMsg::kPassiveAuto, byDns = CInterfaceMsg::kPassiveDNS;
    // Clients in 192.168/16, 172.16/12, 10/8, loopback and link-local get the interface address
    // while the option is on, and the PASV address once it is off. In DNS mode a resolved name
    // wins. An unresolved name falls back to the PASV address, then to the interface address. A
    // PASV value that does not parse as an IPv4 address also falls back to the interface address.
    const Case cases[] = {
        {"no PASV address",
         {local, CIPAddress(), automatic, "", true},
         "203.0.113.50",
         "192.168.1.2"},
        {"a public client gets the PASV address",
         {local, wan, automatic, "", true},
         "203.0.113.50",
         "198.51.100.7"},
        {"a private client gets the interface address",
         {local, wan, automatic, "", true},
         "192.168.1.5",
         "192.168.1.2"},
        {"unless the option is off",
         {local, wan, automatic, "", false},
         "192.168.1.5",
         "198.51.100.7"},
        {"a 172.16/12 client", {local, wan, automatic, "", true}, "172.20.0.1", "192.168.1.2"},
        {"a 10/8 client", {local, wan, automatic, "", true}, "10.0.0.1", "192.168.1.2"},
        {"a client on the host itself",
         {CIPAddress("127.0.0.1"), wan, automatic, "", true},
         "127.0.0.1",
         "127.0.0.1"},
        {"a link-local client", {local, wan, automatic, "", true}, "169.254.3.4", "192.168.1.2"},
        {"a loopback client, the option off",
         {CIPAddress("127.0.0.1"), wan, automatic, "", false},
         "127.0.0.1",
         "198.51.100.7"},
        {"a DNS name",
         {local, wan, byDns, "ftp.example.test", true},
         "203.0.113.50",
         "203.0.113.9"},
        {"a DNS name that does not resolve",
         {local, wan, byDns, "gone.example.test", true},
         "203.0.113.50",
         "198.51.100.7"},
        {"a DNS name, no address at all",
         {local, CIPAddress(), byDns, "gone.example.test", true},
         "203.0.113.50",
         "192.168.1.2"},
        {"a PASV address that is no IPv4 address",
         {local, CIPAddress("not.an.address"), automatic, "", true},
         "203.0.113.50",
         "192.168.1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChoosePassiveAddress(c.source, CIPAddress(c.client), resolve).ToString(),
                  c.announced);
    }
}

TEST(PassiveDnsCacheTest, ResolvesInTheBackgroundAndAnswersFromTheCache) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::atomic<int> calls{0};
    std::string answer = "203.0.113.1";
    // The resolver counts its calls, then blocks until release is set, so the lookups below can
    // observe a resolution still in flight.
    CPassiveDnsCache cache([&](const std::string&) {
        ++calls;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
        return CIPAddress(answer);
    });
    // A name server that does not answer holds a lookup only for the wait given.
    EXPECT_FALSE(cache.Lookup("ftp.example.test", 50ms).IsSet());
    // The first resolution is still blocked, so this lookup waits out its 50ms without starting a
    // second resolver call.
    EXPECT_FALSE(cache.Lookup("ftp.example.test", 50ms).IsSet());
    EXPECT_EQ(calls.load(), 1);  // one resolution at a time
    {
        // Setting release under the mutex keeps the waiting resolver from checking the flag and
        // then sleeping through the notification.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // The 10s is only an upper bound: the lookup returns once the background resolution completes.
    EXPECT_EQ(cache.Lookup("ftp.example.test", 10s).ToString(), "203.0.113.1");
    EXPECT_EQ(cache.Lookup("ftp.example.test", 10s).ToString(), "203.0.113.1");
    // Both lookups after the release come back with one resolver call in total.
    EXPECT_EQ(calls.load(), 1);  // fresh: answered from the cache
}
