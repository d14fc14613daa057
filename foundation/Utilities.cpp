/*
 * Provides bounded C string copies where the C library lacks them, splitting helpers that refuse
 * parts too long for their limit, and the virtual-path, command-line and reply-text routines of
 * the FTP session. BuildVirtualPath turns a client argument into an absolute candidate through
 * JoinPath and leaves all resolving of dots and slashes to NormalizePath, whose result cannot
 * climb above "/". SplitCommandLine and ParseListOptions take a raw command line apart in two
 * steps, the second working on the arguments the first produced. FTPStringToMessage and
 * MessageToFTPString convert between a stored numbered reply and plain editable lines.
 */
#include "foundation/Utilities.h"

#include <cstring>
#include <vector>

#include "platform/AsciiText.h"

#if !defined(__GLIBC__) || !__GLIBC_PREREQ(2, 38)
size_t strlcpy(char* dst, const char* src, size_t size) {
    size_t length = std::strlen(src);
    if (size > 0) {
        // With size 10 and a 15-byte source, 9 bytes are copied and dst[9] gets the terminator; 15
        // is still returned, so a result of size or more shows the copy was cut.
        size_t copied = length < size - 1 ? length : size - 1;
        std::memcpy(dst, src, copied);
        dst[copied] = '\0';
    }
    return length;
}

size_t strlcat(char* dst, const char* src, size_t size) {
    size_t used = strnlen(dst, size);
    // strnlen reads at most size bytes, so an unterminated dst is not scanned past its buffer.
    if (used == size) return size + std::strlen(src);  // no terminator within size
    return used + strlcpy(dst + used, src, size - used);
}
#endif

void TrimSpaces(std::string& text) {
    // Only ' ' counts; tabs and other blanks stay in the text.
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    size_t last = text.find_last_not_of(' ');
    text = text.substr(first, last - first + 1);
}

namespace {

bool TakePart(std::string_view part, std::string& out, size_t maxLength) {
    // A part of exactly maxLength bytes fails too: with limit 4, "abc" is taken and "abcd" is not.
    if (part.size() >= maxLength) return false;
    out.assign(part);
    return true;
}

}  // namespace

bool GetTextBeforeChar(std::string_view text, char ch, std::string& out, size_t maxLength) {
    out.clear();
    size_t at = text.find(ch);
    return at != std::string_view::npos && TakePart(text.substr(0, at), out, maxLength);
}

bool GetTextAfterChar(std::string_view text, char ch, std::string& out, size_t maxLength) {
    out.clear();
    size_t at = text.find(ch);
    return at != std::string_view::npos && TakePart(text.substr(at + 1), out, maxLength);
}

bool GetTextAfterLastChar(std::string_view text, char ch, std::string& out, size_t maxLength) {
    out.clear();
    size_t at = text.rfind(ch);
    return at != std::string_view::npos && TakePart(text.substr(at + 1), out, maxLength);
}

bool SplitAtString(std::string_view text, std::string_view separator, std::string& out,
                   size_t maxLength, std::string_view& rest) {
    out.clear();
    size_t at = text.find(separator);
    if (at == std::string_view::npos || !TakePart(text.substr(0, at), out, maxLength)) return false;
    // rest points into text, so it is valid only as long as the caller's text is.
    rest = text.substr(at + separator.size());
    return true;
}

bool IsRootPath(std::string_view path) { return path == "/"; }

std::string JoinPath(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string joined(folder);
    if (joined.back() != '/') joined += '/';
    return joined.append(name);
}

bool NormalizePath(std::string_view path, std::string& out) {
    // The length limit is checked before any splitting work.
    if (path.empty() || path.front() != '/' || path.size() > kMaxVirtualPath) return false;
    std::vector<std::string_view> segments;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view segment = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (segment.empty()) continue;  // repeated or trailing slash
        if (segment.find_first_not_of('.') != std::string_view::npos) {
            segments.push_back(segment);
            continue;
        }
        // A segment of dots only: "." stays here, each further dot climbs one level.
        size_t climbs = segment.size() - 1;
        // Climbing past the first segment fails instead of stopping at the root: in "/a/../.." the
        // second ".." finds no segment left.
        if (climbs > segments.size()) return false;
        segments.resize(segments.size() - climbs);
    }
    // With no segments left the result is "/" alone, as for "/a/..".
    out = "/";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out += '/';
        out.append(segments[i]);
    }
    return true;
}

