/*
 * Converts between a root's key tree and the text of a registry export file. FormatRegistryFile
 * writes the header, then the lines kept before any section, then each key's section depth-first
 * with its values and kept lines, then a line kept at the end. ParseRegistryFile drops a UTF-8
 * byte order mark and runs Parser. Parser reads through LineReader, builds keys with AddSubkey and
 * values with ReadValue and ReadData, and turns a line it cannot read into a kept line plus a
 * problem text. ValueLines records every line that gives a value, so duplicates are reported and
 * each unread value's problem names the line in force.
 */
#include "platform/RegistryFile.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>

namespace {

// AppendBytes starts a continuation line rather than let a byte's two digits plus the following
// comma or backslash pass this column.
constexpr size_t kWrapColumn = 78;
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr char kHexDigits[] = "0123456789abcdef";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// ---- writing -------------------------------------------------------------------------------

// A REG_SZ value that is one text and its zero, with no control bytes but CR, LF and tab.
bool IsQuotableText(const std::vector<uint8_t>& data) {
    if (data.empty() || data.back() != 0) return false;
    // Only the bytes before the final zero are checked; an embedded zero is a control byte, so
    // such text goes out as hex and keeps its bytes.
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        uint8_t c = data[i];
        if (IsControl(c) && c != '\r' && c != '\n' && c != '\t') return false;
    }
    return true;
}

// Escapes exactly the five characters ReadQuoted undoes, so a name or text written here reads back
// unchanged; other bytes, non-ASCII included, pass through.
void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    out += '"';
}

// column counts from lineStart, so the name and type prefix count toward the wrap. Example: a byte
// leaving column at 75 is followed by a comma (76); 76+3 > 78, so the line ends with a backslash
// and the next starts with two spaces at column 2.
void AppendBytes(std::string& out, size_t lineStart, const std::vector<uint8_t>& data) {
    size_t column = out.size() - lineStart;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out += ',';
            ++column;
            if (column + 3 > kWrapColumn) {
                out += "\\\n  ";
                column = 2;
            }
        }
        out += kHexDigits[data[i] >> 4];
        out += kHexDigits[data[i] & 15];
        column += 2;
    }
}

// Kept lines (several joined with '\n') as they stood: a line that ends with a carriage
// return had one more before its line end, which the reader took as part of the line end.
void AppendLine(std::string& out, std::string_view lines) {
    // Every piece gets its own "\n", the last one too. Kept text was stored without CR, so a CRLF
    // file is rewritten with LF; a line read as "a\r\r\n" was kept as "a\r" and comes back as
    // "a\r\r\n".
    for (;;) {
        const size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        out += line;
        if (!line.empty() && line.back() == '\r') out += '\r';
        out += '\n';
        if (end == std::string_view::npos) return;
        lines.remove_prefix(end + 1);
    }
}

// Kept lines sit among a section's values, so comments and unreadable lines keep their place when
// the file is rewritten.
void AppendEntry(std::string& out, const RegistryKeptLine& kept) { AppendLine(out, kept.text); }

void AppendEntry(std::string& out, const RegistryValue& value) {
    // lineStart is where this value's line begins; AppendBytes measures its wrap column from it.
    size_t lineStart = out.size();
    if (value.name.empty())
        out += '@';
    else
        AppendQuoted(out, value.name);
    out += '=';
    const std::vector<uint8_t>& data = value.data;
    // The terminating zero is left out of the quoted text; ReadData appends it again on reading.
    if (value.type == REG_SZ && IsQuotableText(data)) {
        AppendQuoted(out,
                     std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1));
    } else if (value.type == REG_DWORD && data.size() == 4) {
        uint32_t number = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                          uint32_t{data[3]} << 24;
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", number);
        out += text;
    } else {
        // REG_BINARY uses "hex:", which ReadHexData reads back as REG_BINARY; any other type shows
        // its number in hex, e.g. type 7 gives "hex(7):".
        if (value.type == REG_BINARY) {
            out += "hex:";
        } else {
            char text[16];
            std::snprintf(text, sizeof text, "hex(%x):", value.type);
            out += text;
        }
        AppendBytes(out, lineStart, data);
    }
    out += '\n';
}

