#include "RegistryUISettings.h"

#include <QSize>
#include <cstdint>

#include "GuiServices.h"
#include "foundation/RegistryKey.h"

namespace {

constexpr int kDefaultMargin = 200;
constexpr int kMinimumEdge = 50;

bool OpenUIKey(CRegistryKey& key, const std::string& baseKey) {
    std::string subkey;
    const HKEY root = SplitRegistryPath(baseKey, subkey);
    if (root == kNullKey) return false;
    std::string uiKey;
    AppendToKey(uiKey, subkey, "\\UI");
    return key.Create(root, uiKey.c_str(), KEY_ALL_ACCESS) == ERROR_SUCCESS;
}

int ReadDword(CRegistryKey& key, const char* name, int defaultValue) {
    uint32_t value = 0;
    key.QueryDWORDValue(name, &value, static_cast<uint32_t>(defaultValue));
    return static_cast<int>(value);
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
    const int right = x + width;
    const int bottom = y + height;
    return right < screenWidth && right > kMinimumEdge && x >= 0 && x < screenWidth &&
           bottom < screenHeight && bottom > kMinimumEdge && y >= 0 && y < screenHeight;
}

void CRegistryUISettings::Load(const std::string& baseKey) {
    const QSize screen = GuiServices::Screen().ScreenSize();
    CRegistryKey key(*m_store);
    const bool open = OpenUIKey(key, baseKey);
    auto read = [&](const char* name, int defaultValue) {
        return open ? ReadDword(key, name, defaultValue) : defaultValue;
    };
    UseNewToolbar = read("UseNewToolbar", 1);
    HideAtStartup = read("HideAtStartup", 0);
    FirstUse = read("FirstUse", 1);
    OnscreenLogLength = read("OnscreenLogLength", 2000);
    x = read("x", 0);
    y = read("y", 0);
    width = read("cx", screen.width() - kDefaultMargin);
    height = read("cy", screen.height() - kDefaultMargin);
    if (open) key.Close();
}

void CRegistryUISettings::Save(const std::string& baseKey) {
    const QSize screen = GuiServices::Screen().ScreenSize();
    CRegistryKey key(*m_store);
    if (!OpenUIKey(key, baseKey)) return;
    if (IsPlacementOnScreen(x, y, width, height, screen.width(), screen.height())) {
        WriteDword(key, "x", x);
        WriteDword(key, "y", y);
        WriteDword(key, "cx", width);
        WriteDword(key, "cy", height);
    }
    WriteDword(key, "UseNewToolbar", UseNewToolbar);
    WriteDword(key, "HideAtStartup", HideAtStartup);
    WriteDword(key, "FirstUse", FirstUse);
    WriteDword(key, "OnscreenLogLength", OnscreenLogLength);
    key.Close();
}
