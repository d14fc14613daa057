/*
 * Packs and unpacks 0x00BBGGRR colours: red is in the low byte, then green, then blue, and the top
 * byte is zero.
 */
#pragma once
// Colours as the settings and messages carry them: 0x00BBGGRR.

#include <QColor>
#include <cstdint>

// MakeColorRef(255, 128, 0) is 0x000080FF; each channel keeps only its low byte.
constexpr uint32_t MakeColorRef(int red, int green, int blue) {
    return static_cast<uint32_t>(red & 0xFF) | (static_cast<uint32_t>(green & 0xFF) << 8) |
           (static_cast<uint32_t>(blue & 0xFF) << 16);
}

inline QColor ColorFromColorRef(uint32_t color) {
    const auto channel = [color](int shift) { return static_cast<int>((color >> shift) & 0xFF); };
    return QColor(channel(0), channel(8), channel(16));
}
