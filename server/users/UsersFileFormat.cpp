/*
 * Converts users between CProfileRecord objects and the fixed-width, little-endian byte layout of
 * the users file, and upgrades older headers to the current one. Writing goes through EncodeHeader
 * and the Append helpers, and reading goes through the Read helpers and FieldText at fixed
 * offsets, so every offset read must match the order in which EncodeHeader appends. An old header
 * is read into the same CurrentHeader that EncodeUser fills and is then encoded again, so a
 * converted header has the current layout byte for byte. Apart from DecodeVersion, callers must
 * pass buffers of the sizes named in the header file, since reads index them directly.
 */
#include "server/users/UsersFileFormat.h"

#include <algorithm>
#include <cstring>

namespace UsersFile {
namespace {

constexpr size_t kNameField = 128;
constexpr size_t kTextField = 260;
constexpr size_t kDigestBytes = SHA1HashSize;

// Assembles four bytes least significant first, so bytes 09 00 00 00 give 9; the uint8_t cast
// stops a char with its high bit set from sign-extending into the upper bits.
uint32_t ReadUint32(std::string_view bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
    return value;
}

// The int16_t cast sign-extends: bytes FF FF give -1, and bytes 10 00 give 16.
int16_t ReadInt16(std::string_view bytes, size_t offset) {
    const auto low = static_cast<uint8_t>(bytes[offset]);
    const auto high = static_cast<uint8_t>(bytes[offset + 1]);
    return static_cast<int16_t>(static_cast<uint16_t>(low | high << 8));
}

void AppendUint32(std::string& out, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// Only the low 16 bits survive: 70000 (0x11170) is written as 0x1170 and reads back as 4464, and
// -1 is written as FF FF.
void AppendInt16(std::string& out, int value) {
    const auto bits = static_cast<uint16_t>(value);
    out += static_cast<char>(bits & 0xFF);
    out += static_cast<char>(bits >> 8);
}

// text up to its first NUL, at most field - 1 bytes, zero-padded to field bytes.
void AppendText(std::string& out, std::string_view text, size_t field) {
    // find gives npos when there is no NUL, so min falls back to field - 1. A 300-byte text in a
    // 260-byte field keeps 259 bytes, so at least one zero byte always ends the field.
    text = text.substr(0, std::min(text.find('\0'), field - 1));
    out += text;
    out.append(field - text.size(), '\0');
}

// The text of a NUL-terminated field, at most field - 1 bytes.
std::string_view FieldText(std::string_view bytes, size_t offset, size_t field) {
    // strnlen stops at field - 1, so a field with no NUL in those bytes yields field - 1 bytes,
    // and its last byte is never read.
    return std::string_view(bytes.data() + offset, strnlen(bytes.data() + offset, field - 1));
}

std::string_view Bytes(std::string_view bytes, size_t offset, size_t size) {
    return bytes.substr(offset, size);
}

// digest only views bytes owned by the caller, and they must stay alive until EncodeHeader
// returns.
struct CurrentHeader {
    std::string_view name;
    std::string_view digest;  // kDigestBytes bytes
    int anonymous = 0;
    int directoryCount = 0;
    int maxLogins = CProfileRecord::kNoLoginLimit;
    int simpleDirectories = 0;
    int disabled = 0;
};

// Appends in the order DecodeHeader reads: name at 0, digest at 128, then int16 values at 148
// through 156, which makes 158 bytes when the digest is 20 bytes. The flags are stored as 0 or 1.
std::string EncodeHeader(const CurrentHeader& fields) {
    std::string out;
    out.reserve(kHeaderBytes);
    AppendText(out, fields.name, kNameField);
    out += fields.digest;
    AppendInt16(out, fields.anonymous != 0);
    AppendInt16(out, fields.directoryCount);
    AppendInt16(out, fields.maxLogins);
    AppendInt16(out, fields.simpleDirectories != 0);
    AppendInt16(out, fields.disabled != 0);
    return out;
}

}  // namespace

std::string EncodeVersion(int32_t version) {
    std::string out;
    AppendUint32(out, static_cast<uint32_t>(version));
    return out;
}

std::optional<int32_t> DecodeVersion(std::string_view bytes) {
    if (bytes.size() < kVersionBytes) return std::nullopt;
    return static_cast<int32_t>(ReadUint32(bytes, 0));
}

// The header's directory count and the entries appended after it both come from GetDirectories, so
// the two agree.
std::string EncodeUser(const CProfileRecord& user) {
    const auto& digest = user.GetPasswordDigest();
    CurrentHeader fields;
    fields.name = user.GetName();
    fields.digest = std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
    fields.anonymous = user.IsAnonymous();
    fields.directoryCount = static_cast<int>(user.GetDirectories().size());
    fields.maxLogins = user.GetMaxLogins();
    fields.simpleDirectories = user.HasSimpleDirectories();
    fields.disabled = user.IsDisabled();
    std::string out = EncodeHeader(fields);
    for (const auto& directory : user.GetDirectories()) {
        AppendText(out, directory.GetName(), kTextField);
        AppendText(out, directory.GetPath(), kTextField);
        AppendUint32(out, directory.GetPermissions());
    }
    return out;
}

// Offset 148 is the 128 name bytes plus the 20 digest bytes. header must hold at least
// kHeaderBytes bytes.
CProfileRecord DecodeHeader(std::string_view header, int& directoryCount) {
    CProfileRecord user;
    user.SetName(FieldText(header, 0, kNameField));
    Sha1Digest digest;
    std::memcpy(digest.data(), header.data() + kNameField, kDigestBytes);
    user.SetPasswordDigest(digest);
    user.SetAnonymous(ReadInt16(header, 148) != 0);
    directoryCount = ReadInt16(header, 150);
    user.SetMaxLogins(ReadInt16(header, 152));
    user.SetSimpleDirectories(ReadInt16(header, 154) != 0);
    user.SetDisabled(ReadInt16(header, 156) != 0);
    return user;
}

// Name at 0, path at 260 and permissions at 520. Each text is capped at 259 bytes, and only those
// bytes are copied.
CVirtualDirectoryRecord DecodeDirectory(std::string_view entry) {
    CVirtualDirectoryRecord record;
    const std::string_view name = FieldText(entry, 0, kTextField);
    const std::string_view path = FieldText(entry, kTextField, kTextField);
    std::memcpy(record.name.data(), name.data(), name.size());
    std::memcpy(record.path.data(), path.data(), path.size());
    record.permissions = ReadUint32(entry, 2 * kTextField);
    return record;
}

// Version 5 is 128 name + 128 password + two int16 = 260 bytes, version 7 is 128 + 20 + three
// int16 = 154, and version 8 adds one int16. Any version outside 4 to 8, including the current
// one, gives 0.
size_t OldHeaderBytes(int32_t version) {
    switch (version) {
        case 4: return 284;
        case 5: return 260;
        case 6: return 262;
        case 7: return 154;
        case 8: return 156;
        default: return 0;
    }
}

std::optional<ConvertedHeader> ConvertOldHeader(int32_t version, std::string_view oldHeader) {
    CurrentHeader fields;
    fields.name = FieldText(oldHeader, 0, kNameField);
    ConvertedHeader converted;
    std::optional<Sha1Digest> digest;
    // Versions 7 and 8 already keep a digest at the current offset. disabled stays 0 for every old
    // version, and maxLogins keeps its no-limit default below version 7.
    if (version >= 7) {
        fields.digest = Bytes(oldHeader, kNameField, kDigestBytes);
        fields.anonymous = ReadInt16(oldHeader, 148);
        fields.directoryCount = ReadInt16(oldHeader, 150);
        fields.maxLogins = ReadInt16(oldHeader, 152);
        if (version == 8) fields.simpleDirectories = ReadInt16(oldHeader, 154);
    } else {
        // The password field may fill all 128 bytes without a terminator.
        const char* password = oldHeader.data() + kNameField;
        // digest is declared outside this branch because fields.digest only views it, and that
        // view must stay valid until EncodeHeader runs below.
        digest = ComputeSha1(std::string_view(password, strnlen(password, kNameField)));
        if (!digest) return std::nullopt;
        fields.digest =
            std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size());
        // Any nonzero version-4 flag sets its permission bit. The combined bits are returned so
        // they can be applied to each of the user's entries.
        if (version == 4) {
            const uint32_t upload = ReadUint32(oldHeader, 256);
            const uint32_t download = ReadUint32(oldHeader, 260);
            const uint32_t rename = ReadUint32(oldHeader, 264);
            const uint32_t remove = ReadUint32(oldHeader, 268);
            const uint32_t createDirectory = ReadUint32(oldHeader, 276);
            fields.anonymous = ReadUint32(oldHeader, 272) != 0;
            fields.directoryCount = ReadInt16(oldHeader, 280);
            converted.version4Permissions =
                (upload ? DirectoryPermission::Upload : 0) |
                (download ? DirectoryPermission::Download : 0) |
                (rename ? DirectoryPermission::Rename : 0) |
                (remove ? DirectoryPermission::Delete : 0) |
                (createDirectory ? DirectoryPermission::CreateDirectory : 0);
        } else {
            fields.anonymous = ReadInt16(oldHeader, 256);
            fields.directoryCount = ReadInt16(oldHeader, 258);
        }
    }
    converted.header = EncodeHeader(fields);
    converted.directoryCount = fields.directoryCount;
    return converted;
}

// Copies the name and path bytes unchanged and replaces the old trailing 4 bytes with permissions.
std::string ConvertVersion4Directory(std::string_view oldEntry, uint32_t permissions) {
    std::string out;
    out.reserve(kDirectoryBytes);
    out += Bytes(oldEntry, 0, 2 * kTextField);
    AppendUint32(out, permissions);
    return out;
}

}  // namespace UsersFile
