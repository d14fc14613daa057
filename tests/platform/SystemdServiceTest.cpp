/*
 * Tests how words are quoted for systemd unit files, the full text of a unit, and
 * SystemdServiceManager's install and uninstall steps. The fixture writes a shell script in place
 * of systemctl that appends each call's arguments to a file and exits with a chosen status. Each
 * test then compares the unit on disk, the recorded calls and the notes about skipped steps. The
 * last test checks how the environment picks the unit folder and the systemctl program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/SystemdService.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

// Every word is wrapped in double quotes. Each % is doubled, so %n%% becomes %%n%%%%. Backslash
// and both quote marks get a backslash, control bytes become \xNN, and $ and UTF-8 bytes in the
// program path stay as they are.
TEST(QuoteForUnitFile, SystemdReadsBackExactlyTheWord) {
    struct Case {
        const char* word;
        const char* quoted;
    };
    const Case cases[] = {
        {"/usr/local/bin/vintrell", R"("/usr/local/bin/vintrell")"},
        {"/opt/my ftp/vintrell", R"("/opt/my ftp/vintrell")"},
        {"/opt/100%/vintrell", R"("/opt/100%%/vintrell")"},  // %% is systemd's literal percent
        {"/opt/%n%%/v", R"("/opt/%%n%%%%/v")"},
        {R"(/opt/back\slash/v)", R"("/opt/back\\slash/v")"},
        {R"(/opt/"quoted"/v)", R"("/opt/\"quoted\"/v")"},
        {"/opt/it's/v", R"("/opt/it\'s/v")"},
        {"/opt/new\nline\t/v", R"("/opt/new\x0aline\x09/v")"},
        {"/opt/$HOME/v", R"("/opt/$HOME/v")"},  // the program's path is never expanded
        {"/opt/\xC3\xBC/v", "\"/opt/\xC3\xBC/v\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(QuoteForUnitFile(c.word), c.quoted);
    }
}

TEST(UnitFileText, NamesTheProgramItsArgumentsAndTheBootTarget) {
    ServiceDefinition service{"vintrell",
                              "Vintrell FTP Server",
                              "/srv/a b%/vintrell",
                              {"-Service", "two words", "$x"},
                              {{"VINTRELL_HOME", "/srv/home %"}},
                              524288};
    // Unlike the program path, an argument's $ is doubled ($x becomes $$x), and a word with
    // nothing special (-Service) stays unquoted; the environment entry is quoted whole, with its %
    // doubled.
    EXPECT_EQ(UnitFileText(service),
              "[Unit]\n"
              "Description=Vintrell FTP Server\n"
              "After=network.target\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "Environment=\"VINTRELL_HOME=/srv/home %%\"\n"
              "LimitNOFILE=524288\n"
              "ExecStart=\"/srv/a b%%/vintrell\" -Service \"two words\" \"$$x\"\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
}

namespace {

// A unit folder and a systemctl that records its arguments (one call a line) and exits with
// the status written in its status file (0 when there is none).
class SystemdService : public ::testing::Test {
protected:
    SystemdService() {
        std::filesystem::create_directory(UnitFolder());
        // The script appends its arguments as one line to the calls file and exits with the number
        // in the status file, or 0 when cat finds no file.
        WriteFileBytes(Systemctl(), "#!/bin/sh\necho \"$*\" >> '" + Calls().string() +
                                        "'\nexit $(cat '" + StatusFile().string() +
                                        "' 2>/dev/null || echo 0)\n");
        chmod(Systemctl().c_str(), 0755);
    }

    std::filesystem::path UnitFolder() const { return m_temp.Path() / "units"; }
    std::filesystem::path Systemctl() const { return m_temp.Path() / "systemctl"; }
    std::filesystem::path Calls() const { return m_temp.Path() / "calls"; }
    std::filesystem::path StatusFile() const { return m_temp.Path() / "status"; }

    // Config holds the unit folder, the systemctl path (left empty when withSystemctl is false)
    // and the reason given in notes for a skipped step; notes are collected one per line in
    // m_notes.
    SystemdServiceManager Manager(bool withSystemctl = true) {
        SystemdServiceManager::Config config{UnitFolder(), {}, "no systemd in this test"};
        if (withSystemctl) config.systemctl = Systemctl();
        return SystemdServiceManager(config,
                                     [this](const std::string& note) { m_notes += note + "\n"; });
    }

    ServiceDefinition Service() const {
        return {"vintrell", "Vintrell FTP Server", "/srv/vintrell", {"-Service"}, {}};
    }

    // Reading and then deleting the file means each check sees only the calls made since the
    // previous one.
    std::string TakeCalls() {
        std::string calls = ReadFileBytes(Calls());
        std::filesystem::remove(Calls());
        return calls;
    }

    TempDir m_temp;
    std::string m_notes;
};

}  // namespace

TEST_F(SystemdService, InstallWritesAndEnablesUninstallStopsDisablesAndDeletes) {
    SystemdServiceManager manager = Manager();
    const auto unit = UnitFolder() / "vintrell.service";
    EXPECT_EQ(manager.UnitPath("vintrell"), unit);
    EXPECT_FALSE(manager.IsInstalled("vintrell"));

    ASSERT_TRUE(manager.Install(Service()));
    EXPECT_TRUE(manager.IsInstalled("vintrell"));
    EXPECT_EQ(ReadFileBytes(unit), UnitFileText(Service()));
    // The unit is written with mode 0644 before daemon-reload and enable run.
    EXPECT_EQ(std::filesystem::status(unit).permissions(), std::filesystem::perms(0644));
    EXPECT_EQ(TakeCalls(), "daemon-reload\nenable vintrell.service\n");

    // Installed already: nothing is done.
    ServiceDefinition other = Service();
    other.program = "/elsewhere/vintrell";
    // An existing unit counts as installed, so the changed program is not written and systemctl is
    // not called.
    ASSERT_TRUE(manager.Install(other));
    EXPECT_EQ(ReadFileBytes(unit), UnitFileText(Service()));
    EXPECT_EQ(TakeCalls(), "");

    ASSERT_TRUE(manager.Uninstall("vintrell"));
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_EQ(TakeCalls(), "stop vintrell.service\ndisable vintrell.service\ndaemon-reload\n");

    // Nothing to remove.
    EXPECT_TRUE(manager.Uninstall("vintrell"));
    EXPECT_EQ(TakeCalls(), "");
    EXPECT_EQ(m_notes, "");
}

TEST_F(SystemdService, AFailingSystemctlFailsTheStepItBelongsTo) {
    SystemdServiceManager manager = Manager();
    WriteFileBytes(StatusFile(), "3");
    auto installed = manager.Install(Service());
    ASSERT_FALSE(installed);
    // The unit was written before the failed reload and stays on disk, which is why Uninstall
    // below still has something to remove.
    EXPECT_NE(installed.Error().operation.find("systemctl daemon-reload (exit status 3)"),
              std::string::npos)
        << installed.Error().Describe();

    // Only stop may fail without failing the removal; disable may not, and the unit stays.
    auto removed = manager.Uninstall("vintrell");
    // stop also exits with 3 and is tolerated; disable then fails the removal and the unit stays.
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.Error().operation.find("systemctl disable vintrell.service"),
              std::string::npos);
    EXPECT_TRUE(manager.IsInstalled("vintrell"));
}

TEST_F(SystemdService, WithoutSystemctlTheUnitIsWrittenAndTheSkippedStepsNoted) {
    SystemdServiceManager manager = Manager(false);
    ASSERT_TRUE(manager.Install(Service()));
    EXPECT_TRUE(manager.IsInstalled("vintrell"));
    EXPECT_EQ(m_notes,
              "Not run (no systemd in this test): systemctl daemon-reload\n"
              "Not run (no systemd in this test): systemctl enable vintrell.service\n");
    ASSERT_TRUE(manager.Uninstall("vintrell"));
    EXPECT_FALSE(manager.IsInstalled("vintrell"));
    // With no systemctl path configured, no call is recorded; each skipped command only adds a
    // note.
    EXPECT_EQ(ReadFileBytes(Calls()), "");
}

TEST_F(SystemdService, AnUnwritableUnitFolderFailsTheInstall) {
    SystemdServiceManager::Config config{m_temp.Path() / "missing", Systemctl(), ""};
    SystemdServiceManager manager(config, nullptr);
    auto installed = manager.Install(Service());
    ASSERT_FALSE(installed);
    // The missing folder makes the write fail with ENOENT before any systemctl call.
    EXPECT_EQ(installed.ErrorCode(), ENOENT);
    EXPECT_EQ(ReadFileBytes(Calls()), "");
}

TEST(SystemdServiceConfig, EnvironmentPicksTheFolderAndTheProgram) {
    setenv("VINTRELL_SYSTEMD_UNIT_DIR", "/tmp/units", 1);
    setenv("VINTRELL_SYSTEMCTL", "/tmp/fake-systemctl", 1);
    auto config = SystemdServiceManager::ConfigFromEnvironment();
    EXPECT_EQ(config.unitDirectory, "/tmp/units");
    EXPECT_EQ(config.systemctl, "/tmp/fake-systemctl");

    // An empty VINTRELL_SYSTEMCTL leaves systemctl empty rather than naming a program.
    setenv("VINTRELL_SYSTEMCTL", "", 1);
    EXPECT_TRUE(SystemdServiceManager::ConfigFromEnvironment().systemctl.empty());

    unsetenv("VINTRELL_SYSTEMD_UNIT_DIR");
    unsetenv("VINTRELL_SYSTEMCTL");
    config = SystemdServiceManager::ConfigFromEnvironment();
    EXPECT_EQ(config.unitDirectory, "/etc/systemd/system");
    // Only a running systemd is asked.
    if (!std::filesystem::is_directory("/run/systemd/system")) {
        EXPECT_TRUE(config.systemctl.empty());
        EXPECT_EQ(config.whyNoSystemctl, "systemd does not run this machine");
    }
}
