/*
 * These tests cover the program's host side: ScanCommandLine and CheckCommandLine on case tables,
 * the usage text, how CServiceModule reports events, and which path Main takes. TestSystemLog
 * binds a datagram socket in a temporary folder and exports its path in VINTRELL_SYSLOG_SOCKET.
 * Events the module sends to the system log, even from a death test's child, queue there until
 * Lines drains them. The Main tests bind the registry roots to temporary files and set
 * VINTRELL_INSTANCE_NAME and VINTRELL_HOME. They then run Main in an EXPECT_EXIT child, with hooks
 * in place of the window's run and the server start, and judge it by exit code and standard error.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/RegistryKey.h"
#include "gui/host/CommandLine.h"
#include "gui/host/ServiceModule.h"
#include "platform/UniqueFd.h"
#include "tests/support/TempDir.h"

namespace {

// A system-log socket of the test's own; the module's events go there while it lives.
class TestSystemLog {
public:
    // A datagram socket keeps each log line a separate message, so one recv returns one line. The
    // zeroed address keeps sun_path terminated, since strncpy copies at most one byte less than
    // its size.
    explicit TestSystemLog(const TempDir& temp) : m_path((temp.Path() / "syslog").string()) {
        m_fd.Reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        setenv("VINTRELL_SYSLOG_SOCKET", m_path.c_str(), 1);
    }
    // The variable is removed again when the object goes away.
    ~TestSystemLog() { unsetenv("VINTRELL_SYSLOG_SOCKET"); }

    // The lines received so far, each without its time stamp and process id (a death test's
    // child sends them): "<priority>ident: text".
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        char datagram[1024];
        for (;;) {
            // MSG_DONTWAIT makes recv fail at once when nothing is queued, so Lines returns what
            // has arrived so far instead of blocking.
            ssize_t size = recv(m_fd.Get(), datagram, sizeof datagram, MSG_DONTWAIT);
            if (size <= 0) return lines;
            std::string line(datagram, static_cast<size_t>(size));
            // For example, "<30>Jan  2 03:04:05 vintrell[42]: text" keeps "<30>", skips the
            // 16-character stamp, keeps "vintrell" up to the "[", and resumes after the "]",
            // giving "<30>vintrell: text".
            const size_t priorityEnd = line.find('>') + 1;
            const size_t stampEnd = priorityEnd + std::strlen("Jan  2 03:04:05 ");
            const size_t pidStart = line.find('[', stampEnd);
            const size_t pidEnd = line.find(']', pidStart);
            lines.push_back(line.substr(0, priorityEnd) +
                            line.substr(stampEnd, pidStart - stampEnd) + line.substr(pidEnd + 1));
        }
    }

private:
    std::string m_path;
    UniqueFd m_fd;
};

// The prefix a line keeps after Lines has removed the stamp and the process id.
std::string Tag(int priority) { return "<" + std::to_string(priority) + ">vintrell: "; }

}  // namespace

// The table shows three rules. The switch is matched regardless of case after "-" or "/". It must
// run to the end of the line. Only the final word counts: "-Service -RegServer" gives RegServer
// with service false, while "-RegServer -Service" gives Run with service true. A leading "--"
// still matches.
TEST(ScanCommandLine, EachSwitchAfterEitherSeparatorInAnyCaseAndOnlyAtTheEnd) {
    using A = CommandLineAction;
    struct Case {
        const char* line;
        CommandLineAction action;
        bool service;
    };
    const Case cases[] = {
        {"", A::Run, false},
        {"-RegServer", A::RegServer, false},
        {"/RegServer", A::RegServer, false},
        {"/rEGsERVER", A::RegServer, false},
        {"-UnregServer", A::UnregServer, false},
        {"/unregserver", A::UnregServer, false},
        {"-UNREGSERVER", A::UnregServer, false},
        {"-UninstallServer", A::UninstallServer, false},
        {"/uninstallSERVER", A::UninstallServer, false},
        {"-Service", A::Run, true},
        {"/service", A::Run, true},
        {"-SeRvIcE", A::Run, true},
        // The rest of the line must be the switch.
        {"-UnregServer now", A::Run, false},
        {"-Service ", A::Run, false},
        {"RegServer", A::Run, false},
        {"--RegServer", A::RegServer, false},
        {"-Reg Server", A::Run, false},
        {"-Services", A::Run, false},
        // A switch may follow other text; a "Service" before another switch is noted.
        {"-Service -RegServer", A::RegServer, false},
        {"-RegServer -Service", A::Run, true},
        {"--home /srv/ftp -Service", A::Run, true},
        {"/srv/a-b /UnregServer", A::UnregServer, false},
        {"-S\xC3\xA9rvice", A::Run, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.line + "\"");
        const CommandLineSwitches found = ScanCommandLine(c.line);
        EXPECT_EQ(found.action, c.action);
        EXPECT_EQ(found.service, c.service);
    }
}

// Help beats Version in either order, and an unknown word beats both: "--help --bogus -x" names
// "--bogus", the first unknown word. Unlike the server switches, -h and --version match only in
// the exact case shown.
TEST(CheckCommandLine, OnlyTheProgramsSwitchesReachTheScanAndEveryOtherWordIsNamed) {
    using R = CommandLineRequest;
    struct Case {
        std::vector<std::string_view> words;
        CommandLineRequest request;
        const char* unknown;
    };
    const Case cases[] = {
        {{}, R::Switches, ""},
        {{"-Service"}, R::Switches, ""},
        {{"/service"}, R::Switches, ""},
        {{"--RegServer"}, R::Switches, ""},
        {{"-UNREGSERVER"}, R::Switches, ""},
        {{"/UninstallServer"}, R::Switches, ""},
        {{"-Service", "-RegServer"}, R::Switches, ""},
        {{"-h"}, R::Help, ""},
        {{"--help"}, R::Help, ""},
        {{"-?"}, R::Help, ""},
        {{"/?"}, R::Help, ""},
        {{"-Service", "--help"}, R::Help, ""},
        {{"--version"}, R::Version, ""},
        {{"--version", "-h"}, R::Help, ""},
        {{"-h", "--version"}, R::Help, ""},
        // Never a server by mistake: a typing error, a path, text after a switch.
        {{"--bogus"}, R::Unknown, "--bogus"},
        {{"-H"}, R::Unknown, "-H"},
        {{"--Version"}, R::Unknown, "--Version"},
        {{"-Services"}, R::Unknown, "-Services"},
        {{"/srv/ftp"}, R::Unknown, "/srv/ftp"},
        {{"/srv/RegServer"}, R::Unknown, "/srv/RegServer"},
        {{"-UnregServer", "now"}, R::Unknown, "now"},
        {{"-Reg Server"}, R::Unknown, "-Reg Server"},
        {{"-"}, R::Unknown, "-"},
        {{"--"}, R::Unknown, "--"},
        {{""}, R::Unknown, ""},
        {{"--help", "--bogus", "-x"}, R::Unknown, "--bogus"},
    };
    for (const Case& c : cases) {
        std::string line;
        // Brackets around each word make an empty word, or one containing a space, visible in the
        // trace.
        for (std::string_view word : c.words) line += "[" + std::string(word) + "]";
        SCOPED_TRACE(line);
        const CheckedCommandLine checked = CheckCommandLine(c.words);
        EXPECT_EQ(checked.request, c.request);
        EXPECT_EQ(checked.unknown, c.unknown);
    }
}

// Every switch, both environment variables and the path /var/lib/vintrell must appear, and the
// text must end with a line feed.
TEST(CheckCommandLine, TheUsageNamesEverySwitchAndEnvironmentVariable) {
    const std::string usage = UsageText();
    for (const char* name :
         {"-Service", "-RegServer", "-UnregServer", "-UninstallServer", "-h", "--help", "-?",
          "--version", "VINTRELL_HOME", "VINTRELL_INSTANCE_NAME", "/var/lib/vintrell"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(usage.find(name), std::string::npos);
    }
    EXPECT_EQ(usage.back(), '\n');
}

// With service mode on, every event reaches the socket. Events 100 to 103 use fixed texts, with
// 100 and 101 filling in the display name, while 110 passes the formatted text through. The
// priorities 30, 28 and 27 share one syslog facility and differ only in severity: informational,
// warning and error.
TEST(ServiceModule, ServiceEventsGoToTheSystemLogWithTheMessageTableTexts) {
    TempDir temp;
    TestSystemLog log(temp);
    CServiceModule module;
    module.SetServiceMode(true);
    module.LogEvent(100, CServiceModule::kEventInformation, "%s", CServiceModule::kDisplayName);
    module.LogEvent(101, CServiceModule::kEventInformation, "%s", CServiceModule::kDisplayName);
    module.LogEvent(102, CServiceModule::kEventInformation, "%s", "");
    module.LogEvent(103, CServiceModule::kEventInformation, "%s", "");
    module.LogEvent(110, CServiceModule::kEventWarning, "%s", "Bad service request");
    module.LogEvent(110, CServiceModule::kEventError, "%s", std::string(300, 'x').c_str());
    const std::vector<std::string> expected = {
        Tag(30) + "The Vintrell FTP Server service was installed.",
        Tag(30) + "The Vintrell FTP Server service was uninstalled.",
        Tag(30) + "The service was started.",
        Tag(30) + "The service was stopped.",
        Tag(28) + "Bad service request",
        Tag(27) + std::string(255, 'x'),  // the formatted text is cut at 255 characters
    };
    EXPECT_EQ(log.Lines(), expected);
}

// The module is left in its default mode, which the expected output shows to be the desktop one:
// information goes to standard output, errors to standard error, and the system log gets nothing.
TEST(ServiceModule, DesktopEventsAreLinesOnTheStandardStreams) {
    TempDir temp;
    TestSystemLog log(temp);
    CServiceModule module;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    module.LogEvent(100, CServiceModule::kEventInformation, "%s", "Vintrell FTP Server");
    module.LogEvent(110, CServiceModule::kEventError, "%s", "Unable to start");
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The Vintrell FTP Server service was installed.\n");
    EXPECT_EQ(error, "Unable to start\n");
    EXPECT_TRUE(log.Lines().empty());
}

// The getting-started wizard must never run in service mode.
TEST(ServiceModule, TheFirstUseWizardRunsOnlyOnTheDesktop) {
    for (bool service : {true, false}) {
        SCOPED_TRACE(service ? "service" : "desktop");
        CServiceModule module;
        module.SetServiceMode(service);
        // runs counts how often the wizard callback is called.
        int runs = 0;
        module.SetFirstUseWizard([&] { ++runs; });
        module.RunFirstUseWizard();
        EXPECT_EQ(runs, service ? 0 : 1);
    }
}

// Even with a display, a "-Service" run stays headless: the window's run, the one place that
// sets the getting-started wizard, never starts, and the wizard never runs. Without the switch
// the same module reaches the wizard (exit 7), so the test can tell.
TEST(ServiceModule, AServiceRunNeverReachesTheFirstUseWizard) {
    TempDir temp;
    TestSystemLog log(temp);
    ProcessRegistry().SetRootFile(HKEY_LOCAL_MACHINE, temp.Path() / "machine.reg");
    ProcessRegistry().SetRootFile(HKEY_CURRENT_USER, temp.Path() / "user.reg");
    // The instance name carries the process id and a per-test suffix, so it differs from the other
    // tests' names and from any other run going on at the same time.
    const std::string instance = "vintrell-test-" + std::to_string(getpid()) + "-wizard";
    setenv("VINTRELL_INSTANCE_NAME", instance.c_str(), 1);
    setenv("VINTRELL_HOME", (temp.Path() / "home").c_str(), 1);
    // Each mode is paired with the exit code that proves which path was taken: 0 from a headless
    // run stopped by its signal, 7 from the wizard.
    for (const auto& [mode, exitCode] : {std::pair{"-Service", 0}, std::pair{"", 7}}) {
        SCOPED_TRACE(mode);
        char program[] = "vintrell";
        std::string switchText = mode;
        // Without a switch, argv[1] is the terminating null and argc is 1.
        char* argv[] = {program, switchText.empty() ? nullptr : switchText.data(), nullptr};
        const int argc = switchText.empty() ? 1 : 2;
        // The body runs in a child, so setting DISPLAY there leaves the parent untouched. The
        // first hook reports a display, and the second stands in for the window's run.
        EXPECT_EXIT(
            {
                setenv("DISPLAY", ":7", 1);
                CServiceModule module;
                module.SetDesktopRun(
                    [](std::string&) { return CServiceModule::DesktopDisplay{}; },
                    [](CServiceModule& self, ServerLoop&, const StopSignals&,
                       const CServiceModule::DesktopDisplay&) -> std::optional<int> {
                        // std::_Exit ends the child at once with 7, skipping exit handlers, so
                        // that code can come only from the wizard.
                        self.SetFirstUseWizard([] { std::_Exit(7); });
                        self.RunFirstUseWizard();
                        // Never reached when the wizard runs; 5 also differs from both expected
                        // codes.
                        return 5;
                    });
                // The headless run serves until a stop signal: one is waiting at once.
                module.SetServerStarter([](ServerLoop&) { return raise(SIGTERM) == 0; });
                std::exit(module.Main(argc, argv));
            },
            testing::ExitedWithCode(exitCode), "");
    }
    // Restores the parent's environment; DISPLAY was only ever changed in the children.
    unsetenv("VINTRELL_HOME");
    unsetenv("VINTRELL_INSTANCE_NAME");
}

// A window's run that finds no display after all (Qt could not connect) hands over to the
// headless run, which serves until a stop signal, instead of ending the process.
TEST(ServiceModule, ADesktopRunWithoutADisplayAfterAllGoesOnHeadless) {
    TempDir temp;
    TestSystemLog log(temp);
    ProcessRegistry().SetRootFile(HKEY_LOCAL_MACHINE, temp.Path() / "machine.reg");
    ProcessRegistry().SetRootFile(HKEY_CURRENT_USER, temp.Path() / "user.reg");
    const std::string instance = "vintrell-test-" + std::to_string(getpid()) + "-nodisplay";
    setenv("VINTRELL_INSTANCE_NAME", instance.c_str(), 1);
    setenv("VINTRELL_HOME", (temp.Path() / "home").c_str(), 1);
    char program[] = "vintrell";
    char* argv[] = {program, nullptr};
    // The window's hook reports the missing display and returns no value, after which the headless
    // run starts. The expected standard error holds that report and then the starter's line, with
    // the parentheses escaped for the regular expression.
    EXPECT_EXIT(
        {
            setenv("DISPLAY", ":7", 1);
            CServiceModule module;
            module.SetDesktopRun([](std::string&) { return CServiceModule::DesktopDisplay{}; },
                                 [](CServiceModule&, ServerLoop&, const StopSignals&,
                                    const CServiceModule::DesktopDisplay&) -> std::optional<int> {
                                     CServiceModule::ReportNoDisplay("Qt could not connect");
                                     return std::nullopt;
                                 });
            module.SetServerStarter([](ServerLoop&) {
                std::fputs("headless run started\n", stderr);
                // Raising SIGTERM leaves a stop signal waiting, so the headless run ends at once
                // and the child exits with 0.
                return raise(SIGTERM) == 0;
            });
            std::exit(module.Main(1, argv));
        },
        testing::ExitedWithCode(0),
        "Unable to open the display \\(Qt could not connect\\): the server runs without the "
        "administration window.\nheadless run started");
    unsetenv("VINTRELL_HOME");
    unsetenv("VINTRELL_INSTANCE_NAME");
}

// A server that cannot be initialised ends the process with a failure, said on
// standard error and in the system log, in either mode.
TEST(ServiceModule, AFailedInitialisationExitsNonZero) {
    TempDir temp;
    TestSystemLog log(temp);
    ProcessRegistry().SetRootFile(HKEY_LOCAL_MACHINE, temp.Path() / "machine.reg");
    ProcessRegistry().SetRootFile(HKEY_CURRENT_USER, temp.Path() / "user.reg");
    const std::string instance = "vintrell-test-" + std::to_string(getpid()) + "-init";
    setenv("VINTRELL_INSTANCE_NAME", instance.c_str(), 1);
    setenv("VINTRELL_HOME", (temp.Path() / "home").c_str(), 1);
    // A starter that returns false counts as a failed initialisation, and both modes exit with 1
    // and the same message.
    for (const char* mode : {"-Service", ""}) {
        SCOPED_TRACE(mode);
        char program[] = "vintrell";
        std::string switchText = mode;
        char* argv[] = {program, switchText.empty() ? nullptr : switchText.data(), nullptr};
        const int argc = switchText.empty() ? 1 : 2;
        EXPECT_EXIT(
            {
                CServiceModule module;
                module.SetServerStarter([](ServerLoop&) { return false; });
                std::exit(module.Main(argc, argv));
            },
            testing::ExitedWithCode(1), "Unable to initialize FTP server. Service cannot start.");
    }
    unsetenv("VINTRELL_HOME");
    unsetenv("VINTRELL_INSTANCE_NAME");
    // Only the service run uses the system log.
    const std::vector<std::string> expected = {
        Tag(30) + "The service was started.",
        Tag(27) + "Unable to initialize FTP server. Service cannot start.",
        Tag(30) + "The service was stopped.",
    };
    // The children inherit VINTRELL_SYSLOG_SOCKET and send to this parent's socket. The lines are
    // read only after both children have ended, and all of them come from the service run.
    EXPECT_EQ(log.Lines(), expected);
}
