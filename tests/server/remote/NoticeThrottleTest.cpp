// Notices about client addresses: once per address and minute, however many connections an
// address makes, with the count of those held back, and bounded memory however many addresses
// there are.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/remote/NoticeThrottle.h"

using namespace std::chrono_literals;

namespace {

const NoticeThrottle::Clock::time_point kStart{};

}  // namespace

TEST(NoticeThrottle, EachAddressIsNoticedOncePerInterval) {
    NoticeThrottle throttle(60s);
    const struct {
        const char* address;
        std::chrono::seconds at;
        bool logged;
    } steps[] = {
        {"127.0.0.2", 0s, true},   {"127.0.0.2", 1s, false},  {"127.0.0.3", 1s, true},
        {"127.0.0.2", 59s, false}, {"127.0.0.2", 60s, true},  {"127.0.0.3", 60s, false},
        {"127.0.0.3", 61s, true},  {"127.0.0.2", 61s, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.address) + " at " + std::to_string(step.at.count()) + " s");
        EXPECT_EQ(throttle.MayLog(step.address, kStart + step.at), step.logged);
    }
}

// SECURITY: a flood from ever new addresses cannot grow the memory: past kMaxAddresses noticed
// within the interval, the others share one notice, until the old ones have expired.
TEST(NoticeThrottle, AddressesBeyondTheBoundShareOneNotice) {
    NoticeThrottle throttle(60s);
    for (size_t i = 0; i < NoticeThrottle::kMaxAddresses; ++i)
        ASSERT_TRUE(throttle.MayLog(
            "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), kStart));
    EXPECT_TRUE(throttle.MayLog("192.0.2.1", kStart + 1s));
    EXPECT_FALSE(throttle.MayLog("192.0.2.2", kStart + 2s));
    EXPECT_FALSE(throttle.MayLog("10.0.0.0", kStart + 3s));
    // Once the first ones expired, a new address is noticed on its own again.
    EXPECT_TRUE(throttle.MayLog("192.0.2.3", kStart + 60s));
    EXPECT_FALSE(throttle.MayLog("192.0.2.3", kStart + 61s));
}

// The line logged after a quiet interval says how many notices were held back since the last.
TEST(NoticeThrottle, ANoticeCarriesTheCountHeldBackSinceTheLast) {
    NoticeThrottle throttle(60s);
    EXPECT_EQ(throttle.Take("127.0.0.2", kStart), 0u);
    for (int i = 1; i <= 127; ++i) EXPECT_FALSE(throttle.Take("127.0.0.2", kStart + 1s));
    EXPECT_EQ(throttle.Take("127.0.0.3", kStart + 2s), 0u);  // each address counts its own
    EXPECT_EQ(throttle.Take("127.0.0.2", kStart + 60s), 127u);
    EXPECT_FALSE(throttle.Take("127.0.0.2", kStart + 61s));
    EXPECT_EQ(throttle.Take("127.0.0.2", kStart + 120s), 1u);
    EXPECT_EQ(throttle.Take("127.0.0.2", kStart + 180s), 0u);
}
