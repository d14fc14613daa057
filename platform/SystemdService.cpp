/*
 * Turns a ServiceDefinition into unit-file text, then installs or removes that file under the
 * configured unit folder and drives systemctl to reload, enable, stop and disable.
 * ConfigFromEnvironment picks the folder and the systemctl program, and the manager keeps that
 * Config for every call. Install and Uninstall first check whether the unit file exists, so
 * repeating either one succeeds without doing anything. Systemctl turns a missing program into a
 * note and a success, so the file work still happens without systemd.
 */
#include "platform/SystemdService.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"

namespace {

constexpr char kDefaultUnitDirectory[] = "/etc/systemd/system";
constexpr const char* kSystemctlPlaces[] = {"/usr/bin/systemctl", "/bin/systemctl"};
// Present only while systemd runs the machine.
constexpr char kSystemdRunning[] = "/run/systemd/system";

std::string UnitFileName(const std::string& name) { return name + ".service"; }

// A word made only of these characters is written bare; an empty word is not plain, so it is
// quoted as "".
bool IsPlainWord(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
              c == '/' || c == '=' || c == ':' || c == ',' || c == '+'))
            return false;
    return true;
}

// An argument after the program: systemd also expands "$NAME" in these, so '$' is doubled.
std::string ArgumentForUnitFile(std::string_view word) {
    if (IsPlainWord(word)) return std::string(word);
    std::string quoted;
    // After quoting, each '$' is doubled, so a$b becomes "a$$b"; the program path at ExecStart is
    // quoted without this step.
    for (char c : QuoteForUnitFile(word))
        quoted += c == '$' ? std::string("$$") : std::string(1, c);
    return quoted;
}

bool IsDirectory(const char* path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

std::string QuoteForUnitFile(std::string_view word) {
    std::string quoted = "\"";
    for (char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"' || c == '\'') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else if (byte < 0x20 || byte == 0x7f) {
            // \x plus two hex digits and the closing zero fit in eight bytes; a tab becomes \x09.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string UnitFileText(const ServiceDefinition& service) {
    std::string execStart = QuoteForUnitFile(service.program.string());
    for (const std::string& argument : service.arguments)
        execStart += " " + ArgumentForUnitFile(argument);
    std::string text = "[Unit]\nDescription=" + service.description +
                       "\nAfter=network.target\n\n[Service]\nType=simple\n";
    // Each pair is quoted as one word, "NAME=value", so blanks in a value stay inside it.
    for (const auto& [name, value] : service.environment)
        text += "Environment=" + QuoteForUnitFile(name + "=" + value) + "\n";
    // Zero writes no LimitNOFILE line, which leaves systemd's default in place.
    if (service.openFilesLimit != 0)
        text += "LimitNOFILE=" + std::to_string(service.openFilesLimit) + "\n";
    text += "ExecStart=" + execStart + "\n\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

SystemdServiceManager::Config SystemdServiceManager::ConfigFromEnvironment() {
    Config config;
    const char* unitDirectory = std::getenv("VINTRELL_SYSTEMD_UNIT_DIR");
    config.unitDirectory = unitDirectory && *unitDirectory ? unitDirectory : kDefaultUnitDirectory;
    // A set variable is used as it stands, without checking that systemd runs the machine.
    if (const char* systemctl = std::getenv("VINTRELL_SYSTEMCTL")) {
        config.systemctl = systemctl;
        if (config.systemctl.empty()) config.whyNoSystemctl = "VINTRELL_SYSTEMCTL is empty";
        return config;
    }
    if (!IsDirectory(kSystemdRunning)) {
        config.whyNoSystemctl = "systemd does not run this machine";
        return config;
    }
    for (const char* place : kSystemctlPlaces) {
        std::error_code error;
        if (std::filesystem::is_regular_file(place, error)) {
            config.systemctl = place;
            return config;
        }
    }
    config.whyNoSystemctl = "systemctl is not installed";
    return config;
}

SystemdServiceManager::SystemdServiceManager(Config config, NoteSink notes)
    : m_config(std::move(config)), m_notes(std::move(notes)) {}

std::filesystem::path SystemdServiceManager::UnitPath(const std::string& name) const {
    return m_config.unitDirectory / UnitFileName(name);
}

bool SystemdServiceManager::IsInstalled(const std::string& name) const {
    std::error_code error;
    return std::filesystem::exists(UnitPath(name), error);
}

Result<void> SystemdServiceManager::Install(const ServiceDefinition& service) {
    // An existing unit file is kept as it is, even when its text differs from this definition.
    if (IsInstalled(service.name)) return {};
    if (auto written = ReplaceFileAtomically(UnitPath(service.name), UnitFileText(service), 0644);
        !written)
        return written;
    // The reload comes after the write, so systemd knows the new unit before enable names it.
    if (auto reloaded = Systemctl({"daemon-reload"}); !reloaded) return reloaded;
    return Systemctl({"enable", UnitFileName(service.name)});
}

Result<void> SystemdServiceManager::Uninstall(const std::string& name) {
    if (!IsInstalled(name)) return {};
    const std::string unit = UnitFileName(name);
    (void)Systemctl({"stop", unit});  // a service that does not run is as good as stopped
    if (auto disabled = Systemctl({"disable", unit}); !disabled) return disabled;
    std::error_code error;
    // remove returns false without an error when the file is already gone, and that counts as
    // success.
    if (!std::filesystem::remove(UnitPath(name), error) && error)
        return SysError{error.value(), "remove " + UnitPath(name).string()};
    // The folder is synced so that the deletion is on disk before systemd reloads.
    if (auto synced = SyncFolderOf(UnitPath(name)); !synced) return synced;
    return Systemctl({"daemon-reload"});
}

Result<void> SystemdServiceManager::Systemctl(const std::vector<std::string>& arguments) {
    // The command string only labels notes and errors; the arguments go to RunProgramAndWait
    // separately, with no shell.
    std::string command = "systemctl";
    for (const std::string& argument : arguments) command += " " + argument;
    if (m_config.systemctl.empty()) {
        if (m_notes) m_notes("Not run (" + m_config.whyNoSystemctl + "): " + command);
        return {};
    }
    auto status = RunProgramAndWait(m_config.systemctl, arguments);
    if (!status) return status.Error();
    // A nonzero exit becomes EIO, with the status in the text, for example "systemctl disable
    // vintrell.service (exit status 1)".
    if (status.Value() != 0)
        return SysError{EIO, command + " (exit status " + std::to_string(status.Value()) + ")"};
    return {};
}
