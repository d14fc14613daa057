#pragma once
// The per-user runtime folder (XDG_RUNTIME_DIR) that desktop libraries such as Qt look for
// their sockets and locks in. A root shell, su and sudo leave the variable unset; Qt then
// falls back to a folder of its own choosing and warns about it on standard error at every
// start.

#include <filesystem>

// Sets XDG_RUNTIME_DIR when it is unset or empty, to the first folder that is a directory
// (not a symbolic link) owned by the effective user:
//   1. sessionRoot/<uid> (the session manager's /run/user/<uid>, while this user has one);
//   2. <TMPDIR, else /tmp>/runtime-<user name> (the folder Qt itself falls back to), made
//      when missing.
// The chosen folder is kept private: made 0700, or tightened to 0700 when group or others
// had access. A folder owned by another user is never taken (then the variable stays unset
// and the library says why). A set variable is left as it is. It changes the environment, so
// no other thread may read that meanwhile. Returns the folder now named, or an empty path.
std::filesystem::path ProvideRuntimeDirectory(
    const std::filesystem::path& sessionRoot = "/run/user");