// Only the root can be written without a section line; every subkey is passed true. A key's
// linesAfter follow its values and precede its subkeys' sections, where Parser's Keep placed them.
void AppendKey(std::string& out, const RegistryKeyNode& key, const std::string& path,
               bool withSection) {
    if (withSection) {
        out += '[';
        out += path;
        out += "]\n";
        for (const RegistryEntry& entry : key.entries)
            std::visit([&out](const auto& line) { AppendEntry(out, line); }, entry);
        out += '\n';
    }
    for (const std::string& line : key.linesAfter) AppendLine(out, line);
    if (!key.linesAfter.empty()) out += '\n';
    // Depth-first in the order of the subkeys container, so a key's section always precedes its
    // descendants'; the path keeps each name's stored case.
    for (const auto& entry : key.subkeys)
        AppendKey(out, *entry.second, path + '\\' + entry.second->name, true);
}

// ---- reading -------------------------------------------------------------------------------

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// 1 to maxDigits hex digits, nothing else.
bool ParseHexNumber(std::string_view text, size_t maxDigits, uint32_t& out) {
    // At most 8 digits keeps the shifts inside uint32_t. No sign or "0x" prefix is taken, and an
    // empty text fails, so "dword:" alone is refused.
    if (text.empty() || text.size() > maxDigits) return false;
    out = 0;
    for (char c : text) {
        int digit = HexDigitValue(c);
        if (digit < 0) return false;
        out = out << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

// Holds only views, so the text must outlive it. Number counts every line returned, blank and
// continuation lines included, and is the one-based number used in problem texts.
class LineReader {
public:
    explicit LineReader(std::string_view text) : m_rest(text) {}

    // The next line without its CR LF or LF; false at the end of the text.
    bool Next(std::string_view& line) {
        if (m_rest.empty()) return false;
        size_t end = m_rest.find('\n');
        line = m_rest.substr(0, end);
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end + 1);
        // Only one CR is stripped; AppendLine restores any second one.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++m_number;
        return true;
    }
    size_t Number() const { return m_number; }

private:
    std::string_view m_rest;
    size_t m_number = 0;
};

// A failed step of reading one line: the reason goes into the problem list.
struct LineError {
    const char* reason;
};

// Reads a quoted text at the start of text (past its opening quote) and leaves text after the
// closing quote.
std::string ReadQuoted(std::string_view& text) {
    std::string out;
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            text.remove_prefix(i + 1);
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character leaves the text without its closing quote.
        if (++i == text.size()) break;
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            default: throw LineError{"unknown escape in a quoted text"};
        }
    }
    throw LineError{"quoted text without its closing quote"};
}

// Tokens of one or two hex digits with optional blanks: "0a, 1,ff" gives 0a 01 ff. An empty list
// gives no bytes; "01,,02" throws on the empty token.
std::vector<uint8_t> ParseByteList(std::string_view list) {
    std::vector<uint8_t> bytes;
    list = Trim(list);
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view token = Trim(list.substr(0, comma));
        uint32_t byte = 0;
        if (!ParseHexNumber(token, 2, byte)) throw LineError{"bad byte in a hex list"};
        bytes.push_back(static_cast<uint8_t>(byte));
        if (comma == std::string_view::npos) break;
        list = TrimLeft(list.substr(comma + 1));  // a trailing comma ends the list
    }
    return bytes;
}

// Where each value of the file was given: finds the values given on more than one line.
class ValueLines {
public:
    void Add(const RegistryKeyNode& key, std::string_view keyPath, std::string_view valueName,
             size_t line) {
        auto [found, added] =
            m_indexes.try_emplace({&key, ToLowerAscii(valueName)}, m_values.size());
        if (added) m_values.push_back({std::string(keyPath), std::string(valueName), {}});
        m_values[found->second].lines.push_back(line);
    }

    // The last line that gives valueName of key; 0 when none does.
    size_t LastLine(const RegistryKeyNode& key, std::string_view valueName) const {
        auto found = m_indexes.find({&key, ToLowerAscii(valueName)});
        return found == m_indexes.end() ? 0 : m_values[found->second].lines.back();
    }

    // Moves the entries out and leaves the object spent; Parser calls it once, through
    // TakeDuplicates, after Run.
    std::vector<RegistryDuplicateValue> Duplicates() && {
        std::vector<RegistryDuplicateValue> duplicates;
        for (RegistryDuplicateValue& value : m_values)
            if (value.lines.size() > 1) duplicates.push_back(std::move(value));
        return duplicates;
    }

private:
    std::map<std::pair<const RegistryKeyNode*, std::string>, size_t> m_indexes;
    std::vector<RegistryDuplicateValue> m_values;  // in the order of their first lines
};

class Parser {
public:
    Parser(std::string_view text, std::string_view rootName, RegistryKeyNode& root,
           std::vector<std::string>& problems)
        : m_lines(text), m_rootName(rootName), m_root(root), m_problems(problems) {}

    std::vector<RegistryDuplicateValue> TakeDuplicates() {
        return std::move(m_valueLines).Duplicates();
    }

