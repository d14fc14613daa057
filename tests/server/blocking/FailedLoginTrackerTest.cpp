#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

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
    f.clock.AdvanceMs(5 * int64_t{60'000});
    f.tracker.RecordLoginResult("10.0.0.2", false, f.blockList);

    f.clock.AdvanceMs(5 * int64_t{60'000});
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

namespace {

using Check = CFailedLoginTracker::PasswordCheck;
using Outcome = CFailedLoginTracker::LoginOutcome;

}  // namespace

// SECURITY: checks under way count with the failures: sessions side by side from one address
// get no more passwords checked before the block than one session gets one after the other.
TEST(FailedLoginTracker, ChecksUnderWayCountWithTheFailures) {
    Fixture f(5, 60, 15);
    // Side by side: six checks may be under way, the seventh is refused unchecked.
    std::vector<Check> checks(6);
    for (Check& check : checks) check = f.tracker.BeginPasswordCheck("10.0.0.1", f.blockList);
    for (const Check check : checks) EXPECT_EQ(check, Check::Admitted);
    EXPECT_EQ(f.tracker.BeginPasswordCheck("10.0.0.1", f.blockList), Check::Refused);
    EXPECT_EQ(f.tracker.BeginPasswordCheck("10.0.0.2", f.blockList),
              Check::Admitted);  // another address
    // A login refused unchecked is no failure: its password, never checked, may have been
    // right (clients side by side behind one address would block themselves).
    EXPECT_FALSE(
        f.tracker.RecordLoginResult("10.0.0.1", Outcome::Failed, Check::Refused, f.blockList));
    EXPECT_EQ(f.CountOf("10.0.0.1"), 0);
    // Each check that ends as a failure keeps the door shut; the one past the limit blocks.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(
            f.tracker.RecordLoginResult("10.0.0.1", Outcome::Failed, checks[i], f.blockList));
        EXPECT_EQ(f.tracker.BeginPasswordCheck("10.0.0.1", f.blockList), Check::Refused);
    }
    EXPECT_TRUE(f.tracker.RecordLoginResult("10.0.0.1", Outcome::Failed, checks[5], f.blockList));
    EXPECT_EQ(f.blockList.IsAllowed("10.0.0.1"), 0);
    EXPECT_TRUE(f.tracker.IsAutoBlocked("10.0.0.1", f.blockList));
    EXPECT_FALSE(f.tracker.IsAutoBlocked("10.0.0.2", f.blockList));
}

TEST(FailedLoginTracker, OneAfterTheOtherTheLimitStaysAsItWas) {
    Fixture f(2, 60, 15);
    for (int failure = 1; failure <= 2; ++failure) {
        const Check check = f.tracker.BeginPasswordCheck("10.0.0.1", f.blockList);
        ASSERT_EQ(check, Check::Admitted);
        EXPECT_FALSE(f.tracker.RecordLoginResult("10.0.0.1", Outcome::Failed, check, f.blockList));
    }
    // The third password is checked: its failure blocks, its success clears the count.
    const Check third = f.tracker.BeginPasswordCheck("10.0.0.1", f.blockList);
    ASSERT_EQ(third, Check::Admitted);
    EXPECT_FALSE(f.tracker.RecordLoginResult("10.0.0.1", Outcome::LoggedIn, third, f.blockList));
    EXPECT_EQ(f.CountOf("10.0.0.1"), 0);
    EXPECT_EQ(f.tracker.BeginPasswordCheck("10.0.0.1", f.blockList), Check::Admitted);
}

// An anonymous login proves nothing about the passwords guessed from its address.
TEST(FailedLoginTracker, AnAnonymousLoginLeavesTheFailuresAsTheyAre) {
    Fixture f(3, 60, 15);
    for (int i = 0; i < 2; ++i)
        f.tracker.RecordLoginResult("10.0.0.1", Outcome::Failed, Check::Untracked, f.blockList);
    EXPECT_FALSE(f.tracker.RecordLoginResult("10.0.0.1", Outcome::LoggedInAnonymously,
                                             Check::Untracked, f.blockList));
    EXPECT_EQ(f.CountOf("10.0.0.1"), 2);
    EXPECT_FALSE(
        f.tracker.RecordLoginResult("10.0.0.1", Outcome::LoggedIn, Check::Untracked, f.blockList));
    EXPECT_EQ(f.CountOf("10.0.0.1"), 0);
}

// What the tracker blocked counts as blocked as long as the block list refuses the address:
// an administrator's lifting, or the block's expiry, ends it; a block of its own does not make
// one.
TEST(FailedLoginTracker, AnAutomaticBlockLastsAsLongAsTheBlockListRefusesTheAddress) {
    Fixture f(0, 60, 15);
    EXPECT_TRUE(f.tracker.RecordLoginResult("10.0.0.1", false, f.blockList));
    EXPECT_TRUE(f.tracker.IsAutoBlocked("10.0.0.1", f.blockList));
    {
        std::lock_guard lock(f.blockList.GetLock());
        f.blockList.AddEntry(CIPBlockEntry("10.0.0.9", f.clock.WallSeconds()));
        f.blockList.RemoveEntry(CIPBlockEntry("10.0.0.1", f.clock.WallSeconds()));
    }
    EXPECT_FALSE(f.tracker.IsAutoBlocked("10.0.0.9", f.blockList));
    EXPECT_FALSE(f.tracker.IsAutoBlocked("10.0.0.1", f.blockList));
    // Forgotten: listed again by hand, it is the administrator's block only.
    {
        std::lock_guard lock(f.blockList.GetLock());
        f.blockList.AddEntry(CIPBlockEntry("10.0.0.1", f.clock.WallSeconds()));
    }
    EXPECT_FALSE(f.tracker.IsAutoBlocked("10.0.0.1", f.blockList));
}

// The block forgets the address's failures: a session opened before it, whose password comes
// only now, is refused by the block itself, until the block is lifted.
TEST(FailedLoginTracker, NoPasswordIsCheckedWhileTheTrackersBlockLasts) {
    Fixture f(1, 60, 15);
    for (int failure = 1; failure <= 2; ++failure) {
        const Check check = f.tracker.BeginPasswordCheck("10.0.0.1", f.blockList);
        ASSERT_EQ(check, Check::Admitted);
        EXPECT_EQ(f.tracker.RecordLoginResult("10.0.0.1", Outcome::Failed, check, f.blockList),
                  failure == 2);
    }
    EXPECT_EQ(f.CountOf("10.0.0.1"), 0);
    EXPECT_EQ(f.tracker.BeginPasswordCheck("10.0.0.1", f.blockList), Check::Refused);
    EXPECT_EQ(f.tracker.BeginPasswordCheck("10.0.0.2", f.blockList), Check::Admitted);
    {
        std::lock_guard lock(f.blockList.GetLock());
        f.blockList.RemoveEntry(CIPBlockEntry("10.0.0.1", f.clock.WallSeconds()));
    }
    EXPECT_EQ(f.tracker.BeginPasswordCheck("10.0.0.1", f.blockList), Check::Admitted);
}

// Settings changed while a check is under way leave nothing behind.
TEST(FailedLoginTracker, AChecksEndAfterTheSettingsChangedLeavesNothingBehind) {
    Fixture f(0, 60, 15);
    const Check check = f.tracker.BeginPasswordCheck("10.0.0.1", f.blockList);
    EXPECT_EQ(f.tracker.BeginPasswordCheck("10.0.0.1", f.blockList), Check::Refused);
    f.tracker.SetSettings(false, 0, 60, 15);
    EXPECT_FALSE(f.tracker.RecordLoginResult("10.0.0.1", Outcome::Failed, check, f.blockList));
    f.tracker.SetSettings(true, 0, 60, 15);
    EXPECT_EQ(f.tracker.BeginPasswordCheck("10.0.0.1", f.blockList), Check::Admitted);
    EXPECT_TRUE(f.tracker.GetEntries().empty());
}
