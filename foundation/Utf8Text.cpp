/*
 * Converts between UTF-8 bytes and code points and checks texts with one decoder. DecodeUtf8 reads
 * one sequence and advances index by at least one byte, so each loop here over a text ends.
 * ValidUtf8 rebuilds a text that failed IsValidUtf8 by re-encoding each decoded point with
 * AppendUtf8, putting U+FFFD in for each rejected byte. HoldsControlCharacter and IsBlank test
 * each decoded point against fixed ranges; a rejected byte decodes to kInvalidUtf8, which lies
 * outside both.
 */
#include "foundation/Utf8Text.h"

#include <algorithm>
#include <cstdint>

char32_t DecodeUtf8(std::string_view text, size_t& index) {
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
    const uint8_t lead = byte(index);
    size_t length;
    char32_t value;
    if (lead < 0x80) {
        ++index;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        ++index;
        return kInvalidUtf8;
    }
    // A sequence cut off by the end of text: only its lead byte is consumed, so the bytes after it
    // are read again as sequences of their own.
    if (index + length > text.size()) {
        ++index;
        return kInvalidUtf8;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(index + i) & 0xC0) != 0x80) {
            ++index;
            return kInvalidUtf8;
        }
        // Each continuation byte adds six low bits: E2 82 AC gives 0x2 << 12 | 0x02 << 6 | 0x2C =
        // 0x20AC.
        value = value << 6 | (byte(index + i) & 0x3F);
    }
    // Shortest-form check for three and four bytes; two-byte overlongs were already excluded by
    // the lead byte range.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++index;
        return kInvalidUtf8;
    }
    index += length;
    return value;
}

void AppendUtf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | value >> 6);
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | value >> 12);
        out += static_cast<char>(0x80 | (value >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | value >> 18);
        out += static_cast<char>(0x80 | (value >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (value >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

bool IsValidUtf8(std::string_view text) {
    for (size_t index = 0; index < text.size();)
        if (DecodeUtf8(text, index) == kInvalidUtf8) return false;
    return true;
}

std::string ValidUtf8(std::string_view text) {
    if (IsValidUtf8(text)) return std::string(text);
    std::string valid;
    // Each replaced byte grows to three bytes, so the output can outgrow this reserve; it is a
    // starting size only.
    valid.reserve(text.size() + 8);
    for (size_t index = 0; index < text.size();) {
        const char32_t value = DecodeUtf8(text, index);
        AppendUtf8(valid, value == kInvalidUtf8 ? char32_t{0xFFFD} : value);
    }
    return valid;
}

bool HoldsControlCharacter(std::string_view text) {
    for (size_t index = 0; index < text.size();) {
        const char32_t value = DecodeUtf8(text, index);
        // C0 and DEL, the C1 controls (NEL among them) and the line and paragraph separators:
        // each breaks a line somewhere, in a terminal, a log reader or an editor.
        if (value < 0x20 || (value >= 0x7F && value <= 0x9F) || value == 0x2028 || value == 0x2029)
            return true;
    }
    return false;
}

bool IsBlank(std::string_view text) {
    for (size_t index = 0; index < text.size();) {
        const char32_t value = DecodeUtf8(text, index);
        const bool space = value == 0x20 || value == 0xA0 || value == 0x1680 ||
                           (value >= 0x2000 && value <= 0x200A) || value == 0x202F ||
                           value == 0x205F || value == 0x3000;
        if (!space) return false;
    }
    return true;
}
