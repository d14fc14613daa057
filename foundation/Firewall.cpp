/*
 * Stubs: each returns kFirewallNotAvailable and clears any non-null output it is given (profile to
 * null, enabled to false), and Cleanup does nothing.
 */
#include "foundation/Firewall.h"

FirewallStatus WindowsFirewallInitialize(FirewallProfile** profile) {
    if (profile != nullptr) *profile = nullptr;
    return kFirewallNotAvailable;
}

void WindowsFirewallCleanup(FirewallProfile*) {}

FirewallStatus WindowsFirewallAppIsEnabled(FirewallProfile*, const char*, bool* enabled) {
    if (enabled != nullptr) *enabled = false;
    return kFirewallNotAvailable;
}

FirewallStatus WindowsFirewallAddApp(FirewallProfile*, const char*, const char*) {
    return kFirewallNotAvailable;
}
