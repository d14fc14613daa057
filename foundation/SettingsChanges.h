#pragma once
// The settings a configuration frame changed, applied to the live settings.
//
// A frame edits a copy taken when it opened. Giving the whole copy back would also undo what
// the server changed in the meantime (the passive-port counter, the WAN address, the domain
// controller found at start-up) and what another administrator changed; so only the values
// the frame changed are written.

#include "foundation/Settings.h"

// Writes into live every value whose edited form differs from original: the numbers, the
// texts, the PASV address, the local-address switch, the remote administrator's digest and
// the domain controller's name. The current passive port is never touched. The caller holds
// SettingsLock() when live is the live object. Returns how many values were written.
int ApplyChangedSettings(CSettings& live, const CSettings& original, const CSettings& edited);
