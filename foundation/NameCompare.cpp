#include "foundation/NameCompare.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "platform/AsciiText.h"

namespace {

// The process may run in any locale; the fold always follows Unicode's simple case mapping.
locale_t Utf8Locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return locale;
}

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at text[index] and moves index past it; kInvalid (index moved by
// one) for a byte that does not start a valid, shortest-form sequence.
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
        return kInvalid;
    }
    if (index + length > text.size()) {
        ++index;
        return kInvalid;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(index + i) & 0xC0) != 0x80) {
            ++index;
            return kInvalid;
        }
        value = value << 6 | (byte(index + i) & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++index;
        return kInvalid;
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

char32_t FoldCodePoint(char32_t value) {
    if (value < 0x80) return static_cast<char32_t>(LowerAscii(static_cast<char>(value)));
    const locale_t locale = Utf8Locale();
    if (locale == locale_t{}) return value;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(value), locale));
}

}  // namespace

std::string FoldNameCase(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    for (size_t index = 0; index < name.size();) {
        const size_t start = index;
        const char32_t value = DecodeUtf8(name, index);
        if (value == kInvalid) {
            // Not text: kept as the raw byte.
            folded += name[start];
            continue;
        }
        AppendUtf8(folded, FoldCodePoint(value));
    }
    return folded;
}

bool NamesEqualIgnoringCase(std::string_view first, std::string_view second) {
    if (first.size() == second.size() && first == second) return true;
    return FoldNameCase(first) == FoldNameCase(second);
}
