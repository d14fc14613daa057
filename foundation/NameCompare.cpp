/*
 * Folds names to a case-free form by decoding UTF-8 one code point at a time, lowering ASCII
 * directly and other code points with towlower_l under a C.UTF-8 locale made once. Bytes that do
 * not decode pass through unchanged, and equality compares folded forms after an exact-match
 * shortcut.
 */
#include "foundation/NameCompare.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "foundation/Utf8Text.h"
#include "platform/AsciiText.h"

namespace {

// The process may run in any locale; the fold always follows Unicode's simple case mapping.
locale_t Utf8Locale() {
    // Made once per process; when C.UTF-8 is unavailable newlocale gives locale_t{}, and
    // FoldCodePoint then leaves every non-ASCII code point as it is.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return locale;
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
    // The index is advanced only by DecodeUtf8, past what it read, including an undecodable byte.
    for (size_t index = 0; index < name.size();) {
        const size_t start = index;
        const char32_t value = DecodeUtf8(name, index);
        if (value == kInvalidUtf8) {
            // Not text: kept as the raw byte.
            folded += name[start];
            continue;
        }
        AppendUtf8(folded, FoldCodePoint(value));
    }
    return folded;
}

bool NamesEqualIgnoringCase(std::string_view first, std::string_view second) {
    // Identical names skip both folds and their allocations.
    if (first.size() == second.size() && first == second) return true;
    return FoldNameCase(first) == FoldNameCase(second);
}
