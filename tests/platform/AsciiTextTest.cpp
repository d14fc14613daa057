#include <gtest/gtest.h>

#include <string>

#include "platform/AsciiText.h"

TEST(AsciiText, OnlyAsciiLettersMatchAcrossCase) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"PassiveMode", "passivemode", true},
        {"TLS-C", "tls-c", true},
        {"a", "ab", false},
        {"@[`{", "`{@[", false},          // neighbours of the letters do not fold
        {"\xC3\x84", "\xC3\xA4", false},  // UTF-8 letters stand for themselves
        {std::string_view("a\0b", 3), "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal);
        EXPECT_EQ(EqualsIgnoringCase(c.b, c.a), c.equal);
    }
    static_assert(EqualsIgnoringCase("Settings", "SETTINGS"));
}

TEST(AsciiText, CaseChangesLeaveEveryOtherByte) {
    EXPECT_EQ(ToUpperAscii("retr \xC3\xA4-z@{"), "RETR \xC3\xA4-Z@{");
    EXPECT_EQ(ToLowerAscii("HTTP://Example.ORG:80 \xC3\x84"), "http://example.org:80 \xC3\x84");
    EXPECT_EQ(ToUpperAscii(std::string_view("a\0b", 3)), std::string_view("A\0B", 3));
}

TEST(AsciiText, OrderIgnoresCaseAndPutsPrefixesFirst) {
    const IgnoringCaseLess less;
    EXPECT_FALSE(less("Default", "DEFAULT"));
    EXPECT_FALSE(less("DEFAULT", "Default"));
    EXPECT_TRUE(less("default", "Settings"));
    EXPECT_TRUE(less("Set", "settings"));
    EXPECT_TRUE(less("z", "\xC3\xA4"));  // bytes above ASCII sort after it
    EXPECT_FALSE(less("\xC3\xA4", "Z"));
}
