#pragma once
// Colours as the settings and messages carry them: 0x00BBGGRR.

#include <QColor>
#include <cstdint>

constexpr uint32_t MakeColorRef(int red, int green, int blue) {
    return static_cast<uint32_t>(red & 0xFF) | (static_cast<uint32_t>(green & 0xFF) << 8) |
           (static_cast<uint32_t>(blue & 0xFF) << 16);
}

inline QColor ColorFromColorRef(uint32_t color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}
