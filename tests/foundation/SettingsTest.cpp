/*
 * Exercises CSettings on its own: the passive port cursor that GetNextPASVPort moves through the
 * start-to-end range, what assignment carries over, the defaults of a new object, and the range
 * checks that make Set refuse a number or text and keep the old value. Each test builds its own
 * CSettings, so no state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/Settings.h"

// The cursor starts at 1025, so with the range 1025 to 1027 the first call returns 1026, then
// 1027. The call after the end wraps back to the start, 1025.
TEST(Settings, PassivePortsRunThroughTheRangeAndWrap) {
    CSettings settings;
    ASSERT_TRUE(settings.Set(NumberSetting::StartPASVPort, 1025));
    ASSERT_TRUE(settings.Set(NumberSetting::EndPASVPort, 1027));
    for (uint32_t expected : {1026u, 1027u, 1025u, 1026u})
        EXPECT_EQ(settings.GetNextPASVPort(), expected);

    // Narrowed below the current port: back to the start.
    ASSERT_TRUE(settings.Set(NumberSetting::StartPASVPort, 1000));
    ASSERT_TRUE(settings.Set(NumberSetting::EndPASVPort, 1010));
    // The cursor stood at 1026, above the new end of 1010, so the next call restarts at 1000
    // instead of counting on from there.
    EXPECT_EQ(settings.GetNextPASVPort(), 1000u);
    EXPECT_EQ(settings.GetNextPASVPort(), 1001u);

    // An empty range hands out its start every time.
    ASSERT_TRUE(settings.Set(NumberSetting::StartPASVPort, 5000));
    ASSERT_TRUE(settings.Set(NumberSetting::EndPASVPort, 4000));
    EXPECT_EQ(settings.GetNextPASVPort(), 5000u);
    EXPECT_EQ(settings.GetNextPASVPort(), 5000u);
}

TEST(Settings, AssignmentCopiesEverythingAndLeavesTheSource) {
    CSettings source;
    CSettings::PasswordDigest digest;
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(0xf0 + i);
    source.SetSOAPPassword(digest);
    source.SetDomainControllerName(L"\\\\dc1");
    source.Set(TextSetting::WelcomeMsg, "220 Hi\r\n");
    source.Set(NumberSetting::ListenPort, 2121);
    source.GetNextPASVPort();  // 1026

    CSettings copy;
    // Assignment into an object that already exists, not copy construction. The checks on source
    // afterwards show it still holds its digest.
    copy = source;
    EXPECT_EQ(copy.GetSOAPPassword(), digest);
    EXPECT_EQ(source.GetSOAPPassword(), digest);
    EXPECT_EQ(copy.GetDomainControllerName(), L"\\\\dc1");
    EXPECT_EQ(copy.Get(TextSetting::WelcomeMsg), "220 Hi\r\n");
    EXPECT_EQ(copy.Get(NumberSetting::ListenPort), 2121u);
    // The passive port cursor is copied too: the source had handed out 1026, so the copy continues
    // at 1027.
    EXPECT_EQ(copy.GetNextPASVPort(), 1027u);
}

TEST(Settings, BounceProtectionIsOnInANewObject) {
    CSettings settings;
    // A fresh object denies FXP and reserved ports without any Set call.
    EXPECT_EQ(settings.Get(NumberSetting::DenyFXP), 1u);
    EXPECT_EQ(settings.Get(NumberSetting::DenyReservedPorts), 1u);
}

// Each case runs on a fresh object. A refused Set must return false and leave the value read
// before it, and an accepted Set must store the value as given. Pairs such as 65535/65536 and
// 15/16 are the last accepted and the first refused value at a bound.
TEST(Settings, NumbersThatWouldWrapAreRefused) {
    struct Case {
        NumberSetting setting;
        uint32_t value;
        bool accepted;
    } cases[] = {
        {NumberSetting::ListenPort, 0, false},
        {NumberSetting::ListenPort, 1, true},
        {NumberSetting::ListenPort, 65535, true},
        {NumberSetting::ListenPort, 65536, false},
        {NumberSetting::SOAPPort, 70000, false},
        {NumberSetting::StartPASVPort, 65536, false},
        {NumberSetting::EndPASVPort, 0, false},
        {NumberSetting::ConnectionLimit, 0, true},
        {NumberSetting::ConnectionLimit, 0x7fffffff, true},
        {NumberSetting::ConnectionLimit, 0x80000000, false},
        {NumberSetting::FailedAttempLimit, 0xffffffff, false},
        {NumberSetting::RcvBuffers, 15, false},
        {NumberSetting::RcvBuffers, 16, true},
        {NumberSetting::SndBuffers, 65536, true},
        {NumberSetting::SndBuffers, 65537, false},
        {NumberSetting::TimeBeforeReset, 35791394, true},
        {NumberSetting::TimeBeforeReset, 35791395, false},
        {NumberSetting::BlockTime, CSettings::kNoLimit, true},  // forever
        {NumberSetting::BlockTime, 0xfffffffe, false},
        {NumberSetting::Timeout, 0xffffffff, true},
        {NumberSetting::LogLevel, 0xffffffff, true},
    };
    for (const auto& c : cases) {
        // Names the failing case by setting name and value.
        SCOPED_TRACE(std::string(DescribeSetting(c.setting).name) + " " + std::to_string(c.value));
        CSettings settings;
        uint32_t before = settings.Get(c.setting);
        EXPECT_EQ(settings.Set(c.setting, c.value), c.accepted);
        EXPECT_EQ(settings.Get(c.setting), c.accepted ? c.value : before);
    }

    CSettings settings;
    // The seconds setter is bounded by kMaxTimeoutSeconds, which stores 4294967000 as the Timeout
    // number. One second more is refused and leaves that number untouched.
    EXPECT_TRUE(settings.SetTimeoutSeconds(CSettings::kMaxTimeoutSeconds));
    EXPECT_EQ(settings.Get(NumberSetting::Timeout), 4294967000u);
    EXPECT_FALSE(settings.SetTimeoutSeconds(CSettings::kMaxTimeoutSeconds + 1));
    EXPECT_EQ(settings.Get(NumberSetting::Timeout), 4294967000u);

    // Text is limited to kMaxTextBytes bytes. The oversized 'y' string is refused, and the check
    // of the first character shows the 'x' value survived.
    EXPECT_TRUE(settings.Set(TextSetting::WelcomeMsg, std::string(CSettings::kMaxTextBytes, 'x')));
    EXPECT_FALSE(
        settings.Set(TextSetting::WelcomeMsg, std::string(CSettings::kMaxTextBytes + 1, 'y')));
    EXPECT_EQ(settings.Get(TextSetting::WelcomeMsg)[0], 'x');
}
