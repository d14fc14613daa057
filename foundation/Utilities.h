#pragma once
// Small string, path and FTP-text helpers shared by the session, the listings, the settings
// pages and the messages.
//
// Virtual paths are '/'-separated ("/" is the root) and at most kMaxVirtualPath bytes long.
// A result that would not fit its limit is an error, never cut: a cut path names another file.

#include <cstddef>
#include <string>
#include <string_view>

#if !defined(__GLIBC__) || !__GLIBC_PREREQ(2, 38)
// Bounded copies for fixed buffers: at most size - 1 bytes, always terminated when size > 0.
// Both return the length they tried to create (glibc 2.38 brings the same two).
size_t strlcpy(char* dst, const char* src, size_t size);
size_t strlcat(char* dst, const char* src, size_t size);
#endif

constexpr size_t kMaxVirtualPath = 511;

// Removes blanks (' ' only) at both ends.
void TrimSpaces(std::string& text);

// The part of text before the first ch / after the first ch / after the last ch, and the part
// before the first separator. Each fails (false, out empty) when the character or separator
// does not occur or the part is maxLength bytes or longer.
bool GetTextBeforeChar(std::string_view text, char ch, std::string& out, size_t maxLength);
bool GetTextAfterChar(std::string_view text, char ch, std::string& out, size_t maxLength);
bool GetTextAfterLastChar(std::string_view text, char ch, std::string& out, size_t maxLength);
// On success also sets rest to the text after the separator.
bool SplitAtString(std::string_view text, std::string_view separator, std::string& out,
                   size_t maxLength, std::string_view& rest);

bool IsRootPath(std::string_view path);

// folder and name joined by one '/': name alone when folder is empty (the root of a path
// relative to it), and no second '/' after a folder that ends in one ("/" and "a" give "/a").
// Nothing is resolved or checked.
std::string JoinPath(std::string_view folder, std::string_view name);

// Resolves "." and ".." segments of an absolute virtual path and folds repeated slashes.
// Runs of dots that are not a whole segment are names ("/a/.b"); a segment of n dots climbs
// n - 1 levels ("/a/b/.../c" is "/c"). Fails when the path is not absolute, when it climbs
// above the root, or when it exceeds kMaxVirtualPath.
bool NormalizePath(std::string_view path, std::string& out);

// Resolves an FTP path argument against the current virtual directory (an absolute path):
// backslashes count as '/', one trailing '/' is dropped, a path starting with '/' is absolute.
// Fails as NormalizePath does, and when the joined text exceeds kMaxVirtualPath.
bool BuildVirtualPath(std::string_view currentDirectory, std::string_view path, std::string& out);

// Longest command word kept and longest argument text accepted by SplitCommandLine.
constexpr size_t kMaxCommandWord = 63;
constexpr size_t kMaxCommandArguments = 259;

// Splits "WORD arguments\r\n": the command word (up to the first blank, cut to
// kMaxCommandWord bytes, upper-cased) and the arguments (after the first blank up to the CR,
// further blanks kept). Fails without CR LF or when the arguments exceed kMaxCommandArguments.
bool SplitCommandLine(std::string_view line, std::string& command, std::string& arguments);

// Listing option flags from ParseListOptions.
enum ListOption : unsigned {
    kListLong = 1,       // -l, -L
    kListAlmostAll = 2,  // -A
    kListAll = 4,        // -a
    kListDirectory = 8,  // -d
};

// Takes "-options path" apart: returns the flags and leaves the path in arguments. Empty
// arguments, or options without a path, become defaultPath; arguments without a leading '-'
// are left alone (flags 0). Unknown option letters are ignored.
unsigned ParseListOptions(std::string& arguments, std::string_view defaultPath);

// A stored multi-line reply ("220-Hello\r\n220 World\r\n") as editable text: each line without
// its first 4 bytes, followed by lineBreak; text after the last line break is ignored. Fails
// when the result would reach maxSize bytes.
bool FTPStringToMessage(std::string_view reply, std::string& out, size_t maxSize,
                        std::string_view lineBreak);

// Edited text back into a reply with code: "code-line\r\n" for every line ending in
// lineBreak, the last with a blank after the code; text without any line break gives
// "code \r\n". Fails when the result would reach maxSize bytes.
bool MessageToFTPString(std::string_view text, std::string& out, size_t maxSize,
                        std::string_view lineBreak, std::string_view code);
