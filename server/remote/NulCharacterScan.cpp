#include "server/remote/NulCharacterScan.h"

#include <cstdlib>

namespace {

// The most bytes gSOAP reads after "&" for one reference.
constexpr size_t kMaxReferenceBytes = 7;

}  // namespace

void NulCharacterScan::Feed(std::string_view bytes) {
    for (const char byte : bytes) {
        if (m_found) return;
        if (byte == '\0') {
            m_found = true;
        } else if (m_inReference) {
            if (byte == ';') {
                EndReference();
            } else {
                m_reference.push_back(byte);
                if (m_reference.size() == kMaxReferenceBytes) EndReference();
            }
        } else if (byte == '&') {
            m_inReference = true;
        }
    }
}

void NulCharacterScan::Reset() {
    m_found = m_inReference = false;
    m_reference.clear();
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
