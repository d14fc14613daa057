/*
 * Implements CIPAddress on its dotted text. The setters write the text, IsValid checks it strictly
 * with inet_pton, and ToDWORD parses it leniently into a host-order value. The private, local and
 * WAN tests mask that value octet by octet. Only IsUsableWanAddress calls IsValid first, so the
 * other tests judge whatever ToDWORD yields for malformed text.
 */
#include "foundation/IPAddress.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/Utilities.h"

bool CIPAddress::SetAddress(const char* text) {
    if (!text) return false;
    m_text = text;
    TrimSpaces(m_text);
    return true;
}

void CIPAddress::SetAddress(uint32_t hostOrder) {
    SetAddress(static_cast<unsigned char>(hostOrder >> 24),
               static_cast<unsigned char>(hostOrder >> 16),
               static_cast<unsigned char>(hostOrder >> 8), static_cast<unsigned char>(hostOrder));
}

void CIPAddress::SetAddress(unsigned char b1, unsigned char b2, unsigned char b3,
                            unsigned char b4) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b1, b2, b3, b4);
    m_text = text;
}

bool CIPAddress::IsValid() const {
    // inet_pton takes exactly the dotted-decimal form (no octal, no short forms).
    in_addr parsed;
    return inet_pton(AF_INET, m_text.c_str(), &parsed) == 1;
}

uint32_t CIPAddress::ToDWORD() const {
    uint32_t value = 0;
    std::string_view rest = m_text;
    for (int part = 0; part < 3; ++part) {
        size_t dot = rest.find('.');
        // A missing dot or a part longer than 3 characters yields 0; for example "1234.0.0.1"
        // returns 0.
        if (dot == std::string_view::npos || dot > 3) return 0;
        std::string digits(rest.substr(0, dot));
        value = value << 8 | (static_cast<uint32_t>(std::atol(digits.c_str())) & 0xFF);
        rest.remove_prefix(dot + 1);
    }
    std::string last(rest);
    // The last part is the whole rest of the text, with no length check; atol stops at its first
    // non-digit.
    return value << 8 | (static_cast<uint32_t>(std::atol(last.c_str())) & 0xFF);
}

bool CIPAddress::IsPrivate() const {
    uint32_t address = ToDWORD();
    unsigned first = address >> 24, second = (address >> 16) & 0xFF;
    return first == 10 || (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168);
}

bool CIPAddress::IsLocal() const {
    const uint32_t address = ToDWORD();
    // 0xA9FE in the top 16 bits is 169.254.
    return IsPrivate() || address >> 24 == 127 || address >> 16 == 0xA9FE;
}

bool CIPAddress::IsUsableWanAddress() const {
    if (!IsValid()) return false;
    const uint32_t value = ToDWORD();
    const uint32_t first = value >> 24;
    if (first == 0 || first == 127 || (value >> 16) == 0xA9FE) return false;
    // First octets 224 to 239 are the multicast range.
    if (first >= 224 && first <= 239) return false;
    return value != 0xFFFFFFFF;
}