bool BuildVirtualPath(std::string_view currentDirectory, std::string_view path, std::string& out) {
    std::string argument(path);
    for (char& c : argument)
        if (c == '\\') c = '/';
    // Only arguments longer than two bytes lose a trailing '/'; shorter ones such as "/" or "a/"
    // keep it, and NormalizePath folds the empty segment either way.
    if (argument.size() > 2 && argument.back() == '/') argument.pop_back();
    if (!argument.empty() && argument.front() == '/') return NormalizePath(argument, out);

    const std::string joined = JoinPath(currentDirectory, argument);
    if (joined.size() > kMaxVirtualPath) return false;
    return NormalizePath(joined, out);
}

bool SplitCommandLine(std::string_view line, std::string& command, std::string& arguments) {
    command.clear();
    arguments.clear();
    size_t cr = line.find('\r');
    // The line needs a CR directly followed by LF; text after that pair is ignored, and a CR as
    // the last byte fails.
    if (cr == std::string_view::npos || cr + 1 >= line.size() || line[cr + 1] != '\n') return false;
    std::string_view text = line.substr(0, cr);
    std::string_view word = text;
    size_t blank = text.find(' ');
    if (blank != std::string_view::npos) {
        std::string_view rest = text.substr(blank + 1);
        // Arguments that are too long fail the whole line, while the command word is only cut;
        // "RETR x\r\n" gives "RETR" and "x".
        if (rest.size() > kMaxCommandArguments) return false;
        arguments.assign(rest);
        word = text.substr(0, blank);
    }
    // Cut before upper-casing, so a longer word still succeeds with its first kMaxCommandWord
    // bytes.
    command = ToUpperAscii(word.substr(0, kMaxCommandWord));
    return true;
}

unsigned ParseListOptions(std::string& arguments, std::string_view defaultPath) {
    if (arguments.empty()) {
        arguments.assign(defaultPath);
        return 0;
    }
    if (arguments.front() != '-') return 0;
    unsigned flags = 0;
    size_t i = 1;
    // Option letters run up to the first blank: "-la /pub" sets kListLong and kListAll and leaves
    // "/pub".
    for (; i < arguments.size() && arguments[i] != ' '; ++i) {
        switch (arguments[i]) {
            case 'l':
            case 'L': flags |= kListLong; break;
            case 'A': flags |= kListAlmostAll; break;
            case 'a': flags |= kListAll; break;
            case 'd': flags |= kListDirectory; break;
            default: break;
        }
    }
    if (i < arguments.size())
        arguments.erase(0, i + 1);  // the text after the blank, possibly empty
    else
        arguments.assign(defaultPath);
    return flags;
}

bool FTPStringToMessage(std::string_view reply, std::string& out, size_t maxSize,
                        std::string_view lineBreak) {
    out.clear();
    size_t pos = 0;
    for (;;) {
        size_t end = reply.find(lineBreak, pos);
        // With no further line break, or an empty lineBreak, the lines gathered so far are the
        // result and the call succeeds.
        if (end == std::string_view::npos || lineBreak.empty()) return true;
        std::string_view line = reply.substr(pos, end - pos);
        // The code and its '-' or blank; a line shorter than that contributes nothing.
        line.remove_prefix(line.size() < 4 ? line.size() : 4);
        // The coming break is counted too and the total must stay below maxSize: with maxSize 10,
        // 5 bytes so far plus "ab" and "\r\n" make 9 and pass.
        if (out.size() + line.size() + lineBreak.size() >= maxSize) return false;
        out.append(line).append(lineBreak);
        pos = end + lineBreak.size();
    }
}

bool MessageToFTPString(std::string_view text, std::string& out, size_t maxSize,
                        std::string_view lineBreak, std::string_view code) {
    out.clear();
    size_t pos = 0;
    size_t lastDash = std::string::npos;
    while (!lineBreak.empty()) {
        size_t end = text.find(lineBreak, pos);
        if (end == std::string_view::npos) break;
        std::string_view line = text.substr(pos, end - pos);
        // Each output line adds code, '-' and CR LF to the line, hence the 1 and the 2.
        if (out.size() + code.size() + 1 + line.size() + 2 >= maxSize) return false;
        out.append(code);
        // Only the dash after the latest code is remembered, so the last line's dash becomes the
        // blank that ends the reply: "a\nb\n" with code 220 gives "220-a\r\n220 b\r\n".
        lastDash = out.size();
        out.append("-").append(line).append("\r\n");
        pos = end + lineBreak.size();
    }
    if (lastDash != std::string::npos) {
        out[lastDash] = ' ';
        return true;
    }
    // code, a blank and CR LF take code.size() + 3 bytes, which must stay below maxSize.
    if (code.size() + 3 >= maxSize) return false;
    out.append(code).append(" \r\n");
    return true;
}
