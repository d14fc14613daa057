/*
 * Turns the old binary block list into the XML one. checkIPBlockListForUpgrades reads the old file
 * with loadOldIpBlockList into a list of its own, saves that list to the new path, and renames the
 * old file to a time-stamped backup only after the save succeeds. The reader takes a little-endian
 * version and mode, then decodes fixed-size entries until a read comes back short. A trailing
 * partial entry empties the list but still counts as read.
 */
#include "server/blocking/UpgradeConverter.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "foundation/BackupName.h"
#include "foundation/FileWrapper.h"
#include "foundation/logging/LogSetup.h"
#include "foundation/logging/Logging.h"
#include "server/blocking/IPBlockList.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kOldVersion = 3;
constexpr size_t kEntryBytes = 24;

// Assembles a little-endian number: bytes 01 00 00 00 give 1, and bytes 00 00 00 01 give 16777216.
uint32_t ReadUint32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads one uint32; false at the end of the file. Throws CFileWrapperException.
bool ReadUint32(CFileWrapper& file, uint32_t& value) {
    unsigned char bytes[4];
    // Any short read, including zero bytes at the end of the file, counts as the end; the partial
    // bytes are dropped.
    if (file.Read(bytes, sizeof bytes) < sizeof bytes) return false;
    value = ReadUint32(bytes);
    return true;
}

CIPAddress AddressFrom(uint32_t hostOrder) {
    CIPAddress address;
    address.SetAddress(hostOrder);
    return address;
}

}  // namespace

void CUpgradeConverter::checkIPBlockListForUpgrades(const std::string& oldPath,
                                                    const std::string& newPath,
                                                    const Clock& clock) {
    // A local list dated by the given clock, so converting never touches the process's block list.
    CIPBlockList list(clock);
    std::error_code error;
    // An existing (or unreachable) new file means there is nothing to upgrade.
    if (fs::exists(newPath, error) || error) return;
    // A missing or unreadable old file leaves both paths untouched.
    if (!loadOldIpBlockList(list, oldPath, clock)) return;
    if (!list.Save(newPath)) {
        LOG_ERROR(ServerLogger(), "Unable to convert to new IP block list format");
        LOG_ERROR(ServerLogger(), list.GetLastError());
    } else {
        LOG_SYSTEM(ServerLogger(), "IP block list upgraded to new format");
        // The rename error is reported through error rather than thrown. The new file already
        // exists, so even if the rename fails the next start does not convert again.
        fs::rename(oldPath, TimeStampedBackupPath(oldPath, clock.WallSeconds()), error);
        if (error) LOG_ERROR(ServerLogger(), "Unable to rename old block list file.");
    }
    ShowOnScreenLogSeparator();
}

bool CUpgradeConverter::loadOldIpBlockList(CIPBlockList& list, const std::string& path,
                                           const Clock& clock) {
    list.Clear();
    CFileWrapper file;
    // A missing file fails here without any log line.
    if (!file.Open(path, FileOpenMode::Read | FileOpenMode::ShareExclusive)) return false;
    try {
        uint32_t version = 0;
        uint32_t mode = 0;
        if (!ReadUint32(file, version) || version != kOldVersion || !ReadUint32(file, mode)) {
            LOG_ERROR(ServerLogger(),
                      "Unable to read old IP block file. Obsolete version or "
                      "unrecognized file format.");
            return false;
        }
        // As the list is saved: any mode but 0 denies the listed addresses.
        list.SetMode(mode != 0 ? CIPBlockList::kDenyListed : CIPBlockList::kAllowListed);

        // Taken once, so every imported entry has the same blockedSince.
        const int64_t now = clock.WallSeconds();
        unsigned char entry[kEntryBytes];
        size_t read;
        // The loop stops at the first short read, and read keeps that read's byte count for the
        // check below.
        while ((read = file.Read(entry, kEntryBytes)) == kEntryBytes) {
            // As the list is saved: type 0 is one address (its end address is not kept, so
            // two entries of one address are one), any other type a range.
            const CIPAddress from = AddressFrom(ReadUint32(entry + 4));
            // Type 1, type 2 or any nonzero type gives a range. Bytes 12 to 23 of an entry are
            // never read.
            if (ReadUint32(entry) == 0)
                list.AddEntry(CIPBlockEntry(CIPBlockEntry::kSingle, from, CIPAddress(), now));
            else
                list.AddEntry(CIPBlockEntry(CIPBlockEntry::kRange, from,
                                            AddressFrom(ReadUint32(entry + 8)), now));
        }
        // A file of 8 + 2×24 + 10 bytes adds two entries, then reads 10. The list is emptied but
        // true is still returned, so the caller saves an empty list in the file's mode and renames
        // the old file.
        if (read > 0) {
            LOG_WARN(ServerLogger(),
                     "The old IP block list may be corrupt - no addresses will be imported");
            list.Clear();
        }
        return true;
    } catch (const CFileWrapperException& error) {
        LOG_ERROR(ServerLogger(), "Error loading old IP block file : " << error.GetErrorMessage());
        list.Clear();
        return false;
    }
}
