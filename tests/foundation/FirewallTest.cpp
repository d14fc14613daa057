#include <gtest/gtest.h>

#include "foundation/Firewall.h"

// The server's firewall step, as it calls the functions, ends at its first failure.
TEST(Firewall, EveryStepReportsNotAvailableAndClearsItsOutputs) {
    auto* profile = reinterpret_cast<FirewallProfile*>(0x1);
    EXPECT_TRUE(FirewallFailed(WindowsFirewallInitialize(&profile)));
    EXPECT_EQ(profile, nullptr);
    bool enabled = true;
    EXPECT_EQ(WindowsFirewallAppIsEnabled(profile, "/usr/bin/vintrell", &enabled),
              kFirewallNotAvailable);
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(FirewallFailed(WindowsFirewallAddApp(profile, "/usr/bin/vintrell", "Vintrell")));
    WindowsFirewallCleanup(nullptr);
    EXPECT_FALSE(FirewallFailed(kFirewallOk));
}
