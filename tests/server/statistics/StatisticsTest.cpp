// The statistics file's format and upkeep, and the report made from it.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/Logging.h"
#include "server/core/Server.h"
#include "server/statistics/StatisticsFile.h"
#include "server/statistics/StatisticsReport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileChecks.h"
#include "tests/support/FileText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMay6th2024 = 1714978800;  // a Monday, 07:00 UTC

std::string Le64(uint64_t value) {
    // The low 32 bits come first, then the high 32 bits. For example, 0x0102030405060708 becomes
    // Le32(0x05060708) followed by Le32(0x01020304), which is the whole value in little-endian
    // order.
    return Le32(static_cast<uint32_t>(value)) + Le32(static_cast<uint32_t>(value >> 32));
}

std::string RecordBytes(int32_t type, int64_t time, uint64_t amount) {
    // A record is 24 bytes: a 4-byte type, four zero bytes, an 8-byte time and an 8-byte amount,
    // all little-endian.
    return Le32(static_cast<uint32_t>(type)) + Le32(0) + Le64(static_cast<uint64_t>(time)) +
           Le64(amount);
}

bool ToUtc(int64_t seconds, std::tm& out) {
    // gmtime_r writes into the caller's tm and returns null on failure; this signature is what
    // summary.Add takes as its time converter.
    const auto time = static_cast<time_t>(seconds);
    return gmtime_r(&time, &out) != nullptr;
}

std::tm Utc(int64_t seconds) {
    // The result of ToUtc is ignored, so a time that cannot be converted yields a zeroed tm.
    std::tm out{};
    ToUtc(seconds, out);
    return out;
}

std::vector<CStatRecord> ReadAll(const fs::path& path) {
    std::vector<CStatRecord> records;
    // A read failure is recorded by EXPECT, but the records gathered so far are still returned.
    EXPECT_TRUE(CStatisticsFile::ReadRecords(
        path.string(), [&](const CStatRecord& record) { records.push_back(record); }));
    return records;
}

class StatisticsFileTest : public ::testing::Test {
protected:
    fs::path Stats() const { return m_home.Path() / "Stats" / "stats.dat"; }
    // Every entry in the folder other than stats.dat counts as a backup. The names are sorted, so
    // a second backup named with ".1" comes right after the first, because the first name is its
    // prefix.
    std::vector<std::string> Backups() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Stats().parent_path()))
            if (entry.path() != Stats()) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_home;
};

}  // namespace

TEST(StatRecord, IsTwentyFourLittleEndianBytes) {
    // Every byte of time and amount differs, so a swapped half or a wrong byte order shows in the
    // comparison; kFailedUploads is expected to encode as type 5.
    const CStatRecord record{CServer::kFailedUploads, 0x0102030405060708, 0x1122334455667788};
    const auto bytes = EncodeStatRecord(record);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              RecordBytes(5, 0x0102030405060708, 0x1122334455667788));
    const CStatRecord decoded = DecodeStatRecord(bytes.data());
    EXPECT_EQ(decoded.type, record.type);
    EXPECT_EQ(decoded.time, record.time);
    EXPECT_EQ(decoded.amount, record.amount);
}

