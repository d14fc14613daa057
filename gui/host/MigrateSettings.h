#pragma once
// The start-up move of settings that older versions kept per user.

// The base key older versions used, under HKEY_CURRENT_USER.
inline constexpr char kUserRegistryKey[] =
    "HKEY_CURRENT_USER\\Software\\Vintrell FTP Server\\Vintrell FTP Server";

// While the machine key has no "\\Settings" and the per-user key exists, moves the window's
// "\\UI" values and the server settings from the per-user key to the machine key and deletes
// the per-user key; so this happens once. Then, always, renames "AutoDetectPASV" to
// "PassiveMode" (same number) in every subkey of the machine key. Runs in the process
// registry (ProcessRegistry()) before the server is initialised; failures leave the values
// where they were.
void MigrateSettings();
