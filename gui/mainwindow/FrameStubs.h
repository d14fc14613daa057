#pragma once
// STUBS: stand-ins for the entry functions of the configuration frames that are not built yet
// (the getting-started wizard). It shows nothing and reports that nothing was applied; the
// main window calls every frame through this one place, so the stub is replaced by the frame's
// entry function here.

#include <functional>
#include <vector>

#include "gui/ipmanager/IPManager.h"
#include "gui/servermanager/ServerManager.h"
#include "gui/usermanager/UserManager.h"

class CInterfaceMsg;
class CServer;
class CSettings;
class CUISettings;
class QWidget;

// The getting-started wizard over parent; firstUse for the run at the first start. True when
// the administrator finished it.
bool RunSetupWizardStub(QWidget* parent, CServer& server, bool firstUse);

// The frames the main window opens, in one place: the stubs above until the frames exist.
// Tests put frames of their own in.
struct FrameEntries {
    std::function<bool(QWidget*, CServer&, CUISettings&, CSettings&, std::vector<CInterfaceMsg>&)>
        serverManager = RunServerManager;
    // Applies and saves what it changed itself, however it was closed.
    std::function<bool(QWidget*, CServer&)> userManager = RunUserManager;
    std::function<bool(QWidget*, CServer&)> ipManager = RunIPManager;
    std::function<bool(QWidget*, CServer&, bool)> setupWizard = RunSetupWizardStub;
};
