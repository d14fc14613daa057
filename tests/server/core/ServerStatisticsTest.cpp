// The statistics file while the service runs: one record per connection and transfer, the
// report, and a file of another format set aside.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/CommandQueue.h"
#include "server/statistics/StatisticsFile.h"
#include "tests/server/core/ServerServiceFixture.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileText.h"

namespace fs = std::filesystem;

namespace {

class ServerStatisticsTest : public ServerServiceTest {};

}  // namespace

// Three connections each write one record of type 1 and amount 1, and four of the eight reported
// changes write one record each, which makes seven records.
TEST_F(ServerStatisticsTest, StatisticsFileGetsOneRecordPerConnectionAndTransfer) {
    // The wall-clock seconds taken before the connections and after the drain bound the time stamp
    // of every record.
    const int64_t before = SystemClock().WallSeconds();
    for (int i = 0; i < 3; ++i) ConnectThroughListener();
    ASSERT_TRUE(Eventually([&] { return Statistic(CServer::kTotalConnections) == 3; }));
    // What the data connections report, and what must not be written.
    constexpr uint64_t kFiveGiB = uint64_t{5} << 30;
    // The last four entries are a negative amount and types that write no record, while 5 GiB
    // checks that an amount above 32 bits is kept whole.
    const std::vector<std::pair<int, int64_t>> reported = {
        {CServer::kFilesDownloaded, static_cast<int64_t>(kFiveGiB)},
        {CServer::kFilesUploaded, 1000},
        {CServer::kFailedDownloads, 10},
        {CServer::kFailedUploads, 0},
        {CServer::kCurrentConnections, -1},
        {CServer::kTotalConnections, 1},
        {6, 1},
        {-1, 1},
    };
    for (const auto& [type, amount] : reported)
        CCommandQueue::GetInstance().Post(CModifyStatMsg(1, type, amount));
    // This empty turn on the server thread is taken to come after the posted messages, so the file
    // is complete once it returns.
    OnServerThread([] {});
    const int64_t after = SystemClock().WallSeconds();

    const std::string bytes = ReadFileBytes(Server().GetStatsFilePath());
    // The file is the format tag followed by fixed-size records, with nothing between them.
    ASSERT_EQ(bytes.size(), kStatsVersionBytes + 7 * kStatRecordBytes);
    EXPECT_EQ(bytes.substr(0, 4), Le32(102));
    const std::vector<std::pair<int, uint64_t>> expected = {
        {1, 1}, {1, 1}, {1, 1}, {2, kFiveGiB}, {3, 1000}, {4, 10}, {5, 0}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const CStatRecord record = DecodeStatRecord(
            reinterpret_cast<const uint8_t*>(&bytes[kStatsVersionBytes + i * kStatRecordBytes]));
        EXPECT_EQ(record.type, expected[i].first);
        EXPECT_EQ(record.amount, expected[i].second);
        EXPECT_GE(record.time, before);
        EXPECT_LE(record.time, after);
    }
    // The counters still take every message that writes no record: 3 connections plus the reported
    // 1 gives 4, and the upload failure counts once although its amount is 0.
    EXPECT_EQ(Statistic(CServer::kTotalConnections), 4u);
    EXPECT_EQ(Statistic(CServer::kFilesDownloaded), 1u);
    EXPECT_EQ(Statistic(CServer::kFailedUploads), 1u);

    std::string path;
    bool generated = false;
    OnServerThread([&] { generated = Server().GenerateStatistics(path); });
    ASSERT_TRUE(generated) << path;
    // The report is named for its time and placed beside the statistics file.
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                 std::regex(R"(STATS_\d{4}_\d\d_\d\d_\d{6}\.htm)")));
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(Server().GetStatsFilePath()).parent_path());
    const std::string report = ReadFileBytes(path);
    EXPECT_NE(report.find("Total File Downloads:&nbsp;&nbsp;2<br>"), std::string::npos) << report;
    EXPECT_NE(report.find("Total Failed File Uploads:&nbsp;&nbsp;1<br>"), std::string::npos);
    // 5 GiB + 1000 + 10 bytes, in KB.
    EXPECT_NE(report.find("Bandwidth Used:&nbsp;&nbsp;5242880 KB"), std::string::npos);

    // Closed while stopped: counted, not written.
    Stop();
    CCommandQueue::GetInstance().Post(CModifyStatMsg(1, CServer::kFilesUploaded, 5));
    OnServerThread([] {});
    EXPECT_EQ(Statistic(CServer::kFilesUploaded), 2u);
    // Stopping freezes the file, so its size matches the earlier read.
    EXPECT_EQ(ReadFileBytes(Server().GetStatsFilePath()).size(), bytes.size());
}

// A statistics file of another format keeps its history under a new name.
TEST_F(ServerStatisticsTest, AStatisticsFileOfAnotherFormatIsSetAsideAtStart) {
    Stop();
    // The old file holds a different format tag followed by 48 filler bytes.
    const std::string old = Le32(101) + std::string(48, 'x');
    WriteFileBytes(Server().GetStatsFilePath(), old);
    Start();
    // Starting again leaves only the current tag, so none of the old records is carried over.
    EXPECT_EQ(ReadFileBytes(Server().GetStatsFilePath()), Le32(102));
    std::vector<std::string> kept;
    for (const auto& entry :
         fs::directory_iterator(fs::path(Server().GetStatsFilePath()).parent_path()))
        if (entry.path().filename().string().starts_with("stats.dat."))
            kept.push_back(entry.path());
    // The old bytes move to exactly one time-stamped backup, unchanged.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::regex_match(fs::path(kept[0]).filename().string(),
                                 std::regex(R"(stats\.dat\.\d{4}_\d\d_\d\d_\d{6}\.backup)")));
    EXPECT_EQ(ReadFileBytes(kept[0]), old);
}
