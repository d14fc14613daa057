/*
 * Loads and saves the window's settings as REG_DWORD values under baseKey plus the UI subkey,
 * driven by kUISettingRows: each row pairs a value name with a pointer to a CUISettings member, so
 * Load and Save walk the same table. Load fills every field, taking each row's default when the
 * key cannot be opened. Save writes the flags always, and the placement only while the frame lies
 * on the screen. All access goes through m_store, which is the process registry unless a store is
 * passed in.
 */
#include "RegistryUISettings.h"

#include <QSize>
#include <cstdint>

#include "GuiServices.h"
#include "foundation/RegistryKey.h"

namespace {

// Right and bottom edges must lie beyond this many pixels, so a frame with only a thin strip left
// on the screen counts as off it.
constexpr int kMinimumEdge = 50;

bool OpenUIKey(CRegistryKey& key, const std::string& baseKey) {
    std::string subkey;
    const HKEY root = SplitRegistryPath(baseKey, subkey);
    // A base key whose root cannot be resolved leaves nothing open; Load then gives the defaults
    // and Save writes nothing.
    if (root == kNullKey) return false;
    std::string uiKey;
    AppendToKey(uiKey, subkey, kUISubkey);
    return key.Create(root, uiKey.c_str(), KEY_ALL_ACCESS) == ERROR_SUCCESS;
}

int ReadDword(CRegistryKey& key, const char* name, int defaultValue) {
    uint32_t value = 0;
    key.QueryDWORDValue(name, &value, static_cast<uint32_t>(defaultValue));
    return static_cast<int>(value);
}

// What a missing value of row reads as on a screen of that size.
int MissingValue(const UISettingRow& row, QSize screen) {
    switch (row.screenSide) {
        // For example, cx's default of -200 on a 1920-pixel-wide screen reads as 1720.
        case ScreenSide::Width: return row.storedDefault + screen.width();
        case ScreenSide::Height: return row.storedDefault + screen.height();
        case ScreenSide::None: break;
    }
    return row.storedDefault;
}

void WriteDword(CRegistryKey& key, const char* name, int value) {
    key.SetDWORDValue(name, static_cast<uint32_t>(value));
}

}  // namespace

void AppendToKey(std::string& out, const std::string& key, const char* suffix) {
    out = key;
    out += suffix;
}

CRegistryUISettings::CRegistryUISettings() : m_store(&ProcessRegistry()) {}

CRegistryUISettings::CRegistryUISettings(RegistryStore& store) : m_store(&store) {}

bool CRegistryUISettings::IsPlacementOnScreen(int x, int y, int width, int height, int screenWidth,
                                              int screenHeight) {
    // For example, x 100 and width 800 on a 1920-wide screen give right 900, which passes; x -10
    // fails.
    const int right = x + width;
    const int bottom = y + height;
    return right < screenWidth && right > kMinimumEdge && x >= 0 && x < screenWidth &&
           bottom < screenHeight && bottom > kMinimumEdge && y >= 0 && y < screenHeight;
}

void CRegistryUISettings::Load(const std::string& baseKey) {
    const QSize screen = GuiServices::Screen().ScreenSize();
    CRegistryKey key(*m_store);
    const bool open = OpenUIKey(key, baseKey);
    for (const UISettingRow& row : kUISettingRows) {
        const int missing = MissingValue(row, screen);
        // Writes through the row's member pointer, so adding a row needs no change here.
        this->*row.field = open ? ReadDword(key, row.name, missing) : missing;
    }
    // Closed only when OpenUIKey succeeded.
    if (open) key.Close();
}

void CRegistryUISettings::Save(const std::string& baseKey) {
    const QSize screen = GuiServices::Screen().ScreenSize();
    CRegistryKey key(*m_store);
    if (!OpenUIKey(key, baseKey)) return;
    const auto writeRows = [&](bool placement) {
        for (const UISettingRow& row : kUISettingRows)
            if (row.isPlacement == placement) WriteDword(key, row.name, this->*row.field);
    };
    // The placement first, then the flags.
    if (IsPlacementOnScreen(x, y, width, height, screen.width(), screen.height())) writeRows(true);
    // Written even when the placement was skipped.
    writeRows(false);
    key.Close();
}
