#include "SetupWizard.h"

// Not built yet: shows nothing and reports that nothing was applied.
bool RunSetupWizard(QWidget*, CServer&, bool, const SetupWizardOptions&) { return false; }
