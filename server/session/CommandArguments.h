#pragma once
// The argument parsers of the session's commands: text in, a value (or why there is none) out.
// No session, no sockets, no settings, no logs: the command handlers log, check and reply.
//
//     CConnectionEndpoint endpoint;
//     if (ParsePortArguments(arguments, endpoint) != EndpointError::None) -> refuse PORT

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/IPAddress.h"

// Why PORT or EPRT arguments name no endpoint.
enum class EndpointError {
    None,
    FieldCount,  // PORT: fewer than six fields; EPRT: not "|protocol|address|port|"
    Number,      // PORT: a field that is not a decimal number from 0 to 255
    Protocol,    // EPRT: a protocol other than 1 (IPv4) and 2 (IPv6)
    Address,     // EPRT: no numeric address of the protocol's family
    Port,        // port 0, or (EPRT) no decimal number from 1 to 65535
};

// PORT "h1,h2,h3,h4,p1,p2": six decimal numbers from 0 to 255, blanks around them allowed, more
// fields ignored; the port (p1 * 256 + p2) is 1 or more. endpoint is set (dotted IPv4 text, not
// IPv6) only when the result is None.
EndpointError ParsePortArguments(std::string_view arguments, CConnectionEndpoint& endpoint);

// EPRT "|protocol|address|port|", blanks around the whole allowed: protocol 1 with a dotted IPv4
// address or 2 with an IPv6 address (kept in its canonical text; never a host name), port from
// 1 to 65535 in plain decimal digits. endpoint is set only when the result is None.
EndpointError ParseEprtArguments(std::string_view arguments, CConnectionEndpoint& endpoint);

// REST's offset in bytes: leading blanks and tabs, an optional sign, then the digits up to the
// first other character; text without digits is 0. Empty for a negative number and for one
// beyond 63 bits.
std::optional<uint64_t> ParseRestartOffset(std::string_view text);

// The longest MDTM time stamp looked for before the path.
inline constexpr size_t kMaxTimeStampBytes = 31;

// MDTM's arguments: "path" asks for the time, "stamp path" sets it. Only a first word of digits
// (at most kMaxTimeStampBytes) is a stamp, so a name with a blank in it can still be asked
// about.
struct MdtmArguments {
    std::string stamp;  // empty: the time is asked for
    std::string path;
};
MdtmArguments SplitMdtmArguments(const std::string& arguments);

// The time of an MDTM stamp "YYYYMMDD" or "YYYYMMDDHHMMSS" in ns since 1970, read as UTC or as
// local time. Empty for any other text and for dates that do not exist (February 30, hour 25).
std::optional<int64_t> ParseTimeStamp(const std::string& stamp, bool utc);
// "YYYYMMDDHHMMSS" of a time in ns since 1970, in UTC or local time; empty when the time has no
// calendar date.
std::optional<std::string> FormatTimeStamp(int64_t timeNs, bool utc);

// A number as atoi reads it (leading blanks, a sign, the digits that follow; no digits is 0),
// for OPTS MODE Z LEVEL. Empty when the number does not fit an int.
std::optional<int> ParseLeadingInteger(const std::string& text);

// SITE CHMOD's mode: three or four octal digits ("644", "0755"). Empty for anything else and
// for a mode with the set-user-id, set-group-id or sticky bit.
std::optional<mode_t> ParsePermissionBits(const std::string& text);

// The text after the first count blank-separated words of text, leading blanks removed; empty
// when there is none. SITE CHMOD's path, blanks in it kept.
std::string TextAfterWords(const std::string& text, size_t count);
