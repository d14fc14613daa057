/*
 * Tests CIPBlockList, a list of CIPBlockEntry singles and ranges that refuses listed addresses in
 * deny mode and admits only listed ones in allow mode; IsAllowed answers 1 or 0. Entries with a
 * time limit stop counting once it has passed, even before ExpireEntries removes them, and
 * FakeClock drives those times. Save and Load write and read an XML file. A file that fails to
 * load sets a failure state: Save then leaves the file untouched, and an allow list refuses
 * everyone until a load succeeds. AddCheckedEntry checks an administrator's input in a fixed order
 * and stamps the entry as permanent from the current time.
 */
#include <gtest/gtest.h>

#include "foundation/logging/Logging.h"
#include "server/blocking/IPBlockList.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FileText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

CIPBlockEntry Range(const char* first, const char* last) {
    // Blocked since 0 and, as the saved XML below shows, written with blockFor -1 (forever).
    return CIPBlockEntry(CIPBlockEntry::kRange, first, last, 0);
}

// Same as Range: blocked since time 0.
CIPBlockEntry Single(const char* address) { return CIPBlockEntry(CIPAddress(address), 0); }

}  // namespace

TEST(IPBlockList, AdmissionInBothModesWithSinglesAndRanges) {
    struct Case {
        const char* address;
        bool listed;
    };
    // Listed: the range 10.0.0.1-10.0.0.9 and the single 192.168.1.7.
    const Case cases[] = {
        {"10.0.0.0", false},    {"10.0.0.1", true},        {"10.0.0.9", true},
        {"10.0.0.10", false},   {"10.0.0.5", true},        {"192.168.1.7", true},
        {"192.168.1.8", false}, {"010.0.0.5", false},      {"192.168.01.7", false},
        {"10.0.0", false},      {"not an address", false},
    };
    for (int mode : {CIPBlockList::kDenyListed, CIPBlockList::kAllowListed}) {
        CIPBlockList list;
        list.SetMode(mode);
        ASSERT_TRUE(list.AddEntry(Range("10.0.0.1", "10.0.0.9")));
        ASSERT_TRUE(list.AddEntry(Single("192.168.1.7")));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.address) + " in mode " + std::to_string(mode));
            // In allow mode only listed addresses are admitted; in deny mode only unlisted ones.
            const bool admitted = mode == CIPBlockList::kAllowListed ? c.listed : !c.listed;
            EXPECT_EQ(list.IsAllowed(c.address), admitted ? 1 : 0);
        }
    }
}

TEST(IPBlockList, AnEmptyListAdmitsAllInDenyModeAndNoneInAllowMode) {
    CIPBlockList list;
    // A new list starts in deny mode, so an empty list refuses nobody.
    EXPECT_EQ(list.GetMode(), CIPBlockList::kDenyListed);
    EXPECT_EQ(list.IsAllowed("10.1.2.3"), 1);
    list.SetMode(CIPBlockList::kAllowListed);
    EXPECT_EQ(list.IsAllowed("10.1.2.3"), 0);
}

TEST(IPBlockList, LookupReportsTheLastMatchAndDuplicatesAreDropped) {
    FakeClock clock;
    CIPBlockList list(clock);
    CIPBlockEntry first = Single("10.0.0.5");
    first.SetBlockFor(5);
    // 100 seconds ago with a 5-minute block: the entry has not run out.
    const int64_t since = clock.WallSeconds() - 100;  // still blocking
    first.SetBlockedSince(since);
    ASSERT_TRUE(list.AddEntry(first));
    ASSERT_TRUE(list.AddEntry(Range("10.0.0.1", "10.0.0.9")));
    // An entry equal in type and address texts is refused, and the first one keeps its time
    // settings.
    EXPECT_FALSE(list.AddEntry(Single("10.0.0.5"))) << "equal type and texts";
    EXPECT_EQ(list.GetEntries().front().GetBlockFor(), 5) << "the first one stays";
    EXPECT_EQ(list.GetEntries().front().GetBlockedSince(), since);

    CIPBlockEntry match;
    ASSERT_TRUE(list.Lookup("10.0.0.5", match));
    EXPECT_EQ(match.GetType(), CIPBlockEntry::kRange);
    // RemoveEntry takes out the entry equal to the one given, leaving the single.
    list.RemoveEntry(Range("10.0.0.1", "10.0.0.9"));
    EXPECT_EQ(list.GetEntries().size(), 1u);
}

