#include "gui/host/MigrateSettings.h"

#include <list>
#include <string>

#include "foundation/RegistryKey.h"
#include "foundation/RegistrySettings.h"

namespace {

constexpr char kUISubkey[] = "\\UI";

struct UIValue {
    const char* name;
    uint32_t defaultValue;
};

// The window's values that always carry over, with the defaults they have when missing.
constexpr UIValue kUIFlags[] = {
    {"UseNewToolbar", 1}, {"HideAtStartup", 0}, {"FirstUse", 1}, {"OnscreenLogLength", 2000}};
// The window's placement: only what was stored carries over; its defaults depend on the
// screen, which the window measures when it loads them.
constexpr const char* kUIPlacement[] = {"x", "y", "cx", "cy"};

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
    for (const UIValue& flag : kUIFlags) {
        uint32_t value = 0;
        from.QueryDWORDValue(flag.name, &value, flag.defaultValue);
        to.SetDWORDValue(flag.name, value);
    }
    for (const char* name : kUIPlacement) {
        uint32_t value = 0;
        if (from.QueryDWORDValue(name, &value, 0) == ERROR_SUCCESS) to.SetDWORDValue(name, value);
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
        CRegistryKey key;
        if (key.Create(HKEY_LOCAL_MACHINE, (base + "\\" + name).c_str()) != 0) continue;
        if (key.QueryValue("AutoDetectPASV") == ERROR_FILE_NOT_FOUND) continue;
        uint32_t passiveMode = 0;
        key.QueryDWORDValue("AutoDetectPASV", &passiveMode, 0);
        key.DeleteValue("AutoDetectPASV");
        key.SetDWORDValue("PassiveMode", passiveMode);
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
