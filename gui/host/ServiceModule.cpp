/*
 * Runs the program from its command line. Help, version and unknown words are answered first. A
 * registration switch installs or removes the systemd unit; otherwise the server runs. A run takes
 * the stop signals and claims the one-instance lock, or else wakes the running instance and ends.
 * It then prepares the home folder and either hands over to m_desktopRun or initialises the server
 * and serves headless until a stop signal. m_service, set by the -Service switch, sends LogEvent's
 * text to the system log instead of the terminal, and it rules out the display and the first-use
 * wizard.
 */
#include "gui/host/ServiceModule.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <utility>

#include "foundation/RegistryKey.h"
#include "foundation/logging/LogSetup.h"
#include "foundation/logging/Logging.h"
#include "gui/host/CommandLine.h"
#include "gui/host/HeadlessHost.h"
#include "gui/host/MigrateSettings.h"
#include "platform/AsciiText.h"
#include "platform/HomeDirectory.h"
#include "platform/ServerLoop.h"
#include "platform/SingleInstance.h"
#include "platform/Socket.h"
#include "platform/StopSignals.h"
#include "platform/SystemLog.h"
#include "platform/SystemdService.h"
#include "platform/Terminal.h"
#include "server/core/Server.h"

namespace {

// LogEvent cuts the insertion it formats to this many bytes; its buffer holds one byte more for
// the terminating null.
constexpr size_t kMaxEventTextChars = 255;
// How long a second start waits for the running instance to answer its wake-up.
constexpr std::chrono::milliseconds kWakeUpTimeout{2000};
// A holder that vanishes between our bind and our wake-up is retried this often.
constexpr int kClaimAttempts = 3;

constexpr char kRemoveSettingsQuestion[] =
    "Would you like to remove all registry settings associated\n"
    "with Vintrell FTP Server?  If you are uninstalling before\n"
    "upgrading to a newer version, select no.";
// The key whose subtree holds every registry setting of the program.
constexpr char kProgramKey[] = "HKEY_LOCAL_MACHINE\\Software\\Vintrell FTP Server";
// The service's descriptor limit: systemd's own ceiling for services. An idle session holds
// three descriptors (a transfer a few more), so this leaves room for far more sessions than
// any interface's ConnectionLimit can admit before its threads run out; the service manager's
// usual soft limit of 1024 would not even hold the default ConnectionLimit of 700.
constexpr uint64_t kServiceOpenFilesLimit = 524288;

// The message table of the system-log events.
struct EventMessage {
    uint32_t id;
    const char* text;  // %1: the insertion string
};
constexpr EventMessage kEventMessages[] = {
    {100, "The %1 service was installed."},
    {101, "The %1 service was uninstalled."},
    {102, "The service was started."},
    {103, "The service was stopped."},
    {110, "%1"},
};

// The first entry with eventId gives the text, with its first "%1" replaced by insertion; an id
// missing from the table yields insertion alone. For example, EventText(101, "X") gives "The X
// service was uninstalled.".
std::string EventText(uint32_t eventId, const std::string& insertion) {
    for (const EventMessage& message : kEventMessages) {
        if (message.id != eventId) continue;
        std::string text = message.text;
        if (size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, insertion);
        return text;
    }
    return insertion;
}

// Only the error and warning types keep their own severity; every other value, the information
// type included, is logged as information.
SystemLogSeverity SeverityOf(uint16_t type) {
    switch (type) {
        case CServiceModule::kEventError: return SystemLogSeverity::Error;
        case CServiceModule::kEventWarning: return SystemLogSeverity::Warning;
        default: return SystemLogSeverity::Information;
    }
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

SystemdServiceManager ServiceManager() {
    return SystemdServiceManager(
        SystemdServiceManager::ConfigFromEnvironment(),
        [](const std::string& note) { std::printf("%s\n", note.c_str()); });
}

// The result is normalized, so Install compares homes without "." or ".." getting in the way:
// "/var/lib/./x" becomes "/var/lib/x". A path that cannot be made absolute is kept as given, still
// normalized.
std::filesystem::path AbsoluteHome(const std::filesystem::path& home) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(home, error);
    return (error ? home : absolute).lexically_normal();
}

// Where the files of a home beside the program (that of earlier versions, which a clean rebuild
// deletes with the build) belong now, and how to keep them where they are.
std::string OldHomeNote(const std::filesystem::path& old, const std::filesystem::path& home) {
    return "The home folder is " + old.string() +
           ", beside the program, where an earlier run kept its files. To move them to " +
           home.string() +
           ", stop the server and move registry.reg, users.pro, blockList.xml, log4j.xml, Log, "
           "Stats, certificates and webadmin from there (and edit ServerCertificate and "
           "ServerPrivateKey in registry.reg when they name files there); to keep them where "
           "they are, set VINTRELL_HOME=" +
           old.string();
}

// Cuts spaces, tabs and line ends from both sides; text made only of these gives the empty string.
// "  Yes\r" gives "Yes".
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// Returns the index just after the first separator at or after from, or npos. FindOneOf("a
// -Service", 0, "-/") gives 3, where "Service" starts.
size_t FindOneOf(std::string_view text, size_t from, std::string_view separators) {
    // UTF-8 continuation bytes are never '-' or '/', so bytes serve as characters.
    size_t at = text.find_first_of(separators, from);
    return at == std::string_view::npos ? at : at + 1;
}

// Each token starts after a "-" or "/" and runs to the end of line, so a name matches only when it
// is all that is left. The first registration name to match ends the scan with its action;
// "Service" only sets the flag, and the scan goes on.
CommandLineSwitches ScanCommandLine(std::string_view line) {
    constexpr std::string_view kSeparators = "-/";
    CommandLineSwitches found;
    for (size_t token = FindOneOf(line, 0, kSeparators); token != std::string_view::npos;
         token = FindOneOf(line, token, kSeparators)) {
        const std::string_view rest = line.substr(token);
        if (EqualsIgnoringCase(rest, "UnregServer")) {
            found.action = CommandLineAction::UnregServer;
            return found;
        }
        if (EqualsIgnoringCase(rest, "RegServer")) {
            found.action = CommandLineAction::RegServer;
            return found;
        }
        if (EqualsIgnoringCase(rest, "Service")) found.service = true;
        if (EqualsIgnoringCase(rest, "UninstallServer")) {
            found.action = CommandLineAction::UninstallServer;
            return found;
        }
    }
    return found;
}

CServiceModule::CServiceModule() : m_startServer(StartServerAtLaunch) {
    const char* name = std::getenv("VINTRELL_INSTANCE_NAME");
    m_instanceName = name && *name ? name : kInstanceName;
}

int CServiceModule::Main(int argc, char** argv) {
    // Answered before anything is read, written, listened on or told to a running instance.
    const CheckedCommandLine checked =
        CheckCommandLine({argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0)});
    switch (checked.request) {
        case CommandLineRequest::Help: std::fputs(UsageText().c_str(), stdout); return 0;
        case CommandLineRequest::Version: std::printf("%s\n", VersionText().c_str()); return 0;
        case CommandLineRequest::Unknown:
            std::fprintf(stderr, "vintrell: unknown switch \"%s\"\n\n%s", checked.unknown.c_str(),
                         UsageText().c_str());
            // A mistyped word ends the program here, with the usage on standard error, before the
            // home folder is anchored or any lock is taken.
            return kUsageExitCode;
        case CommandLineRequest::Switches: break;
    }
    AnchorHomeEnvironment();
    // The registry is read (and may report problems) before the server sets logging up.
    HoldLogEventsUntilConfigured();
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    const CommandLineSwitches switches = ScanCommandLine(line);
    m_service = switches.service;
    switch (switches.action) {
        case CommandLineAction::UnregServer: return UnregisterServer();
        case CommandLineAction::RegServer: return RegisterServer(true);
        case CommandLineAction::UninstallServer: return UninstallServer();
        case CommandLineAction::Run: break;
    }
    return Start();
}