    // Returns false, adding no problem, only when the first non-blank line is not the header; a
    // blank or empty text reads as an empty root.
    bool Run() {
        std::string_view line;
        do {
            if (!m_lines.Next(line)) return true;  // an empty file is an empty root
        } while (Trim(line).empty());
        if (Trim(line) != kRegistryFileHeader) return false;

        while (m_lines.Next(line)) {
            size_t number = m_lines.Number();
            std::string_view trimmed = Trim(line);
            if (trimmed.empty()) continue;
            // m_lineText and m_lineNamesValue are reset for each line, so Keep and the catch below
            // see only this line; m_lineName is trusted only while m_lineNamesValue is set.
            m_lineText.assign(line);
            m_lineNamesValue = false;
            if (trimmed.front() == ';') {
                Keep();
                continue;
            }
            try {
                if (trimmed.front() == '[')
                    ReadSection(trimmed);
                else if (trimmed.front() == '"' || trimmed.front() == '@')
                    ReadValue(trimmed, number);
                else
                    throw LineError{"neither a section nor a value"};
            } catch (const LineError& error) {
                m_problems.push_back("line " + std::to_string(number) + ": " + error.reason +
                                     "; the line is kept as it stands");
                // Only a line inside a readable section whose value name could be read gets the
                // later note; a hex list cut off by the end of the text is left out.
                if (m_current && m_lineNamesValue && !m_pastTheEnd)
                    m_unreadValues.push_back(
                        {m_problems.size() - 1, m_current, std::string(m_currentPath), m_lineName});
                Keep();
            }
        }
        // Runs after all lines are read, since a later line may still give the value.
        SayWhatIsInForce();
        return true;
    }

private:
    // A line of a readable key that names a value it does not give.
    struct UnreadValue {
        size_t problem;  // its entry in m_problems
        const RegistryKeyNode* key;
        std::string keyPath;
        std::string valueName;
    };

    // Keeps the line just read where it stands: among the values of its section, after the
    // last section that could be read, before every section, or at the very end.
    void Keep() {
        // The lines gathered for a hex list that ran past the end become the root's lineAtEnd;
        // LineReader has nothing left after them.
        if (m_pastTheEnd) {
            m_root.lineAtEnd = std::move(m_lineText);
        } else if (m_current) {
            // The value name is kept with the line so FindKeptLine can find it when that value is
            // set.
            RegistryKeptLine kept{std::move(m_lineText), std::nullopt};
            if (m_lineNamesValue) kept.valueName = m_lineName;
            m_current->entries.emplace_back(std::move(kept));
        } else {
            (m_lastReadable ? m_lastReadable->linesAfter : m_root.linesBefore)
                .push_back(std::move(m_lineText));
        }
    }

    // Completes each unread value's problem with the value the reader gets instead.
    void SayWhatIsInForce() {
        for (const UnreadValue& unread : m_unreadValues) {
            const std::string value = unread.valueName.empty()
                                          ? std::string("the default value (@)")
                                          : "\"" + unread.valueName + "\"";
            std::string& problem = m_problems[unread.problem];
            // 0 means no readable line gave this value, so the note says the key's default
            // applies.
            if (size_t line = m_valueLines.LastLine(*unread.key, unread.valueName))
                problem += ", and line " + std::to_string(line) + " gives " + value + " of [" +
                           unread.keyPath + "]";
            else
                problem += ", and [" + unread.keyPath + "] has no other line for " + value +
                           ": its default is in force";
        }
    }

    void ReadSection(std::string_view line) {
        // A section that fails leaves m_current null, so ReadValue refuses the values after it and
        // Keep places them after the last readable key.
        m_current = nullptr;  // values after a bad section are skipped with it
        if (line.back() != ']') throw LineError{"section name without its closing ']'"};
        std::string_view path = line.substr(1, line.size() - 2);
        const std::string_view wholePath = path;
        // "[-...]" is the export form for deleting a key; the line is kept unread instead.
        if (!path.empty() && path.front() == '-')
            throw LineError{"key deletions are not carried out"};
        size_t slash = path.find('\\');
        if (!EqualsIgnoringCase(path.substr(0, slash), m_rootName))
            throw LineError{"section of another root"};
        std::vector<std::string_view> names;
        while (slash != std::string_view::npos) {
            path.remove_prefix(slash + 1);
            slash = path.find('\\');
            std::string_view name = path.substr(0, slash);
            if (!IsValidKeyName(name)) throw LineError{"bad key name"};
            names.push_back(name);
        }
        RegistryKeyNode* key = &m_root;
        // AddSubkey returns an existing key, so sections that repeat a key merge into one node and
        // its first name case stays. A section of the root alone leaves names empty and selects
        // the root.
        for (std::string_view name : names) key = &key->AddSubkey(name);
        m_current = key;
        m_lastReadable = key;
        // wholePath views the parsed text; ValueLines and UnreadValue copy it into strings before
        // it could dangle.
        m_currentPath = wholePath;
    }

