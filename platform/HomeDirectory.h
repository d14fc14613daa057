#pragma once
// Where the server keeps its files (users file, block list, log4j.xml, Stats/, Log/,
// certificates/, webadmin/, the machine registry file): VINTRELL_HOME when set, otherwise the
// folder of the executable.

#include <filesystem>

std::filesystem::path GetHomeDirectory();

// The per-user configuration folder: $XDG_CONFIG_HOME/vintrell, else ~/.config/vintrell.
std::filesystem::path GetUserConfigDirectory();
