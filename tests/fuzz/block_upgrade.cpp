// The upgrade of the old binary block list (block.lst) to blockList.xml: any bytes read or fail
// without a crash; an upgrade writes a list that loads and holds the old file's mode and
// entries, and keeps the old file's bytes (in place, or as its backup once the new file holds
// them).

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "server/blocking/IPBlockList.h"
#include "server/blocking/UpgradeConverter.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/FakeClock.h"

namespace fs = std::filesystem;

namespace {

std::string Describe(const CIPBlockList& list) {
    std::string text = "mode " + std::to_string(list.GetMode());
    for (const CIPBlockEntry& entry : list.GetEntries()) {
        text += "\n" + std::to_string(entry.GetType()) + " \"" + entry.GetAddress().ToString();
        // A single address has no end address worth keeping.
        if (entry.GetType() == CIPBlockEntry::kRange)
            text += "\" to \"" + entry.GetAddressTo().ToString();
        text += "\" for " + std::to_string(entry.GetBlockFor());
    }
    return text;
}

uint32_t Uint32At(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path folder = FuzzHome();
    EmptyFolder(folder);
    const fs::path oldPath = folder / "block.lst";
    const fs::path newPath = folder / "blockList.xml";
    const std::string original(InputText(data, size));
    WriteFileBytes(oldPath, original);

    static const FakeClock clock;
    CIPBlockList read(clock);
    std::lock_guard readLock(read.GetLock());
    const bool readable = CUpgradeConverter::loadOldIpBlockList(read, oldPath.string(), clock);
    CUpgradeConverter::checkIPBlockListForUpgrades(oldPath.string(), newPath.string(), clock);
    if (!readable) {
        FUZZ_CHECK(!fs::exists(newPath), "an unreadable old list was upgraded");
        FUZZ_CHECK(ReadFileBytes(oldPath) == original, "an unreadable old list changed");
        return 0;
    }
    // A file that was read has its version and mode.
    FUZZ_CHECK(size >= 8, "read a file without its mode");
    const int expectedMode =
        Uint32At(original, 4) != 0 ? CIPBlockList::kDenyListed : CIPBlockList::kAllowListed;
    FUZZ_CHECK(read.GetMode() == expectedMode, Describe(read));

    FUZZ_CHECK(fs::exists(newPath), "a readable old list was not upgraded");
    FUZZ_CHECK(!fs::exists(oldPath) && BackupBytes(oldPath) == original,
               "the old list is not kept as its backup");
    CIPBlockList upgraded(clock);
    std::lock_guard upgradedLock(upgraded.GetLock());
    FUZZ_CHECK(upgraded.Load(newPath.string()), upgraded.GetLastError());
    FUZZ_CHECK(Describe(read) == Describe(upgraded),
               Describe(read) + "\n--- upgraded to ---\n" + Describe(upgraded));
    return 0;
}
