#pragma once
// ASCII letter case, for the words of protocols and formats: FTP commands and their options,
// registry key and value names, HTTP origins, command-line switches. Only 'A' to 'Z' and 'a'
// to 'z' change or match across case; every other byte, UTF-8 included, stands for itself, and
// the process's locale plays no part. (User and directory names fold all of Unicode:
// foundation/NameCompare.h.)

#include <algorithm>
#include <string>
#include <string_view>

constexpr char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when a and b differ at most in the case of ASCII letters.
constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// Orders texts as their lower-case forms compare byte by byte (as unsigned bytes), so that
// texts equal ignoring case are equivalent keys.
struct IgnoringCaseLess {
    using is_transparent = void;
    constexpr bool operator()(std::string_view a, std::string_view b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) {
                                                return static_cast<unsigned char>(LowerAscii(x)) <
                                                       static_cast<unsigned char>(LowerAscii(y));
                                            });
    }
};

inline std::string ToUpperAscii(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), UpperAscii);
    return upper;
}

inline std::string ToLowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
    return lower;
}
