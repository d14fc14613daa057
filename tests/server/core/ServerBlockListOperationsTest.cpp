// The IP Manager's operations on a running server: copies of the block list and the tracker,
// checked adds (also against other threads blocking the same address), removes, the mode,
// the automatic-blocking values reaching the tracker, the live settings and registry.reg, and
// saving the block list.

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "foundation/RegistrySettings.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/blocking/IPBlockList.h"
#include "server/core/Server.h"
#include "tests/support/FileText.h"
#include "tests/support/ServerFixture.h"

namespace {

// ServerFixture provides a running server whose home folder is m_home. The helpers read
// registry.reg as raw bytes and read one live setting.
class ServerBlockListOperationsTest : public ServerFixture {
protected:
    CServer& Server() { return CServer::GetInstance(); }
    std::string RegistryText() { return ReadFileBytes(m_home.Path() / "registry.reg"); }
    uint32_t LiveSetting(NumberSetting setting) {
        // The setting is read under the same settings lock the server uses, rather than directly
        // from the singleton.
        std::lock_guard lock(SettingsLock());
        return CRegistrySettings::GetInstance().Get(setting);
    }
};

std::string DwordText(const char* name, uint32_t value) {
    char text[96];
    // Formats a registry line with eight lowercase hex digits, as registry.reg stores it. For
    // example, BlockTime 0xFFFFFFFF becomes "BlockTime"=dword:ffffffff.
    std::snprintf(text, sizeof text, "\"%s\"=dword:%08x", name, value);
    return text;
}

}  // namespace

TEST_F(ServerBlockListOperationsTest, AddsRemovesAndTheModeShowInTheCopy) {
    EXPECT_EQ(Server().AddBlockEntry(CIPBlockEntry::kSingle, "10.0.0.1", ""),
              AddBlockResult::Added);
    EXPECT_EQ(Server().AddBlockEntry(CIPBlockEntry::kRange, "10.0.0.1", "10.0.0.1"),
              AddBlockResult::Added);
    EXPECT_EQ(Server().AddBlockEntry(CIPBlockEntry::kSingle, "10.0.0.1", ""),
              AddBlockResult::Duplicate);
    // A range whose start lies above its end is refused as InvalidRange.
    EXPECT_EQ(Server().AddBlockEntry(CIPBlockEntry::kRange, "10.0.0.9", "10.0.0.1"),
              AddBlockResult::InvalidRange);
    EXPECT_TRUE(Server().SetBlockListMode(CIPBlockList::kAllowListed));
    // Only the two defined modes are accepted; 2 is refused, so the mode stays allow-listed.
    EXPECT_FALSE(Server().SetBlockListMode(2));

    // The copy is a snapshot taken through the server, with entries in the order they were added.
    CIPBlockListCopy copy = Server().GetBlockList();
    EXPECT_EQ(copy.mode, CIPBlockList::kAllowListed);
    ASSERT_EQ(copy.entries.size(), 2u);
    EXPECT_EQ(copy.entries[0].GetType(), CIPBlockEntry::kSingle);
    EXPECT_EQ(copy.entries[1].GetType(), CIPBlockEntry::kRange);
    EXPECT_EQ(copy.entries[1].GetAddressTo().ToString(), "10.0.0.1");

    EXPECT_TRUE(Server().RemoveBlockEntry(CIPBlockEntry::kRange, "10.0.0.1", "10.0.0.1"));
    EXPECT_FALSE(Server().RemoveBlockEntry(CIPBlockEntry::kRange, "10.0.0.1", "10.0.0.1"))
        << "gone already";
    copy = Server().GetBlockList();
    ASSERT_EQ(copy.entries.size(), 1u);
    EXPECT_EQ(copy.entries[0].GetType(), CIPBlockEntry::kSingle);
}

TEST_F(ServerBlockListOperationsTest, AnAddressBlockedAMomentBeforeIsADuplicate) {
    // In the default deny mode, blocking an address adds a single entry for it, which the later
    // checked add of the same address finds.
    Server().BlockAddress("10.0.0.7");
    EXPECT_EQ(Server().AddBlockEntry(CIPBlockEntry::kSingle, "10.0.0.7", ""),
              AddBlockResult::Duplicate);
    EXPECT_EQ(Server().GetBlockList().entries.size(), 1u);

    // Both at once from two threads: whichever comes second finds the other's entry.
    for (int i = 1; i <= 100; ++i) {
        const std::string address = "10.1.0." + std::to_string(i);
        AddBlockResult result{};
        std::thread administrator(
            [&] { result = Server().AddBlockEntry(CIPBlockEntry::kSingle, address, ""); });
        std::thread blocker([&] { Server().BlockAddress(address); });
        administrator.join();
        blocker.join();
        ASSERT_TRUE(result == AddBlockResult::Added || result == AddBlockResult::Duplicate);
    }
    const CIPBlockListCopy copy = Server().GetBlockList();
    ASSERT_EQ(copy.entries.size(), 101u) << "one entry per address";
}

