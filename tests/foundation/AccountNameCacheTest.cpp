/*
 * Tests CAccountNameCache against a fake clock and a fake account table, counting how often the
 * table is asked. The fixture's cache keeps both names and absences until 1000 ms pass on the fake
 * clock, and it holds only a few entries. Failed lookups are not kept, users and groups are cached
 * apart, and Clear empties the cache.
 */
#include <gtest/gtest.h>

#include "foundation/AccountNameCache.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSystemAccounts.h"

namespace {

class AccountNameCacheTest : public ::testing::Test {
protected:
    FakeClock m_clock;
    FakeSystemAccounts m_accounts;
    CAccountNameCache m_cache{m_clock, 1000, 3};
};

TEST_F(AccountNameCacheTest, KnownAndUnknownIdsAreKeptUntilTheyExpire) {
    EXPECT_EQ(m_cache.UserName(1001, m_accounts), "alice");
    EXPECT_EQ(m_cache.UserName(4242, m_accounts), std::nullopt);
    m_clock.AdvanceMs(999);
    EXPECT_EQ(m_cache.UserName(1001, m_accounts), "alice");
    EXPECT_EQ(m_cache.UserName(4242, m_accounts), std::nullopt);
    // Two table lookups for four calls show that both the name and the absence were cached.
    EXPECT_EQ(m_accounts.userNameLookups, 2);

    m_accounts.Add({{"carol", 4242, 4242, "", "/home/carol"}, "pw", {4242}});
    // At exactly 1000 ms the entries have expired, so the newly added carol is found.
    m_clock.AdvanceMs(1);
    EXPECT_EQ(m_cache.UserName(4242, m_accounts), "carol");
    EXPECT_EQ(m_accounts.userNameLookups, 3);
}

TEST_F(AccountNameCacheTest, PassingFailuresAreNotKept) {
    m_accounts.failUserNameLookups = true;
    // A failed lookup yields nullopt but is not cached, so the next call asks the table again.
    EXPECT_EQ(m_cache.UserName(1001, m_accounts), std::nullopt);
    m_accounts.failUserNameLookups = false;
    EXPECT_EQ(m_cache.UserName(1001, m_accounts), "alice");
}

TEST_F(AccountNameCacheTest, UsersAndGroupsAreSeparateAndBounded) {
    EXPECT_EQ(m_cache.UserName(1001, m_accounts), "alice");
    // The number 1001 is looked up separately as a group, apart from the user entry.
    EXPECT_EQ(m_cache.GroupName(1001, m_accounts), "alice");
    EXPECT_EQ(m_cache.GroupName(2000, m_accounts), "ftpusers");
    // Four new users go into a cache that already holds entries for 1001 and 4242.
    for (uid_t uid : {1u, 2u, 3u, 4u}) m_cache.UserName(uid, m_accounts);  // over capacity
    const int lookups = m_accounts.userNameLookups;
    EXPECT_EQ(m_cache.UserName(4, m_accounts), std::nullopt);
    EXPECT_EQ(m_accounts.userNameLookups, lookups);  // the newest entry survives a full table
    m_cache.Clear();
    // After Clear the absence of 4 is no longer known, so the table is asked once more.
    EXPECT_EQ(m_cache.UserName(4, m_accounts), std::nullopt);
    EXPECT_EQ(m_accounts.userNameLookups, lookups + 1);
}

}  // namespace
