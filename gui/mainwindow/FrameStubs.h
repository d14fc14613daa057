#pragma once
// STUBS: stand-ins for the entry functions of the configuration frames that are not built yet
// (the User Manager, the IP Manager and the getting-started wizard). Each
// shows nothing and reports that nothing was applied; the main window calls every frame
// through this one place, so each stub is replaced by its frame's entry function here.

#include <functional>
#include <vector>

#include "gui/servermanager/ServerManager.h"

class CInterfaceMsg;
class CServer;
class CSettings;
class CUISettings;
class QWidget;

// The User Manager: edits the users (through the server's operations) and the system-account
// settings in settings (a copy of the live ones) in a modal frame over parent. True when the
// frame ended with OK or Close: the caller then gives settings back to the live settings.
bool RunUserManagerStub(QWidget* parent, CServer& server, CSettings& settings);

// The IP Manager: edits the block list and the automatic-blocking values of the failed-login
// tracker in a modal frame over parent. True after OK: the caller then copies the tracker's
// values into the live settings.
bool RunIPManagerStub(QWidget* parent, CServer& server);

// The getting-started wizard over parent; firstUse for the run at the first start. True when
// the administrator finished it.
bool RunSetupWizardStub(QWidget* parent, CServer& server, bool firstUse);

// The frames the main window opens, in one place: the stubs above until the frames exist.
// Tests put frames of their own in.
struct FrameEntries {
    std::function<bool(QWidget*, CServer&, CUISettings&, CSettings&, std::vector<CInterfaceMsg>&)>
        serverManager = RunServerManager;
    std::function<bool(QWidget*, CServer&, CSettings&)> userManager = RunUserManagerStub;
    std::function<bool(QWidget*, CServer&)> ipManager = RunIPManagerStub;
    std::function<bool(QWidget*, CServer&, bool)> setupWizard = RunSetupWizardStub;
};
