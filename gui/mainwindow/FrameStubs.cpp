/*
 * Setup wizard entry that shows nothing and always reports that nothing was applied.
 */
#include "FrameStubs.h"

bool RunSetupWizardStub(QWidget*, CServer&, bool) { return false; }
