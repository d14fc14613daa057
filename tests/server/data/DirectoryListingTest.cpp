/*
 * Tests directory listings for the data connection in three layers. First, FormatFileData turns
 * one CListingEntry into a long line, a short line or no line, with ToListingTime and
 * MatchesWildcard as helpers. Second, CListingChunks batches lines into bounded chunks for a send
 * callback. Third, the DirectoryListingTree fixture builds a real temporary tree with links, a
 * sparse file and hidden files, exposes it through CVirtualFileSystem roots with differing
 * permission bits, and drives CDirectoryListing either through SendListing or through Open
 * followed by one Send. Every listing is judged against a fixed current time, so the choice
 * between showing a time and showing a year never depends on the clock.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ExternalLib.h"
#include "foundation/Utilities.h"
#include "server/data/DirectoryListing.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Builds a CListingTime in the aggregate order year, month, day, hour, minute; hour and minute
// default to zero, so date-only entries format as 00:00.
CListingTime At(int year, int month, int day, int hour = 0, int minute = 0) {
    return {year, month, day, hour, minute};
}

// The fixed "now" for every format case: each entry's age is measured against it, and that age
// decides whether the time or the year is shown.
const CListingTime kNow = At(2024, 6, 15, 12, 0);
// kSeeHidden passes every permission bit, which the cases below show includes the one that reveals
// dot-files; kHideHidden passes only Download, so hidden entries get no line.
constexpr uint32_t kSeeHidden = DirectoryPermission::All;
constexpr uint32_t kHideHidden = DirectoryPermission::Download;

// Writable by all three classes, so the mode reads -rw-rw-rw- unless a case clears bits. Owner and
// group keep CListingEntry's defaults, which the expected lines show as "user" and "group".
CListingEntry File(std::string name, uint64_t size, CListingTime modified) {
    CListingEntry entry;
    entry.name = std::move(name);
    entry.ownerWritable = entry.groupWritable = entry.othersWritable = true;
    entry.sizeBytes = size;
    entry.modified = modified;
    return entry;
}

// The stored size of 4096 lets the cases show that directory lines always print size 0, whatever
// size the entry carries.
CListingEntry Directory(std::string name, CListingTime modified) {
    CListingEntry entry = File(std::move(name), 4096, modified);
    entry.isDirectory = true;
    return entry;
}

// Applies one mutation to a copy, so a table row can be built inline from File or Directory plus a
// single tweak.
template <class Change>
CListingEntry With(CListingEntry entry, Change change) {
    change(entry);
    return entry;
}

// One formatting expectation: flags holds the kList* option bits, permissions holds the root's
// bits, and line holds the exact text including its CR LF.
struct LineCase {
    const char* name;
    CListingEntry entry;
    unsigned flags;
    uint32_t permissions;
    std::optional<std::string> line;  // none: the entry gets no line
};

TEST(DirectoryListingFormat, LongAndShortLines) {
    const auto readOnly = [](CListingEntry& e) {
        e.ownerWritable = e.groupWritable = e.othersWritable = false;
    };
    // Column layout traced from the first case: a 10-character mode, three blanks, link count 1,
    // owner padded or cut to 8, group padded or cut to 5, one blank, then the size right-aligned
    // in 11 columns, "Mon DD", then either "HH:MM" or " YYYY", then the name. A 10-digit size
    // leaves one pad blank. The 15-digit size overflows the column and pushes the rest of the line
    // right instead of being cut.
    const LineCase cases[] = {
        {"writable file, this year", File("notes.txt", 1234, At(2024, 3, 5, 14, 7)), kListLong,
         kSeeHidden, "-rw-rw-rw-   1 user     group        1234 Mar 05 14:07 notes.txt\r\n"},
        {"read-only directory two years back: size 0 and the year",
         With(Directory("pub", At(2022, 12, 31, 8, 30)), readOnly), kListLong, kSeeHidden,
         "dr--r--r--   1 user     group           0 Dec 31  2022 pub\r\n"},
        {"write bits per class",
         With(File("f", 1, At(2024, 1, 2)), [](auto& e) { e.groupWritable = false; }), kListLong,
         kSeeHidden, "-rw-r--rw-   1 user     group           1 Jan 02 00:00 f\r\n"},
        {"over 4 GiB", File("big.iso", 5'000'000'000ULL, At(2024, 6, 1, 9, 5)), kListLong,
         kSeeHidden, "-rw-rw-rw-   1 user     group  5000000000 Jun 01 09:05 big.iso\r\n"},
        {"wider than the column", File("huge", 123'456'789'012'345ULL, At(2024, 6, 1, 9, 5)),
         kListLong, kSeeHidden,
         "-rw-rw-rw-   1 user     group 123456789012345 Jun 01 09:05 huge\r\n"},
        {"11 months old shows the time", File("a", 0, At(2023, 7, 20, 23, 59)), kListLong,
         kSeeHidden, "-rw-rw-rw-   1 user     group           0 Jul 20 23:59 a\r\n"},
        {"13 months old shows the year", File("a", 0, At(2023, 5, 15, 23, 59)), kListLong,
         kSeeHidden, "-rw-rw-rw-   1 user     group           0 May 15  2023 a\r\n"},
        {"the future is recent", File("a", 0, At(2031, 2, 3, 4, 5)), kListLong, kSeeHidden,
         "-rw-rw-rw-   1 user     group           0 Feb 03 04:05 a\r\n"},
        {"blanks and UTF-8 stay in the name", File("my file \xc3\xbc.txt", 7, At(2024, 6, 1)),
         kListLong, kSeeHidden,
         "-rw-rw-rw-   1 user     group           7 Jun 01 00:00 my file \xc3\xbc.txt\r\n"},
        {"owner cut to 8, group to 5",
         With(File("f", 1, At(2024, 1, 2)),
              [](auto& e) {
                  e.owner = "administrator";
                  e.group = "developers";
              }),
         kListLong, kSeeHidden, "-rw-rw-rw-   1 administ devel           1 Jan 02 00:00 f\r\n"},
        {"short owner and group are padded",
         With(File("f", 1, At(2024, 1, 2)),
              [](auto& e) {
                  e.owner = "ann";
                  e.group = "ftp";
              }),
         kListLong, kSeeHidden, "-rw-rw-rw-   1 ann      ftp             1 Jan 02 00:00 f\r\n"},
        {"hidden entry shown with DisplayHidden", File(".profile", 3, At(2024, 1, 2)), kListLong,
         kSeeHidden, "-rw-rw-rw-   1 user     group           3 Jan 02 00:00 .profile\r\n"},
        {"hidden entry left out without it", File(".profile", 3, At(2024, 1, 2)), kListLong,
         kHideHidden, std::nullopt},
        {"dot entries are not hidden", Directory(".", At(2024, 1, 2)), kListLong, kHideHidden,
         "drw-rw-rw-   1 user     group           0 Jan 02 00:00 .\r\n"},
        {"CR in a name", File("a\rb", 1, At(2024, 1, 2)), kListLong, kSeeHidden, std::nullopt},
        {"LF in a name", File("evil\n-rw-rw-rw- fake", 1, At(2024, 1, 2)), kListLong | kListAll,
         kSeeHidden, std::nullopt},
        {"LF in a short line", File("a\nb", 1, At(2024, 1, 2)), kListAlmostAll, kSeeHidden,
         std::nullopt},
        {"short line", File("my file.txt", 1, At(2024, 1, 2)), kListAlmostAll, kSeeHidden,
         "my file.txt\r\n"},
        {"short line leaves out ..", Directory("..", At(2024, 1, 2)), kListAlmostAll, kSeeHidden,
         std::nullopt},
        {"long line keeps ..", Directory("..", At(2024, 1, 2)), kListLong | kListAll, kSeeHidden,
         "drw-rw-rw-   1 user     group           0 Jan 02 00:00 ..\r\n"},
        {"-A leaves out . in long lines", Directory(".", At(2024, 1, 2)),
         kListLong | kListAlmostAll, kSeeHidden, std::nullopt},
        {"-d leaves out files", File("f", 1, At(2024, 1, 2)), kListLong | kListDirectory,
         kSeeHidden, std::nullopt},
        {"-d keeps directories", Directory("d", At(2024, 1, 2)), kListAlmostAll | kListDirectory,
         kSeeHidden, "d\r\n"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Prefilled so that, when the format call reports no line, the ASSERT message shows
        // whatever it left in the output.
        std::string line = "unchanged";
        const bool made = FormatFileData(c.entry, c.flags, c.permissions, kNow, line);
        // ASSERT rather than EXPECT, because comparing text for a case that should produce no line
        // would be meaningless.
        ASSERT_EQ(made, c.line.has_value()) << line;
        if (made) {
            EXPECT_EQ(line, *c.line);
        }
    }
}

TEST(DirectoryListingFormat, DatesInUtcOrLocalTime) {
    CListingTime time;
    ASSERT_TRUE(ToListingTime(1709647620, true, time));  // 2024-03-05 14:07 UTC
    EXPECT_EQ(time.year, 2024);
    EXPECT_EQ(time.month, 3);
    EXPECT_EQ(time.day, 5);
    EXPECT_EQ(time.hour, 14);
    EXPECT_EQ(time.minute, 7);
    // -1 is one second before the epoch in UTC, so the conversion must roll back into the previous
    // year's twelfth month rather than refuse a negative input.
    ASSERT_TRUE(ToListingTime(-1, true, time));  // before 1970
    EXPECT_EQ(time.year, 1969);
    EXPECT_EQ(time.month, 12);
    // Local time depends on the machine's zone, so the expected fields come from localtime_r on
    // the same instant instead of fixed values.
    const time_t seconds = 1709647620;
    tm local{};
    ASSERT_TRUE(localtime_r(&seconds, &local));
    ASSERT_TRUE(ToListingTime(seconds, false, time));
    EXPECT_EQ(time.hour, local.tm_hour);
    EXPECT_EQ(time.day, local.tm_mday);
}

// Only * and ? are special. A pattern must match the whole name, case counts, a multi-byte UTF-8
// character fills one ? position, and brackets are ordinary characters.
TEST(DirectoryListingFormat, WildcardsMatchWholeNames) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*", "", true},
        {"*", ".hidden", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"?", "\xc3\xbc", true},
        {"??", "\xc3\xbc", false},  // one character, two bytes
        {"*\xc3\xbc*", "gr\xc3\xbcn", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"a*b", "ab", true},
        {"*x", "abc", false},
        {"[ab]", "a", false},
        {"[ab]*", "[ab].txt", true},  // no classes
        {"*.TXT", "a.txt", false},
        {"my *", "my file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches);
    }
}

// Forty 100-byte lines stay buffered. After 100 lines (10000 bytes) and a Flush, the callback has
// seen exactly three chunks, each within kChunkBytes, and together they equal the input in order.
TEST(DirectoryListingChunks, FullChunksGoOutAsTheyFill) {
    std::vector<std::string> sent;
    CListingChunks chunks([&sent](std::string_view chunk) {
        sent.emplace_back(chunk);
        return TransferResult::Complete;
    });
    const std::string line(100, 'x');
    std::string all;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(chunks.Add(line), TransferResult::Complete);
        all += line;
    }
    EXPECT_TRUE(sent.empty()) << "4000 bytes fit one chunk";
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(chunks.Add(line), TransferResult::Complete);
        all += line;
    }
    ASSERT_EQ(chunks.Flush(), TransferResult::Complete);
    std::string joined;
    for (const std::string& chunk : sent) {
        EXPECT_LE(chunk.size(), CListingChunks::kChunkBytes);
        joined += chunk;
    }
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(joined, all);
}

// The callback always fails. The first send triggered by the 20000 bytes returns ConnectionLost,
// and from then on Add and Flush keep reporting it without calling the callback again.
TEST(DirectoryListingChunks, NothingIsSentAfterAFailedSend) {
    int sends = 0;
    CListingChunks chunks([&sends](std::string_view) {
        ++sends;
        return TransferResult::ConnectionLost;
    });
    const std::string line(1000, 'x');
    TransferResult result = TransferResult::Complete;
    for (int i = 0; i < 20; ++i) result = chunks.Add(line);
    EXPECT_EQ(result, TransferResult::ConnectionLost);
    EXPECT_EQ(chunks.Flush(), TransferResult::ConnectionLost);
    EXPECT_EQ(sends, 1);
}

// Flush with nothing buffered must not call the callback at all, so an empty listing sends no
// empty chunk.
TEST(DirectoryListingChunks, AnEmptyListingSendsNothing) {
    int sends = 0;
    CListingChunks chunks([&sends](std::string_view) {
        ++sends;
        return TransferResult::Complete;
    });
    EXPECT_EQ(chunks.Flush(), TransferResult::Complete);
    EXPECT_EQ(sends, 0);
}

// --- Listings of a real tree ---

int64_t Utc(int year, int month, int day, int hour, int minute) {
    // timegm reads the fields as UTC; tm_year counts from 1900 and tm_mon from 0, hence the
    // offsets.
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    return timegm(&fields);
}

// Sets the access and modification times to the same whole second. AT_SYMLINK_NOFOLLOW would
// change a link itself rather than its target, but only regular files and directories are passed
// here.
void SetModified(const fs::path& path, int64_t seconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0},
                               {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// data/ holds files of every kind, links in and out of the root and a name with a line break;
// pub/ a hidden file; outside/ lies in no root.
class DirectoryListingTree : public ::testing::Test {
protected:
    // m_data and m_pub become roots; outside sits beside them, so links into it leave every root.
    void SetUp() override {
        m_data = m_temp.Path() / "data";
        m_pub = m_temp.Path() / "pub";
        const fs::path outside = m_temp.Path() / "outside";
        for (const fs::path& folder : {m_data / "sub", m_pub, outside})
            fs::create_directories(folder);
        WriteFileBytes(m_data / "notes.txt", std::string(1234, 'n'));
        WriteFileBytes(m_data / "my file \xc3\xbc.txt", "u");
        WriteFileBytes(m_data / ".hidden", "h");
        // A name containing LF must be left out of listings, because it would break the CR LF line
        // structure.
        WriteFileBytes(m_data / "bad\nname", "b");
        WriteFileBytes(m_pub / ".dot", "d");
        WriteFileBytes(m_pub / "readme", "r");
        WriteFileBytes(outside / "secret.txt", "s");
        // Sparse: the size is what matters.
        WriteFileBytes(m_data / "big.bin", "");
        // 5ULL << 30 is 5368709120 bytes, beyond 32 bits, and resizing creates that size without
        // writing data; the listing must print the full value.
        fs::resize_file(m_data / "big.bin", 5ULL << 30);
        // Four links: in-link points relative to sub inside the root, out-link climbs out with
        // "..", abs-link is an absolute path outside, and dangling names something that does not
        // exist. Listings are expected to show in-link alone.
        fs::create_symlink("sub", m_data / "in-link");
        fs::create_symlink("../outside", m_data / "out-link");
        fs::create_symlink(outside / "secret.txt", m_data / "abs-link");
        fs::create_symlink("missing", m_data / "dangling");
        // Fixed modes keep the mode strings independent of the umask. 0644 appears as -rw-r--r--
        // and 0755 as drw-r--r--, so the mode column reflects the write bits and not the execute
        // bits.
        for (const fs::path& file : {m_data / "notes.txt", m_data / "big.bin"})
            fs::permissions(file, fs::perms(0644));
        for (const fs::path& folder : {m_data / "sub", m_pub})
            fs::permissions(folder, fs::perms(0755));
        // notes.txt falls within a year of nowSeconds, so its line shows a time; sub is years
        // older, so its line shows a year.
        SetModified(m_data / "notes.txt", Utc(2024, 3, 5, 14, 7));
        SetModified(m_data / "sub", Utc(2021, 8, 9, 10, 11));
        // Data gets all bits. Pub gets Download only, so its hidden files stay hidden. Gone's
        // folder is never created, so it checks how a root whose folder does not exist is handled.
        m_roots = {{"Data", m_data.string(), DirectoryPermission::All},
                   {"Pub", m_pub.string(), DirectoryPermission::Download},
                   {"Gone", (m_temp.Path() / "gone").string(), DirectoryPermission::All}};
        // The same instant as kNow, so "recent" is judged against a fixed clock in both halves of
        // the tests.
        m_settings.nowSeconds = Utc(2024, 6, 15, 12, 0);
    }

    // The listing's text and its result.
    std::pair<TransferResult, std::string> List(const std::string& argument, bool nlst = false,
                                                bool singleRoot = false,
                                                const std::string& currentDirectory = "/") {
        // Built fresh on each call, so a test that pushes onto m_roots afterwards sees its change.
        const CVirtualFileSystem fileSystem(m_roots, singleRoot);
        std::string text;
        // The sink appends every chunk and never fails, so text holds the whole listing.
        CDirectoryListing listing(fileSystem, m_settings, [&text](std::string_view chunk) {
            text += chunk;
            return TransferResult::Complete;
        });
        const TransferResult result = listing.SendListing(argument, currentDirectory, nlst);
        return {result, text};
    }

    // The lines of a complete listing by the name they end with.
    std::map<std::string, std::string> Lines(const std::string& argument, bool nlst = false,
                                             bool singleRoot = false) {
        const auto [result, text] = List(argument, nlst, singleRoot);
        EXPECT_EQ(result, TransferResult::Complete) << argument;
        std::map<std::string, std::string> lines;
        size_t start = 0;
        // Splits on CR LF. Any text after the last CR LF is left unparsed and caught by the check
        // on start below.
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string line = text.substr(start, end - start);
            // Long lines: the name follows the eighth field (the time or year).
            std::string name = line;
            if (!nlst) {
                size_t at = 0;
                // Each pass skips the blanks before a field and then moves to the blank after it.
                // Padding runs such as the two blanks before a year are skipped by
                // find_first_not_of. After eight passes, at rests on the single blank before the
                // name, so names containing blanks survive intact.
                for (int field = 0; field < 8; ++field) {
                    at = line.find_first_not_of(' ', at);
                    at = line.find(' ', at);
                }
                name = line.substr(at + 1);
            }
            // A duplicate name would silently overwrite the earlier line in the map, so each name
            // must be new.
            EXPECT_EQ(lines.count(name), 0u) << name;
            lines[name] = line;
        }
        // If the text ended without CR LF, start would stop short of text.size().
        EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
        return lines;
    }

    // Map keys come out in byte order, which is why the expected name lists put dot names and
    // capitalised names first.
    static std::vector<std::string> Names(const std::map<std::string, std::string>& lines) {
        std::vector<std::string> names;
        for (const auto& [name, line] : lines) names.push_back(name);
        return names;
    }

    TempDir m_temp;
    fs::path m_data, m_pub;
    std::vector<CVirtualDirectory> m_roots;
    CListingSettings m_settings;
};

using NameList = std::vector<std::string>;

TEST_F(DirectoryListingTree, ListsARootFolderWithoutLeavingIt) {
    const auto lines = Lines("/Data");
    // Sorted by the map; links out of the root, dangling links and the line break are gone.
    EXPECT_EQ(Names(lines), (NameList{".", "..", ".hidden", "big.bin", "in-link",
                                      "my file \xc3\xbc.txt", "notes.txt", "sub"}));
    // The 0644 mode and the fixed time give this exact line; owner and group are the defaults
    // because ownerGroupNames is not set.
    EXPECT_EQ(lines.at("notes.txt"),
              "-rw-r--r--   1 user     group        1234 Mar 05 14:07 notes.txt");
    // 42 characters run up to and including the blank after the 11-column size.
    EXPECT_EQ(lines.at("big.bin").substr(0, 42), "-rw-r--r--   1 user     group  5368709120 ");
    // 54 characters end at the year column: sub is more than a year older than nowSeconds, and as
    // a directory it shows size 0.
    EXPECT_EQ(lines.at("sub").substr(0, 54),
              "drw-r--r--   1 user     group           0 Aug 09  2021");
    // A link inside the root shows what it leads to.
    EXPECT_EQ(lines.at("in-link").substr(10), lines.at("sub").substr(10, 44) + " in-link");
    // At a root, ".." is the root itself: nothing above it is shown.
    EXPECT_EQ(lines.at("..").substr(0, 54), lines.at(".").substr(0, 54));
}

TEST_F(DirectoryListingTree, OptionsAndNameLists) {
    // -A drops "." and ".." but keeps .hidden, because Data's bits show hidden entries.
    EXPECT_EQ(Names(Lines("-A /Data")), (NameList{".hidden", "big.bin", "in-link",
                                                  "my file \xc3\xbc.txt", "notes.txt", "sub"}));
    EXPECT_EQ(Names(Lines("-la /Data")), Names(Lines("/Data")));  // -a changes nothing
    // -d keeps directories only; in-link counts as one because it resolves to sub.
    EXPECT_EQ(Names(Lines("-d /Data")), (NameList{".", "..", "in-link", "sub"}));
    // Plain NLST gives short names with no dot entries.
    EXPECT_EQ(Names(Lines("/Data", true)), (NameList{".hidden", "big.bin", "in-link",
                                                     "my file \xc3\xbc.txt", "notes.txt", "sub"}));
    EXPECT_EQ(Names(Lines("-l /Data", true)).size(), 6u);  // NLST -l: long lines, no dot entries
    // Hidden entries only where the root shows them.
    EXPECT_EQ(Names(Lines("/Pub", true)), (NameList{"readme"}));
}

TEST_F(DirectoryListingTree, FilesPatternsAndRelativePaths) {
    EXPECT_EQ(Names(Lines("/Data/notes.txt")), (NameList{"notes.txt"}));
    // The pattern applies to the last path component; the UTF-8 name also ends in .txt.
    EXPECT_EQ(Names(Lines("/Data/*.txt")), (NameList{"my file \xc3\xbc.txt", "notes.txt"}));
    EXPECT_EQ(Names(Lines("/Data/?ub", true)), (NameList{"sub"}));
    EXPECT_EQ(Names(Lines("/data/sub")), (NameList{".", ".."}));  // root names in any case
    // An empty argument lists the current directory passed as the fourth argument, and its " .."
    // line shows a long listing was made.
    const auto [result, text] = List("", false, false, "/Data/sub");
    EXPECT_EQ(result, TransferResult::Complete);
    EXPECT_NE(text.find(" ..\r\n"), std::string::npos);
}

TEST_F(DirectoryListingTree, PathsThatCannotBeListedSendNothing) {
    // Every path fails before a byte is sent. The list covers missing entries, a pattern with no
    // match, links that leave the root or dangle, climbing above the virtual root, an unknown
    // root, a root with no folder, and a pattern under a file.
    for (const char* path :
         {"/Data/missing", "/Data/nothing*", "/Data/out-link", "/Data/out-link/secret.txt",
          "/Data/abs-link", "/Data/dangling", "/../..", "/Nowhere", "/Gone", "/Data/notes.txt/*"}) {
        SCOPED_TRACE(path);
        const auto [result, text] = List(path);
        EXPECT_EQ(result, TransferResult::ReadFailed);
        EXPECT_EQ(text, "");
    }
}

// Whether a listing can be made is known before anything is sent: the command refuses it
// before it opens the data connection. What opened is sent afterwards as one listing would be.
TEST_F(DirectoryListingTree, OpeningDecidesBeforeAnythingIsSent) {
    const CVirtualFileSystem fileSystem(m_roots, false);
    std::string text;
    CDirectoryListing listing(fileSystem, m_settings, [&text](std::string_view chunk) {
        text += chunk;
        return TransferResult::Complete;
    });
    // Open with nlst set only decides whether a listing can be made, so text must stay empty after
    // every case. Names containing CR or LF are refused at this stage, and "/D*" opens against the
    // virtual root.
    const struct {
        const char* path;
        bool opens;
    } cases[] = {{"/Data/missing", false}, {"/Data/nothing*", false}, {"/Gone", false},
                 {"/Nowhere", false},      {"/Data/a\nb", false},     {"/Data/a\rb", false},
                 {"/Data/sub", true},      {"/Data/n*.txt", true},    {"/D*", true},
                 {"/Data/notes.txt", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(listing.Open(c.path, "/", true), c.opens);
        EXPECT_EQ(text, "");
    }
    // Open followed by Send: an NLST of n* under Data yields only notes.txt.
    ASSERT_TRUE(listing.Open("/Data/n*", "/", true));
    EXPECT_EQ(listing.Send(), TransferResult::Complete);
    EXPECT_EQ(text, "notes.txt\r\n");
    EXPECT_EQ(listing.Send(), TransferResult::ReadFailed) << "each opening is sent once";
}

TEST_F(DirectoryListingTree, TheVirtualRootListsTheRoots) {
    const auto lines = Lines("/");
    EXPECT_EQ(Names(lines), (NameList{"Data", "Pub"}));  // the missing folder is left out
    EXPECT_EQ(lines.at("Data")[0], 'd');
    // Pub's folder has mode 0755, and its root line shows the same mode string a listed directory
    // would.
    EXPECT_EQ(lines.at("Pub").substr(0, 10), "drw-r--r--");
    // Root names match patterns in any case, unlike MatchesWildcard on its own, which refuses
    // *.TXT against a.txt.
    EXPECT_EQ(Names(Lines("/p*", true)), (NameList{"Pub"}));
    // No root matches x*, so the listing is refused.
    EXPECT_EQ(List("/x*").first, TransferResult::ReadFailed);
    // A hidden root, like a hidden entry, shows only where its own bits say so.
    m_roots.push_back({".shown", m_pub.string(), DirectoryPermission::DisplayHidden});
    m_roots.push_back({".unseen", m_pub.string(), DirectoryPermission::Download});
    // Both new roots point at the same folder; only .shown carries DisplayHidden, so only it
    // appears.
    EXPECT_EQ(Names(Lines("/", true)), (NameList{".shown", "Data", "Pub"}));
    // A single-root user's "/" is its first root's folder.
    EXPECT_EQ(
        Names(Lines("/", true, true)),
        (NameList{".hidden", "big.bin", "in-link", "my file \xc3\xbc.txt", "notes.txt", "sub"}));
}

TEST_F(DirectoryListingTree, OwnerAndGroupNamesWhenAskedFor) {
    // Initialized before names are requested; ownerGroupNames switches the columns from the
    // default placeholders to account names.
    CExternalLib::InitializeAuthentication();
    m_settings.ownerGroupNames = true;
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    std::string owner = account->pw_name;
    // resize pads with blanks to 8 or cuts a longer name, matching the owner column rule. Position
    // 15 follows the 10-character mode, three blanks, "1" and one blank.
    owner.resize(8, ' ');
    const auto lines = Lines("/Data/notes.txt");
    EXPECT_EQ(lines.at("notes.txt").substr(15, 8), owner);
}

TEST_F(DirectoryListingTree, AFailedSendEndsTheListing) {
    // A hundred extra entries lengthen the listing, yet the first failing send must still end it.
    for (int i = 0; i < 100; ++i)
        WriteFileBytes(m_data / ("file-with-a-long-name-" + std::to_string(i)), "");
    const CVirtualFileSystem fileSystem(m_roots, false);
    int sends = 0;
    CDirectoryListing listing(fileSystem, m_settings, [&sends](std::string_view) {
        ++sends;
        return TransferResult::ConnectionLost;
    });
    EXPECT_EQ(listing.SendListing("/Data", "/", false), TransferResult::ConnectionLost);
    // The callback ran once: no further chunk was attempted after the failure.
    EXPECT_EQ(sends, 1);
}

}  // namespace