    void ReadValue(std::string_view line, size_t number) {
        RegistryValue value;
        if (line.front() == '@')
            line.remove_prefix(1);
        else
            value.name = ReadQuoted(line);
        if (!IsValidValueName(value.name)) throw LineError{"bad value name"};
        // The name is recorded before the data is read, so a line with bad data still counts as an
        // unread value of that name.
        m_lineName = value.name;
        m_lineNamesValue = true;
        line = TrimLeft(line);
        if (line.empty() || line.front() != '=') throw LineError{"'=' missing after the name"};
        line = TrimLeft(line.substr(1));
        // Data is read before the m_current check so that a hex list's continuation lines are
        // taken even outside a readable section and not read as lines of their own.
        ReadData(line, value);
        if (!m_current) throw LineError{"value outside a readable section"};
        m_valueLines.Add(*m_current, m_currentPath, value.name, number);
        // Overwrites in place: the value keeps its first line's position and name case.
        if (RegistryValue* existing = m_current->FindValue(value.name)) {
            existing->type = value.type;
            existing->data = std::move(value.data);
        } else {
            m_current->AddValue(std::move(value));
        }
    }

    void ReadData(std::string_view data, RegistryValue& value) {
        if (!data.empty() && data.front() == '"') {
            std::string text = ReadQuoted(data);
            if (!Trim(data).empty()) throw LineError{"text after the closing quote"};
            value.type = REG_SZ;
            value.data.assign(text.begin(), text.end());
            value.data.push_back(0);
        } else if (StartsWithIgnoringCase(data, "dword:")) {
            uint32_t number = 0;
            // Example: "dword:0000002a" gives the bytes 2a 00 00 00.
            if (!ParseHexNumber(data.substr(6), 8, number)) throw LineError{"bad dword number"};
            value.type = REG_DWORD;
            value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                          static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
        } else if (StartsWithIgnoringCase(data, "hex")) {
            ReadHexData(data.substr(3), value);
        } else if (data == "-") {
            throw LineError{"value deletions are not carried out"};
        } else {
            throw LineError{"unknown value form"};
        }
    }

    void ReadHexData(std::string_view data, RegistryValue& value) {
        // Plain "hex:" means REG_BINARY; "hex(7):" sets type 7, and "hex():" fails because the
        // number is empty.
        value.type = REG_BINARY;
        if (!data.empty() && data.front() == '(') {
            size_t close = data.find(')');
            if (close == std::string_view::npos ||
                !ParseHexNumber(data.substr(1, close - 1), 8, value.type))
                throw LineError{"bad hex value type"};
            data.remove_prefix(close + 1);
        }
        if (data.empty() || data.front() != ':') throw LineError{"':' missing after hex"};
        // Continuation lines are taken even when the list turns out bad, so that they are not
        // read as lines of their own.
        std::string list(data.substr(1));
        // Example: "hex:01,02,\" followed by "  03" gives the list "01,02,03".
        while (!TrimRight(list).empty() && TrimRight(list).back() == '\\') {
            list.resize(TrimRight(list).size() - 1);
            std::string_view next;
            if (!m_lines.Next(next)) {
                m_pastTheEnd = true;
                throw LineError{"hex list continued past the end"};
            }
            // The continued line goes into m_lineText unchanged but for its CR, so a kept line
            // rewrites all the lines it was read from.
            m_lineText += '\n';
            m_lineText += next;
            list += Trim(next);
        }
        value.data = ParseByteList(list);
        // A typed hex REG_DWORD ("hex(4):") must have 4 bytes as well; other types take any
        // length, zero included.
        if (value.type == REG_DWORD && value.data.size() != 4)
            throw LineError{"a REG_DWORD value must have 4 bytes"};
    }

    LineReader m_lines;
    std::string_view m_rootName;
    RegistryKeyNode& m_root;
    std::vector<std::string>& m_problems;
    RegistryKeyNode* m_current = nullptr;
    std::string_view m_currentPath;             // of m_current, as its section line gives it
    RegistryKeyNode* m_lastReadable = nullptr;  // of the last section that could be read
    ValueLines m_valueLines;
    // The line being read, as it stands (with its continued lines).
    std::string m_lineText;
    bool m_lineNamesValue = false;  // its value name could be read: m_lineName
    std::string m_lineName;
    bool m_pastTheEnd = false;  // its hex list went on past the end of the text
    std::vector<UnreadValue> m_unreadValues;
};

}  // namespace

