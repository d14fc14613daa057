#pragma once
// The process: the command-line switches, installing and removing the system service, the
// system-log events, the one-instance guard and the run sequence that starts the server on the
// thread that becomes the server thread.
//
// Switches, each after "-" or "/" in any letter case, recognised only when nothing follows:
//   RegServer        (re)installs the systemd unit "vintrell.service" (starts with the machine)
//   UnregServer      removes the unit
//   UninstallServer  removes the unit and, when the administrator says so on the terminal,
//                    the registry settings
//   Service          runs as the service: no window, events to the system log
// "-h", "--help", "-?" and "--version" print the usage or the version; any other word prints
// the usage on standard error (CommandLine.h). Without a switch the program runs on the
// desktop: with a display that can be opened, the administration window's run
// (SetDesktopRun), else headless. SIGTERM, SIGINT and SIGHUP stop either run (SIGHUP not when
// the program was started with it ignored, as nohup does).
//
// A start that finds another instance running tells it and ends.
//
// Exit codes: 0 after a clean run, a switch that did its work, the usage or version asked for,
// or a second start that reached the running instance; 1 after a failure (said on standard
// error, and in the system log or the server log); 2 after a word that is no switch.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SystemdService.h"

class ServerLoop;
class StopSignals;

// What the command line asks for.
enum class CommandLineAction { Run, RegServer, UnregServer, UninstallServer };

struct CommandLineSwitches {
    CommandLineAction action = CommandLineAction::Run;
    bool service = false;  // a "Service" switch was recognised
};

// The position just behind the first character of text, from position from on, that is one of
// separators; npos when there is none.
size_t FindOneOf(std::string_view text, size_t from, std::string_view separators);

// Scans line: from each "-" or "/" on, the whole rest of the line is compared with the switch
// names, ignoring case. "Service" is noted and the scan goes on; any other switch ends it.
CommandLineSwitches ScanCommandLine(std::string_view line);

class CServiceModule {
public:
    // Event types of the system log.
    static constexpr uint16_t kEventError = 1;
    static constexpr uint16_t kEventWarning = 2;
    static constexpr uint16_t kEventInformation = 4;

    // The name systemd and the system log know the service by, and the name people see.
    static constexpr const char* kServiceName = kServiceUnitName;
    static constexpr char kDisplayName[] = "Vintrell FTP Server";
    // The name of the one-instance lock; VINTRELL_INSTANCE_NAME replaces it (tests run
    // several servers side by side).
    static constexpr char kInstanceName[] = "{42DE40E2_14E0_11D6_8364_0000F81E238F}";
    // The exit code after a word that is no switch of the program.
    static constexpr int kUsageExitCode = 2;
    // Event 110's text when the server cannot be initialised.
    static constexpr char kInitializeFailure[] =
        "Unable to initialize FTP server. Service cannot start.";

    // Starts in desktop mode, the instance name taken as described above.
    CServiceModule();

    // The process entry: scans the switches, acts on them, or runs. Returns the exit code.
    int Main(int argc, char** argv);

    bool IsServiceMode() const { return m_service; }
    void SetServiceMode(bool service) { m_service = service; }

