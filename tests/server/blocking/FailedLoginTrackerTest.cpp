#include <gtest/gtest.h>

#include "server/blocking/FailedLoginTracker.h"
#include "server/blocking/IPBlockList.h"
#include "tests/support/FakeClock.h"

namespace {

struct Fixture {
    FakeClock clock;
    CFailedLoginTracker tracker{clock};
    CIPBlockList blockList{clock};

    Fixture(int limit, int resetMinutes, int blockMinutes) {
        tracker.SetSettings(true, limit, resetMinutes, blockMinutes);
    }

    int CountOf(const char* address) const {
        CFailedLoginEntry entry;
        return tracker.FindEntry(address, entry) ? entry.count : 0;
    }
};

}  // namespace

TEST(FailedLoginTracker, TheFailurePastTheLimitBlocksTheAddressInDenyMode) {
    Fixture f(3, 60, 15);
    const int64_t firstFailure = f.clock.WallSeconds();
    for (int failure = 1; failure <= 3; ++failure) {
        SCOPED_TRACE(failure);
        EXPECT_FALSE(f.tracker.RecordLoginResult("10.0.0.1", false, f.blockList));
        EXPECT_EQ(f.CountOf("10.0.0.1"), failure);
        f.clock.AdvanceMs(10'000);
    }
    CFailedLoginEntry entry;
    ASSERT_TRUE(f.tracker.FindEntry("10.0.0.1", entry));
    EXPECT_EQ(entry.time, firstFailure) << "the time of the first failure is kept";
    EXPECT_FALSE(f.tracker.RecordLoginResult("10.0.0.2", false, f.blockList));
    EXPECT_EQ(f.CountOf("10.0.0.2"), 1) << "addresses are counted apart";

    EXPECT_TRUE(f.tracker.RecordLoginResult("10.0.0.1", false, f.blockList));
    EXPECT_EQ(f.CountOf("10.0.0.1"), 0) << "a blocked address is forgotten";
    ASSERT_EQ(f.blockList.GetEntries().size(), 1u);
    const CIPBlockEntry& block = f.blockList.GetEntries()[0];
    EXPECT_EQ(block.GetAddress().ToString(), "10.0.0.1");
    EXPECT_EQ(block.GetBlockFor(), 15);
    EXPECT_EQ(block.GetBlockedSince(), f.clock.WallSeconds());
    EXPECT_EQ(f.blockList.IsAllowed("10.0.0.1"), 0);

    f.clock.AdvanceMs(15 * 60'000 + 1'000);
    f.blockList.ExpireEntries();
    EXPECT_EQ(f.blockList.IsAllowed("10.0.0.1"), 1) << "the block runs out";
}

TEST(FailedLoginTracker, InAllowModeTheSingleEntryIsRemovedButNotARange) {
    Fixture f(0, 60, 15);
    f.blockList.SetMode(CIPBlockList::kAllowListed);
    ASSERT_TRUE(f.blockList.AddEntry("10.0.0.1", CIPAddress(), CIPBlockEntry::kSingle));
    ASSERT_TRUE(f.blockList.AddEntry("10.0.1.0", "10.0.1.255", CIPBlockEntry::kRange));

    EXPECT_TRUE(f.tracker.RecordLoginResult("10.0.0.1", false, f.blockList))
        << "limit 0: the first failure blocks";
    EXPECT_EQ(f.blockList.IsAllowed("10.0.0.1"), 0);
    EXPECT_TRUE(f.tracker.RecordLoginResult("10.0.1.7", false, f.blockList));
    EXPECT_EQ(f.blockList.IsAllowed("10.0.1.7"), 1) << "a range entry stays";
    EXPECT_EQ(f.blockList.GetEntries().size(), 1u);
}

TEST(FailedLoginTracker, ASuccessfulLoginResetsTheCount) {
    Fixture f(2, 60, 15);
    f.tracker.RecordLoginResult("10.0.0.1", false, f.blockList);
    f.tracker.RecordLoginResult("10.0.0.1", false, f.blockList);
    EXPECT_FALSE(f.tracker.RecordLoginResult("10.0.0.1", true, f.blockList));
    EXPECT_EQ(f.CountOf("10.0.0.1"), 0);
    EXPECT_FALSE(f.tracker.RecordLoginResult("10.0.0.1", false, f.blockList));
    EXPECT_EQ(f.CountOf("10.0.0.1"), 1);
}

TEST(FailedLoginTracker, PurgeForgetsEntriesPastTheResetTime) {
    Fixture f(5, 10, 15);
    f.tracker.RecordLoginResult("10.0.0.1", false, f.blockList);
    f.clock.AdvanceMs(5 * 60'000);
    f.tracker.RecordLoginResult("10.0.0.2", false, f.blockList);

    f.clock.AdvanceMs(5 * 60'000);
    f.tracker.PurgeExpired();
    EXPECT_EQ(f.tracker.GetEntries().size(), 2u) << "ten minutes exactly are kept";
    f.clock.AdvanceMs(1'000);
    f.tracker.PurgeExpired();
    EXPECT_EQ(f.CountOf("10.0.0.1"), 0);
    EXPECT_EQ(f.CountOf("10.0.0.2"), 1);

    f.tracker.RecordLoginResult("10.0.0.1", false, f.blockList);
    EXPECT_EQ(f.CountOf("10.0.0.1"), 1) << "a later failure starts again";
}

TEST(FailedLoginTracker, NothingIsCountedWithAutomaticBlockingOff) {
    Fixture f(0, 60, 15);
    f.tracker.SetSettings(false, 0, 60, 15);
    EXPECT_FALSE(f.tracker.RecordLoginResult("10.0.0.1", false, f.blockList));
    EXPECT_TRUE(f.tracker.GetEntries().empty());
    EXPECT_TRUE(f.blockList.GetEntries().empty());
}
