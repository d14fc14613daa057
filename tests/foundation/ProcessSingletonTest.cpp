/*
 * Tests the ProcessSingleton base: concurrent GetInstance calls build one shared object,
 * FindInstance looks without creating, and DeleteInstance ends the object, after which a new one
 * can be made; a second delete with nothing alive does nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "foundation/ProcessSingleton.h"

namespace {

struct Counted : ProcessSingleton<Counted> {
    Counted() { ++made; }
    ~Counted() {
        ++ended;
        // Records what FindInstance returns while the destructor runs, so the test can see the
        // instance was already cleared.
        foundWhileEnding = Counted::FindInstance();
    }
    static inline std::atomic<int> made{0};
    static inline int ended = 0;
    static inline Counted* foundWhileEnding = nullptr;
};

}  // namespace

TEST(ProcessSingleton, ThreadsShareOneObjectUntilItIsDeleted) {
    EXPECT_EQ(Counted::FindInstance(), nullptr);
    std::vector<Counted*> seen(8);
    std::vector<std::thread> threads;
    for (Counted*& one : seen) threads.emplace_back([&one] { one = &Counted::GetInstance(); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::set<Counted*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(Counted::made, 1);
    EXPECT_EQ(Counted::FindInstance(), seen.front());

    // Preset to non-null so a null afterwards proves the destructor overwrote it.
    Counted::foundWhileEnding = seen.front();
    Counted::DeleteInstance();
    EXPECT_EQ(Counted::ended, 1);
    EXPECT_EQ(Counted::foundWhileEnding, nullptr);  // no one is handed an object being ended
    EXPECT_EQ(Counted::FindInstance(), nullptr);

    Counted::GetInstance();
    EXPECT_EQ(Counted::made, 2);
    Counted::DeleteInstance();
    Counted::DeleteInstance();  // nothing to end
    EXPECT_EQ(Counted::ended, 2);
}