TEST_F(StatisticsFileTest, CheckAndOpenLeaveAFileThatStartsWithTheVersion) {
    const std::string record = RecordBytes(1, kMay6th2024, 1);
    struct Case {
        const char* name;
        bool exists;
        std::string before;
        std::string after;  // once checked and opened
        bool setAside;
    };
    // A missing or empty file becomes just the 4-byte version. An older version, or a header
    // shorter than four bytes, is moved aside whole and replaced. A trailing record cut after 9 of
    // its 24 bytes is trimmed back to the last whole record in place, with no backup.
    const Case cases[] = {
        {"missing", false, "", Le32(102), false},
        {"empty", true, "", Le32(102), false},
        {"current", true, Le32(102) + record, Le32(102) + record, false},
        {"older version", true, Le32(101) + record, Le32(102), true},
        {"cut header", true, std::string("\x66\x00", 2), Le32(102), true},
        // Left by a process that died while writing: later records must not shift.
        {"record cut short", true, Le32(102) + record + record.substr(0, 9), Le32(102) + record,
         false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The folder is removed before each case, so neither backups nor files from earlier cases
        // are counted.
        fs::remove_all(Stats().parent_path());
        if (test.exists) {
            fs::create_directories(Stats().parent_path());
            WriteFileBytes(Stats(), test.before);
        }
        // Check runs before Open and is given the time that names any backup; only the name up to
        // the month is checked.
        CStatisticsFile::Check(Stats().string(), kMay6th2024);
        CStatisticsFile file;
        ASSERT_TRUE(file.Open(Stats().string()));
        file.Close();
        EXPECT_EQ(ReadFileBytes(Stats()), test.after);
        const std::vector<std::string> backups = Backups();
        ASSERT_EQ(backups.size(), test.setAside ? 1u : 0u);
        if (test.setAside) {
            EXPECT_TRUE(backups[0].starts_with("stats.dat.2024_05_")) << backups[0];
            EXPECT_EQ(ReadFileBytes(Stats().parent_path() / backups[0]), test.before);
        }
    }
}

TEST_F(StatisticsFileTest, ASecondFileSetAsideInTheSameSecondGetsANameOfItsOwn) {
    fs::create_directories(Stats().parent_path());
    // Neither "first" nor "second" is a valid file, so each Check sets the file aside at the same
    // second; the second backup gets a ".1" suffix instead of replacing the first.
    WriteFileBytes(Stats(), "first");
    CStatisticsFile::Check(Stats().string(), kMay6th2024);
    WriteFileBytes(Stats(), "second");
    CStatisticsFile::Check(Stats().string(), kMay6th2024);
    const std::vector<std::string> backups = Backups();
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_EQ(backups[1], backups[0] + ".1");
    EXPECT_EQ(ReadFileBytes(Stats().parent_path() / backups[0]), "first");
    EXPECT_EQ(ReadFileBytes(Stats().parent_path() / backups[1]), "second");
}

TEST_F(StatisticsFileTest, AppendsAfterTheRecordsAlreadyThereAndReadsOnlyWholeRecords) {
    fs::create_directories(Stats().parent_path());
    WriteFileBytes(Stats(), Le32(102) + RecordBytes(1, kMay6th2024, 1));
    CStatisticsFile file;
    ASSERT_TRUE(file.Open(Stats().string()));
    // An amount of 6 shifted left by 32 has all of its bits in the high word, so a dropped high
    // half would show.
    EXPECT_TRUE(file.Append({CServer::kFilesDownloaded, kMay6th2024 + 5, uint64_t{6} << 32}));
    file.Close();
    // Appending after Close fails and writes nothing, as the byte comparison below shows.
    EXPECT_FALSE(file.Append({CServer::kFilesUploaded, kMay6th2024, 1}));
    EXPECT_EQ(ReadFileBytes(Stats()), Le32(102) + RecordBytes(1, kMay6th2024, 1) +
                                          RecordBytes(2, kMay6th2024 + 5, uint64_t{6} << 32));

    // Trailing bytes shorter than a record are ignored when reading, so two records come back;
    // reading a file that does not exist returns false.
    WriteFileBytes(Stats(), ReadFileBytes(Stats()) + "partial");
    const std::vector<CStatRecord> records = ReadAll(Stats());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].amount, uint64_t{6} << 32);
    EXPECT_FALSE(
        CStatisticsFile::ReadRecords((m_home.Path() / "none").string(), [](const CStatRecord&) {}));
}

TEST_F(StatisticsFileTest, AFileThatCannotBeWrittenIsSaidOnceAndWrittenAgainWhenItCan) {
    CStatisticsFile file;
    ASSERT_TRUE(file.Open(Stats().string()));
    LogCapture log(ServerLogger());
    {
        // A full disk: the file may not grow.
        ScopedFileSizeLimit full(fs::file_size(Stats()));
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(file.Append({CServer::kFilesUploaded, kMay6th2024 + i, 10}));
    }
    // Three failed appends produce one error line, not three.
    EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
    EXPECT_TRUE(
        log.Contains("ERROR Unable to write a statistics record to " + Stats().string() + ": "))
        << log.Text();
    EXPECT_TRUE(log.Contains("File too large")) << log.Text();
    EXPECT_EQ(ReadFileBytes(Stats()), Le32(102)) << "no part of a record is left";

    // The limit ends with its scope, so this append succeeds. It logs one warning that counts the
    // 3 records lost, and the new record follows the version directly.
    EXPECT_TRUE(file.Append({CServer::kFilesDownloaded, kMay6th2024 + 9, 7}));
    EXPECT_EQ(log.Lines().size(), 2u) << log.Text();
    EXPECT_TRUE(log.Contains("WARN The statistics file " + Stats().string() +
                             " is written again; 3 records of the last"))
        << log.Text();
    EXPECT_EQ(ReadFileBytes(Stats()), Le32(102) + RecordBytes(2, kMay6th2024 + 9, 7));
}

TEST_F(StatisticsFileTest, AFileRemovedWhileOpenIsMadeAgainForTheNextRecord) {
    CStatisticsFile file;
    ASSERT_TRUE(file.Open(Stats().string()));
    ASSERT_TRUE(file.Append({CServer::kFilesUploaded, kMay6th2024, 10}));
    // The earlier record goes with the removed file; the next Append makes a new file, starting
    // with the version, holding only the new record.
    fs::remove(Stats());
    EXPECT_TRUE(file.Append({CServer::kFilesDownloaded, kMay6th2024 + 9, 7}));
    EXPECT_EQ(ReadFileBytes(Stats()), Le32(102) + RecordBytes(2, kMay6th2024 + 9, 7));
}

