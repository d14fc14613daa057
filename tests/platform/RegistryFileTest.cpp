/*
 * Tests the registry text format. FormatRegistryFile writes a RegistryKeyNode tree under a named
 * root, and ParseRegistryFile reads text back into a tree, returning false only when the header
 * line is wrong and adding a readable problem for each line it cannot use; one overload also
 * reports values given more than once. The helpers build a tree holding one value under
 * Software\Key and find it again. The cases cover round trips of each value type, long byte lists
 * wrapped at 80 columns, hand-edited input, bad lines that are kept as they stand for the next
 * write, and problem messages that say which line gives the value in force.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/RegistryFile.h"

namespace {

// Copies each char as a byte and adds no terminator, so a string_view built with an explicit
// length keeps its trailing NUL: "hello world\0" with length 12 gives 12 bytes.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// All 256 byte values from 0 to 255 in order, so a value must survive every byte.
std::vector<uint8_t> AllBytes() {
    std::vector<uint8_t> bytes;
    bytes.reserve(256);
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
    return bytes;
}

// Builds root, then Software, then Key holding the one value; ValueAt looks it up along the same
// path.
RegistryKeyNode OneValue(uint32_t type, std::vector<uint8_t> data, std::string name = "Name") {
    RegistryKeyNode root;
    root.AddSubkey("Software").AddSubkey("Key").AddValue({std::move(name), type, std::move(data)});
    return root;
}

// Returns null when either key or the value is missing, so callers can ASSERT_NE before
// dereferencing. The lookups ignore letter case, as later tests show with "atroot" and "PORT".
const RegistryValue* ValueAt(RegistryKeyNode& root, std::string_view name) {
    RegistryKeyNode* software = root.FindSubkey("Software");
    RegistryKeyNode* key = software ? software->FindSubkey("Key") : nullptr;
    return key ? key->FindValue(name) : nullptr;
}

// The text must be accepted whatever problems it has; the problems go to the caller's vector for
// checking.
RegistryKeyNode Parse(const std::string& text, std::vector<std::string>& problems) {
    RegistryKeyNode root;
    EXPECT_TRUE(ParseRegistryFile(text, "HKEY_LOCAL_MACHINE", root, problems));
    return root;
}

}  // namespace

TEST(RegistryFile, EveryByteStringRoundTripsInItsForm) {
    struct Case {
        const char* what;
        uint32_t type;
        std::vector<uint8_t> data;
        const char* line;  // the value's line as written, or null when not checked
    } cases[] = {
        {"text", REG_SZ, Bytes(std::string_view("hello world\0", 12)), "\"Name\"=\"hello world\""},
        {"escapes", REG_SZ, Bytes(std::string_view("a\\b\"c\r\n\td\0", 10)),
         "\"Name\"=\"a\\\\b\\\"c\\r\\n\\td\""},
        {"utf-8 text", REG_SZ, Bytes(std::string_view("gr\xC3\xBC\xC3\x9F\0", 7)),
         "\"Name\"=\"gr\xC3\xBC\xC3\x9F\""},
        {"empty text", REG_SZ, {0}, "\"Name\"=\"\""},
        {"text without zero", REG_SZ, Bytes("abc"), "\"Name\"=hex(1):61,62,63"},
        {"text with inner zero", REG_SZ, Bytes(std::string_view("a\0b\0", 4)), nullptr},
        {"text with control byte", REG_SZ, Bytes(std::string_view("a\x01\0", 3)), nullptr},
        {"no bytes at all", REG_SZ, {}, "\"Name\"=hex(1):"},
        {"dword", REG_DWORD, {0x1e, 0, 0, 0}, "\"Name\"=dword:0000001e"},
        {"dword all bits", REG_DWORD, {0xff, 0xff, 0xff, 0xff}, "\"Name\"=dword:ffffffff"},
        {"binary", REG_BINARY, {0xda, 0x39, 0x00}, "\"Name\"=hex:da,39,00"},
        {"binary, every byte", REG_BINARY, AllBytes(), nullptr},
        {"empty binary", REG_BINARY, {}, "\"Name\"=hex:"},
        {"expandable", REG_EXPAND_SZ, Bytes(std::string_view("%HOME%\0", 7)),
         "\"Name\"=hex(2):25,48,4f,4d,45,25,00"},
        {"qword kept raw", 11, {1, 2, 3, 4, 5, 6, 7, 8}, "\"Name\"=hex(b):01,02,03,04,05,06,07,08"},
        {"none", REG_NONE, {7}, "\"Name\"=hex(0):07"},
        {"odd type", 0xffff0000u, AllBytes(), nullptr},
    };
    // The written line is searched with a newline on each side, so it must match a whole line.
    // From the cases: REG_SZ is written as quoted text when it ends in a single zero; "abc"
    // without its zero falls back to hex(1). dword 0x1e, stored little-endian as 1e 00 00 00, is
    // written with eight digits as 0000001e, and type 11 keeps its raw bytes as hex(b), b being 11
    // in hex.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = FormatRegistryFile(OneValue(c.type, c.data), "HKEY_LOCAL_MACHINE");
        if (c.line) {
            EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos) << text;
        }
        std::vector<std::string> problems;
        RegistryKeyNode back = Parse(text, problems);
        // Every written form must read back with no problems and give the same type and bytes.
        EXPECT_TRUE(problems.empty()) << problems.front();
        const RegistryValue* value = ValueAt(back, "Name");
        ASSERT_NE(value, nullptr) << text;
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->data, c.data);
    }
}

TEST(RegistryFile, NamesKeysAndDefaultValueRoundTrip) {
    RegistryKeyNode root;
    // A value on the root itself; the header check below shows the root's section comes first,
    // right after the header and a blank line.
    root.AddValue({"AtRoot", REG_DWORD, {1, 0, 0, 0}});
    RegistryKeyNode& key = root.AddSubkey("Software").AddSubkey("Odd [Name] \"x\"");
    key.AddValue({"", REG_SZ, {'d', 0}});
    key.AddValue({"@", REG_SZ, {'a', 0}});
    key.AddValue({"quote\"and\\slash", REG_SZ, {0}});
    root.AddSubkey("Empty");  // an empty key is kept
    std::string text = FormatRegistryFile(root, "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE]\n", 0), 0u)
        << text;
    // The empty name is written as bare @ and the value named "@" as quoted "@", so the two stay
    // apart when read back.
    EXPECT_NE(text.find("\n@=\"d\"\n\"@\"=\"a\"\n"), std::string::npos) << text;

    std::vector<std::string> problems;
    RegistryKeyNode back = Parse(text, problems);
    EXPECT_TRUE(problems.empty());
    // The lookups use other letter cases ("atroot", "SOFTWARE", "odd [name] \"X\"") and still find
    // their keys and values, while the stored name keeps the case it was written in.
    ASSERT_NE(back.FindValue("atroot"), nullptr);
    ASSERT_NE(back.FindSubkey("empty"), nullptr);
    RegistryKeyNode* odd = back.FindSubkey("SOFTWARE")->FindSubkey("odd [name] \"X\"");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->name, "Odd [Name] \"x\"");
    // entries holds the values in the order they were added, each as the RegistryValue alternative
    // of a std::variant.
    ASSERT_EQ(odd->entries.size(), 3u);
    EXPECT_EQ(std::get<RegistryValue>(odd->entries[0]).name, "");
    EXPECT_EQ(std::get<RegistryValue>(odd->entries[1]).name, "@");
    EXPECT_EQ(std::get<RegistryValue>(odd->entries[2]).name, "quote\"and\\slash");
}

TEST(RegistryFile, LongByteListsWrapAndReadBack) {
    // Each byte takes three characters ("ab,"), so 1000 bytes make about 3000 characters; held to
    // 80 columns a line, the list needs far more than 10 continued lines ending in a backslash.
    std::vector<uint8_t> data(1000, 0xab);
    std::string text = FormatRegistryFile(OneValue(REG_BINARY, data), "HKEY_LOCAL_MACHINE");
    std::istringstream lines(text);
    std::string line;
    int continued = 0;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 80u);
        if (!line.empty() && line.back() == '\\') ++continued;
    }
    EXPECT_GT(continued, 10);
    std::vector<std::string> problems;
    RegistryKeyNode back = Parse(text, problems);
    ASSERT_NE(ValueAt(back, "Name"), nullptr);
    EXPECT_EQ(ValueAt(back, "Name")->data, data);
}

TEST(RegistryFile, ReadsHandEditedText) {
    // Hand-edited input: CRLF endings, bytes before the header, a ";" comment, a lower-case root
    // name, spaces around = and after ], upper-case hex digits, a HEX: prefix, a space after a
    // comma and a continued hex list. None of it may raise a problem.
    std::string text =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; written by hand\r\n"
        "[hkey_local_machine\\SOFTWARE\\Key]  \r\n"
        "\"Port\" = dword:1E\r\n"
        "\"Text\"=\"line\\r\\n\"\r\n"
        "\"Bytes\"=HEX:01, 02,\\\r\n"
        "    03,ff\r\n"
        "\"port\"=dword:00000015\r\n";
    std::vector<std::string> problems;
    RegistryKeyNode root = Parse(text, problems);
    EXPECT_TRUE(problems.empty());
    const RegistryValue* port = ValueAt(root, "PORT");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->name, "Port");  // a later line with another case replaces the data only
    // dword:1E from the first Port line is replaced by the later port line's 0x15, giving 15 00 00
    // 00.
    EXPECT_EQ(port->data, (std::vector<uint8_t>{0x15, 0, 0, 0}));
    ASSERT_NE(ValueAt(root, "Text"), nullptr);
    // The \r\n escapes become real CR and LF bytes and a terminating zero is added: 7 bytes in
    // all.
    EXPECT_EQ(ValueAt(root, "Text")->data, Bytes(std::string_view("line\r\n\0", 7)));
    ASSERT_NE(ValueAt(root, "Bytes"), nullptr);
    EXPECT_EQ(ValueAt(root, "Bytes")->data, (std::vector<uint8_t>{1, 2, 3, 0xff}));
}

TEST(RegistryFile, UnreadableLinesAreSkippedWithoutShowingTheirText) {
    struct Case {
        const char* line;
        const char* reason;
    } cases[] = {
        {"\"V\"=\"secret\\q\"", "unknown escape"},
        {"\"V\"=\"secret", "closing quote"},
        {"\"V\"=\"secret\" trailing", "after the closing quote"},
        {"\"V\"=dword:123456789", "bad dword"},
        {"\"V\"=dword:", "bad dword"},
        {"\"V\"=hex(4):01,02,03", "4 bytes"},
        {"\"V\"=hex:1,2,xyz", "bad byte"},
        {"\"V\"=hex(zz):01", "bad hex value type"},
        {"\"V\"=-", "deletions"},
        {"\"V\"=secret", "unknown value form"},
        {"\"V\" dword:1", "'=' missing"},
        {"\"V\\n\"=dword:1", "bad value name"},
        {"secret", "neither a section nor a value"},
    };
    // dword:123456789 has nine hex digits, one more than the eight a 32-bit dword holds, and
    // hex(4) with three bytes is refused with a reason naming 4 bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text =
            "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Key]\n"
            "\"Before\"=dword:1\n" +
            std::string(c.line) + "\n\"After\"=dword:2\n";
        std::vector<std::string> problems;
        RegistryKeyNode root = Parse(text, problems);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].rfind("line 4: ", 0), 0u) << problems[0];
        EXPECT_NE(problems[0].find(c.reason), std::string::npos) << problems[0];
        EXPECT_EQ(problems[0].find("secret"), std::string::npos);
        // Before and After still load, so one bad line costs only its own value.
        EXPECT_NE(ValueAt(root, "Before"), nullptr);
        EXPECT_NE(ValueAt(root, "After"), nullptr);
        EXPECT_EQ(ValueAt(root, "V"), nullptr);
    }
}

TEST(RegistryFile, ValuesOfUnreadableSectionsAreSkipped) {
    struct Case {
        const char* section;
        const char* reason;
    } cases[] = {
        {"[HKEY_CURRENT_USER\\Software\\Key]", "another root"},
        {"[-HKEY_LOCAL_MACHINE\\Software\\Key]", "deletions"},
        {"[HKEY_LOCAL_MACHINE\\Software\\\\Key]", "bad key name"},
        {"[HKEY_LOCAL_MACHINE\\Software\\Key", "closing ']'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        // A bad section header gives one problem and the value under it a second, "outside a
        // readable section", so two in all; another root, a deletion, an empty name part from a
        // doubled backslash and a missing ] are each unreadable.
        std::string text =
            "Windows Registry Editor Version 5.00\n" + std::string(c.section) + "\n\"V\"=dword:1\n";
        std::vector<std::string> problems;
        RegistryKeyNode root = Parse(text, problems);
        ASSERT_EQ(problems.size(), 2u);
        EXPECT_NE(problems[0].find(c.reason), std::string::npos) << problems[0];
        EXPECT_NE(problems[1].find("outside a readable section"), std::string::npos);
        EXPECT_EQ(ValueAt(root, "V"), nullptr);
    }
}

TEST(RegistryFile, OnlyTextWithTheHeaderIsRead) {
    std::vector<std::string> problems;
    RegistryKeyNode root;
    // A file whose first line is not the expected header is refused outright and leaves root with
    // no subkeys; blank or empty text is accepted with no problems.
    EXPECT_FALSE(ParseRegistryFile("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n", "HKEY_LOCAL_MACHINE",
                                   root, problems));
    EXPECT_TRUE(root.subkeys.empty());
    EXPECT_TRUE(ParseRegistryFile(" \n\n", "HKEY_LOCAL_MACHINE", root, problems));
    EXPECT_TRUE(ParseRegistryFile("", "HKEY_LOCAL_MACHINE", root, problems));
    EXPECT_TRUE(problems.empty());
}

TEST(RegistryFile, AValueGivenTwiceIsReportedWithEveryLineAndTheLastLineWins) {
    struct Case {
        const char* what;
        const char* body;  // the lines after the header (line 1)
        std::vector<RegistryDuplicateValue> duplicates;
        const char* keptName;  // in [HKEY_LOCAL_MACHINE\Software\Key], or null
        std::vector<uint8_t> keptData;
    } cases[] = {
        {"twice, in other letter case",
         "[HKEY_LOCAL_MACHINE\\Software\\Key]\n"
         "\"Port\"=dword:00000015\n"
         "\"PORT\"=dword:00000849\n",
         {{"HKEY_LOCAL_MACHINE\\Software\\Key", "Port", {3, 4}}},
         "Port",
         {0x49, 0x08, 0, 0}},
        {"three times, another type last",
         "[HKEY_LOCAL_MACHINE\\Software\\Key]\n"
         "\"Port\"=dword:00000015\n"
         "\"Other\"=dword:00000001\n"
         "\"port\"=dword:00000016\n"
         "\"Port\"=\"text\"\n",
         {{"HKEY_LOCAL_MACHINE\\Software\\Key", "Port", {3, 5, 6}}},
         "Port",
         {'t', 'e', 'x', 't', 0}},
        {"in a second section of the same key, named in another case",
         "[HKEY_LOCAL_MACHINE\\Software\\Key]\n"
         "\"Port\"=dword:00000015\n"
         "\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
         "\"Port\"=dword:00000001\n"
         "[hkey_local_machine\\software\\key]\n"
         "\"Port\"=dword:00000016\n",
         {{"HKEY_LOCAL_MACHINE\\Software\\Key", "Port", {3, 8}}},
         "Port",
         {0x16, 0, 0, 0}},
        {"the default value",
         "[HKEY_LOCAL_MACHINE\\Software\\Key]\n"
         "@=\"first\"\n"
         "@=\"second\"\n",
         {{"HKEY_LOCAL_MACHINE\\Software\\Key", "", {3, 4}}},
         "",
         {'s', 'e', 'c', 'o', 'n', 'd', 0}},
        {"lines counted past a continued hex list",
         "[HKEY_LOCAL_MACHINE\\Software\\Key]\n"
         "\"Bytes\"=hex:01,\\\n"
         "  02\n"
         "\"Bytes\"=hex:03\n",
         {{"HKEY_LOCAL_MACHINE\\Software\\Key", "Bytes", {3, 5}}},
         "Bytes",
         {3}},
        {"an unreadable later line replaces nothing",
         "[HKEY_LOCAL_MACHINE\\Software\\Key]\n"
         "\"Port\"=dword:00000015\n"
         "\"Port\"=dword:xyz\n",
         {},
         "Port",
         {0x15, 0, 0, 0}},
        {"one name in two keys, and two names, are no duplicates",
         "[HKEY_LOCAL_MACHINE\\Software\\Key]\n"
         "\"Port\"=dword:00000015\n"
         "\"Ports\"=dword:00000016\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Key\\Sub]\n"
         "\"Port\"=dword:00000017\n",
         {},
         "Port",
         {0x15, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = std::string("Windows Registry Editor Version 5.00\n") + c.body;
        RegistryKeyNode root;
        std::vector<std::string> problems;
        std::vector<RegistryDuplicateValue> duplicates;
        // This overload also fills duplicates, one entry per value given more than once, with its
        // key path, name and every line.
        ASSERT_TRUE(ParseRegistryFile(text, "HKEY_LOCAL_MACHINE", root, problems, duplicates));
        ASSERT_EQ(duplicates.size(), c.duplicates.size());
        for (size_t i = 0; i < duplicates.size(); ++i) {
            EXPECT_EQ(duplicates[i].keyPath, c.duplicates[i].keyPath);
            EXPECT_EQ(duplicates[i].valueName, c.duplicates[i].valueName);
            EXPECT_EQ(duplicates[i].lines, c.duplicates[i].lines);
        }
        // An empty keptName looks up the default value, stored with the empty name.
        const RegistryValue* kept = ValueAt(root, c.keptName);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->name, c.keptName);  // as first written
        EXPECT_EQ(kept->data, c.keptData);
    }
}

// The file is its editor's as much as the program's: a write keeps every line it could not
// use, in its place.
TEST(RegistryFile, LinesThatGiveNoValueAreWrittenBackAsTheyStand) {
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; notes before every section\r\n"
        "\"Early\"=dword:00000001\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Key]\r\n"
        "\"Before\"=dword:00000001\r\n"
        "\"Limit\"=dword:2bcq\r\n"
        "  a stray line \r\n"
        "; a comment among the values\r\n"
        "\"Odd\"=dword:00000001\r\r\n"
        "\"After\"=dword:00000002\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
        "\"Theirs\"=dword:00000003\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Key\\Sub]\r\n"
        "\"Bytes\"=hex:zz,\\\r\n"
        "  01\r\n"
        "\"Cut\"=hex:01,\\\r\n";
    // On writing, CRLF endings become LF, but the Odd line, unreadable for its stray CR, comes
    // back with both its CRs. Software, made as the parent of Key, gets a section of its own
    // though it holds no value, blank lines separate sections, and the other root's section, the
    // bad hex list with its continuation and the cut continuation stay where they stood.
    const std::string expected =
        "Windows Registry Editor Version 5.00\n\n"
        "; notes before every section\n"
        "\"Early\"=dword:00000001\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software]\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Key]\n"
        "\"Before\"=dword:00000001\n"
        "\"Limit\"=dword:2bcq\n"
        "  a stray line \n"
        "; a comment among the values\n"
        "\"Odd\"=dword:00000001\r\r\n"
        "\"After\"=dword:00000002\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\n"
        "\"Theirs\"=dword:00000003\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Key\\Sub]\n"
        "\"Bytes\"=hex:zz,\\\n"
        "  01\n"
        "\n"
        "\"Cut\"=hex:01,\\\n";
    std::vector<std::string> problems;
    RegistryKeyNode root = Parse(text, problems);
    // Eight problems: Early outside any section, Limit, the stray line, Odd, the HKEY_CURRENT_USER
    // section and its value, the bad hex list, and the cut continuation. The comment line is not
    // one.
    EXPECT_EQ(problems.size(), 8u);
    ASSERT_NE(ValueAt(root, "Before"), nullptr);
    ASSERT_NE(ValueAt(root, "After"), nullptr);
    EXPECT_EQ(ValueAt(root, "Limit"), nullptr);
    const std::string written = FormatRegistryFile(root, "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(written, expected);

    // Read again, the same lines give the same problems and are written back the same.
    std::vector<std::string> again;
    // Writing is stable: parsed and written again, the text gives the same count of problems and
    // the same output.
    RegistryKeyNode reread = Parse(written, again);
    EXPECT_EQ(again.size(), problems.size());
    EXPECT_EQ(FormatRegistryFile(reread, "HKEY_LOCAL_MACHINE"), expected);
}

// The root's own section holds no value; what is kept below it must stay below it.
TEST(RegistryFile, LinesKeptUnderTheRootSectionStayThereWhenWrittenAgain) {
    std::vector<std::string> problems;
    // "stray" before any section and "[bad" after the root's section are both kept as lines.
    const RegistryKeyNode root =
        Parse("Windows Registry Editor Version 5.00\r\nstray\r\n[HKEY_LOCAL_MACHINE]\r\n[bad\r\n",
              problems);
    const std::string written = FormatRegistryFile(root, "HKEY_LOCAL_MACHINE");
    // "[bad" must come back under the root's section, after one blank line, not before it; the
    // second round trip must leave the text unchanged.
    EXPECT_NE(written.find("[HKEY_LOCAL_MACHINE]\n\n[bad\n"), std::string::npos) << written;
    std::vector<std::string> again;
    EXPECT_EQ(FormatRegistryFile(Parse(written, again), "HKEY_LOCAL_MACHINE"), written);
}

TEST(RegistryFile, ALineThatCannotBeReadSaysWhichValueIsInForce) {
    constexpr const char* kKey = "[HKEY_LOCAL_MACHINE\\Software\\Key]";
    struct Case {
        const char* what;
        const char* body;  // after the header (line 1) and the section (line 2)
        const char* problem;
    } cases[] = {
        {"no other line", "\"Limit\"=dword:2bcq\n",
         "line 3: bad dword number; the line is kept as it stands, and "
         "[HKEY_LOCAL_MACHINE\\Software\\Key] has no other line for \"Limit\": its default is "
         "in force"},
        {"a line before it", "\"Limit\"=dword:00000005\n\"LIMIT\"=dword:2bcq\n",
         "line 4: bad dword number; the line is kept as it stands, and line 3 gives \"LIMIT\" of "
         "[HKEY_LOCAL_MACHINE\\Software\\Key]"},
        {"lines after it", "\"Limit\"=\"x\\q\"\n\"Limit\"=dword:5\n\"Limit\"=dword:6\n",
         "line 3: unknown escape in a quoted text; the line is kept as it stands, and line 5 "
         "gives \"Limit\" of [HKEY_LOCAL_MACHINE\\Software\\Key]"},
        {"the default value", "@=dword:zz\n",
         "line 3: bad dword number; the line is kept as it stands, and "
         "[HKEY_LOCAL_MACHINE\\Software\\Key] has no other line for the default value (@): its "
         "default is in force"},
        {"no value named", "\"Limit dword:5\n",
         "line 3: quoted text without its closing quote; the line is kept as it stands"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> problems;
        Parse(std::string("Windows Registry Editor Version 5.00\n") + kKey + "\n" + c.body,
              problems);
        ASSERT_FALSE(problems.empty());
        EXPECT_EQ(problems[0], c.problem);
    }
}
