#pragma once
// The byte layout of the users file: little-endian, no padding. The file is an int32 format
// version followed by user records up to its end. A current (version 9) record is a 158-byte
// header (name[128], SHA-1 digest[20], int16 anonymous, int16 directory count, int16 max
// logins, int16 simple directories, int16 disabled) and then its 524-byte directory entries
// (name[260], path[260], uint32 permissions). Versions 4 to 8 differ only in their headers.
// Texts are NUL-terminated and zero-padded. These are pure transforms; the file I/O is in
// CProfiles.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/users/ProfileRecord.h"

namespace UsersFile {

constexpr int32_t kVersion = 9;
constexpr size_t kVersionBytes = 4;
constexpr size_t kHeaderBytes = 158;
constexpr size_t kDirectoryBytes = 524;

std::string EncodeVersion(int32_t version);
// The version at the start of the file; nullopt when fewer than kVersionBytes bytes are given.
std::optional<int32_t> DecodeVersion(std::string_view bytes);

// The header and directory entries of user. Texts that do not fit their field are cut as a
// last guard (ProfileRecord refuses them earlier); flags are written as 0 or 1, the other
// numbers as their low 16 bits.
std::string EncodeUser(const CProfileRecord& user);

// A user from a kHeaderBytes header (current logins 0, no directories); directoryCount gets
// the header's count, sign-extended.
CProfileRecord DecodeHeader(std::string_view header, int& directoryCount);
// A directory entry from kDirectoryBytes bytes.
CVirtualDirectoryRecord DecodeDirectory(std::string_view entry);

// The header size of an older version that can be converted; 0 for any other version.
size_t OldHeaderBytes(int32_t version);

// An older header turned into a current one.
struct ConvertedHeader {
    std::string header;                // kHeaderBytes bytes
    int directoryCount = 0;            // entries that follow in the old file
    uint32_t version4Permissions = 0;  // the permissions of every entry of a version-4 user
};
// Converts an OldHeaderBytes(version) header: the plain-text passwords of versions 4 to 6
// become their SHA-1 digests. nullopt when a digest cannot be computed.
std::optional<ConvertedHeader> ConvertOldHeader(int32_t version, std::string_view oldHeader);
// A version-4 directory entry (name[260], path[260], 4 unused bytes) as a current entry.
std::string ConvertVersion4Directory(std::string_view oldEntry, uint32_t permissions);

}  // namespace UsersFile
