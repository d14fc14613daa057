/*
 * Tests FileShareTable, which grants a lease on a key of two numbers only when the new open's
 * access and sharing flags agree with the opens already held on that key. The first test acquires
 * one lease per case, tries a second on the same key, and checks both the outcome and the EBUSY
 * error; other keys must stay free. The other tests show that a moved lease keeps the key taken
 * until Release, and that a refused acquire leaves no count behind.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/FileShareTable.h"

namespace {

// Upload writes and shares nothing, so every second open on its key is refused, whichever comes
// first.
constexpr FileShareMode Upload{
    .read = false, .write = true, .shareRead = false, .shareWrite = false};
// Download reads and shares both ways; two of them coexist, but an Upload beside it is refused
// because Upload's shareRead is false while Download reads.
constexpr FileShareMode Download{
    .read = true, .write = false, .shareRead = true, .shareWrite = true};
// ReadDenyWrite refuses writers beside it, so even WriteSharingAll is turned away in either order,
// while a plain Download may join.
constexpr FileShareMode ReadDenyWrite{
    .read = true, .write = false, .shareRead = true, .shareWrite = false};
constexpr FileShareMode WriteSharingAll{
    .read = false, .write = true, .shareRead = true, .shareWrite = true};
// ReadDenyRead shares writing but not reading: a later Download is refused, a later
// WriteSharingAll gets in.
constexpr FileShareMode ReadDenyRead{
    .read = true, .write = false, .shareRead = false, .shareWrite = true};

}  // namespace

TEST(FileShareTable, SecondOpenFollowsTheShareRules) {
    struct Case {
        const char* name;
        FileShareMode first, second;
        bool allowed;
    } cases[] = {
        {"two uploads", Upload, Upload, false},
        {"upload while downloading", Download, Upload, false},
        {"download while uploading", Upload, Download, false},
        {"two downloads", Download, Download, true},
        {"writer beside a reader that denies writing", ReadDenyWrite, WriteSharingAll, false},
        {"reader that denies writing beside a writer", WriteSharingAll, ReadDenyWrite, false},
        {"reader beside a reader that denies writing", ReadDenyWrite, Download, true},
        {"two writers that share everything", WriteSharingAll, WriteSharingAll, true},
        {"reader beside a reader that denies reading", ReadDenyRead, Download, false},
        {"writer beside a reader that denies reading", ReadDenyRead, WriteSharingAll, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table per case, so no lease from an earlier case is still counted.
        FileShareTable table;
        auto first = table.Acquire({1, 7}, c.first);
        ASSERT_TRUE(first.Ok());
        auto second = table.Acquire({1, 7}, c.second);
        EXPECT_EQ(second.Ok(), c.allowed);
        // EBUSY is the only error a refused case accepts.
        if (!c.allowed) {
            EXPECT_EQ(second.ErrorCode(), EBUSY);
        }
        // Another file is never affected.
        EXPECT_TRUE(table.Acquire({1, 8}, c.second).Ok());
        // {1, 8} differs from {1, 7} in the second number and {2, 7} in the first; each counts as
        // a separate file.
        EXPECT_TRUE(table.Acquire({2, 7}, c.second).Ok());
    }
}

TEST(FileShareTable, ReleasingAnOpenLetsTheNextOneIn) {
    FileShareTable table;
    auto first = table.Acquire({1, 7}, Upload);
    ASSERT_TRUE(first.Ok());
    ASSERT_FALSE(table.Acquire({1, 7}, Upload).Ok());

    // Moving hands the hold over: the moved-from lease reports IsHeld false, yet the key stays
    // taken until the new owner calls Release.
    FileShareTable::Lease moved = std::move(first.Value());
    EXPECT_FALSE(first.Value().IsHeld());
    EXPECT_FALSE(table.Acquire({1, 7}, Upload).Ok()) << "a moved lease still holds the file";
    moved.Release();
    auto next = table.Acquire({1, 7}, Upload);
    EXPECT_TRUE(next.Ok());
}

TEST(FileShareTable, ARefusedOpenLeavesNoTrace) {
    FileShareTable table;
    {
        // The reader's Result ends at the closing brace, and its lease with it; the upload after
        // the block succeeds only if that lease let go of the key on destruction.
        auto reader = table.Acquire({1, 7}, Download);
        ASSERT_TRUE(reader.Ok());
        ASSERT_FALSE(table.Acquire({1, 7}, Upload).Ok());
    }
    // The refused upload counted nothing, so with the reader gone the file is free.
    EXPECT_TRUE(table.Acquire({1, 7}, Upload).Ok());
}
