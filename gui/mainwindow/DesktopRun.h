#pragma once
// The program's run with the administration window (the process host calls it on a desktop,
// once the stop signals are blocked and the one-instance lock is held). Qt-free, for the host.

#include <optional>
#include <string>

#include "gui/host/ServiceModule.h"

class CMainWindow;
class ServerLoop;
class StopSignals;

// The display of the environment when Qt can open it, with Qt's platform for it: X11 when
// DISPLAY opens (through xcb, so a failure is found here and not in a Qt abort), else Wayland
// when WAYLAND_DISPLAY is set and Qt has its platform plugin; a platform named in
// QT_QPA_PLATFORM other than these is taken as it is. X11 and Wayland are given as
// "<xcb|wayland...>;offscreen": Qt falls back to offscreen when it cannot connect after all,
// instead of ending the process. The X connection of the check is held by the display until
// RunDesktop's Qt holds its own. None with the reason in why.
std::optional<CServiceModule::DesktopDisplay> FindDisplay(std::string& why);

// The window's run on display (FindDisplay's), on the calling thread, which runs loop: the
// application (numbers and times stay in the C locale; a private runtime folder is named when
// XDG_RUNTIME_DIR is unset, as under su or sudo: ProvideRuntimeDirectory), the main window as
// the UI settings place it, the server started, the getting-started wizard on first use, then
// events until Shutdown and Exit or the end of the session (a stop signal among stopSignals, or
// the session manager). Returns the exit code: 0, or 1 when the server could not be
// initialised; none when Qt could not connect to the display after all (said on standard
// error), for the run to go on headless.
std::optional<int> RunDesktop(CServiceModule& module, ServerLoop& loop,
                              const StopSignals& stopSignals,
                              CServiceModule::DesktopDisplay display);

// Makes window's first-use run of the getting-started wizard (CMainWindow::RunFirstUseWizard)
// the first-use wizard of module, which never runs it in service mode. The window must outlive
// the connection: module.SetFirstUseWizard(nullptr) ends it.
void ConnectFirstUseWizard(CServiceModule& module, CMainWindow& window);

// Puts LC_NUMERIC and LC_TIME back to "C" after Qt took the environment's locale: rates and
// the server's listings read the same in every language.
void KeepCNumbersAndTimes();
