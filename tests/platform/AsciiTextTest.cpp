/*
 * These tests cover the ASCII-only case helpers: EqualsIgnoringCase, ToUpperAscii and
 * ToLowerAscii, and the ordering IgnoringCaseLess. They require that only the letters A to Z and a
 * to z fold, and that every other byte, including NUL and UTF-8 bytes, keeps its own value.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/AsciiText.h"

TEST(AsciiText, OnlyAsciiLettersMatchAcrossCase) {
    using Pair = std::pair<std::string_view, std::string_view>;
    // Each pair is checked in both argument orders, so the comparison must be symmetric.
    for (const auto& [a, b] :
         {Pair{"", ""}, Pair{"PassiveMode", "passivemode"}, Pair{"TLS-C", "tls-c"}}) {
        EXPECT_TRUE(EqualsIgnoringCase(a, b)) << a;
        EXPECT_TRUE(EqualsIgnoringCase(b, a)) << a;
    }
    // Lengths come from the string_view and not from a terminator: "a\0b" is three bytes and does
    // not equal the one-byte "a".
    for (const auto& [a, b] : {
             Pair{"a", "ab"},
             Pair{"@[`{", "`{@["},          // neighbours of the letters do not fold
             Pair{"\xC3\x84", "\xC3\xA4"},  // UTF-8 letters stand for themselves
             Pair{std::string_view("a\0b", 3), "a"},
         }) {
        EXPECT_FALSE(EqualsIgnoringCase(a, b)) << a;
        EXPECT_FALSE(EqualsIgnoringCase(b, a)) << a;
    }
    // The static_assert requires EqualsIgnoringCase to be usable in a constant expression.
    static_assert(EqualsIgnoringCase("Settings", "SETTINGS"));
}

TEST(AsciiText, CaseChangesLeaveEveryOtherByte) {
    EXPECT_EQ(ToUpperAscii("retr \xC3\xA4-z@{"), "RETR \xC3\xA4-Z@{");
    EXPECT_EQ(ToLowerAscii("HTTP://Example.ORG:80 \xC3\x84"), "http://example.org:80 \xC3\x84");
    // The explicit length keeps the NUL, so the conversion must carry on past it.
    EXPECT_EQ(ToUpperAscii(std::string_view("a\0b", 3)), std::string_view("A\0B", 3));
}

TEST(AsciiText, OrderIgnoresCaseAndPutsPrefixesFirst) {
    const IgnoringCaseLess less;
    EXPECT_FALSE(less("Default", "DEFAULT"));
    EXPECT_FALSE(less("DEFAULT", "Default"));
    EXPECT_TRUE(less("default", "Settings"));
    // Once case is ignored, "set" is a prefix of "settings", so it sorts first.
    EXPECT_TRUE(less("Set", "settings"));
    // 'z' is 0x7A and the first byte of the other string is 0xC3, so bytes must compare as
    // unsigned values.
    EXPECT_TRUE(less("z", "\xC3\xA4"));  // bytes above ASCII sort after it
    EXPECT_FALSE(less("\xC3\xA4", "Z"));
}
