#pragma once
// Where the server keeps its files (users file, block list, log4j.xml, Stats/, Log/,
// certificates/, webadmin/, the machine registry file): VINTRELL_HOME when set, otherwise the
// folder of the executable.

#include <filesystem>

std::filesystem::path GetHomeDirectory();

// The running program's file, symbolic links resolved; empty when it cannot be told.
std::filesystem::path GetExecutablePath();

// The per-user configuration folder: $XDG_CONFIG_HOME/vintrell, else ~/.config/vintrell.
std::filesystem::path GetUserConfigDirectory();
