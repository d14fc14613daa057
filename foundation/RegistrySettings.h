#pragma once
// The live settings, kept in the registry: each stored setting under its row's subkey of the
// base key, "\\Settings" for the options and "\\Default" for the default interface's values,
// named and in the order of the settings table (Settings.h). (The per-interface
// subkeys, "UserSpecifiedInterfaces" in "\\Settings" and "\\UI" belong to their own stores.)
//
// A value that cannot be read takes its default; a number out of its setting's range, a text
// longer than CSettings::kMaxTextBytes and a password digest that is not 20 bytes long take their
// default too, with a warning on the Server logger. Texts and digests are never logged.
//
// The file belongs to the administrator as much as to the server: a value is written back only
// when the server itself changed it since it was loaded (WriteBackLedger.h), so a line edited in
// registry.reg while the server runs survives the server's next save.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/ProcessSingleton.h"
#include "foundation/RegistryKey.h"
#include "foundation/Settings.h"
#include "foundation/WriteBackLedger.h"

// The base key of the server's options.
inline constexpr char kServerRegistryKey[] =
    "HKEY_LOCAL_MACHINE\\Software\\Vintrell FTP Server\\Vintrell FTP Server";

// The live settings are GetInstance() (ProcessSingleton), made at the server's initialisation;
// DeleteInstance is the final clean-up's.
class CRegistrySettings : public CSettings, public ProcessSingleton<CRegistrySettings> {
public:
    CRegistrySettings() = default;
    CRegistrySettings(const CRegistrySettings&) = default;
    CRegistrySettings& operator=(const CRegistrySettings&) = default;
    using CSettings::operator=;

    // Writes "\\Settings", then "\\Default", of baseKey (keys made when missing), holding the
    // settings lock. After a Load from baseKey only the values changed since then are written;
    // every other value keeps what the file holds now. A value that was also changed in the file
    // meanwhile is overwritten with a warning naming it. Saved to another key (or before any
    // Load), every value is written. False when a value or the registry file could not be
    // written (logged).
    bool Save(const std::string& baseKey) override;
    // Reads "\\Default", then "\\Settings", of baseKey (keys made when missing), holding the
    // settings lock, and writes each value missing from the file with its default, so that the
    // file shows every setting (a value on a line that cannot be read takes its default
    // without a new line: that line stays as it is). A refused value that was refused,
    // unchanged, at the last Load from baseKey is not warned about again. The current passive
    // port is kept.
    void Load(const std::string& baseKey) override;

private:
    // Load and Save of one subkey ("\\Settings" or "\\Default") of baseKey. previous: m_ledger
    // of the last Load from baseKey, or empty.
    void LoadKey(const std::string& baseKey, std::string_view subkey,
                 const WriteBackLedger& previous);
    // everyValue: writes them all, whether changed or not.
    bool SaveKey(const std::string& baseKey, std::string_view subkey, bool everyValue);

    std::string m_storedKey;  // the base key of the last Load; empty before one
    // Each stored setting as the last Load or Save from m_storedKey left it, by subkey and
    // value name.
    WriteBackLedger m_ledger;
};

// A setting's value in the form it is stored in: the DWORD of a Number or
// DontUseExternalIPForLocal row (1 or 0 for the flag), the text of a Text or PASVAddress row.
// The setters take that form back; the flag is true only for exactly 1, and a number out of
// its range or a text too long leaves the setting unchanged.
uint32_t StoredNumber(const CSettings& settings, const SettingRow& row);
void SetStoredNumber(CSettings& settings, const SettingRow& row, uint32_t value);
std::string StoredText(const CSettings& settings, const SettingRow& row);
void SetStoredText(CSettings& settings, const SettingRow& row, std::string text);

// The number that key holds under the setting's name, for a setting with its range:
// defaultValue when the value cannot be read; 0 when it is not a REG_DWORD, which then counts
// as any other value; defaultValue, with a warning naming keyLabel unless report is false,
// when out of range.
uint32_t QueryNumberSetting(CRegistryKey& key, std::string_view keyLabel, NumberSetting setting,
                            uint32_t defaultValue, bool report = true);