    // Reports an event: in service mode to the system log, the message table's text with the
    // formatted text (printf rules, at most 255 characters) as its insertion string; in desktop
    // mode the same text as a line on standard output (errors on standard error).
    void LogEvent(uint32_t eventId, uint16_t type, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // The unit "vintrell.service" exists.
    bool IsInstalled() const;
    // Writes and enables the unit unless it exists; false after a failure (reported).
    bool Install();
    // Stops, disables and deletes the unit when it exists; false after a failure (reported).
    bool Uninstall();
    // Uninstall, then Install when install is set. 0 when all succeeded, else 1.
    int RegisterServer(bool install);
    int UnregisterServer();
    // Uninstall, then asks on the terminal whether to delete the registry settings as well;
    // without a terminal they stay. 0, or 1 when removing the unit failed.
    int UninstallServer();

    // Service mode: event 102, the run, event 103. Otherwise the run alone.
    int Start();
    // The run sequence on the calling thread, which becomes the server thread.
    int Run();

    // --- Hooks of the administration window (tests set them too).
    // Runs when another start of the program wakes this one, on the server thread.
    void SetSecondInstanceHook(std::function<void()> hook) {
        m_secondInstanceHook = std::move(hook);
    }
    // The getting-started wizard of the first use: the window's run sets it and calls
    // RunFirstUseWizard once the server started; the headless run has no one to ask.
    void SetFirstUseWizard(std::function<void()> wizard) { m_firstUseWizard = std::move(wizard); }
    // Initialises and starts the server on the calling thread; false when initialising failed.
    void SetServerStarter(std::function<bool(ServerLoop&)> starter) {
        m_startServer = std::move(starter);
    }

    // Runs the getting-started wizard where one can run: never in service mode.
    void RunFirstUseWizard();

    // A display the window's run can open, as the display check found it; the run owns it.
    struct DesktopDisplay {
        std::string platform;  // Qt's -platform for it; empty: Qt's own choice
        // What the check opened and the run keeps open until its Qt has its own connection
        // (the check's connection to the X server: one started without -noreset resets when
        // its last client leaves, and refuses Qt meanwhile). May be empty.
        std::shared_ptr<void> held;
    };
    // The administration window's run, which replaces the headless run on a desktop: run gets
    // the loop, the stop signals (SIGHUP among them) and the display once the one-instance
    // lock is held, and returns the exit code; findDisplay tells beforehand whether a display
    // can be opened and which (none with the reason, and the run stays headless). A run that
    // finds no display after all returns no exit code (it said why with ReportNoDisplay) and
    // the run goes on headless.
    using DesktopRun = std::function<std::optional<int>(CServiceModule&, ServerLoop&,
                                                        const StopSignals&, DesktopDisplay)>;
    using DisplayCheck = std::function<std::optional<DesktopDisplay>(std::string& why)>;
    void SetDesktopRun(DisplayCheck findDisplay, DesktopRun run) {
        m_findDisplay = std::move(findDisplay);
        m_desktopRun = std::move(run);
    }
    // Says on standard error that no window can show (why) and the server runs without it.
    static void ReportNoDisplay(const std::string& why);
    // The text of the last failure of a switch operation (Install, Uninstall...); empty when
    // none failed.
    const std::string& GetLastFailure() const { return m_lastFailure; }

private:
    // Makes the home folder when it is missing and says where the files of an earlier run
    // are kept; false when it cannot be made (reported).
    bool PrepareHome();
    // The headless run after the one-instance check: settings move and server start; false
    // when the server could not be initialised (reported).
    bool InitInstance(ServerLoop& loop);
    // Another start found us: logged, then the window's hook.
    void OnSecondInstance();
    // This start found another instance: wakes it (said on standard output, failures on
    // standard error). 0, or the errno of the failure: ECONNREFUSED when the other instance
    // has just ended.
    int WakeOtherInstance();
    // The display this run shows the administration window on: desktop mode, a display named
    // and openable, and a window run set. None otherwise; a display that cannot be opened is
    // said on stderr.
    std::optional<DesktopDisplay> FindDesktopDisplay();
    // A failure of a switch: on standard error and in the system log; kept for GetLastFailure.
    void ReportSwitchFailure(const std::string& text);
    // Asks the administrator (on a terminal only) whether to delete the registry settings.
    bool ConfirmRegistryRemoval();
    // Deletes the program's registry subtree; false after a failure (reported).
    bool RemoveRegistrySettings();

    bool m_service = false;
    std::string m_instanceName;
    std::function<void()> m_secondInstanceHook;
    std::function<void()> m_firstUseWizard;
    std::function<bool(ServerLoop&)> m_startServer;
    DisplayCheck m_findDisplay;
    DesktopRun m_desktopRun;
    std::string m_lastFailure;
};
