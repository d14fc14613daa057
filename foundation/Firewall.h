#pragma once
// The firewall exception for the server's own program. On this system the host firewall is
// the administrator's to configure: every call changes nothing and reports
// kFirewallNotAvailable. (The server asks for the exception only on an operating system it
// never runs on here, so these are never reached in practice.)

#include <cstdint>

// Results: negative is a failure, as the callers test it.
using FirewallStatus = int32_t;
inline constexpr FirewallStatus kFirewallOk = 0;
inline constexpr FirewallStatus kFirewallNotAvailable = static_cast<int32_t>(0x80004001);

inline bool FirewallFailed(FirewallStatus status) { return status < 0; }

class FirewallProfile;  // never made on this system

// *profile becomes null; returns kFirewallNotAvailable.
FirewallStatus WindowsFirewallInitialize(FirewallProfile** profile);
// Does nothing (there is no profile to release).
void WindowsFirewallCleanup(FirewallProfile* profile);
// *enabled becomes false; returns kFirewallNotAvailable.
FirewallStatus WindowsFirewallAppIsEnabled(FirewallProfile* profile, const char* imagePath,
                                           bool* enabled);
// Returns kFirewallNotAvailable.
FirewallStatus WindowsFirewallAddApp(FirewallProfile* profile, const char* imagePath,
                                     const char* name);