TEST_F(StatisticsFileTest, AHomeRemovedWhileOpenIsSaidOnceLeftToItsOwnerAndWrittenWhenBack) {
    using namespace std::chrono_literals;
    const fs::path home = m_home.Path() / "home";
    const fs::path stats = home / "Stats" / "stats.dat";
    fs::create_directories(home);
    CStatisticsFile file;
    ASSERT_TRUE(file.Open(stats.string()));
    LogCapture log(ServerLogger());
    // Removing the home makes every Append fail; the error is logged once and Append never
    // recreates the home, only the Stats folder inside it.
    fs::remove_all(home);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(file.Append({CServer::kFilesUploaded, kMay6th2024 + i, 10}));
    EXPECT_FALSE(fs::exists(home)) << "the home is its owner's to bring back";
    EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
    EXPECT_TRUE(log.Contains("mkdir " + (home / "Stats").string() + ": No such file"))
        << log.Text();

    fs::create_directories(home);
    // Opening is tried again every few seconds.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!file.Append({CServer::kFilesDownloaded, kMay6th2024 + 9, 7}) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ReadFileBytes(stats), Le32(102) + RecordBytes(2, kMay6th2024 + 9, 7));
    EXPECT_TRUE(log.Contains("WARN The statistics file " + stats.string() + " is written again"))
        << log.Text();
}

TEST(StatisticsReport, FileNameCarriesTheTimeItWasMade) {
    // 65 seconds after 07:00:00 UTC is 07:01:05, which gives the 070105 at the end of the name.
    EXPECT_EQ(StatisticsReportFileName(Utc(kMay6th2024 + 65)), "STATS_2024_05_06_070105.htm");
}

TEST(StatisticsReport, EmptyFileGivesZerosEverywhere) {
    // With an empty summary, every weekday and month row and the bandwidth total show zero.
    const std::string report = FormatStatisticsReport(CStatisticsSummary(), Utc(kMay6th2024));
    EXPECT_NE(report.find("<tr><td>Sunday</td><td>0</td></tr>"), std::string::npos);
    EXPECT_NE(report.find("<tr><td>December</td><td>0 KB</td></tr>"), std::string::npos);
    EXPECT_NE(report.find("Bandwidth Used:&nbsp;&nbsp;0 KB"), std::string::npos);
}

// The report of a fixture file, in UTC, against the page it must give.
TEST(StatisticsReport, MatchesTheGoldenReportOfAFixture) {
    TempDir home;
    const fs::path stats = home.Path() / "stats.dat";
    // Sunday and Tuesday connections; 3 MiB downloaded on a Friday; three uploads of 1000 bytes
    // on a Saturday (2 KB: the sum is divided once); a failed download and a failed upload; a
    // transfer of more than 4 GiB; an unknown type.
    const std::string records[] = {
        RecordBytes(1, 1704621600, 1),                        // 2024-01-07 Sunday
        RecordBytes(1, 1704671999, 1),                        // 2024-01-07 Sunday, last second
        RecordBytes(1, 1707813000, 1),                        // 2024-02-13 Tuesday
        RecordBytes(2, 1709294400, 3145728),                  // 2024-03-01 Friday
        RecordBytes(3, 1709370000, 1000),                     // 2024-03-02 Saturday
        RecordBytes(3, 1709370600, 1000),                     //
        RecordBytes(3, 1709371200, 1000),                     //
        RecordBytes(4, 1714932000, 500),                      // 2024-05-05 Sunday
        RecordBytes(5, 1714978800, 2048),                     // 2024-05-06 Monday
        RecordBytes(2, 1735682400, (uint64_t{5} << 30) + 1),  // 2024-12-31 Tuesday
        RecordBytes(7, 1735682400, 99),                       // unknown: nothing
    };
    // The file starts with the version, followed by every record in order; the type-7 record adds
    // nothing to any total.
    std::string bytes = Le32(102);
    for (const std::string& record : records) bytes += record;
    WriteFileBytes(stats, bytes);

    CStatisticsSummary summary;
    ASSERT_TRUE(CStatisticsFile::ReadRecords(
        stats.string(), [&](const CStatRecord& record) { summary.Add(record, ToUtc); }));
    // The report is stamped 3845 seconds after the Monday 07:00 UTC time and is compared byte for
    // byte with the golden page.
    const std::string report = FormatStatisticsReport(summary, Utc(kMay6th2024 + 3845));
    const fs::path golden = fs::path(VINTRELL_TEST_DATA_DIR) / "StatisticsReport.golden.htm";
    EXPECT_EQ(report, ReadFileBytes(golden)) << report;
}
