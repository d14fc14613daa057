#include "FrameStubs.h"

bool RunServerManagerStub(QWidget*, CServer&, CUISettings&, CSettings&,
                          std::vector<CInterfaceMsg>&) {
    return false;
}

bool RunSetupWizardStub(QWidget*, CServer&, bool) { return false; }
