#pragma once
// The getting-started wizard: "User Creation", "Network Setup" and "Security" in an options
// frame in wizard mode.
//
// "Finish" first checks every page (a refusal shows its box and its page, and nothing is
// written), then writes in this order: the user's folder, the user and the users file, the
// certificate file, the settings (AllowSSL, the certificate paths, AutoDetectWAN) with the
// registry, the detected WAN address for every interface, and the TLS context built again.
// A failing step is shown and the later steps still run. Cancel writes nothing.

#include <chrono>
#include <functional>
#include <vector>

#include "foundation/IPAddress.h"

class CServer;
class QWidget;

// What the wizard takes from the machine, replaceable by tests.
struct SetupWizardOptions {
    // The host's addresses for the Network Setup page's hint; empty for the interfaces'
    // addresses (ResolveLocalHostAddresses).
    std::function<std::vector<CIPAddress>()> hostAddresses;
    // The WAN probe's limits for one step and for each service's whole probe.
    std::chrono::milliseconds probeStepTimeout{16000};
    std::chrono::milliseconds probeTotalTimeout{20000};
};

// Runs the wizard modally over parent (may be null); firstUse for the run at the first start,
// whose Cancel asks whether to show it again. True when it need not be shown again: after
// Finish, or after a Cancel unless the administrator asked to see it next time. False, after a
// box, when the live settings could not be copied or a page failed with an exception; false
// too when another configuration frame is open (nothing shown).
bool RunSetupWizard(QWidget* parent, CServer& server, bool firstUse,
                    const SetupWizardOptions& options = {});
