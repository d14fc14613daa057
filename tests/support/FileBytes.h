#pragma once
// Builders for the byte-exact file fixtures of the users file and the old block list.

#include <cstdint>
#include <string>
#include <string_view>

inline std::string Le32(uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    return bytes;
}

inline std::string Le16(int value) {
    const auto bits = static_cast<uint16_t>(value);
    return std::string{static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

// text zero-padded to size bytes.
inline std::string Field(std::string_view text, size_t size) {
    std::string bytes(text);
    bytes.resize(size, '\0');
    return bytes;
}

// 20 digest bytes from 40 hex digits.
inline std::string Digest(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

inline const std::string kSecretDigest = Digest("e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4");
inline const std::string kEmptyDigest = Digest("da39a3ee5e6b4b0d3255bfef95601890afd80709");

struct UserFields {
    std::string name;
    std::string digest;
    int anonymous = 0;
    int directories = 0;
    int maxLogins = -1;
    int simple = 0;
    int disabled = 0;
};

// A current (version 9) user header.
inline std::string Header9(const UserFields& user) {
    return Field(user.name, 128) + user.digest + Le16(user.anonymous) + Le16(user.directories) +
           Le16(user.maxLogins) + Le16(user.simple) + Le16(user.disabled);
}

// A current directory entry.
inline std::string Directory(std::string_view name, std::string_view path, uint32_t permissions) {
    return Field(name, 260) + Field(path, 260) + Le32(permissions);
}
