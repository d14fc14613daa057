/*
 * Checks the words of the command line before anything else runs, and supplies the usage and
 * version texts the program prints. CheckCommandLine sorts each word with IsHelp, the version word
 * and IsSwitch. The first word that fits none of these decides the result at once, so the words
 * after it are not looked at.
 */
#include "gui/host/CommandLine.h"

#include <algorithm>

#include "gui/host/ServiceModule.h"
#include "platform/AsciiText.h"

namespace {

constexpr std::string_view kSwitchNames[] = {"Service", "RegServer", "UnregServer",
                                             "UninstallServer"};
constexpr std::string_view kHelpWords[] = {"-h", "--help", "-?", "/?"};
constexpr std::string_view kVersionWord = "--version";

constexpr char kUsage[] =
    "Usage: vintrell [-Service | -RegServer | -UnregServer | -UninstallServer]\n"
    "       vintrell -h | --help | -? | --version\n"
    "\n"
    "Runs the Vintrell FTP Server: with its administration window where a display can be\n"
    "opened, else headless, until SIGTERM, SIGINT or SIGHUP. A second start only tells the\n"
    "running server and ends.\n"
    "\n"
    "  -Service          run headless as the system service (events go to the system log)\n"
    "  -RegServer        install the systemd unit vintrell.service, enabled for boot\n"
    "  -UnregServer      stop and remove the unit\n"
    "  -UninstallServer  remove the unit and, when you answer yes on the terminal, the\n"
    "                    settings\n"
    "  -h, --help, -?    show this help and end\n"
    "  --version         show the version and end\n"
    "Switches may also begin with \"/\", in any letter case (/service).\n"
    "\n"
    "Environment:\n"
    "  VINTRELL_HOME           the home folder: settings (registry.reg), users, block list,\n"
    "                          logs (Log/vintrell.log) and keys. Unset: /var/lib/vintrell for\n"
    "                          root, ${XDG_DATA_HOME:-~/.local/share}/vintrell for others\n"
    "  VINTRELL_INSTANCE_NAME  the name of the one-instance lock: a second, separate server\n"
    "                          needs its own, with its own home folder and ports\n";

// name is the index of the first byte after the leading run of "-" and "/". A value of 0 means the
// word has no such prefix, and npos means it has nothing else. "--service" gives 2 and matches
// "Service"; "/srv/ftp" gives 1, and "srv/ftp" matches no name.
bool IsSwitch(std::string_view word) {
    const size_t name = word.find_first_not_of("-/");
    if (name == 0 || name == std::string_view::npos) return false;
    return std::any_of(
        std::begin(kSwitchNames), std::end(kSwitchNames),
        [&](std::string_view known) { return EqualsIgnoringCase(word.substr(name), known); });
}

bool IsHelp(std::string_view word) {
    return std::find(std::begin(kHelpWords), std::end(kHelpWords), word) != std::end(kHelpWords);
}

}  // namespace

// Help is kept once it is set, and Version only replaces a request still at Switches. So
// "--version -h" and "-h --version" both give Help.
CheckedCommandLine CheckCommandLine(const std::vector<std::string_view>& words) {
    CheckedCommandLine checked;
    for (std::string_view word : words) {
        if (IsHelp(word)) {
            checked.request = CommandLineRequest::Help;
        } else if (word == kVersionWord) {
            if (checked.request != CommandLineRequest::Help)
                checked.request = CommandLineRequest::Version;
        } else if (!IsSwitch(word)) {
            // This returns even after a help or version word: "-h /srv/ftp" gives Unknown with
            // "/srv/ftp".
            return {CommandLineRequest::Unknown, std::string(word)};
        }
    }
    return checked;
}

std::string UsageText() { return kUsage; }

std::string VersionText() {
    return std::string(CServiceModule::kDisplayName) + " " + VINTRELL_VERSION;
}
