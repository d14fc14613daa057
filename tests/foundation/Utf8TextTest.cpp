/*
 * Checks ValidUtf8 against a table of inputs, each paired with the text expected once every byte
 * outside a valid sequence becomes the three-byte replacement character, and checks that
 * IsValidUtf8 holds exactly when that cleaning leaves the input unchanged.
 */
#include <gtest/gtest.h>

#include "foundation/Utf8Text.h"

TEST(Utf8Text, EveryByteOutsideValidUtf8BecomesTheReplacementCharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::string valid;
    };
    const std::string replacement = "\xEF\xBF\xBD";
    // Rejected bytes are replaced one by one, so each bad multi-byte case gets one replacement per
    // byte, and an embedded NUL stays.
    const Case cases[] = {
        {"ASCII", "anna", "anna"},
        {"two, three and four bytes", "j\xC3\xB6rg \xE2\x82\xAC \xF0\x9F\x98\x80",
         "j\xC3\xB6rg \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"Latin-1", "j\xF6rg", "j" + replacement + "rg"},
        {"a sequence cut at the end", "ab\xC3", "ab" + replacement},
        {"a lone continuation byte", "\x80x", replacement + "x"},
        {"an overlong form", "\xC0\xAF", replacement + replacement},
        {"a surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
        {"past U+10FFFF", "\xF4\x90\x80\x80",
         replacement + replacement + replacement + replacement},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ValidUtf8(c.text), c.valid);
        EXPECT_EQ(IsValidUtf8(c.text), c.text == c.valid);
    }
}
