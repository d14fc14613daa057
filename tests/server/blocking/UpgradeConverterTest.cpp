/*
 * Tests the upgrade of an old binary block list into blockList.xml. Each test writes raw bytes to
 * oldPath and calls Run. It then compares the folder's file names, with time stamps masked,
 * reloads the result through CIPBlockList::Load and checks the captured server log. As the tests
 * build it, the old file is a 32-bit version (3 is converted) and a 32-bit mode, followed by
 * 24-byte entries. The header alone is 8 bytes, so two entries make a 56-byte file.
 * loadOldIpBlockList is also called directly to read the old format without writing anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "foundation/logging/Logging.h"
#include "server/blocking/IPBlockList.h"
#include "server/blocking/UpgradeConverter.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Each entry is 24 bytes: type, first address and last address, each as Le32, then 12 filler bytes
// of 0xEE that no test expects to reach the converted list.
std::string OldEntry(uint32_t type, uint32_t first, uint32_t last) {
    return Le32(type) + Le32(first) + Le32(last) + std::string(12, '\xEE');
}

// Every name in folder, sorted, with time stamps replaced by "*".
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    // The pattern is four digits, underscore, two, underscore, two, underscore, six digits. It
    // turns a backup name such as block.lst.<stamp>.backup into block.lst.*.backup, so the
    // expected names do not depend on the clock.
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(std::regex_replace(entry.path().filename().string(),
                                           std::regex(R"(\d{4}_\d{2}_\d{2}_\d{6})"), "*"));
    // directory_iterator yields entries in no set order, so the names are sorted before comparing
    // them with literal vectors.
    std::sort(names.begin(), names.end());
    return names;
}

// Members are initialised in declaration order, so dir exists before oldPath and newPath are built
// from its path. The log capture is attached to ServerLogger for the whole life of the fixture.
struct Upgrade {
    TempDir dir;
    std::string oldPath = dir.Path() / "block.lst";
    std::string newPath = dir.Path() / "blockList.xml";
    FakeClock clock;
    LogCapture log{ServerLogger()};

    void Run() { CUpgradeConverter::checkIPBlockListForUpgrades(oldPath, newPath, clock); }
};

}  // namespace

TEST(UpgradeConverter, AnOldListBecomesBlockListXmlAndABackup) {
    Upgrade upgrade;
    // 10.0.0.1 lies on disk as 01 00 00 0A.
    const std::string old = Le32(3) + Le32(0) + OldEntry(1, 0x0A000001, 0x0A0000FF) +
                            OldEntry(0, 0xC0A80107, 0xFFFFFFFF);
    // Offset 12 is past the version, the mode and the first entry's type, so this pins the byte
    // order of the first address.
    ASSERT_EQ(old.substr(12, 4), std::string("\x01\x00\x00\x0A", 4));
    WriteFileBytes(upgrade.oldPath, old);
    upgrade.Run();

    // After a successful upgrade, block.lst is no longer under its own name; only the time-stamped
    // backup and the new XML remain.
    EXPECT_EQ(Names(upgrade.dir.Path()),
              (std::vector<std::string>{"block.lst.*.backup", "blockList.xml"}));
    CIPBlockList list;
    ASSERT_TRUE(list.Load(upgrade.newPath)) << list.GetLastError();
    EXPECT_EQ(list.GetMode(), CIPBlockList::kAllowListed);
    ASSERT_EQ(list.GetEntries().size(), 2u);
    EXPECT_EQ(list.GetEntries()[0], CIPBlockEntry(CIPBlockEntry::kRange, "10.0.0.1", "10.0.0.255"));
    // Converted entries never expire and count as blocked from the conversion time, which is the
    // fake clock's wall seconds.
    EXPECT_EQ(list.GetEntries()[0].GetBlockFor(), CIPBlockEntry::kForever);
    EXPECT_EQ(list.GetEntries()[0].GetBlockedSince(), upgrade.clock.WallSeconds());
    EXPECT_EQ(list.GetEntries()[1].GetType(), CIPBlockEntry::kSingle);
    EXPECT_EQ(list.GetEntries()[1].GetAddress().ToString(), "192.168.1.7");
    EXPECT_NE(upgrade.log.Text().find("IP block list upgraded to new format"), std::string::npos);
}

TEST(UpgradeConverter, ShortAndCutFilesGiveAnEmptyListInTheirMode) {
    struct Case {
        const char* what;
        std::string bytes;
        bool warned;
    };
    const Case cases[] = {
        {"no entries", Le32(3) + Le32(1), false},
        {"two entries and 10 bytes",
         Le32(3) + Le32(1) + OldEntry(0, 1, 1) + OldEntry(0, 2, 2) + std::string(10, 'x'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Upgrade upgrade;
        WriteFileBytes(upgrade.oldPath, c.bytes);
        upgrade.Run();
        EXPECT_EQ(upgrade.log.Text().find("may be corrupt") != std::string::npos, c.warned);
        EXPECT_EQ(Names(upgrade.dir.Path()),
                  (std::vector<std::string>{"block.lst.*.backup", "blockList.xml"}));
        CIPBlockList list;
        list.SetMode(CIPBlockList::kAllowListed);
        ASSERT_TRUE(list.Load(upgrade.newPath));
        EXPECT_EQ(list.GetMode(), CIPBlockList::kDenyListed);
        EXPECT_TRUE(list.GetEntries().empty());
    }
}

TEST(UpgradeConverter, NothingHappensWithoutAnOldListOrWithANewOne) {
    struct Case {
        const char* what;
        std::string oldBytes;  // empty: no old file
        bool newExists;
    };
    const Case cases[] = {
        {"no files", "", false},
        {"blockList.xml already there", Le32(3) + Le32(1) + OldEntry(0, 1, 1), true},
        {"version 2", Le32(2) + Le32(1) + OldEntry(0, 1, 1), false},
        {"cut before the mode", Le32(3) + "\x01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Upgrade upgrade;
        if (!c.oldBytes.empty()) WriteFileBytes(upgrade.oldPath, c.oldBytes);
        if (c.newExists) WriteFileBytes(upgrade.newPath, "<vintrell/>");
        // The folder is listed before and after Run; in every case here the converter neither
        // creates, renames nor removes a file.
        const auto before = Names(upgrade.dir.Path());
        upgrade.Run();
        EXPECT_EQ(Names(upgrade.dir.Path()), before);
        if (!c.oldBytes.empty()) {
            EXPECT_EQ(ReadFileBytes(upgrade.oldPath), c.oldBytes);
        }
        // Only the cases with no old file or with an existing XML must log nothing. The version-2
        // and cut-short cases only have to leave the files alone.
        if (c.oldBytes.empty() || c.newExists) {
            EXPECT_EQ(upgrade.log.Text(), "");
        }
    }
}

TEST(UpgradeConverter, TheOldFileStaysWhenTheNewOneCannotBeSaved) {
    Upgrade upgrade;
    const std::string old = Le32(3) + Le32(1) + OldEntry(0, 0x0A000001, 0);
    WriteFileBytes(upgrade.oldPath, old);
    // The parent folder does not exist, so saving the new list fails.
    upgrade.newPath = upgrade.dir.Path() / "missing" / "blockList.xml";
    upgrade.Run();
    EXPECT_NE(upgrade.log.Text().find("Unable to convert to new IP block list format"),
              std::string::npos);
    // No backup is left behind and block.lst keeps its exact bytes, so a failed save leaves the
    // old list usable.
    EXPECT_EQ(Names(upgrade.dir.Path()), (std::vector<std::string>{"block.lst"}));
    EXPECT_EQ(ReadFileBytes(upgrade.oldPath), old);
}

// The list read from the old file is the list saved: there, any mode but 0 denies, any entry
// type but 0 is a range, and one address has no end address.
TEST(UpgradeConverter, OddModesAndTypesReadAsTheyAreSaved) {
    Upgrade upgrade;
    // Each value serves both as the mode and as the type of both entries: 0 means allow-listed and
    // single, anything else means deny-listed and range.
    for (const uint32_t odd : {0u, 1u, 2048u}) {
        SCOPED_TRACE(odd);
        WriteFileBytes(upgrade.oldPath, Le32(3) + Le32(odd) +
                                            OldEntry(odd, 0x0A000001, 0x0A0000FF) +
                                            OldEntry(odd, 0x0A000001, 0x0A0000FE));
        // A new list is built on every pass, so entries from the previous value do not carry over.
        CIPBlockList list(upgrade.clock);
        ASSERT_TRUE(CUpgradeConverter::loadOldIpBlockList(list, upgrade.oldPath, upgrade.clock));
        EXPECT_EQ(list.GetMode(),
                  odd == 0 ? CIPBlockList::kAllowListed : CIPBlockList::kDenyListed);
        if (odd == 0) {
            ASSERT_EQ(list.GetEntries().size(), 1u);
            EXPECT_EQ(list.GetEntries()[0],
                      CIPBlockEntry(CIPBlockEntry::kSingle, "10.0.0.1", CIPAddress()));
        } else {
            ASSERT_EQ(list.GetEntries().size(), 2u);
            EXPECT_EQ(list.GetEntries()[0].GetType(), CIPBlockEntry::kRange);
        }
    }
}
