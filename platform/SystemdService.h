#pragma once
// The service manager: systemd. A service is the unit file "<name>.service" in the unit folder.
// Installing writes the unit and enables it, so that it starts with the machine; removing
// stops, disables and deletes it. systemctl runs without a shell (ChildProcess.h).
//
// Where (so that tests need no systemd):
//   VINTRELL_SYSTEMD_UNIT_DIR  the unit folder; default /etc/systemd/system.
//   VINTRELL_SYSTEMCTL         the systemctl program; set but empty: systemctl is never run.
//                              Unset: /usr/bin/systemctl (or /bin/systemctl), only while systemd
//                              runs the machine.
// Without systemctl the unit file is still written or deleted, and a note says what was not
// done.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Result.h"

// The unit this server installs as; the server and its host both ask for it by this name.
inline constexpr char kServiceUnitName[] = "vintrell";

struct ServiceDefinition {
    std::string name;  // the unit's name without ".service"
    std::string description;
    std::filesystem::path program;  // absolute
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    uint64_t openFilesLimit = 0;  // LimitNOFILE (soft and hard); 0: the manager's default
};

// word in double quotes, escaped so that systemd reads back exactly word: backslash, quotes and
// control characters as C escapes, '%' doubled (systemd's specifiers).
std::string QuoteForUnitFile(std::string_view word);

// The unit file of service.
std::string UnitFileText(const ServiceDefinition& service);

class SystemdServiceManager {
public:
    // Told what could not be done (systemctl missing); one line each.
    using NoteSink = std::function<void(const std::string&)>;

    struct Config {
        std::filesystem::path unitDirectory;
        std::filesystem::path systemctl;  // empty: never run
        std::string whyNoSystemctl;       // when systemctl is empty
    };

    // The configuration described at the top.
    static Config ConfigFromEnvironment();

    SystemdServiceManager(Config config, NoteSink notes);

    std::filesystem::path UnitPath(const std::string& name) const;
    bool IsInstalled(const std::string& name) const;

    // Writes the unit (replacing the file atomically, mode 0644), reloads systemd and enables
    // the unit. Nothing happens when the unit exists already. Fails naming the step.
    Result<void> Install(const ServiceDefinition& service);
    // Stops the service (its failure does not matter), disables the unit, deletes its file and
    // reloads systemd; stops at the first failing step. Nothing to do is success.
    Result<void> Uninstall(const std::string& name);

private:
    // Runs systemctl with arguments; success when it exited with 0 or is not run at all.
    Result<void> Systemctl(const std::vector<std::string>& arguments);

    Config m_config;
    NoteSink m_notes;
};
