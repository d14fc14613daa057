#pragma once
// The HTML report of the statistics file: connections and transferred kilobytes by weekday
// and by month (in local time), and the transfer totals.

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "server/statistics/StatisticsFile.h"

// Converts seconds since 1970 into calendar time; false when it cannot.
using LocalTimeFunction = std::function<bool(int64_t seconds, std::tm& out)>;
// The system's local time (localtime_r).
bool ToLocalTime(int64_t seconds, std::tm& out);

class CStatisticsSummary {
public:
    // Counts record on its weekday and month in toLocal's time; a record whose time cannot
    // be converted, and a type other than 1 to 5, count nothing.
    void Add(const CStatRecord& record, const LocalTimeFunction& toLocal = ToLocalTime);

    std::array<uint64_t, 7> connectionsByWeekday{};  // Sunday first
    std::array<uint64_t, 12> connectionsByMonth{};   // January first
    std::array<uint64_t, 7> bytesByWeekday{};
    std::array<uint64_t, 12> bytesByMonth{};
    uint64_t downloads = 0;  // failed ones included
    uint64_t uploads = 0;    // failed ones included
    uint64_t failedDownloads = 0;
    uint64_t failedUploads = 0;
};

// "STATS_YYYY_MM_DD_hhmmss.htm" for the report made at generatedAt.
std::string StatisticsReportFileName(const std::tm& generatedAt);

// The report page. Each weekday's and month's bytes are shown in whole KB (the sum divided
// once); the bandwidth used is the sum of the weekdays' KB.
std::string FormatStatisticsReport(const CStatisticsSummary& summary, const std::tm& generatedAt);
