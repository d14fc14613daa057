#pragma once
// One registry root in memory, and its text form: the format of Windows registry exports.
//
//     Windows Registry Editor Version 5.00
//
//     [HKEY_LOCAL_MACHINE\Software\Vintrell FTP Server\Vintrell FTP Server\Settings]
//     "Timeout"=dword:000186a0
//     "GoodbyeMsg"="221 Goodbye\r\n"
//     "SOAPPassword"=hex:da,39,a3,...
//     @="the default value"
//
// Texts are UTF-8 (bytes are kept as they are). A REG_SZ value holding one text and its
// terminating zero, with no control characters but CR, LF and tab, is written in quotes with
// the escapes \\ \" \r \n \t; every other value is written as bytes (hex: for REG_BINARY,
// dword: for REG_DWORD, hex(N): for type N), so every byte string reads back exactly. Long
// byte lists continue on the next line after ",\". Key and value names compare without regard
// to ASCII case (platform/AsciiText.h).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/AsciiText.h"

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;  // exactly 4 bytes, little-endian

inline constexpr std::string_view kRegistryFileHeader = "Windows Registry Editor Version 5.00";

// A key name: 1 to 255 bytes, no backslash, no control characters.
bool IsValidKeyName(std::string_view name);
// A value name: at most 16383 bytes, no control characters ("" is the default value).
bool IsValidValueName(std::string_view name);

struct RegistryValue {
    RegistryValue() = default;
    RegistryValue(std::string valueName, uint32_t valueType, std::vector<uint8_t> valueData)
        : name(std::move(valueName)), type(valueType), data(std::move(valueData)) {}

    std::string name;  // as first written; empty for the default value
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

// A line of a section that gives no value (a comment, or a line that cannot be read), written
// back as it stands: the file belongs to its editor as much as to the program, so nothing it
// holds is dropped. A kind of its own, so that nothing that looks for a value by name (a
// deletion, say) can take one for a value.
struct RegistryKeptLine {
    std::string text;  // a hex list's continued lines joined with '\n'
    // The value the line means to give, when it names one; empty otherwise.
    std::optional<std::string> valueName;
};

// One line of a section, in the order of the file.
using RegistryEntry = std::variant<RegistryValue, RegistryKeptLine>;

struct RegistryKeyNode {
    std::string name;  // as first written
    // The values in the order they were first set, with the kept lines of the key's sections
    // in place.
    std::vector<RegistryEntry> entries;
    std::map<std::string, std::unique_ptr<RegistryKeyNode>, IgnoringCaseLess> subkeys;
    // Lines outside any readable section (a section line that cannot be read and the lines
    // below it) that followed a section of this key: written back after its section.
    std::vector<std::string> linesAfter;
    // The root's only: lines before the first section, and a value whose hex list went on
    // past the end of the file (written last, so that it continues into nothing again).
    std::vector<std::string> linesBefore;
    std::string lineAtEnd;

    RegistryValue* FindValue(std::string_view valueName);
    // The entry of the first kept line that means to give valueName.
    RegistryEntry* FindKeptLine(std::string_view valueName);
    // Removes the value; false when there is none of that name (kept lines never go).
    bool EraseValue(std::string_view valueName);
    void AddValue(RegistryValue value) { entries.emplace_back(std::move(value)); }
    size_t ValueCount() const;
    RegistryKeyNode* FindSubkey(std::string_view keyName);
    // The subkey, made when missing.
    RegistryKeyNode& AddSubkey(std::string_view keyName);
};

// The text of root, whose section names begin with rootName ("HKEY_LOCAL_MACHINE").
std::string FormatRegistryFile(const RegistryKeyNode& root, std::string_view rootName);

// A value name that one key is given on more than one line (names compare without regard to
// ASCII case; the lines may lie in two sections of the same key). The last line's type and
// data are kept, under the name as first written: a line added below one a program wrote
// replaces it, which is easily done by mistake, so the reader is told.
struct RegistryDuplicateValue {
    std::string keyPath;        // the key's section name as written, root included
    std::string valueName;      // as first written; empty for the default value ("@")
    std::vector<size_t> lines;  // every line giving it, in file order; the last one wins
};

// Reads text (written by FormatRegistryFile or by hand; CR LF line ends, a UTF-8 byte order
// mark and ';' comment lines are accepted) into root, which should be empty.
// Lines that cannot be read, and sections of another root, give no value and are kept in
// place (RegistryKeptLine, linesAfter...), as comments are; each adds a problem
// "line N: reason; the line is kept as it stands" (never the line's text, which may hold a
// secret), which for a line of a readable key that names a value also says which line gives
// that value instead, or that none does (its default is then in force). Each value given more
// than once adds one entry to duplicates, in the order of their first lines.
// Returns false, reading nothing, when the text does not begin with kRegistryFileHeader (an
// empty or blank text is an empty root).
bool ParseRegistryFile(std::string_view text, std::string_view rootName, RegistryKeyNode& root,
                       std::vector<std::string>& problems,
                       std::vector<RegistryDuplicateValue>& duplicates);
// The same, for callers that keep the last line of a value without a word.
bool ParseRegistryFile(std::string_view text, std::string_view rootName, RegistryKeyNode& root,
                       std::vector<std::string>& problems);
