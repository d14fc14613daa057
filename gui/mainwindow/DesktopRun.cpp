#include "DesktopRun.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QSessionManager>
#include <QSocketNotifier>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "foundation/logging/Logging.h"
#include "gui/framework/GuiResources.h"
#include "gui/framework/RegistryUISettings.h"
#include "gui/framework/ServerLoopNotifier.h"
#include "gui/host/MigrateSettings.h"
#include "gui/host/ServiceModule.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/mainwindow/StickyQuit.h"
#include "gui/mainwindow/TrayIcon.h"
#include "gui/mainwindow/UnexpectedException.h"
#include "platform/RuntimeDirectory.h"
#include "platform/StopSignals.h"
#include "server/core/Server.h"

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

using DesktopDisplay = CServiceModule::DesktopDisplay;

// Qt's platform for a display: one that needs a display falls back to "offscreen", which Qt
// takes when it cannot connect after all (it would otherwise end the process).
std::string WithFallback(const std::string& platform) { return platform + ";offscreen"; }

// The X display when a connection to the X server opens, authentication included: platform,
// holding that connection.
std::optional<DesktopDisplay> X11Display(const std::string& platform, std::string& why) {
    std::shared_ptr<xcb_connection_t> connection(xcb_connect(nullptr, nullptr), xcb_disconnect);
    if (const int error = xcb_connection_has_error(connection.get()); error != 0) {
        why = "no X server answers on DISPLAY=" + Environment("DISPLAY") + " (xcb error " +
              std::to_string(error) + ")";
        return std::nullopt;
    }
    return DesktopDisplay{WithFallback(platform), std::move(connection)};
}

// Qt can run on Wayland: a compositor is named and Qt has the platform plugin for it.
bool WaylandUsable(std::string& why) {
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
    if (Environment("WAYLAND_DISPLAY").empty()) {
        why = "WAYLAND_DISPLAY is not set";
        return false;
    }
    if (platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty()) {
        why = "Qt has no Wayland platform plugin here";
        return false;
    }
    return true;
}

// True while the main window's run is under way.
std::atomic<bool> g_windowRuns{false};

// Qt ends the process with exit(1) when its X connection breaks (the X server went away), on
// this thread while the server's threads run on: exit's clean-up of static objects would
// destroy what they still use. The first thing exit does is to end the calling thread's
// thread_local objects, before any static one: this guard's end then writes what a stop writes
// and leaves at once.
struct LeaveBeforeExitCleanUp {
    ~LeaveBeforeExitCleanUp() {
        if (!g_windowRuns.exchange(false)) return;
        if (CServer* server = CServer::FindInstance()) {
            LOG_ERROR(ServerLogger(), "The display went away: the server stops with it");
            server->SaveAtAbruptEnd();
        }
        std::fflush(nullptr);
        std::_Exit(1);
    }
};

// Arms the guard on the calling thread (the server thread, where Qt calls exit).
void GuardExitCleanUp() {
    thread_local LeaveBeforeExitCleanUp guard;
    (void)guard;
}

// The main window's run, from its creation to its deletion.
int RunMainWindow(CServiceModule& module, ServerLoop& loop, const StopSignals& stopSignals,
                  CStickyQuit& quit) {
    MigrateSettings();
    auto window = std::make_unique<CMainWindow>(module, quit, std::make_unique<CQtTrayIcon>());
    CRegistryUISettings& ui = window->UISettings();
    ui.Load(CRegistryUISettings::kBaseKey);
    RestoreWindowPlacement(*window, ui);

    // Another start shows this window; a stop signal or the session manager ends the session.
    module.SetSecondInstanceHook([&window] { window->OnSecondInstance(); });
    ConnectFirstUseWizard(module, *window);
    QSocketNotifier stopNotifier(stopSignals.Fd(), QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&] {
        if (stopSignals.Take() && !quit.IsRequested()) window->OnSessionEnd();
    });
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, window.get(),
                     [&](QSessionManager&) {
                         if (!quit.IsRequested()) window->OnSessionEnd();
                     });

    int exitCode = 1;
    GuardExitCleanUp();
    g_windowRuns = true;
    window->Initialize(loop);
    window->ShowAtStart(ui.HideAtStartup != 0);
    if (window->StartServerAtLaunch()) {
        module.RunFirstUseWizard();
        exitCode = quit.Exec();
    }
    g_windowRuns = false;
    module.SetSecondInstanceHook(nullptr);
    module.SetFirstUseWizard(nullptr);
    stopNotifier.setEnabled(false);
    // The window takes the server with it.
    window.reset();
    return exitCode;
}

}  // namespace

void ConnectFirstUseWizard(CServiceModule& module, CMainWindow& window) {
    module.SetFirstUseWizard([&window] { window.RunFirstUseWizard(); });
}

std::optional<DesktopDisplay> FindDisplay(std::string& why) {
    const std::string chosen = Environment("QT_QPA_PLATFORM");
    if (chosen.starts_with("xcb")) return X11Display(chosen, why);
    if (chosen.starts_with("wayland"))
        return WaylandUsable(why) ? std::optional(DesktopDisplay{WithFallback(chosen), nullptr})
                                  : std::nullopt;
    if (!chosen.empty())
        return DesktopDisplay{chosen, nullptr};  // offscreen, vnc...: Qt's own business
    if (!Environment("DISPLAY").empty()) {
        if (std::optional<DesktopDisplay> x11 = X11Display("xcb", why)) return x11;
    }
    if (!Environment("WAYLAND_DISPLAY").empty() && WaylandUsable(why))
        return DesktopDisplay{WithFallback("wayland"), nullptr};
    if (why.empty()) why = "no display is named";
    return std::nullopt;
}

void KeepCNumbersAndTimes() {
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "C");
}

std::optional<int> RunDesktop(CServiceModule& module, ServerLoop& loop,
                              const StopSignals& stopSignals, DesktopDisplay display) {
    // Qt keeps argc and argv for the application's life: they outlive it.
    std::string platform = display.platform;
    char name[] = "vintrell";
    char platformSwitch[] = "-platform";
    char* argv[] = {name, platformSwitch, platform.data(), nullptr};
    int argc = platform.empty() ? 1 : 3;
    // Qt warns at every start of a root shell's run without one.
    ProvideRuntimeDirectory();
    QApplication application(argc, argv);
    display.held.reset();
    if (QGuiApplication::platformName() == u"offscreen" && platform.ends_with(";offscreen")) {
        CServiceModule::ReportNoDisplay(platform.starts_with("xcb")
                                            ? "Qt could not open DISPLAY=" + Environment("DISPLAY")
                                            : "Qt could not open WAYLAND_DISPLAY=" +
                                                  Environment("WAYLAND_DISPLAY"));
        return std::nullopt;
    }
    KeepCNumbersAndTimes();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(LoadIconResource(CMainWindow::kOnlineTrayIcon));
    InstallUnexpectedExceptionHandler();
    CStickyQuit quit;
    CServerLoopNotifier notifier(loop);
    return RunMainWindow(module, loop, stopSignals, quit);
}
