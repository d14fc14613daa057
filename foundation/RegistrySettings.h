#pragma once
// The live settings, kept in the registry: every server option under the key "\\Settings" of
// the base key and the default interface's values under "\\Default". (The per-interface
// subkeys, "UserSpecifiedInterfaces" in "\\Settings" and "\\UI" belong to their own stores.)
//
// A value that cannot be read takes its default; a number out of its setting's range, a text
// longer than CSettings::kMaxTextBytes and a password digest that is not 20 bytes long take their
// default too, with a warning on the Server logger. Texts and digests are never logged.

#include <string>
#include <string_view>

#include "foundation/RegistryKey.h"
#include "foundation/Settings.h"

// The base key of the server's options.
inline constexpr char kServerRegistryKey[] =
    "HKEY_LOCAL_MACHINE\\Software\\Vintrell FTP Server\\Vintrell FTP Server";
inline constexpr char kSettingsSubkey[] = "\\Settings";
inline constexpr char kDefaultSubkey[] = "\\Default";

class CRegistrySettings : public CSettings {
public:
    // The process's live settings, made on first use (no lock: the first use is the server's
    // initialisation); DeleteInstance is the final clean-up's.
    static CRegistrySettings& GetInstance();
    static void DeleteInstance();

    CRegistrySettings() = default;
    CRegistrySettings(const CRegistrySettings&) = default;
    CRegistrySettings& operator=(const CRegistrySettings&) = default;
    using CSettings::operator=;

    // Writes "\\Settings", then "\\Default", of baseKey (keys made when missing), holding the
    // settings lock. False when a value or the registry file could not be written (logged).
    bool Save(const std::string& baseKey) override;
    // Reads "\\Default", then "\\Settings", of baseKey (keys made when missing), holding the
    // settings lock. The current passive port is kept.
    void Load(const std::string& baseKey) override;
};

// The number in valueName of key for a setting with the range of rangeOf: defaultValue when
// the value cannot be read; 0 when it is not a REG_DWORD, which then counts as any other
// value; defaultValue, with a warning naming keyLabel, when out of range.
uint32_t QueryNumberSetting(CRegistryKey& key, std::string_view keyLabel, const char* valueName,
                            NumberSetting rangeOf, uint32_t defaultValue);
