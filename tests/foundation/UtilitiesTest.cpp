/*
 * Tests the bounded string copies, text splitting, virtual-path building, command-line splitting,
 * FTP reply conversion and CIPAddress parsing and classification, mostly through tables of input
 * and expected result. The bounded copies return the length they tried to make, as strlcpy and
 * strlcat do. The splitters return success and write the part into an output string.
 * NormalizePath, and BuildVirtualPath through it, refuse relative paths and any climb above the
 * root.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/IPAddress.h"
#include "foundation/Utilities.h"

TEST(BoundedCopy, Strlcpy) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // Returns the source length 6 even though only 3 characters and a terminator fit the 4 bytes,
    // so a result not below the size signals truncation.
    EXPECT_EQ(strlcpy(buffer, "abcdef", sizeof buffer), 6u);
    EXPECT_STREQ(buffer, "abc");
    char untouched[2] = {'q', 'q'};
    // A size of 0 writes nothing, not even a terminator, yet still reports the full source length.
    EXPECT_EQ(strlcpy(untouched, "abcdef", 0), 6u);
    EXPECT_EQ(untouched[0], 'q');
}

TEST(BoundedCopy, Strlcat) {
    char buffer[8] = "abc";
    // The result is the existing length 3 plus the source length 3; 8 bytes hold all six and the
    // terminator.
    EXPECT_EQ(strlcat(buffer, "def", sizeof buffer), 6u);
    EXPECT_STREQ(buffer, "abcdef");
    char full[3] = {'a', 'b', 'c'};  // no terminator within its size
    // With no terminator within the size, the existing length counts as the size 3, so the result
    // is 3 + 3 = 6 and the bytes stay untouched.
    EXPECT_EQ(strlcat(full, "xyz", sizeof full), 6u);
    EXPECT_EQ(std::memcmp(full, "abc", 3), 0);
}

TEST(TextParts, BeforeAfterAndSplit) {
    std::string out;
    // The last argument caps the part's length, and the separator itself belongs to neither part.
    EXPECT_TRUE(GetTextBeforeChar("user@host", '@', out, 64));
    EXPECT_EQ(out, "user");
    // GetTextAfterChar splits at the first '.', GetTextAfterLastChar at the last one.
    EXPECT_TRUE(GetTextAfterChar("a.b.c", '.', out, 64));
    EXPECT_EQ(out, "b.c");
    EXPECT_TRUE(GetTextAfterLastChar("a.b.c", '.', out, 64));
    EXPECT_EQ(out, "c");
    // A missing separator returns false and empties the output instead of leaving the earlier "c"
    // in it.
    EXPECT_FALSE(GetTextBeforeChar("nothing", '@', out, 64));
    EXPECT_TRUE(out.empty());
    // The limit acts like a buffer size: a part must be shorter than it.
    EXPECT_FALSE(GetTextBeforeChar("toolong@x", '@', out, 7));  // a part of 7 does not fit 7

    std::string_view rest;
    // The separator is matched as a whole string; what precedes it goes to out, and rest is a view
    // of what follows.
    EXPECT_TRUE(SplitAtString("key: value", ": ", out, 64, rest));
    EXPECT_EQ(out, "key");
    EXPECT_EQ(rest, "value");
    // A lone space is not the separator ": ", so nothing is split.
    EXPECT_FALSE(SplitAtString("key value", ": ", out, 64, rest));
}

TEST(TextParts, TrimSpacesOnlyBlanks) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b  ", "a b"}, {"    ", ""}, {"", ""}, {"\tx\t", "\tx\t"}, {"x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string text = c.in;
        // Only spaces are trimmed: tabs survive, and an all-space or empty string ends up empty.
        TrimSpaces(text);
        EXPECT_EQ(text, c.out);
    }
}

// Dots inside a name (".b", "b..c") are kept; three dots climb two levels, so "/a/b/.../c" becomes
// "/c", while four dots after "/a/b" fail.
TEST(VirtualPath, Normalize) {
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"/", true, "/"},
        {"/a/./b", true, "/a/b"},
        {"/a/b/../c", true, "/a/c"},
        {"/a/..", true, "/"},
        {"/..", false, ""},
        {"/a/../..", false, ""},
        {"/a/.b", true, "/a/.b"},
        {"/a/b..c", true, "/a/b..c"},
        {"/a/b/.../c", true, "/c"},
        {"/a/b/....", false, ""},
        {"//a///b//", true, "/a/b"},
        {"/a//..", true, "/"},  // a repeated slash is not an extra level
        {"relative/path", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The output starts with a marker and is compared only when the call succeeds.
        std::string out = "unchanged";
        EXPECT_EQ(NormalizePath(c.in, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
    }
}

TEST(VirtualPath, NormalizeRefusesTooLongPathsInsteadOfCuttingThem) {
    // A path of exactly kMaxVirtualPath characters comes back unchanged; one character more is
    // refused rather than cut.
    std::string longest = "/" + std::string(kMaxVirtualPath - 1, 'a');
    std::string out;
    EXPECT_TRUE(NormalizePath(longest, out));
    EXPECT_EQ(out, longest);
    EXPECT_FALSE(NormalizePath(longest + "b", out));
}

TEST(VirtualPath, JoinPutsOneSlashBetweenFolderAndName) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"", "a", "a"},  // relative to a root: the name alone
        {"docs", "a", "docs/a"}, {"/", "a", "/a"},
        {"/pub", "a", "/pub/a"}, {"/srv/ftp/", "a", "/srv/ftp/a"},
        {"/pub", "", "/pub/"},   {"docs", "..", "docs/.."},  // nothing is resolved
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
        // One slash is added unless the folder is empty or already ends in one.
        EXPECT_EQ(JoinPath(c.folder, c.name), c.joined);
    }
}

TEST(VirtualPath, Build) {
    struct Case {
        const char* current;
        const char* arg;
        bool ok;
        const char* out;
    } cases[] = {
        {"/pub", "..\\x\\", true, "/x"}, {"/pub", "sub", true, "/pub/sub"},
        {"/", "sub", true, "/sub"},      {"/pub", "/abs/./path", true, "/abs/path"},
        {"/pub", "", true, "/pub"},      {"/pub", "/", true, "/"},
        {"/pub", "../..", false, ""},    {"/pub", "../../etc/passwd", false, ""},
        {"/a/b", "...", true, "/"},      {"/pub", "x/", true, "/pub/x"},
    };
    // Backslashes count as slashes, an absolute argument replaces the current folder, an empty one
    // keeps it, and the join is normalized, so climbing above the root fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " + " + c.arg);
        std::string out;
        EXPECT_EQ(BuildVirtualPath(c.current, c.arg, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
    }
}

TEST(VirtualPath, BuildRefusesAJoinLongerThanTheLimit) {
    // Joined with a slash, 301 + 1 + 300 = 602 characters exceed the limit, while the 402 of the
    // second call fit.
    std::string current = "/" + std::string(300, 'c');
    std::string argument(300, 'a');
    std::string out;
    EXPECT_FALSE(BuildVirtualPath(current, argument, out));
    EXPECT_TRUE(BuildVirtualPath(current, std::string(100, 'a'), out));
}

TEST(CommandLine, Split) {
    struct Case {
        const char* line;
        bool ok;
        const char* command;
        const char* args;
    } cases[] = {
        {"retr file name.txt\r\n", true, "RETR", "file name.txt"},
        {"NOOP\r\n", true, "NOOP", ""},
        {"CWD \r\n", true, "CWD", ""},
        {"LIST  -la\r\n", true, "LIST", " -la"},
        {"NOOP", false, "", ""},
        {"NOOP\r", false, "", ""},
        {"NOOP\rX\n", false, "", ""},
        {"NOOP\n", false, "", ""},
        {"", false, "", ""},
    };
    // A line must end in CR LF exactly. The command word is upper-cased and one space after it is
    // dropped, so "LIST  -la" keeps a leading space in its arguments and "CWD " gives empty
    // arguments.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string command, args;
        EXPECT_EQ(SplitCommandLine(c.line, command, args), c.ok);
        if (c.ok) {
            EXPECT_EQ(command, c.command);
            EXPECT_EQ(args, c.args);
        }
    }
}

TEST(CommandLine, ArgumentLimitAndCommandWordCut) {
    std::string command, args;
    // Arguments of exactly kMaxCommandArguments characters pass; one more makes the whole line
    // fail.
    std::string fits = "STOR " + std::string(kMaxCommandArguments, 'f') + "\r\n";
    EXPECT_TRUE(SplitCommandLine(fits, command, args));
    std::string tooLong = "STOR " + std::string(kMaxCommandArguments + 1, 'f') + "\r\n";
    EXPECT_FALSE(SplitCommandLine(tooLong, command, args));
    // An overlong command word is cut to kMaxCommandWord characters and the line still succeeds.
    std::string longWord = std::string(100, 'x') + "\r\n";
    EXPECT_TRUE(SplitCommandLine(longWord, command, args));
    EXPECT_EQ(command.size(), kMaxCommandWord);
}

TEST(ListOptions, Parse) {
    struct Case {
        const char* in;
        unsigned flags;
        const char* out;
    } cases[] = {
        {"-la /pub", 5, "/pub"}, {"-la", 5, "/cwd"}, {"-la ", 5, ""},    {"", 0, "/cwd"},
        {"/pub", 0, "/pub"},     {"-Ad x", 10, "x"}, {"-Lz", 1, "/cwd"},
    };
    // The option word is removed from args and its letters come back as flags; with no path given,
    // the current folder passed in takes its place, but "-la " leaves an empty path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string args = c.in;
        EXPECT_EQ(ParseListOptions(args, "/cwd"), c.flags);
        EXPECT_EQ(args, c.out);
    }
}

TEST(ReplyText, RoundTripBetweenReplyAndEditableText) {
    std::string reply, text;
    // Each message line becomes a reply line carrying the code, with a hyphen after the code on
    // every line but the last, and CR LF endings; FTPStringToMessage drops the four-character
    // prefix and joins lines with the separator given.
    ASSERT_TRUE(MessageToFTPString("Hello\nWorld\n", reply, 24576, "\n", "220"));
    EXPECT_EQ(reply, "220-Hello\r\n220 World\r\n");
    ASSERT_TRUE(FTPStringToMessage(reply, text, 24576, "\r\n"));
    EXPECT_EQ(text, "Hello\r\nWorld\r\n");

    // Text after the last line break is dropped, so a message with no break gives just the code
    // line with empty text.
    ASSERT_TRUE(MessageToFTPString("no line break", reply, 24576, "\n", "421"));
    EXPECT_EQ(reply, "421 \r\n");
    // "220 Hello" with CR LF is 11 bytes, more than the limit of 10.
    EXPECT_FALSE(MessageToFTPString("Hello\n", reply, 10, "\n", "220"));
}

TEST(ReplyText, ShortAndOddRepliesAreReadSafely) {
    std::string text;
    EXPECT_TRUE(FTPStringToMessage("ab\r\n220 ok\r\n", text, 100, "\r\n"));
    EXPECT_EQ(text, "\r\nok\r\n");  // a line under 4 bytes gives an empty line, no over-read
    EXPECT_TRUE(FTPStringToMessage("no break", text, 100, "\r\n"));
    EXPECT_EQ(text, "");
    // The text "a long line" with CR LF is 13 bytes, more than the limit of 8.
    EXPECT_FALSE(FTPStringToMessage("220 a long line\r\n", text, 8, "\r\n"));
}

TEST(IPAddress, TrimmedTextPrivateAndLocalRanges) {
    // Spaces around the text are trimmed before parsing.
    CIPAddress address(" 192.168.1.7  ");
    EXPECT_EQ(address.ToString(), "192.168.1.7");
    EXPECT_TRUE(address.IsPrivate());
    // Loopback and link-local addresses are no private network, but they are local: never
    // reached from outside the host or its link.
    struct Case {
        const char* text;
        bool isPrivate;
        bool isLocal;
    } cases[] = {
        {"10.1.2.3", true, true},       {"172.16.0.1", true, true},
        {"172.31.255.255", true, true}, {"172.32.0.1", false, false},
        {"172.15.0.1", false, false},   {"192.169.0.1", false, false},
        {"8.8.8.8", false, false},      {"127.0.0.1", false, true},
        {"127.255.1.2", false, true},   {"128.0.0.1", false, false},
        {"169.254.10.20", false, true}, {"169.253.0.1", false, false},
        {"169.255.0.1", false, false},
    };
    // Private covers 10/8, 172.16 to 172.31 and 192.168/16; local adds 127/8 and 169.254/16, and
    // the neighbours just outside each range are neither.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CIPAddress(c.text).IsPrivate(), c.isPrivate);
        EXPECT_EQ(CIPAddress(c.text).IsLocal(), c.isLocal);
    }
}

TEST(IPAddress, WanAddressIsAValidUnicastAddressOutsideLocalRanges) {
    struct Case {
        const char* text;
        bool usable;
    } cases[] = {
        {"203.0.113.9", true},      {"10.1.2.3", true},        {"1.0.0.0", true},
        {"223.255.255.255", true},  {"240.0.0.1", true},       {"0.1.2.3", false},
        {"127.0.0.1", false},       {"169.254.1.1", false},    {"169.253.1.1", true},
        {"169.255.1.1", true},      {"224.0.0.1", false},      {"239.255.255.255", false},
        {"255.255.255.255", false}, {"255.255.255.254", true}, {"", false},
        {"1.2.3", false},           {"10.0.0.999", false},     {"host.example", false},
    };
    // Private and 240/4 addresses count as usable; 0/8, loopback, link-local, multicast 224 to
    // 239, the broadcast address and malformed text do not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CIPAddress(c.text).IsUsableWanAddress(), c.usable);
    }
}

TEST(IPAddress, ToDWORDAndValidity) {
    // Text with three parts gives 0, yet a part over 255 still contributes its low byte: 999 is
    // 0x3E7, so the last byte is 0xE7.
    EXPECT_EQ(CIPAddress("1.2.3").ToDWORD(), 0u);
    EXPECT_EQ(CIPAddress("10.0.0.999").ToDWORD(), 0x0A0000E7u);
    EXPECT_EQ(CIPAddress("127.0.0.1").ToDWORD(), 0x7F000001u);
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"127.0.0.1", true}, {" 10.0.0.1 ", true}, {"10.0.0.999", false},     {"1.2.3", false},
        {"", false},         {"a.b.c.d", false},   {"1.2.3.4\r\n227", false}, {"::1", false},
    };
    // Trailing text after the four parts, letters and IPv6 text all make the address invalid.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CIPAddress(c.text).IsValid(), c.valid);
    }
}

TEST(IPAddress, FromNumbers) {
    // A default address is unset; a number packs the first part of the text in its highest byte,
    // and a null text returns false and keeps the previous address.
    CIPAddress address;
    EXPECT_FALSE(address.IsSet());
    address.SetAddress(0u);
    EXPECT_EQ(address.ToString(), "0.0.0.0");
    address.SetAddress(0xC0A80107u);
    EXPECT_EQ(address.ToString(), "192.168.1.7");
    address.SetAddress(10, 0, 0, 255);
    EXPECT_EQ(address.ToString(), "10.0.0.255");
    EXPECT_FALSE(address.SetAddress(static_cast<const char*>(nullptr)));
    EXPECT_EQ(address.ToString(), "10.0.0.255");
}
