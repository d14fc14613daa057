// A spell of failed writes, on a clock the test moves: said once, retried on its schedule
// however long it lasts, and its gap (time and items lost) told once the file takes writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/DeferredSave.h"
#include "foundation/WriteOutage.h"

using namespace std::chrono_literals;

namespace {

using Clock = CWriteOutage::Clock;

const Clock::time_point kStart = Clock::time_point() + 1000h;

// A file that fails every try for spellLength: the longest wait between two tries (each made
// as soon as the schedule lets it) and how many tries were made.
struct Tries {
    Clock::duration longestWait{};
    int count = 0;
};

Tries TriesDuring(CWriteOutage& outage, Clock::duration spellLength) {
    Tries tries;
    Clock::time_point now = kStart;
    Clock::time_point lastTry = now;
    while (now - kStart < spellLength) {
        if (outage.MayTry(now)) {
            tries.longestWait = std::max(tries.longestWait, now - lastTry);
            lastTry = now;
            ++tries.count;
            (void)outage.Failed(now);
        } else {
            outage.Skipped();
        }
        now += 100ms;
    }
    return tries;
}

}  // namespace

TEST(WriteOutage, ASpellIsSaidOnceAndItsGapWhenTheFileTakesWritesAgain) {
    CWriteOutage outage(1s);
    EXPECT_TRUE(outage.MayTry(kStart));
    EXPECT_FALSE(outage.Written(kStart).has_value()) << "no spell, nothing to say";

    EXPECT_TRUE(outage.Failed(kStart));
    EXPECT_FALSE(outage.MayTry(kStart + 999ms));
    outage.Skipped();
    outage.Skipped();
    EXPECT_TRUE(outage.MayTry(kStart + 1s));
    EXPECT_FALSE(outage.Failed(kStart + 1s)) << "said already";
    EXPECT_FALSE(outage.Failed(kStart + 2s, 0)) << "a try that carried nothing";
    EXPECT_EQ(outage.SoFar(kStart + 3s).lost, 4u);

    const std::optional<CWriteOutage::Gap> gap = outage.Written(kStart + 3s);
    ASSERT_TRUE(gap.has_value());
    EXPECT_EQ(gap->duration, 3s);
    EXPECT_EQ(gap->lost, 4u);
    EXPECT_FALSE(outage.Failing());
    EXPECT_TRUE(outage.MayTry(kStart + 3s));

    // The next spell is counted afresh and said again.
    EXPECT_TRUE(outage.Failed(kStart + 10s));
    EXPECT_EQ(outage.Written(kStart + 12s)->lost, 1u);
}

TEST(WriteOutage, RetriesComeAtLeastAsOftenAsTheLongestWaitHoweverLongTheSpell) {
    const struct {
        const char* name;
        std::chrono::milliseconds firstRetry;
        std::chrono::milliseconds maxRetry;
        Clock::duration longestWait;
    } cases[] = {
        {"a fixed interval", 1s, 1s, 1s},
        {"doubling up to a cap", 2s, 5s, 5s},
        {"a cap below the first wait", 3s, 1s, 3s},
        // The block list, when the disk is full: a block made meanwhile reaches the disk
        // within seconds of space coming back, even after an hour.
        {"a state file's save", CDeferredSave::kDefaultRetryDelay, CDeferredSave::kMaxRetryDelay,
         5s},
    };
    for (const auto& schedule : cases) {
        SCOPED_TRACE(schedule.name);
        CWriteOutage outage(schedule.firstRetry, schedule.maxRetry);
        const Tries tries = TriesDuring(outage, 1h);
        EXPECT_LE(tries.longestWait, schedule.longestWait);
        EXPECT_GE(tries.count, 1h / schedule.longestWait);
    }
}

TEST(WriteOutage, TheWaitDoublesUpToItsCapAndAWriteStartsItAgainFromTheFirst) {
    CWriteOutage outage(2s, 8s);
    Clock::time_point now = kStart;
    std::vector<Clock::duration> waits;
    for (int i = 0; i < 5; ++i) {
        (void)outage.Failed(now);
        waits.push_back(outage.NextTry() - now);
        now = outage.NextTry();
    }
    EXPECT_EQ(waits, (std::vector<Clock::duration>{2s, 4s, 8s, 8s, 8s}));
    (void)outage.Written(now);
    (void)outage.Failed(now);
    EXPECT_EQ(outage.NextTry() - now, 2s);
}