bool IsValidKeyName(std::string_view name) {
    // The length is in bytes, so each byte of a multi-byte UTF-8 character counts; DEL counts as a
    // control character.
    if (name.empty() || name.size() > kMaxKeyNameLength) return false;
    for (char c : name)
        if (c == '\\' || IsControl(static_cast<unsigned char>(c))) return false;
    return true;
}

bool IsValidValueName(std::string_view name) {
    // The empty name is allowed: it is the default value.
    if (name.size() > kMaxValueNameLength) return false;
    for (char c : name)
        if (IsControl(static_cast<unsigned char>(c))) return false;
    return true;
}

RegistryValue* RegistryKeyNode::FindValue(std::string_view valueName) {
    // Linear scan returning the first value whose name matches ignoring ASCII case; kept lines are
    // skipped.
    for (RegistryEntry& entry : entries)
        if (auto* value = std::get_if<RegistryValue>(&entry);
            value && EqualsIgnoringCase(value->name, valueName))
            return value;
    return nullptr;
}

RegistryEntry* RegistryKeyNode::FindKeptLine(std::string_view valueName) {
    // Only lines that failed inside a readable section after their name was read carry a
    // valueName.
    for (RegistryEntry& entry : entries)
        if (auto* kept = std::get_if<RegistryKeptLine>(&entry);
            kept && kept->valueName && EqualsIgnoringCase(*kept->valueName, valueName))
            return &entry;
    return nullptr;
}

bool RegistryKeyNode::EraseValue(std::string_view valueName) {
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const RegistryEntry& entry) {
            const auto* value = std::get_if<RegistryValue>(&entry);
            return value && EqualsIgnoringCase(value->name, valueName);
        });
    // Only the first matching value is erased; kept lines with the same name stay.
    if (found == entries.end()) return false;
    entries.erase(found);
    return true;
}

size_t RegistryKeyNode::ValueCount() const {
    // Kept lines are not counted, only values that were read or set.
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
        return std::holds_alternative<RegistryValue>(entry);
    }));
}

RegistryKeyNode* RegistryKeyNode::FindSubkey(std::string_view keyName) {
    auto found = subkeys.find(keyName);
    return found == subkeys.end() ? nullptr : found->second.get();
}

RegistryKeyNode& RegistryKeyNode::AddSubkey(std::string_view keyName) {
    // An existing key is returned unchanged, so a second spelling of its name does not rename it.
    if (RegistryKeyNode* existing = FindSubkey(keyName)) return *existing;
    auto node = std::make_unique<RegistryKeyNode>();
    node->name = keyName;
    // The node lives on the heap under its unique_ptr, so this reference stays valid as the map
    // grows.
    RegistryKeyNode& added = *node;
    subkeys.emplace(std::string(keyName), std::move(node));
    return added;
}

std::string FormatRegistryFile(const RegistryKeyNode& root, std::string_view rootName) {
    std::string out(kRegistryFileHeader);
    out += "\n\n";
    for (const std::string& line : root.linesBefore) AppendLine(out, line);
    if (!root.linesBefore.empty()) out += '\n';
    // The root's section stands for the lines kept after it too, or they would join the ones
    // before it at the next read.
    AppendKey(out, root, std::string(rootName), !root.entries.empty() || !root.linesAfter.empty());
    // Written last so that a cut-off hex list stays at the very end of the file.
    if (!root.lineAtEnd.empty()) AppendLine(out, root.lineAtEnd);
    return out;
}

bool ParseRegistryFile(std::string_view text, std::string_view rootName, RegistryKeyNode& root,
                       std::vector<std::string>& problems,
                       std::vector<RegistryDuplicateValue>& duplicates) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // Only a UTF-8 byte order mark is removed; text in another encoding fails the header check in
    // Run.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    Parser parser(text, rootName, root, problems);
    const bool read = parser.Run();
    // Taken even when Run returned false; nothing was recorded then, so the list is empty.
    duplicates = parser.TakeDuplicates();
    return read;
}

// For callers that do not need the duplicate values.
bool ParseRegistryFile(std::string_view text, std::string_view rootName, RegistryKeyNode& root,
                       std::vector<std::string>& problems) {
    std::vector<RegistryDuplicateValue> duplicates;
    return ParseRegistryFile(text, rootName, root, problems, duplicates);
}
