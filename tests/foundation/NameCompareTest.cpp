/*
 * Checks NamesEqualIgnoringCase: letters of any script match regardless of case, one letter never
 * equals two, trailing bytes count, and bytes that are not well-formed UTF-8, overlong forms
 * included, must match exactly.
 */
#include <gtest/gtest.h>

#include "foundation/NameCompare.h"

TEST(NameCompare, LettersFoldInAnyScriptAndOtherBytesStayExact) {
    struct Case {
        const char* first;
        const char* second;
        bool equal;
    };
    const Case cases[] = {
        {"alice", "ALICE", true},        {"Jürgen", "JÜRGEN", true},
        {"Ωmega", "ωMEGA", true},        {"straße", "STRASSE", false},
        {"alice", "alice ", false},      {"a\xFF", "A\xFF", true},
        {"\xC3", "\xE3", false},         {"\xC3\xA9", "\xC3\x89", true},
        {"\xC0\x81", "\xC0\xA1", false},  // overlong forms are bytes, not letters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        EXPECT_EQ(NamesEqualIgnoringCase(c.first, c.second), c.equal);
    }
}
