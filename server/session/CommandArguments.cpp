/*
 * Parses the arguments of FTP commands into values. PORT and EPRT give a data-connection endpoint,
 * REST a byte offset, MDTM a stamp, a path and a time in nanoseconds, OPTS MODE Z LEVEL an int,
 * and SITE CHMOD mode bits and a path. Each parser works on text alone and reports failure through
 * an empty optional or an EndpointError. The endpoint parsers write their output only after every
 * field has been checked.
 */
#include "server/session/CommandArguments.h"

#include <arpa/inet.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// The pieces of text between delimiter characters, empty ones included.
std::vector<std::string_view> SplitKeepingEmpty(std::string_view text, char delimiter) {
    std::vector<std::string_view> pieces;
    // "|2|x|7|" gives five pieces: "", "2", "x", "7" and "". The empty first and last pieces are
    // what EPRT counts on.
    for (;;) {
        const size_t end = text.find(delimiter);
        pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return pieces;
        text.remove_prefix(end + 1);
    }
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// A decimal number of digits only (no sign, no blanks) not above max.
std::optional<unsigned> ParseDecimal(std::string_view text, unsigned max) {
    // Five characters hold 65535, the largest max passed in this file; zeros in front still count,
    // so "000255" is refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // end must reach the last character: "12a" stops at 'a' and is refused, as is any sign, which
    // from_chars does not read for unsigned.
    if (error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

// The canonical text of a numeric address of family (AF_INET, AF_INET6); empty when text is
// not one.
std::string CanonicalAddress(const std::string& text, int family) {
    unsigned char binary[16];
    char canonical[INET6_ADDRSTRLEN];
    // inet_pton takes numeric text only, so a host name yields empty and is never looked up;
    // inet_ntop then writes the family's canonical form.
    if (inet_pton(family, text.c_str(), binary) != 1) return {};
    if (!inet_ntop(family, binary, canonical, sizeof canonical)) return {};
    return canonical;
}

bool IsDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

EndpointError ParsePortArguments(std::string_view arguments, CConnectionEndpoint& endpoint) {
    const std::vector<std::string_view> fields = SplitKeepingEmpty(arguments, ',');
    if (fields.size() < 6) return EndpointError::FieldCount;
    unsigned bytes[6];
    for (size_t i = 0; i < 6; ++i) {
        const auto value = ParseDecimal(TrimBlanks(fields[i]), 255);
        if (!value) return EndpointError::Number;
        bytes[i] = *value;
    }
    // Each byte is at most 255, so the port is at most 255 * 256 + 255 = 65535; "4,1" gives 1025.
    const unsigned port = bytes[4] * 256 + bytes[5];
    if (port == 0) return EndpointError::Port;
    // The address is rebuilt from the parsed numbers, so " 010" and "10" give the same text.
    endpoint.address = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                       std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
    endpoint.port = port;
    endpoint.IPv6 = false;
    return EndpointError::None;
}

EndpointError ParseEprtArguments(std::string_view arguments, CConnectionEndpoint& endpoint) {
    // "|protocol|address|port|": empty first and last pieces around three fields.
    const std::vector<std::string_view> fields = SplitKeepingEmpty(TrimBlanks(arguments), '|');
    if (fields.size() != 5 || !fields[0].empty() || !fields[4].empty() || fields[1].empty() ||
        fields[2].empty() || fields[3].empty())
        return EndpointError::FieldCount;
    // The protocol must be exactly "1" or "2"; "01" is refused.
    if (fields[1] != "1" && fields[1] != "2") return EndpointError::Protocol;
    const bool ipv6 = fields[1] == "2";
    const std::string address = CanonicalAddress(std::string(fields[2]), ipv6 ? AF_INET6 : AF_INET);
    if (address.empty()) return EndpointError::Address;
    const auto port = ParseDecimal(fields[3], 65535);
    if (!port || *port == 0) return EndpointError::Port;
    endpoint.address = address;
    endpoint.port = *port;
    endpoint.IPv6 = ipv6;
    return EndpointError::None;
}

std::optional<uint64_t> ParseRestartOffset(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    bool negative = false;
    // "+7" gives 7, and "-0" passes below as 0.
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    uint64_t value = 0;
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const auto digit = static_cast<uint64_t>(text[at] - '0');
        // The check comes before multiplying: value * 10 + digit stays within kMax exactly when
        // value <= (kMax - digit) / 10, so 9223372036854775807 is accepted and one more is
        // refused.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

MdtmArguments SplitMdtmArguments(const std::string& arguments) {
    const size_t blank = arguments.find(' ');
    // "12345 a b" splits into "12345" and "a b"; "a b", or a first word of more than
    // kMaxTimeStampBytes digits, keeps the whole text as the path.
    if (blank != std::string::npos && blank <= kMaxTimeStampBytes &&
        IsDigits(std::string_view(arguments).substr(0, blank)))
        return {arguments.substr(0, blank), arguments.substr(blank + 1)};
    return {"", arguments};
}

std::optional<int64_t> ParseTimeStamp(const std::string& stamp, bool utc) {
    // Only 8 or 14 digits pass, so each std::stoi below reads digits alone and cannot throw.
    if (!IsDigits(stamp) || (stamp.size() != 8 && stamp.size() != 14)) return std::nullopt;
    auto field = [&](size_t at, size_t length) { return std::stoi(stamp.substr(at, length)); };
    std::tm fields{};
    fields.tm_year = field(0, 4) - 1900;
    fields.tm_mon = field(4, 2) - 1;
    fields.tm_mday = field(6, 2);
    if (stamp.size() == 14) {
        fields.tm_hour = field(8, 2);
        fields.tm_min = field(10, 2);
        fields.tm_sec = field(12, 2);
    }
    fields.tm_isdst = -1;
    // A copy is kept because timegm and mktime normalise the fields they are given, and the check
    // below needs the values as asked.
    std::tm asked = fields;
    const time_t seconds = utc ? timegm(&fields) : mktime(&fields);
    // The conversions quietly move impossible dates (February 30, hour 25) elsewhere; such
    // a date is refused instead.
    std::tm back{};
    if (!(utc ? gmtime_r(&seconds, &back) : localtime_r(&seconds, &back))) return std::nullopt;
    if (back.tm_year != asked.tm_year || back.tm_mon != asked.tm_mon ||
        back.tm_mday != asked.tm_mday || back.tm_hour != asked.tm_hour ||
        back.tm_min != asked.tm_min || back.tm_sec != asked.tm_sec)
        return std::nullopt;
    return static_cast<int64_t>(seconds) * kNsPerSecond;
}

std::optional<std::string> FormatTimeStamp(int64_t timeNs, bool utc) {
    // Division truncates toward zero. Stepping back a second on a negative remainder gives the
    // floor, so -1 ns falls in the last second before 1970, not in 1970.
    int64_t seconds = timeNs / kNsPerSecond;
    if (timeNs % kNsPerSecond < 0) --seconds;
    const auto time = static_cast<time_t>(seconds);
    std::tm fields{};
    if (!(utc ? gmtime_r(&time, &fields) : localtime_r(&time, &fields))) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return std::string(text);
}

std::optional<int> ParseLeadingInteger(const std::string& text) {
    // strtol sets ERANGE only on overflow and otherwise leaves errno alone, so errno is cleared
    // first.
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<mode_t> ParsePermissionBits(const std::string& text) {
    if (text.size() < 3 || text.size() > 4) return std::nullopt;
    mode_t mode = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        // Each digit adds three bits: "0755" gives 0755 and "4755" gives 04755.
        mode = mode * 8 + static_cast<mode_t>(c - '0');
    }
    // SECURITY: a client never makes a file set-user-id, set-group-id or sticky.
    if (mode > 0777) return std::nullopt;
    return mode;
}

std::string TextAfterWords(const std::string& text, size_t count) {
    size_t at = 0;
    for (size_t word = 0; word < count; ++word) {
        // With text "644 my file" and count 1, the word starts at 0 and its blank is at 3; after
        // the loop the next non-blank is at 4, which gives "my file". If no blank follows a
        // counted word, the result is empty.
        at = text.find_first_not_of(' ', at);
        at = at == std::string::npos ? text.size() : text.find(' ', at);
        if (at == std::string::npos) return {};
    }
    at = text.find_first_not_of(' ', at);
    return at == std::string::npos ? std::string() : text.substr(at);
}
