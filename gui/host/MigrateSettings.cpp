#include "gui/host/MigrateSettings.h"

#include <list>
#include <string>

#include "foundation/RegistryKey.h"
#include "foundation/RegistrySettings.h"
#include "gui/framework/RegistryUISettings.h"

namespace {

// What older versions called the PassiveMode setting.
constexpr char kOldPassiveModeName[] = "AutoDetectPASV";

std::string Subkey(const std::string& path) {
    std::string subkey;
    SplitRegistryPath(path, subkey);
    return subkey;
}

// True when the values reached the machine's registry file.
bool MoveUISettings() {
    CRegistryKey from;
    CRegistryKey to;
    if (from.Create(HKEY_CURRENT_USER, (Subkey(kUserRegistryKey) + kUISubkey).c_str()) != 0 ||
        to.Create(HKEY_LOCAL_MACHINE, (Subkey(kServerRegistryKey) + kUISubkey).c_str()) != 0)
        return false;
    for (const UISettingRow& row : kUISettingRows) {
        uint32_t value = 0;
        const bool stored =
            from.QueryDWORDValue(row.name, &value, static_cast<uint32_t>(row.storedDefault)) ==
            ERROR_SUCCESS;
        // The placement's defaults depend on the screen, which the window measures when it
        // loads them: only what was stored carries over.
        if (stored || !row.isPlacement) to.SetDWORDValue(row.name, value);
    }
    return to.Close() == ERROR_SUCCESS;
}

void RenameAutoDetectPASV() {
    const std::string base = Subkey(kServerRegistryKey);
    std::list<std::string> names;
    {
        CRegistryKey key;
        if (key.Create(HKEY_LOCAL_MACHINE, base.c_str()) != 0 || !key.EnumSubKeys(names)) return;
    }
    for (const std::string& name : names) {
        std::string subkey = base;
        subkey.append("\\").append(name);
        CRegistryKey key;
        if (key.Create(HKEY_LOCAL_MACHINE, subkey.c_str()) != 0) continue;
        // Only a value that reads moves: a line that cannot be read stays as it stands.
        if (key.QueryValue(kOldPassiveModeName) != ERROR_SUCCESS) continue;
        uint32_t passiveMode = 0;
        key.QueryDWORDValue(kOldPassiveModeName, &passiveMode, 0);
        key.DeleteValue(kOldPassiveModeName);
        key.SetDWORDValue(DescribeSetting(NumberSetting::PassiveMode).name, passiveMode);
    }
}

}  // namespace

void MigrateSettings() {
    const std::string machineSettings = std::string(kServerRegistryKey) + kSettingsSubkey;
    if (!RegistryKeyExists(machineSettings.c_str()) && RegistryKeyExists(kUserRegistryKey)) {
        const bool uiMoved = MoveUISettings();
        CRegistrySettings settings;
        settings.Load(kUserRegistryKey);
        // The old values are deleted only once their copy is safely written.
        CRegistryKey software;
        if (settings.Save(kServerRegistryKey) && uiMoved &&
            software.Create(HKEY_CURRENT_USER, "Software") == 0)
            software.DeleteKeyRecursive("Vintrell FTP Server");
    }
    RenameAutoDetectPASV();
}
