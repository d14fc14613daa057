#pragma once
// The UI settings in the registry, below "<base key>\UI", each a REG_DWORD named, and read
// with the default, of its row in kUISettingRows (UISettings.h). A value of another type
// reads as 0. Failures of single values are ignored: a missing key gives the defaults.

#include <string>

#include "UISettings.h"
#include "foundation/RegistrySettings.h"

class RegistryStore;

class CRegistryUISettings : public CUISettings {
public:
    // The key of the process's settings; the settings move reads the same values under the
    // HKEY_CURRENT_USER form.
    static constexpr const char* kBaseKey = kServerRegistryKey;

    CRegistryUISettings();
    explicit CRegistryUISettings(RegistryStore& store);
    CRegistryUISettings(const CRegistryUISettings&) = default;

    // Reads all eight values (screen size from the screen seam).
    void Load(const std::string& baseKey) override;
    // Writes the four flags always, and the placement only when the window lies on the
    // screen: left and top in [0, screen size), right and bottom in (50, screen size).
    // Otherwise the stored placement stays, so a window moved off the screen comes back at
    // its last place on it.
    void Save(const std::string& baseKey) override;

    // The rule above for a frame rectangle on a screen of screenWidth x screenHeight.
    static bool IsPlacementOnScreen(int x, int y, int width, int height, int screenWidth,
                                    int screenHeight);

private:
    RegistryStore* m_store;
};

// key followed by suffix, into out.
void AppendToKey(std::string& out, const std::string& key, const char* suffix);
