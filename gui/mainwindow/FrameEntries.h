#pragma once
// The entry functions of the configuration frames the main window opens, in one place, so
// that tests can put frames of their own in.

#include <functional>
#include <vector>

#include "gui/ipmanager/IPManager.h"
#include "gui/servermanager/ServerManager.h"
#include "gui/usermanager/UserManager.h"
#include "gui/wizard/SetupWizard.h"

class CInterfaceMsg;
class CServer;
class CSettings;
class CUISettings;
class QWidget;

struct FrameEntries {
    std::function<bool(QWidget*, CUISettings&, CSettings&, std::vector<CInterfaceMsg>&)>
        serverManager = RunServerManager;
    // Applies and saves what it changed itself, however it was closed.
    std::function<bool(QWidget*, CServer&)> userManager = RunUserManager;
    std::function<bool(QWidget*, CServer&)> ipManager = RunIPManager;
    // The getting-started wizard; true when it need not be shown again.
    std::function<bool(QWidget*, CServer&, bool)> setupWizard = [](QWidget* parent, CServer& server,
                                                                   bool firstUse) {
        return RunSetupWizard(parent, server, firstUse);
    };
};
