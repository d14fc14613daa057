// The settings as the configuration frames edit them: a copy out, and back only what the
// frame changed, saved at once so that the next start reads it.

#include <mutex>

#include "foundation/RegistrySettings.h"
#include "foundation/SettingsChanges.h"
#include "foundation/logging/Logging.h"
#include "server/core/Server.h"

void CServer::CopySettings(CSettings& out) {
    std::lock_guard lock(SettingsLock());
    out = CRegistrySettings::GetInstance();
}

bool CServer::ApplySettingChanges(const CSettings& original, const CSettings& edited,
                                  std::string& error) {
    CRegistrySettings& live = CRegistrySettings::GetInstance();
    const std::string key = m_registryKey.empty() ? kServerRegistryKey : m_registryKey;
    {
        // Saved under the lock too: another thread may be changing the live settings.
        std::lock_guard lock(SettingsLock());
        ApplyChangedSettings(live, original, edited);
        if (live.Save(key)) return true;
    }
    error = "Unable to save the settings to the registry file";
    LOG_ERROR(ServerLogger(), error);
    return false;
}
