#pragma once
// An IPv4 address held as trimmed dotted text. The class does not check the text's form
// (IsValid does); an empty text means "no address".

#include <cstdint>
#include <string>
#include <string_view>

class CIPAddress {
public:
    CIPAddress() = default;
    CIPAddress(const char* text) { SetAddress(text); }
    CIPAddress(const std::string& text) { SetAddress(text.c_str()); }

    // Assigns text trimmed of blanks; false (text unchanged) for null.
    bool SetAddress(const char* text);
    // From a host-order value, most significant byte first ("0.0.0.0" for 0).
    void SetAddress(uint32_t hostOrder);
    void SetAddress(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4);

    bool IsSet() const { return !m_text.empty(); }
    // True for a strict dotted quad: four decimal parts 0-255, nothing else.
    bool IsValid() const;
    // The four parts as a host-order value, each part taken modulo 256; 0 when one of the
    // first three parts is missing or longer than 3 bytes. Lenient: check IsValid first.
    uint32_t ToDWORD() const;
    // In 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
    bool IsPrivate() const;
    // Private, loopback (127.0.0.0/8) or link-local (169.254.0.0/16): a peer on this host, its
    // link or its private network.
    bool IsLocal() const;
    // An address the host may announce as its WAN address: a valid unicast address, not "this
    // network" (0/8), loopback (127/8), link-local (169.254/16), multicast or broadcast.
    bool IsUsableWanAddress() const;

    const std::string& ToString() const { return m_text; }
    bool operator==(const CIPAddress& other) const { return m_text == other.m_text; }

private:
    std::string m_text;
};

// The target of an active-mode data connection (PORT/EPRT).
struct CConnectionEndpoint {
    std::string address;  // dotted IPv4 text, or an EPRT protocol-2 address text
    unsigned int port = 0;
    bool IPv6 = false;

    CIPAddress GetAddress() const { return CIPAddress(address); }
};
