// A frame's edited copy goes back to the live settings value by value: what it did not
// change stays as the live object has it now.

#include <gtest/gtest.h>

#include "foundation/SettingsChanges.h"

TEST(SettingsChanges, OnlyTheValuesTheFrameChangedAreWritten) {
    CSettings live;
    const CSettings original = live;
    CSettings edited = original;
    edited.Set(NumberSetting::EnableNTAuthentication, 1);
    edited.Set(TextSetting::NTRootDirectory, "/srv/ftp");
    edited.SetDomainControllerName(L".");
    edited.SetDontUseExternalIPForLocal(!original.GetDontUseExternalIPForLocal());

    // Meanwhile the server moves on: its passive port, the WAN address, another option.
    live.GetNextPASVPort();
    const uint32_t nextPort = CSettings(live).GetNextPASVPort();
    live.SetPASVAddress(CIPAddress("203.0.113.9"));
    live.Set(NumberSetting::DenyFXP, 1);

    EXPECT_EQ(ApplyChangedSettings(live, original, edited), 4);
    EXPECT_EQ(live.Get(NumberSetting::EnableNTAuthentication), 1u);
    EXPECT_EQ(live.GetNTRootDirectory(), "/srv/ftp");
    EXPECT_EQ(live.GetDomainControllerName(), L".");
    EXPECT_EQ(live.GetDontUseExternalIPForLocal(), edited.GetDontUseExternalIPForLocal());
    EXPECT_EQ(live.GetPASVAddress().ToString(), "203.0.113.9");
    EXPECT_EQ(live.Get(NumberSetting::DenyFXP), 1u);
    EXPECT_EQ(live.GetNextPASVPort(), nextPort);

    EXPECT_EQ(ApplyChangedSettings(live, original, original), 0);
}
