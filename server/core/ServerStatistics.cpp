// The server's statistics: six running counters, one record per countable event in
// "Stats/stats.dat" while the service runs, and the HTML report made from that file. Server
// thread only.

#include <filesystem>

#include "foundation/PrivateFiles.h"
#include "foundation/logging/Logging.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "server/core/Server.h"
#include "server/statistics/StatisticsReport.h"

namespace {

constexpr char kReportFailed[] = "File Creation Failed";

}  // namespace

uint64_t CServer::GetStatistic(int type) const {
    if (type < 0 || type >= kStatisticCount) return 0;
    return m_statistics[static_cast<size_t>(type)];
}

void CServer::ModifyStatistic(int type, int64_t amount) {
    if (type < 0 || type >= kStatisticCount) return;
    if (type == kCurrentConnections)
        m_statistics[kCurrentConnections] += static_cast<uint64_t>(amount);
    else
        ++m_statistics[static_cast<size_t>(type)];
    Events().StatisticChanged(static_cast<Statistic>(type),
                              m_statistics[static_cast<size_t>(type)]);
    // A connection's end lowers the current count without a record.
    if (type == kTotalConnections || amount < 0) return;
    m_statsFile.Append({type, m_clock->WallSeconds(), static_cast<uint64_t>(amount)});
}

void CServer::CheckStatsFile() { CStatisticsFile::Check(m_statsFilePath, m_clock->WallSeconds()); }

int CServer::OpenStatsFile() { return m_statsFile.Open(m_statsFilePath) ? 1 : 0; }

void CServer::CloseStatsFile() { m_statsFile.Close(); }

bool CServer::GenerateStatistics(std::string& path) {
    std::tm now{};
    if (!ToLocalTime(m_clock->WallSeconds(), now)) {
        path = kReportFailed;
        return false;
    }
    CStatisticsSummary summary;
    // A statistics file that cannot be read gives a report of zeros.
    CStatisticsFile::ReadRecords(m_statsFilePath,
                                 [&](const CStatRecord& record) { summary.Add(record); });
    const std::filesystem::path report =
        std::filesystem::path(m_statsFilePath).parent_path() / StatisticsReportFileName(now);
    // SECURITY: the report names users and addresses.
    LogPrivacyFindings(KeepFolderPrivate(report.parent_path(), MissingParents::Leave));
    if (auto written =
            ReplaceFileAtomically(report, FormatStatisticsReport(summary, now), kPrivateFileMode);
        !written) {
        LOG_ERROR(ServerLogger(),
                  "Unable to write the statistics report: " << written.Error().Describe());
        path = kReportFailed;
        return false;
    }
    path = report.string();
    return true;
}
