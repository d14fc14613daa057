#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

#include "platform/OpenFileLimit.h"

// A soft limit below the hard one (a service manager's usual 1024) is raised to it.
TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardLimit) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    if (old.rlim_max < 256) GTEST_SKIP() << "hard limit " << old.rlim_max;
    rlimit lowered = old;
    lowered.rlim_cur = std::min<rlim_t>(128, old.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ASSERT_EQ(GetOpenFileLimit().Value().soft, lowered.rlim_cur);

    const Result<OpenFileLimit> raised = RaiseOpenFileLimit();
    ASSERT_TRUE(raised) << raised.Error().Describe();
    EXPECT_EQ(raised.Value().soft, old.rlim_max);
    EXPECT_EQ(raised.Value().hard, old.rlim_max);
    EXPECT_EQ(GetOpenFileLimit().Value().soft, old.rlim_max);
    // Raised already: nothing changes.
    EXPECT_EQ(RaiseOpenFileLimit().Value().soft, old.rlim_max);
    setrlimit(RLIMIT_NOFILE, &old);
}
