#pragma once
// The administration window's own settings: placement, toolbar look, start hidden, first use
// and the on-screen log's length. CRegistryUISettings keeps them in the registry.
//
// The placement is always held as x, y, width and height of the window's frame.

class QWidget;

#include <string>

class CUISettings {
public:
    // Holds the values below; a value missing from the registry reads as its row in
    // kUISettingRows (RegistryUISettings.h) says.
    CUISettings() = default;
    CUISettings(const CUISettings&) = default;
    CUISettings& operator=(const CUISettings&) = default;
    virtual ~CUISettings() = default;

    // Stores and reads the values below baseKey; nothing in this class.
    virtual void Save(const std::string& /*baseKey*/) {}
    virtual void Load(const std::string& /*baseKey*/) {}

    int HideAtStartup = 0;      // start minimised to the tray
    int UseNewToolbar = 0;      // toolbar in colour (1), or grey until hovered (0)
    int FirstUse = 1;           // run the getting-started wizard at start
    int OnscreenLogLength = 0;  // most rows of the on-screen log
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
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
