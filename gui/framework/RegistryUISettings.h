#pragma once
// The UI settings in the registry, below "<base key>\UI", each a REG_DWORD named, and read
// with the default, of its row in kUISettingRows. A value of another type reads as 0.
// Failures of single values are ignored: a missing key gives the defaults.

#include <string>

#include "UISettings.h"
#include "foundation/RegistrySettings.h"

// The registry subkey of the base key that holds the window's settings.
inline constexpr char kUISubkey[] = "\\UI";

// Which side of the screen a default of the window's size follows.
enum class ScreenSide { None, Width, Height };

// One value of the window's settings: a REG_DWORD below "<base key>\\UI".
struct UISettingRow {
    const char* name;  // its registry value name
    int CUISettings::*field;
    // What a missing value reads as: storedDefault, plus the screen's width or height when
    // screenSide names one.
    int storedDefault;
    ScreenSide screenSide;
    // Part of the window's frame: saved only while the window lies on the screen, and moved
    // from older versions only when they stored it.
    bool isPlacement;
};

// Every value, in the order older versions' values are moved: the flags, then the placement.
inline constexpr UISettingRow kUISettingRows[] = {
    {"UseNewToolbar", &CUISettings::UseNewToolbar, 1, ScreenSide::None, false},
    {"HideAtStartup", &CUISettings::HideAtStartup, 0, ScreenSide::None, false},
    {"FirstUse", &CUISettings::FirstUse, 1, ScreenSide::None, false},
    {"OnscreenLogLength", &CUISettings::OnscreenLogLength, 2000, ScreenSide::None, false},
    {"x", &CUISettings::x, 0, ScreenSide::None, true},
    {"y", &CUISettings::y, 0, ScreenSide::None, true},
    {"cx", &CUISettings::width, -200, ScreenSide::Width, true},
    {"cy", &CUISettings::height, -200, ScreenSide::Height, true},
};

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
