#pragma once
// The administration window's own settings: placement, toolbar look, start hidden, first use
// and the on-screen log's length. CRegistryUISettings keeps them in the registry.
//
// The placement is always held as x, y, width and height of the window's frame.

class QWidget;

#include <string>

class CUISettings {
public:
    // Each value as its row in kUISettingRows says.
    CUISettings();
    CUISettings(const CUISettings&) = default;
    CUISettings& operator=(const CUISettings&) = default;
    virtual ~CUISettings() = default;

    // Stores and reads the values below baseKey; nothing in this class.
    virtual void Save(const std::string& /*baseKey*/) {}
    virtual void Load(const std::string& /*baseKey*/) {}

    int HideAtStartup;      // start minimised to the tray
    int UseNewToolbar;      // toolbar in colour (1), or grey until hovered (0)
    int FirstUse;           // run the getting-started wizard at start
    int OnscreenLogLength;  // most rows of the on-screen log
    int x;
    int y;
    int width;
    int height;
};

// The registry subkey of the base key that holds the window's settings.
inline constexpr char kUISubkey[] = "\\UI";

// Which side of the screen a default of the window's size follows.
enum class ScreenSide { None, Width, Height };

// One value of the window's settings: a REG_DWORD below "<base key>\\UI".
struct UISettingRow {
    const char* name;  // its registry value name
    int CUISettings::*field;
    int initial;  // what a new CUISettings holds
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
    {"UseNewToolbar", &CUISettings::UseNewToolbar, 0, 1, ScreenSide::None, false},
    {"HideAtStartup", &CUISettings::HideAtStartup, 0, 0, ScreenSide::None, false},
    {"FirstUse", &CUISettings::FirstUse, 1, 1, ScreenSide::None, false},
    {"OnscreenLogLength", &CUISettings::OnscreenLogLength, 0, 2000, ScreenSide::None, false},
    {"x", &CUISettings::x, 0, 0, ScreenSide::None, true},
    {"y", &CUISettings::y, 0, 0, ScreenSide::None, true},
    {"cx", &CUISettings::width, 0, -200, ScreenSide::Width, true},
    {"cy", &CUISettings::height, 0, -200, ScreenSide::Height, true},
};

// The frame rectangle of window (position and size with the window manager's frame) into
// settings' placement.
void StoreWindowPlacement(const QWidget& window, CUISettings& settings);
// Gives window the frame rectangle of settings' placement: the frame's margins are taken off
// the size (for a window not yet framed, once the window manager has framed it), so a window
// stored and restored keeps its size and place from start to start. A placement that no
// longer fits the screen it lands on (another screen, resolution or scale factor) is fitted
// into that screen's work area (FitFrameIntoArea), never below the window's minimum size.
void RestoreWindowPlacement(QWidget& window, const CUISettings& settings);
