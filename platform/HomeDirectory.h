#pragma once
// Where the server keeps its files (users file, block list, log4j.xml, Stats/, Log/,
// certificates/, webadmin/, the machine registry file): its home folder.
//
//   1. VINTRELL_HOME when set;
//   2. the folder of the executable when it holds a registry.reg: the home of earlier versions,
//      kept so that an existing installation loses nothing (the run says how to move it);
//   3. for root, /var/lib/vintrell;
//   4. for other users, $XDG_DATA_HOME/vintrell (an absolute XDG_DATA_HOME only, as the XDG
//      base directory rules say), else ~/.local/share/vintrell.
// Never the build tree otherwise: deleting a build must not delete users, settings and keys.

#include <filesystem>
#include <string>

#include "platform/Result.h"

// Which rule chose the home folder.
enum class HomeSource { Environment, BesideProgram, System, User };

struct HomeChoice {
    std::filesystem::path path;
    HomeSource source = HomeSource::Environment;
};

// What the choice depends on.
struct HomeFacts {
    std::string vintrellHome;             // VINTRELL_HOME; empty when unset
    bool root = false;                    // the effective user is root
    std::string xdgDataHome;              // XDG_DATA_HOME; empty when unset
    std::filesystem::path userHome;       // the user's home folder
    std::filesystem::path programFolder;  // the executable's folder; empty when unknown
    bool programFolderHoldsRegistry = false;
};

inline constexpr char kSystemHomeDirectory[] = "/var/lib/vintrell";

// The home folder the rules above give for facts.
HomeChoice ChooseHomeDirectory(const HomeFacts& facts);

// The facts of this process: the environment and effective user now; whether the program's
// folder holds a registry.reg is looked at once, so that the answer stays the same for the
// whole run.
HomeFacts CurrentHomeFacts();

// Makes a relative VINTRELL_HOME absolute against the folder the process starts in, once at
// start: the server later moves into its home, and every later look at the variable must
// still find the same folder. An absolute or empty value is left as it is.
void AnchorHomeEnvironment();

// ChooseHomeDirectory(CurrentHomeFacts()).
HomeChoice GetHomeChoice();
std::filesystem::path GetHomeDirectory();

// Makes home, private to its owner (0700), with any missing parents (0700 too); a folder that
// exists is left as it is. Returns true when home was made. Fails with the mkdir that failed,
// or ENOTDIR when home names something else.
Result<bool> MakeHomeDirectory(const std::filesystem::path& home);

// The running program's file, symbolic links resolved; empty when it cannot be told.
std::filesystem::path GetExecutablePath();

// The per-user configuration folder: $XDG_CONFIG_HOME/vintrell, else ~/.config/vintrell.
std::filesystem::path GetUserConfigDirectory();
