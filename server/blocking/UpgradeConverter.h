#pragma once
// One-time upgrade of the binary block list of earlier releases ("block.lst") to
// "blockList.xml". Old file layout (little-endian): uint32 version 3, uint32 mode (nonzero:
// deny the listed addresses), then 24-byte entries up to the end: uint32 type (0 single,
// 1 range), uint32 first address, uint32 last address (host-order IPv4 numbers, first octet
// most significant), 12 unused bytes.
//
// Both operations report only through the "Server" log. The server runs the upgrade during
// its initialisation, before its own block list exists.

#include <string>

#include "platform/Clock.h"

class CIPBlockList;

class CUpgradeConverter {
public:
    // When no file exists at newPath and oldPath holds an old block list: writes its entries
    // and mode to newPath, and only after that save succeeded renames oldPath to
    // oldPath + ".YYYY_MM_DD_hhmmss.backup". A failed save leaves oldPath in place, so the
    // upgrade runs again at the next start.
    static void checkIPBlockListForUpgrades(const std::string& oldPath, const std::string& newPath,
                                            const Clock& clock = SystemClock());

    // Reads the old file at path into list (emptied first; entries never expire and are
    // dated now). True when the file was read to its end; a file whose last entry is cut gives
    // an empty list in the file's mode (and a warning). False, list empty, for a missing file
    // (silently), another version or a read error. The file itself is not touched.
    static bool loadOldIpBlockList(CIPBlockList& list, const std::string& path,
                                   const Clock& clock = SystemClock());
};
