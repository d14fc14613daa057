#pragma once
// The program's run with the administration window (the process host calls it on a desktop,
// once the stop signals are blocked and the one-instance lock is held). Qt-free, for the host.

#include <optional>
#include <string>

class CMainWindow;
class CServiceModule;
class ServerLoop;
class StopSignals;

// Whether Qt can open the display of the environment, choosing its platform: X11 when
// DISPLAY opens (through xcb, so a failure is found here and not in a Qt abort), else Wayland
// when WAYLAND_DISPLAY is set and Qt has its platform plugin; a platform named in
// QT_QPA_PLATFORM other than these is taken as it is. False with the reason in why. The X
// connection of the check stays open until RunDesktop's Qt holds its own, so that the X server
// never sees its last client leave in between (it would reset and refuse Qt meanwhile).
bool CanOpenDisplay(std::string& why);

// The window's run on the calling thread, which runs loop: the application (numbers and times
// stay in the C locale; a private runtime folder is named when XDG_RUNTIME_DIR is unset, as
// under su or sudo: ProvideRuntimeDirectory), the main window as the UI settings place it, the
// server started, the getting-started wizard on first use, then events until Shutdown and Exit or
// the end of the session (a stop signal among stopSignals, or the session manager). Returns the
// exit code: 0, or 1 when the server could not be initialised; none when Qt could not connect
// to the display after all (said on standard error), for the run to go on headless.
std::optional<int> RunDesktop(CServiceModule& module, ServerLoop& loop,
                              const StopSignals& stopSignals);

// Makes window's first-use run of the getting-started wizard (CMainWindow::RunFirstUseWizard)
// the first-use wizard of module, which never runs it in service mode. The window must outlive
// the connection: module.SetFirstUseWizard(nullptr) ends it.
void ConnectFirstUseWizard(CServiceModule& module, CMainWindow& window);

// Puts LC_NUMERIC and LC_TIME back to "C" after Qt took the environment's locale: rates and
// the server's listings read the same in every language.
void KeepCNumbersAndTimes();
