#include "FrameStubs.h"

bool RunUserManagerStub(QWidget*, CServer&, CSettings&) { return false; }

bool RunIPManagerStub(QWidget*, CServer&) { return false; }

bool RunSetupWizardStub(QWidget*, CServer&, bool) { return false; }