TEST_F(ServerBlockListOperationsTest, AutoBlockingValuesReachTrackerSettingsAndRegistryFile) {
    // The arguments are allow, failed-attempt limit, minutes before reset and block minutes. A
    // block time of -1 is stored as CSettings::kNoLimit and written to the registry as 0xFFFFFFFF.
    ASSERT_TRUE(Server().SetAutoBlocking(true, 3, 45, -1));
    CFailedLoginsCopy tracker = Server().GetFailedLogins();
    EXPECT_TRUE(tracker.allowAutoBlocking);
    EXPECT_EQ(tracker.failedAttempLimit, 3);
    EXPECT_EQ(tracker.timeBeforeResetMinutes, 45);
    EXPECT_EQ(tracker.blockTimeMinutes, -1);
    EXPECT_EQ(LiveSetting(NumberSetting::AllowAutoBlocking), 1u);
    EXPECT_EQ(LiveSetting(NumberSetting::FailedAttempLimit), 3u);
    EXPECT_EQ(LiveSetting(NumberSetting::TimeBeforeReset), 45u);
    EXPECT_EQ(LiveSetting(NumberSetting::BlockTime), CSettings::kNoLimit);
    // On disk at once, not only at the next stop.
    const std::string registry = RegistryText();
    // Each value must already be in registry.reg right after the call.
    for (const std::string& line :
         {DwordText("AllowAutoBlocking", 1), DwordText("FailedAttempLimit", 3),
          DwordText("TimeBeforeReset", 45), DwordText("BlockTime", 0xFFFFFFFF)})
        EXPECT_NE(registry.find(line), std::string::npos) << line;

    // This state (off, 0, 0, 2000000) is the baseline that every refused call below must leave
    // untouched.
    ASSERT_TRUE(Server().SetAutoBlocking(false, 0, 0, 2000000));
    EXPECT_NE(RegistryText().find(DwordText("BlockTime", 2000000)), std::string::npos);

    // A value no setting can hold changes nothing anywhere.
    for (const auto& [limit, reset, block] :
         {std::tuple{-5, 1, 1}, std::tuple{1, -5, 1}, std::tuple{1, 1, -2}}) {
        SCOPED_TRACE(std::to_string(limit) + " " + std::to_string(reset) + " " +
                     std::to_string(block));
        EXPECT_FALSE(Server().SetAutoBlocking(true, limit, reset, block));
        tracker = Server().GetFailedLogins();
        EXPECT_FALSE(tracker.allowAutoBlocking);
        EXPECT_EQ(tracker.blockTimeMinutes, 2000000);
        EXPECT_EQ(LiveSetting(NumberSetting::AllowAutoBlocking), 0u);
        const std::string unchanged = RegistryText();
        EXPECT_NE(unchanged.find(DwordText("AllowAutoBlocking", 0)), std::string::npos);
        EXPECT_NE(unchanged.find(DwordText("FailedAttempLimit", 0)), std::string::npos);
        EXPECT_NE(unchanged.find(DwordText("BlockTime", 2000000)), std::string::npos);
    }
}

TEST_F(ServerBlockListOperationsTest, WatchedAddressesAreCopiedInOrderAndRemovedOneByOne) {
    // With a limit of 5, the three failures below never reach it, so the addresses are only
    // watched and not blocked.
    ASSERT_TRUE(Server().SetAutoBlocking(true, 5, 60, 10));
    CFailedLoginTracker& tracker = CFailedLoginTracker::GetInstance();
    CIPBlockList& blockList = CIPBlockList::GetInstance();
    for (const char* address : {"10.0.0.2", "10.0.0.1", "10.0.0.2"})
        tracker.RecordLoginResult(address, false, blockList);

    CFailedLoginsCopy copy = Server().GetFailedLogins();
    ASSERT_EQ(copy.entries.size(), 2u);
    EXPECT_EQ(copy.entries[0].address.ToString(), "10.0.0.2");
    EXPECT_EQ(copy.entries[0].count, 2);
    EXPECT_EQ(copy.entries[1].address.ToString(), "10.0.0.1");
    EXPECT_EQ(copy.entries[1].count, 1);

    // Removing one address leaves the other's entry and count as they were.
    Server().RemoveFailedLogin("10.0.0.2");
    copy = Server().GetFailedLogins();
    ASSERT_EQ(copy.entries.size(), 1u);
    EXPECT_EQ(copy.entries[0].address.ToString(), "10.0.0.1");
}

TEST_F(ServerBlockListOperationsTest, SavingReportsWhyAndNeverOverwritesAListThatFailedToLoad) {
    ASSERT_EQ(Server().AddBlockEntry(CIPBlockEntry::kSingle, "10.0.0.3", ""),
              AddBlockResult::Added);
    std::string error;
    ASSERT_TRUE(Server().SaveBlockList(error)) << error;
    CIPBlockList reread;
    // The saved file is read back by a separate list to prove the entry reached disk.
    ASSERT_TRUE(reread.Load((m_home.Path() / "blockList.xml").string()));
    ASSERT_EQ(reread.GetEntries().size(), 1u);
    EXPECT_EQ(reread.GetEntries()[0].GetAddress().ToString(), "10.0.0.3");

    const std::string damaged = "<vintrell><blockList mode=\"denyListed\"><item";
    WriteFileBytes(m_home.Path() / "blockList.xml", damaged);
    Server().LoadBlockList();
    // Adds still work on the in-memory list after the failed load; only saving is refused.
    ASSERT_EQ(Server().AddBlockEntry(CIPBlockEntry::kSingle, "10.0.0.4", ""),
              AddBlockResult::Added);
    EXPECT_FALSE(Server().SaveBlockList(error));
    EXPECT_NE(error.find("could not be loaded"), std::string::npos) << error;
    // The damaged file keeps its exact bytes instead of being replaced by the in-memory list.
    EXPECT_EQ(ReadFileBytes(m_home.Path() / "blockList.xml"), damaged);
}
