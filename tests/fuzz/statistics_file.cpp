// Reading Stats/stats.dat and the report made from it, and the server's start-up check and
// appends on a file of any content: nothing crashes, a file that is no statistics file is kept
// aside with its bytes, and a record appended is the last record read back.

#include <ctime>
#include <filesystem>
#include <string>

#include "server/statistics/StatisticsFile.h"
#include "server/statistics/StatisticsReport.h"
#include "tests/fuzz/FuzzSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kNowSeconds = 1'700'000'000;

// A fixed calendar, so the report does not depend on the machine's time zone.
bool UtcTime(int64_t seconds, std::tm& out) {
    const time_t time = static_cast<time_t>(seconds);
    return gmtime_r(&time, &out) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path folder = FuzzHome() / "Stats";
    fs::create_directories(folder);
    EmptyFolder(folder);
    const fs::path path = folder / "stats.dat";
    const std::string original(InputText(data, size));
    WriteFileBytes(path, original);

    CStatisticsSummary summary;
    size_t visited = 0;
    FUZZ_CHECK(CStatisticsFile::ReadRecords(path.string(),
                                            [&](const CStatRecord& record) {
                                                summary.Add(record, UtcTime);
                                                ++visited;
                                            }),
               "the file did not open");
    const size_t whole =
        size < kStatsVersionBytes ? 0 : (size - kStatsVersionBytes) / kStatRecordBytes;
    FUZZ_CHECK(visited == whole, std::to_string(visited) + " of " + std::to_string(whole));
    std::tm generatedAt{};
    UtcTime(kNowSeconds, generatedAt);
    const std::string report = FormatStatisticsReport(summary, generatedAt);
    FUZZ_CHECK(report.find("</html>") != std::string::npos, report);

    CStatisticsFile::Check(path.string(), kNowSeconds);
    const bool versioned = size >= kStatsVersionBytes && original[0] == kStatsFileVersion &&
                           original[1] == 0 && original[2] == 0 && original[3] == 0;
    if (size == 0 || versioned)
        FUZZ_CHECK(ReadFileBytes(path) == original, "a statistics file was changed by the check");
    else
        FUZZ_CHECK(!fs::exists(path) && BackupBytes(path) == original,
                   "a file that is no statistics file was not kept aside");

    const CStatRecord appended{3, kNowSeconds, 0x0123456789abcdefULL};
    {
        CStatisticsFile file;
        FUZZ_CHECK(file.Open(path.string()) && file.Append(appended), "append failed");
    }
    CStatRecord last;
    CStatisticsFile::ReadRecords(path.string(), [&](const CStatRecord& record) { last = record; });
    FUZZ_CHECK(
        last.type == appended.type && last.time == appended.time && last.amount == appended.amount,
        "the record appended is not the last one read back");
    return 0;
}
