#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "foundation/Messages.h"
#include "server/interfaces/PassiveAddress.h"
#include "server/session/User.h"

using namespace std::chrono_literals;

namespace {

struct PortCase {
    const char* arguments;
    bool accepted;
    const char* address;
    unsigned port;
};

}  // namespace

TEST(DataChannelParseTest, PortArgumentsAreParsedStrictly) {
    const PortCase cases[] = {
        {"127,0,0,1,4,1", true, "127.0.0.1", 1025},
        {"10,1,2,3,255,255", true, "10.1.2.3", 65535},
        {"192,168,1,5,0,21", true, "192.168.1.5", 21},
        {"127,0,0,1,0,1", true, "127.0.0.1", 1},
        {"127, 0, 0, 1, 4, 1", true, "127.0.0.1", 1025},  // blanks around the numbers
        {"127,0,0,1,4,1,9", true, "127.0.0.1", 1025},     // a seventh field is ignored
        {"127,0,0,1,4", false, "", 0},                    // five fields
        {"", false, "", 0},
        {"127,0,0,1,0,0", false, "", 0},    // port 0
        {"127,0,0,256,4,1", false, "", 0},  // a byte above 255 never wraps
        {"127,0,0,1,256,1", false, "", 0},  // nor does a port byte (it would give 1)
        {"127,0,0,1,4,-1", false, "", 0},
        {"127,0,0,1,4,1x", false, "", 0},
        {"127,0,0,x,4,1", false, "", 0},
        {"127,0,0,,4,1", false, "", 0},
        {"1270,0,0,1,4,1", false, "", 0},
        {"+1,0,0,1,4,1", false, "", 0},
        {"0x7f,0,0,1,4,1", false, "", 0},
        {"127.0.0.1,4,1", false, "", 0},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        CConnectionEndpoint endpoint{"unchanged", 7, true};
        ASSERT_EQ(CUser::getEndpointFromPORTCommand(c.arguments, endpoint), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(endpoint.address, c.address);
            EXPECT_EQ(endpoint.port, c.port);
            EXPECT_FALSE(endpoint.IPv6);
        } else {
            EXPECT_EQ(endpoint.address, "unchanged");
        }
    }
}

TEST(DataChannelParseTest, EprtArgumentsAreParsedStrictly) {
    const std::string ok = "200 EPRT command okay\r\n";
    const std::string syntax = "501 Syntax error in parameters or arguments\r\n";
    const std::string protocol = "522 Network protocol is unsupported (1,2)\r\n";
    struct Case {
        const char* arguments;
        std::string reply;
        const char* address;
        unsigned port;
        bool ipv6;
    };
    const Case cases[] = {
        {"|1|132.235.1.2|6275|", ok, "132.235.1.2", 6275, false},
        {"|2|1080::8:800:200C:417A|5282|", ok, "1080::8:800:200c:417a", 5282, true},
        {"|2|::1|65535|", ok, "::1", 65535, true},
        {"|1|127.0.0.1|1|", ok, "127.0.0.1", 1, false},
        {" |1|127.0.0.1|2000| ", ok, "127.0.0.1", 2000, false},
        // The port never wraps: 65561 is not 25.
        {"|1|127.0.0.1|65561|", syntax, "", 0, false},
        {"|1|127.0.0.1|65536|", syntax, "", 0, false},
        {"|1|127.0.0.1|0|", syntax, "", 0, false},
        {"|1|127.0.0.1|-21|", syntax, "", 0, false},
        {"|1|127.0.0.1|21x|", syntax, "", 0, false},
        {"|1|127.0.0.1| 21|", syntax, "", 0, false},
        // Numeric addresses of the stated family only; never a host name.
        {"|1|::1|2000|", syntax, "", 0, false},
        {"|2|127.0.0.1|2000|", syntax, "", 0, true},
        {"|1|localhost|2000|", syntax, "", 0, false},
        {"|1|127.0.0.01|2000|", syntax, "", 0, false},
        {"|1|127.1|2000|", syntax, "", 0, false},
        {"|1|256.0.0.1|2000|", syntax, "", 0, false},
        {"|3|127.0.0.1|2000|", protocol, "", 0, false},
        {"|x|127.0.0.1|2000|", protocol, "", 0, false},
        {"|1|127.0.0.1|", syntax, "", 0, false},  // two fields
        {"|1||127.0.0.1|2000|", syntax, "", 0, false},
        {"1|127.0.0.1|2000|", syntax, "", 0, false},
        {"|1|127.0.0.1|2000", syntax, "", 0, false},
        {"|1|127.0.0.1|2000|9|", syntax, "", 0, false},
        {"!1!127.0.0.1!2000!", syntax, "", 0, false},
        {"", syntax, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CConnectionEndpoint endpoint{"unchanged", 7, false};
        std::string reply;
        const bool accepted = CUser::getEndpointFromEPRTCommand(c.arguments, endpoint, reply);
        EXPECT_EQ(reply, c.reply);
        ASSERT_EQ(accepted, c.reply == ok);
        if (accepted) {
            EXPECT_EQ(endpoint.address, c.address);
            EXPECT_EQ(endpoint.port, c.port);
            EXPECT_EQ(endpoint.IPv6, c.ipv6);
        } else {
            EXPECT_EQ(endpoint.address, "unchanged");
        }
    }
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
    const int automatic = CInterfaceMsg::kPassiveAuto, byDns = CInterfaceMsg::kPassiveDNS;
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
    CPassiveDnsCache cache([&](const std::string&) {
        ++calls;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
        return CIPAddress(answer);
    });
    // A name server that does not answer holds a lookup only for the wait given.
    EXPECT_FALSE(cache.Lookup("ftp.example.test", 50ms).IsSet());
    EXPECT_FALSE(cache.Lookup("ftp.example.test", 50ms).IsSet());
    EXPECT_EQ(calls.load(), 1);  // one resolution at a time
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(cache.Lookup("ftp.example.test", 10s).ToString(), "203.0.113.1");
    EXPECT_EQ(cache.Lookup("ftp.example.test", 10s).ToString(), "203.0.113.1");
    EXPECT_EQ(calls.load(), 1);  // fresh: answered from the cache
}
