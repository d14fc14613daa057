/*
 * Scans bytes one at a time and keeps, between calls, any unfinished UTF-8 sequence and any
 * unfinished character reference. Input split anywhere therefore gives the same result as the
 * whole input. Once something is found, further bytes are ignored until Reset.
 */
#include "server/remote/NulCharacterScan.h"

#include <cstdint>
#include <cstdlib>

#include "foundation/Utf8Text.h"

namespace {

// The most bytes gSOAP reads after "&" for one reference.
constexpr size_t kMaxReferenceBytes = 7;

}  // namespace

void NulCharacterScan::Feed(std::string_view bytes) {
    for (const char byte : bytes) {
        if (m_found || m_invalidUtf8) return;
        FeedUtf8(byte);
        if (byte == '\0') {
            m_found = true;
        } else if (m_inReference) {
            if (byte == ';') {
                EndReference();
            } else {
                m_reference.push_back(byte);
                // A reference that reaches seven bytes without a ";" is judged as if it ended
                // there: "&#000000" stops at "#000000", which strtol reads as 0, so it counts as
                // NUL.
                if (m_reference.size() == kMaxReferenceBytes) EndReference();
            }
        } else if (byte == '&') {
            m_inReference = true;
        }
    }
}

void NulCharacterScan::Reset() {
    m_found = m_inReference = m_invalidUtf8 = false;
    m_reference.clear();
    m_sequence.clear();
}

void NulCharacterScan::FeedUtf8(char byte) {
    const auto value = static_cast<uint8_t>(byte);
    if (m_sequence.empty() && value < 0x80) return;
    m_sequence.push_back(byte);
    // The length the lead byte announces; DecodeUtf8 judges the sequence once it is whole.
    const auto lead = static_cast<uint8_t>(m_sequence.front());
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // A byte that is not a continuation byte, arriving inside an unfinished sequence, makes the
    // input invalid at once; "E2 41" is an example.
    if (m_sequence.size() > 1 && (value & 0xC0) != 0x80) {
        m_invalidUtf8 = true;
        return;
    }
    // A lead byte outside C2..F4, such as C0 or a stray continuation byte, is not waited on. Its
    // one-byte sequence goes straight to DecodeUtf8.
    if (m_sequence.size() < length && lead >= 0xC2 && lead <= 0xF4) return;
    size_t index = 0;
    m_invalidUtf8 = DecodeUtf8(m_sequence, index) == kInvalidUtf8;
    m_sequence.clear();
}

void NulCharacterScan::EndReference() {
    if (!m_reference.empty() && m_reference.front() == '#') {
        const bool hexadecimal =
            m_reference.size() > 1 && (m_reference[1] == 'x' || m_reference[1] == 'X');
        const char* number = m_reference.c_str() + (hexadecimal ? 2 : 1);
        if (std::strtol(number, nullptr, hexadecimal ? 16 : 10) == 0) m_found = true;
    }
    m_inReference = false;
    m_reference.clear();
}