TEST(IPBlockList, TimedEntriesExpire) {
    FakeClock clock;
    CIPBlockList list(clock);
    const int64_t start = clock.WallSeconds();
    CIPBlockEntry timed(CIPAddress("10.0.0.1"), start);
    timed.SetBlockFor(5);
    ASSERT_TRUE(list.AddEntry(timed));
    ASSERT_TRUE(list.AddEntry(CIPAddress("10.0.0.2"), CIPAddress(), CIPBlockEntry::kSingle));
    // This AddEntry form makes the entry permanent.
    EXPECT_EQ(list.GetEntries()[1].GetBlockFor(), CIPBlockEntry::kForever);

    // 300000 ms is exactly the 5-minute limit, which has not run out yet; one more second does it.
    clock.AdvanceMs(300'000);
    list.ExpireEntries();
    EXPECT_EQ(list.GetEntries().size(), 2u) << "five minutes exactly have not run out";
    clock.AdvanceMs(1'000);
    list.ExpireEntries();
    ASSERT_EQ(list.GetEntries().size(), 1u);
    EXPECT_EQ(list.GetEntries()[0].GetAddress().ToString(), "10.0.0.2");
    // 10^12 ms later the permanent entry is still there.
    clock.AdvanceMs(int64_t{1'000'000'000} * 1'000);
    list.ExpireEntries();
    EXPECT_EQ(list.GetEntries().size(), 1u) << "an entry without a limit stays";
}

// The timer sweeps at most every half minute, and first some time after a start: the check
// itself looks at the time.
TEST(IPBlockList, AnExpiredBlockRefusesNobodyBeforeTheSweep) {
    FakeClock clock;
    CIPBlockList list(clock);
    CIPBlockEntry timed(CIPAddress("10.0.0.1"), clock.WallSeconds());
    timed.SetBlockFor(1);
    CIPBlockEntry range(CIPBlockEntry::kRange, CIPAddress("10.0.1.0"), CIPAddress("10.0.1.9"),
                        clock.WallSeconds());
    range.SetBlockFor(1);
    ASSERT_TRUE(list.AddEntry(timed));
    ASSERT_TRUE(list.AddEntry(range));
    EXPECT_EQ(list.IsAllowed(CIPAddress("10.0.0.1")), 0);
    EXPECT_EQ(list.IsAllowed(CIPAddress("10.0.1.5")), 0);

    // 61 s is past the 1-minute blocks: both addresses are admitted and Lookup skips the expired
    // entry, though both entries are still stored.
    clock.AdvanceMs(61'000);
    EXPECT_EQ(list.IsAllowed(CIPAddress("10.0.0.1")), 1);
    EXPECT_EQ(list.IsAllowed(CIPAddress("10.0.1.5")), 1);
    CIPBlockEntry found;
    EXPECT_FALSE(list.Lookup(CIPAddress("10.0.0.1"), found));
    EXPECT_EQ(list.GetEntries().size(), 2u) << "not swept yet";

    // A new block of the address takes the expired one's place, and holds.
    CIPBlockEntry again(CIPAddress("10.0.0.1"), clock.WallSeconds());
    again.SetBlockFor(1);
    // The expired entry does not count as a duplicate; the new block takes its index 0 instead of
    // being appended.
    EXPECT_TRUE(list.AddEntry(again));
    EXPECT_EQ(list.IsAllowed(CIPAddress("10.0.0.1")), 0);
    EXPECT_EQ(list.GetEntries()[0].GetBlockedSince(), clock.WallSeconds()) << "in its place";
    // The expired range is replaced the same way, so the list still holds 2 entries.
    EXPECT_EQ(
        list.AddCheckedEntry(CIPBlockEntry::kRange, CIPAddress("10.0.1.0"), CIPAddress("10.0.1.9")),
        AddBlockResult::Added);
    EXPECT_EQ(list.IsAllowed(CIPAddress("10.0.1.5")), 0);
    EXPECT_EQ(list.GetEntries().size(), 2u);
}

TEST(IPBlockList, SaveThenLoadKeepsModeEntriesAndOrder) {
    TempDir dir;
    const std::string path = dir.Path() / "blockList.xml";
    CIPBlockList list;
    list.SetMode(CIPBlockList::kAllowListed);
    // A negative blocked-since time is saved and loaded unchanged.
    CIPBlockEntry timed(CIPAddress("10.0.0.7"), -12);
    timed.SetBlockFor(30);
    ASSERT_TRUE(list.AddEntry(Range("192.168.0.1", "192.168.0.255")));
    ASSERT_TRUE(list.AddEntry(timed));
    ASSERT_TRUE(list.Save(path)) << list.GetLastError();

    // Entries are written in list order; the range carries blockFor -1 (forever) and blocked-since
    // 0 from the Range helper.
    EXPECT_EQ(ReadFileBytes(path),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
              "<vintrell><blockList version=\"1.0\" mode=\"allowListed\">"
              "<item type=\"range\"><addressFrom>192.168.0.1</addressFrom>"
              "<addressTo>192.168.0.255</addressTo><blockedSince time=\"0\"/>"
              "<blockFor minutes=\"-1\"/></item>"
              "<item type=\"single\"><address>10.0.0.7</address><blockedSince time=\"-12\"/>"
              "<blockFor minutes=\"30\"/></item></blockList></vintrell>\n");

    CIPBlockList loaded;
    ASSERT_TRUE(loaded.Load(path)) << loaded.GetLastError();
    EXPECT_EQ(loaded.GetMode(), CIPBlockList::kAllowListed);
    ASSERT_EQ(loaded.GetEntries().size(), 2u);
    EXPECT_EQ(loaded.GetEntries()[0], list.GetEntries()[0]);
    EXPECT_EQ(loaded.GetEntries()[1], list.GetEntries()[1]);
    EXPECT_EQ(loaded.GetEntries()[1].GetBlockFor(), 30);
    EXPECT_EQ(loaded.GetEntries()[1].GetBlockedSince(), -12);
}

TEST(IPBlockList, LoadingTrimsAddressesAndReadsTheModeExactly) {
    TempDir dir;
    const std::string path = dir.Path() / "blockList.xml";
    // The root element name is not checked. Every child of blockList is read as an entry, and
    // address text is trimmed; the second single repeats the first after trimming.
    WriteFileBytes(path,
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<anything>\n"
                   "  <blockList mode=\"DenyListed\">\n"
                   "    <item type=\"single\"><address>  10.0.0.5 </address></item>\n"
                   "    <other><addressFrom>10.0.0.1</addressFrom></other>\n"
                   "    <item type=\"single\"><address>10.0.0.5</address></item>\n"
                   "  </blockList>\n</anything>\n");
    CIPBlockList list;
    ASSERT_TRUE(list.Load(path)) << list.GetLastError();
    // The mode attribute is compared exactly: "DenyListed" with a capital letter reads as allow
    // mode.
    EXPECT_EQ(list.GetMode(), CIPBlockList::kAllowListed) << "only \"denyListed\" denies";
    ASSERT_EQ(list.GetEntries().size(), 2u) << "a duplicate is dropped";
    EXPECT_EQ(list.GetEntries()[0].GetAddress().ToString(), "10.0.0.5");
    // A missing blockFor element reads as 0.
    EXPECT_EQ(list.GetEntries()[0].GetBlockFor(), 0) << "a missing element reads as 0";
    // The child that is not an item has no "single" type, so it is read as a range.
    EXPECT_EQ(list.GetEntries()[1].GetType(), CIPBlockEntry::kRange) << "any other type";
    EXPECT_EQ(list.IsAllowed("10.0.0.5"), 1);
}

TEST(IPBlockList, AMissingFileGivesAnEmptyListInTheModeHeld) {
    TempDir dir;
    const std::string path = dir.Path() / "blockList.xml";
    CIPBlockList list;
    list.SetMode(CIPBlockList::kAllowListed);
    ASSERT_TRUE(list.AddEntry(Single("10.0.0.1")));
    // Load fails and clears the entries but keeps allow mode. LastLoadFailed stays false because
    // no file was there, so adding and saving still work.
    EXPECT_FALSE(list.Load(path));
    EXPECT_TRUE(list.GetEntries().empty());
    EXPECT_EQ(list.GetMode(), CIPBlockList::kAllowListed);
    EXPECT_FALSE(list.LastLoadFailed()) << "nothing there to keep";
    ASSERT_TRUE(list.AddEntry(Single("10.0.0.1")));
    EXPECT_EQ(list.IsAllowed("10.0.0.1"), 1);
    EXPECT_TRUE(list.Save(path));
}

TEST(IPBlockList, ADamagedAllowListRefusesEveryoneUntilItLoads) {
    TempDir dir;
    const std::string path = dir.Path() / "blockList.xml";
    const std::string damaged =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<vintrell><blockList version=\"1.0\" "
        "mode=\"allowListed\"><item type=\"single\"><address>10.0.0.1</addr";
    WriteFileBytes(path, damaged);

    // The list starts in deny mode; the damaged file still switches it to allow mode.
    CIPBlockList list;  // deny mode until the file says otherwise
    {
        LogCapture log(ServerLogger());
        EXPECT_FALSE(list.Load(path));
        EXPECT_NE(log.Text().find("every connection is refused"), std::string::npos) << log.Text();
    }
    EXPECT_EQ(list.GetMode(), CIPBlockList::kAllowListed);
    // A damaged allow list refuses everyone, even addresses added after the failed load.
    EXPECT_EQ(list.IsAllowed("10.0.0.1"), 0);
    ASSERT_TRUE(list.AddEntry(Single("10.0.0.2")));
    EXPECT_EQ(list.IsAllowed("10.0.0.2"), 0) << "not even addresses added since";
    // Save is refused so the damaged file stays as it was.
    EXPECT_FALSE(list.Save(path));
    EXPECT_EQ(ReadFileBytes(path), damaged) << "kept for repair";

    CIPBlockList fixed;
    fixed.SetMode(CIPBlockList::kAllowListed);
    ASSERT_TRUE(fixed.AddEntry(Single("10.0.0.1")));
    ASSERT_TRUE(fixed.Save(path));
    // A successful load clears the failure state, so the list admits again by its entries.
    ASSERT_TRUE(list.Load(path));
    EXPECT_EQ(list.IsAllowed("10.0.0.1"), 1);
    EXPECT_EQ(list.IsAllowed("10.0.0.2"), 0);
}

TEST(IPBlockList, ADamagedDenyListLogsAndKeepsRunning) {
    struct Case {
        const char* what;
        const char* text;
        int mode;
    };
    // Each case gives the mode expected after the failed load; in the last case it is allow mode,
    // so every address is refused.
    const Case cases[] = {
        {"not XML", "\x01\x02garbage", CIPBlockList::kDenyListed},
        {"a deny list cut short", "<vintrell><blockList version=\"1.0\" mode=\"denyListed\"><item",
         CIPBlockList::kDenyListed},
        {"no blockList element", "<vintrell><list/></vintrell>", CIPBlockList::kAllowListed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.Path() / "blockList.xml";
        WriteFileBytes(path, c.text);
        CIPBlockList list;
        LogCapture log(ServerLogger());
        EXPECT_FALSE(list.Load(path));
        EXPECT_FALSE(list.GetLastError().empty());
        EXPECT_NE(log.Text().find("could not be loaded"), std::string::npos) << log.Text();
        EXPECT_EQ(list.GetMode(), c.mode);
        // Admission follows the mode: the deny cases still admit, the allow case refuses.
        EXPECT_EQ(list.IsAllowed("10.0.0.1"), c.mode == CIPBlockList::kDenyListed ? 1 : 0);
        EXPECT_FALSE(list.Save(path));
        // The failed load also blocks Save, so the file's bytes are unchanged.
        EXPECT_EQ(ReadFileBytes(path), c.text);
    }
}

TEST(IPBlockList, AnAdministratorsAddIsCheckedInOrderAndMadePermanentNow) {
    struct Case {
        const char* name;
        int type;
        const char* from;
        const char* to;
        AddBlockResult result;
    };
    // Listed before each case: the single 10.0.0.1 and the range 10.0.0.20-10.0.0.29.
    const Case cases[] = {
        {"a new single", CIPBlockEntry::kSingle, "10.0.0.2", "", AddBlockResult::Added},
        {"a listed single", CIPBlockEntry::kSingle, "10.0.0.1", "", AddBlockResult::Duplicate},
        {"a single's to is ignored", CIPBlockEntry::kSingle, "10.0.0.1", "10.0.0.9",
         AddBlockResult::Duplicate},
        {"the range of a listed single", CIPBlockEntry::kRange, "10.0.0.1", "10.0.0.1",
         AddBlockResult::Added},
        {"a listed range", CIPBlockEntry::kRange, "10.0.0.20", "10.0.0.29",
         AddBlockResult::Duplicate},
        {"a range inside a listed one", CIPBlockEntry::kRange, "10.0.0.21", "10.0.0.22",
         AddBlockResult::Added},
        {"a reversed range", CIPBlockEntry::kRange, "10.0.0.9", "10.0.0.1",
         AddBlockResult::InvalidRange},
        // Compared as unsigned numbers, not as texts or signed numbers.
        {"a range across 128.0.0.0", CIPBlockEntry::kRange, "127.255.255.255", "128.0.0.0",
         AddBlockResult::Added},
        {"a range 9 to 10", CIPBlockEntry::kRange, "10.0.0.9", "10.0.0.10", AddBlockResult::Added},
        {"a name", CIPBlockEntry::kSingle, "localhost", "", AddBlockResult::InvalidAddress},
        {"no address", CIPBlockEntry::kSingle, "", "", AddBlockResult::InvalidAddress},
        {"a leading zero", CIPBlockEntry::kSingle, "010.0.0.1", "", AddBlockResult::InvalidAddress},
        {"a range without its end", CIPBlockEntry::kRange, "10.0.0.1", "",
         AddBlockResult::InvalidAddress},
        {"an IPv6 address", CIPBlockEntry::kSingle, "::1", "", AddBlockResult::InvalidAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        CIPBlockList list(clock);
        ASSERT_TRUE(list.AddEntry(Single("10.0.0.1")));
        ASSERT_TRUE(list.AddEntry(Range("10.0.0.20", "10.0.0.29")));
        // Each case starts from the same two entries, so results do not depend on earlier cases.
        EXPECT_EQ(list.AddCheckedEntry(c.type, c.from, c.to), c.result);
        // Any result other than Added leaves the list as it was.
        if (c.result != AddBlockResult::Added) {
            EXPECT_EQ(list.GetEntries().size(), 2u);
            continue;
        }
        ASSERT_EQ(list.GetEntries().size(), 3u);
        const CIPBlockEntry& added = list.GetEntries().back();
        EXPECT_EQ(added.GetType(), c.type);
        EXPECT_EQ(added.GetAddress().ToString(), c.from);
        // A single keeps an empty to-address, even when one was given.
        EXPECT_EQ(added.GetAddressTo().ToString(), c.type == CIPBlockEntry::kRange ? c.to : "");
        // An administrator's entry is permanent and stamped with the clock's current time.
        EXPECT_EQ(added.GetBlockFor(), CIPBlockEntry::kForever);
        EXPECT_EQ(added.GetBlockedSince(), clock.WallSeconds());
    }
}
