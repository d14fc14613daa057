#pragma once
// UTF-8, the encoding of every text the system keeps and shows: code points read from and
// written to byte strings, and texts made valid for peers that reject anything else (XML).

#include <string>
#include <string_view>

// What DecodeUtf8 gives for a byte that starts no valid sequence.
inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;

// Decodes the code point at text[index] and moves index past it; kInvalidUtf8 (index moved by
// one) for a byte that does not start a valid, shortest-form sequence (surrogates and values
// past U+10FFFF included). index must be below text.size().
char32_t DecodeUtf8(std::string_view text, size_t& index);

// Appends value (at most U+10FFFF) to out in UTF-8.
void AppendUtf8(std::string& out, char32_t value);

// True when text is valid UTF-8 throughout.
bool IsValidUtf8(std::string_view text);

// text with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// True when text holds a control character: a code point below U+0020 (NUL, tab, CR and LF
// among them), DEL, a C1 control (U+0080-U+009F, NEL among them), or the line or paragraph
// separator (U+2028, U+2029). No client types one into a name, and each ends a command or a
// log line early somewhere. Bytes that are not UTF-8 are no control characters.
bool HoldsControlCharacter(std::string_view text);

// True when text holds nothing but spaces (U+0020 and the other Unicode space separators),
// or nothing at all.
bool IsBlank(std::string_view text);