void CServiceModule::LogEvent(uint32_t eventId, uint16_t type, const char* format, ...) {
    char insertion[kMaxEventTextChars + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(insertion, sizeof insertion, format, arguments);
    va_end(arguments);
    const std::string text = EventText(eventId, insertion);
    // A service run writes the text only to the system log. Otherwise errors go to standard error,
    // and warnings and information to standard output, each flushed at once.
    if (m_service) {
        SendToSystemLog(kServiceName, SeverityOf(type), text);
        return;
    }
    std::FILE* stream = type == kEventError ? stderr : stdout;
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

bool CServiceModule::IsInstalled() const { return ServiceManager().IsInstalled(kServiceName); }

bool CServiceModule::Install() {
    SystemdServiceManager manager = ServiceManager();
    // An installed unit is left as it is and counts as success. RegisterServer uninstalls first,
    // so a registration writes a fresh unit.
    if (manager.IsInstalled(kServiceName)) return true;
    ServiceDefinition service{kServiceName, kDisplayName, GetExecutablePath(),
                              {"-Service"}, {},           kServiceOpenFilesLimit};
    if (service.program.empty()) {
        ReportSwitchFailure("Couldn't create service: the program's own path cannot be read");
        return false;
    }
    // The service runs as root without VINTRELL_HOME. Where that would choose another home
    // than this start (a user's own, or VINTRELL_HOME), the unit names this one, so that the
    // service and the window's run of the same user keep the same files.
    const HomeFacts facts = CurrentHomeFacts();
    // serviceFacts describes the service's own start: as root, with VINTRELL_HOME unset. The unit
    // gets VINTRELL_HOME only when the home chosen that way differs from this start's home.
    HomeFacts serviceFacts = facts;
    serviceFacts.vintrellHome.clear();
    serviceFacts.root = true;
    const std::filesystem::path home = AbsoluteHome(ChooseHomeDirectory(facts).path);
    if (AbsoluteHome(ChooseHomeDirectory(serviceFacts).path) != home)
        service.environment.emplace_back("VINTRELL_HOME", home);
    if (auto installed = manager.Install(service); !installed) {
        ReportSwitchFailure("Couldn't create service: " + installed.Error().Describe());
        return false;
    }
    LogEvent(100, kEventInformation, "%s", kDisplayName);
    return true;
}

bool CServiceModule::Uninstall() {
    SystemdServiceManager manager = ServiceManager();
    if (!manager.IsInstalled(kServiceName)) return true;
    if (auto removed = manager.Uninstall(kServiceName); !removed) {
        ReportSwitchFailure("Service could not be deleted: " + removed.Error().Describe());
        return false;
    }
    LogEvent(101, kEventInformation, "%s", kDisplayName);
    return true;
}

int CServiceModule::RegisterServer(bool install) {
    if (!Uninstall()) return 1;
    if (install && !Install()) return 1;
    return 0;
}

int CServiceModule::UnregisterServer() { return Uninstall() ? 0 : 1; }

int CServiceModule::UninstallServer() {
    // The unit is removed first, and the settings question is asked even when that removal failed.
    // The exit code is 0 only when every step that ran succeeded.
    const bool removed = Uninstall();
    if (!ConfirmRegistryRemoval()) return removed ? 0 : 1;
    const bool settingsRemoved = RemoveRegistrySettings();
    return removed && settingsRemoved ? 0 : 1;
}

bool CServiceModule::ConfirmRegistryRemoval() {
    const std::string file = ProcessRegistry().GetRootFile(HKEY_LOCAL_MACHINE).string();
    // Without a terminal on standard input there is no one to answer, so the settings are kept and
    // the file that holds them is named.
    if (!StandardInputIsTerminal()) {
        std::printf("The registry settings stay in %s (there is no terminal to ask on).\n",
                    file.c_str());
        return false;
    }
    std::printf("Remove all registry settings?\n%s [y/N] ", kRemoveSettingsQuestion);
    std::fflush(stdout);
    std::string answer;
    // End of input counts as no. After trimming, only "y" or "yes" in any letter case counts as
    // yes: "  YES\n" removes the settings, while "yep" keeps them.
    if (!std::getline(std::cin, answer)) return false;
    answer = Trimmed(answer);
    return EqualsIgnoringCase(answer, "y") || EqualsIgnoringCase(answer, "yes");
}

bool CServiceModule::RemoveRegistrySettings() {
    if (!RegistryKeyExists(kProgramKey)) return true;
    CRegistryKey software;
    if (software.Create(HKEY_LOCAL_MACHINE, "Software") == ERROR_SUCCESS &&
        software.DeleteKeyRecursive("Vintrell FTP Server") && software.Close() == ERROR_SUCCESS) {
        std::printf("The registry settings were removed.\n");
        return true;
    }
    ReportSwitchFailure("Unable to remove the registry settings from " +
                        ProcessRegistry().GetRootFile(HKEY_LOCAL_MACHINE).string());
    return false;
}

void CServiceModule::ReportSwitchFailure(const std::string& text) {
    // The text is kept in m_lastFailure and goes to both standard error and the system log,
    // whether or not this is a service run.
    m_lastFailure = text;
    std::fprintf(stderr, "%s\n", text.c_str());
    SendToSystemLog(kServiceName, SystemLogSeverity::Error, text);
}

int CServiceModule::Start() {
    // Only a service run brackets the run with the started and stopped events (102 and 103), which
    // go to the system log there.
    if (!m_service) return Run();
    LogEvent(102, kEventInformation, "%s", "");
    const int exitCode = Run();
    LogEvent(103, kEventInformation, "%s", "");
    return exitCode;
}

int CServiceModule::Run() {
    try {
        IgnoreSigPipe();
        // The display is looked for before the stop signals are taken. A service run gets none,
        // and so does a run without m_desktopRun or without DISPLAY or WAYLAND_DISPLAY.
        std::optional<DesktopDisplay> display = FindDesktopDisplay();
        // Before any thread exists (Qt's too), so that every thread leaves the stop signals to
        // us. A run also ends cleanly with its terminal or session (SIGHUP), unless it was
        // started to outlive them (nohup).
        auto signals = StopSignals::Create(StopSignals::HangUp::Stops);
        if (!signals) {
            std::fprintf(stderr, "Unable to take the stop signals: %s\n",
                         signals.Error().Describe().c_str());
            return 1;
        }
        ServerLoop loop;  // before the guard, which posts to it
        std::optional<SingleInstanceGuard> guard;
        // On EADDRINUSE another instance holds the lock, so it is woken. A refused wake-up means
        // the holder went away in between, and the claim is tried again. Any other claim error
        // ends the run with 1; a wake-up that is answered ends it with 0, and any other failure
        // with 1.
        for (int attempt = 0; attempt < kClaimAttempts && !guard; ++attempt) {
            auto claimed = SingleInstanceGuard::Claim(m_instanceName);
            if (claimed) {
                guard.emplace(std::move(claimed.Value()));
            } else if (claimed.ErrorCode() != EADDRINUSE) {
                std::fprintf(stderr, "Unable to take the one-instance lock: %s\n",
                             claimed.Error().Describe().c_str());
                return 1;
            } else if (auto woken = WakeOtherInstance(); woken != ECONNREFUSED) {
                return woken == 0 ? 0 : 1;
            }
        }
        if (!guard) {
            std::fprintf(stderr, "Unable to take the one-instance lock \"%s\"\n",
                         m_instanceName.c_str());
            return 1;
        }
        // The guard's notice is posted to loop, so OnSecondInstance runs as loop's work, in order
        // with the rest of that work.
        guard->StartServing([this, &loop] { loop.Post([this] { OnSecondInstance(); }); });
        // The home folder is made only after the lock is won, so a start that finds another
        // instance running returns before making it.
        if (!PrepareHome()) return 1;
        if (display) {
            // A desktop run that returns no exit code falls through to the headless run below,
            // with the same loop and signals.
            if (std::optional<int> exitCode =
                    m_desktopRun(*this, loop, signals.Value(), std::move(*display)))
                return *exitCode;
        }
        if (!InitInstance(loop)) return 1;
        return ServeUntilStopSignal(loop, signals.Value());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Unable to run the FTP server: %s\n", error.what());
        return 1;
    }
}

bool CServiceModule::PrepareHome() {
    const HomeFacts facts = CurrentHomeFacts();
    const HomeChoice home = ChooseHomeDirectory(facts);
    if (auto made = MakeHomeDirectory(home.path); !made) {
        LogEvent(110, kEventError, "Unable to make the home folder: %s",
                 made.Error().Describe().c_str());
        return false;
    }
    // A home beside the program is still used, but a warning names the folder the same facts would
    // choose without it.
    if (home.source == HomeSource::BesideProgram) {
        HomeFacts withoutOld = facts;
        withoutOld.programFolderHoldsRegistry = false;
        LOG_WARN(ServerLogger(), OldHomeNote(home.path, ChooseHomeDirectory(withoutOld).path));
    }
    return true;
}

int CServiceModule::WakeOtherInstance() {
    auto woken = WakeRunningInstance(m_instanceName, Deadline::In(kWakeUpTimeout));
    if (woken) {
        std::printf("%s is already running; it was told of this start.\n", kDisplayName);
        return 0;
    }
    // ECONNREFUSED is returned without printing: Run takes it to mean the holder has gone and
    // claims the lock again.
    if (woken.ErrorCode() == ECONNREFUSED) return ECONNREFUSED;
    if (woken.ErrorCode() == ETIMEDOUT)
        std::fprintf(stderr, "%s is already running but does not answer.\n", kDisplayName);
    else
        std::fprintf(stderr, "Unable to tell the running %s of this start: %s\n", kDisplayName,
                     woken.Error().Describe().c_str());
    return woken.ErrorCode();
}

bool CServiceModule::InitInstance(ServerLoop& loop) {
    MigrateSettings();
    if (!m_startServer(loop)) {
        // Reported while the server's log is still set up; deleting the server shuts it down.
        LOG_ERROR(ServerLogger(), kInitializeFailure);
        LogEvent(110, kEventError, "%s", kInitializeFailure);
        // In service mode LogEvent sent this text to the system log, so it is repeated here on
        // standard error; otherwise LogEvent already wrote it to standard error.
        if (m_service) std::fprintf(stderr, "%s\n", kInitializeFailure);
        CServer::DeleteInstance();
        return false;
    }
    return true;
}

std::optional<CServiceModule::DesktopDisplay> CServiceModule::FindDesktopDisplay() {
    if (m_service || !m_desktopRun || !HasDisplay()) return std::nullopt;
    // Without m_findDisplay, the display the environment names is taken as given. With it, a
    // display that cannot be opened is reported and the run goes on headless.
    if (!m_findDisplay) return DesktopDisplay{};
    std::string why;
    std::optional<DesktopDisplay> display = m_findDisplay(why);
    if (!display) ReportNoDisplay(why);
    return display;
}

void CServiceModule::ReportNoDisplay(const std::string& why) {
    std::fprintf(stderr,
                 "Unable to open the display (%s): the server runs without the administration "
                 "window.\n",
                 why.c_str());
}

void CServiceModule::RunFirstUseWizard() {
    // The wizard asks its questions in a window: a service has no one to ask.
    if (m_service || !m_firstUseWizard) return;
    m_firstUseWizard();
}

void CServiceModule::OnSecondInstance() {
    LOG_SYSTEM(ServerLogger(), "Another start of the program found this instance running");
    if (m_secondInstanceHook) m_secondInstanceHook();
}
