// The scan for what gSOAP reads as a NUL character: every spelling gSOAP turns into one, none
// of the references it reads as another character, whatever the split of the bytes.

#include <gtest/gtest.h>

#include <string>

#include "server/remote/NulCharacterScan.h"

namespace {

// Each case pairs a whole request text with whether Found must report it. The true cases include
// invalid UTF-8 (overlong forms, a surrogate, a code point past U+10FFFF, lone continuation or
// Latin-1 bytes, cut sequences) as well as every spelling of character reference zero.
const struct {
    const char* name;
    std::string xml;
    bool nul;
} kCases[] = {
    {"decimal reference", "<p>/srv/a&#0;b</p>", true},
    {"leading zeros", "<p>&#0000;</p>", true},
    {"hexadecimal", "<p>&#x0;</p>", true},
    {"hexadecimal in capitals", "<p>&#X00;</p>", true},
    {"no number", "<p>&#;</p>", true},
    {"no digits, read as 0", "<p>&#a;</p>", true},
    {"hexadecimal without digits", "<p>&#x;</p>", true},
    {"seven bytes read, all zeros", "<p>&#0000000;</p>", true},
    {"in an attribute", "<p a='&#0;'/>", true},
    {"a NUL byte", std::string("<p>a\0b</p>", 10), true},
    {"other character", "<p>&#10;&#x41;&#65;</p>", false},
    {"seven bytes read, then a 1", "<p>&#0000010;</p>", false},
    {"named entities", "<p>&lt;&amp;&quot;&apos;&gt;&nbsp;</p>", false},
    {"escaped ampersand before #0;", "<p>&amp;#0;</p>", false},
    {"a lone ampersand", "<p>a & b #0;</p>", false},
    {"a reference not ended yet", "<p>&#0", false},
    {"plain text", "<p>/srv/a%00b</p>", false},
    {"an overlong NUL", "<p>Long-Secret-\xC0\x80-rest</p>", true},
    {"an overlong slash", "<p>x\xC0\xAFy</p>", true},
    {"overlong dots", "<p>\xC0\xAE\xC0\xAE</p>", true},
    {"a three-byte overlong dot", "<p>\xE0\x80\xAE</p>", true},
    {"a four-byte overlong slash", "<p>\xF0\x80\x80\xAF</p>", true},
    {"a surrogate", "<p>\xED\xA0\x80</p>", true},
    {"past U+10FFFF", "<p>\xF4\x90\x80\x80</p>", true},
    {"a lone continuation byte",
     "<p>a\x80"
     "b</p>",
     true},
    {"a Latin-1 byte", "<p>caf\xE9</p>", true},
    {"a sequence cut by the next character", "<p>\xC3<</p>", true},
    {"a sequence cut at the end", "<p>\xE2\x82", true},
    {"two, three and four bytes", "<p>j\xC3\xB6rg \xE2\x82\xAC \xF0\x9F\x98\x80</p>", false},
    {"C1 and line separators are valid UTF-8", "<p>\xC2\x85\xE2\x80\xA8</p>", false},
};

// One scan gets the text in two pieces, so a reference or a multi-byte sequence cut between the
// two Feed calls must still be recognised from the state the scan keeps across calls.
bool ScanFindsNul(const std::string& first, const std::string& second) {
    NulCharacterScan scan;
    scan.Feed(first);
    scan.Feed(second);
    return scan.Found();
}

}  // namespace

TEST(NulCharacterScan, FindsWhatGsoapReadsAsNulSplitAtEveryByte) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The split runs from 0 to the size inclusive, so an empty first piece and an empty second
        // piece are both tried. An 11-byte text such as "<p>&#0;</p>" is tried at 12 splits, one
        // of them between "&#" and "0;".
        for (size_t split = 0; split <= c.xml.size(); ++split) {
            // Tracing the split as well as the case name makes a failure report both.
            SCOPED_TRACE(split);
            EXPECT_EQ(ScanFindsNul(c.xml.substr(0, split), c.xml.substr(split)), c.nul);
        }
    }
}

TEST(NulCharacterScan, ResetStartsOverForTheNextRequest) {
    NulCharacterScan scan;
    scan.Feed("&#0;");
    EXPECT_TRUE(scan.Found());
    scan.Reset();
    EXPECT_FALSE(scan.Found());
    scan.Feed("&#");  // a reference left open is forgotten too
    scan.Reset();
    // After the reset "0;" is plain text; had the open "&#" survived, the two pieces would have
    // joined into a NUL reference.
    scan.Feed("0;");
    EXPECT_FALSE(scan.Found());
}

// FoundInvalidUtf8 is kept apart from Found: a NUL reference sets only Found, while a stray byte
// sets both.
TEST(NulCharacterScan, SaysWhetherItFoundInvalidUtf8AndForgetsItOnReset) {
    NulCharacterScan scan;
    scan.Feed("&#0;");
    EXPECT_FALSE(scan.FoundInvalidUtf8());
    scan.Reset();
    scan.Feed("\xC3");  // a sequence left open is forgotten too
    // The open lead byte alone is already reported, without waiting for the bytes that would
    // complete it.
    EXPECT_TRUE(scan.FoundInvalidUtf8());
    scan.Reset();
    // Alone, \xA4 is a lone continuation byte; had the open \xC3 survived the reset, the pair
    // would have been a valid two-byte sequence.
    scan.Feed("\xA4");
    EXPECT_TRUE(scan.Found());
    EXPECT_TRUE(scan.FoundInvalidUtf8());
    scan.Reset();
    // Found starts over too after Reset: a plain "a" reports nothing.
    scan.Feed("a");
    EXPECT_FALSE(scan.Found());
}
