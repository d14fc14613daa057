/*
 * Builds the HTML statistics report. CStatisticsSummary::Add folds each record into counters by
 * weekday and by month, using the local time that the given conversion function returns.
 * FormatStatisticsReport turns a finished summary into one page: an index of links, four tables
 * and a block of totals. StatisticsReportFileName names the page after the same generation time.
 * Byte counts are converted to whole KB for each row before display, so the totals shown come from
 * the converted values, not from the raw bytes.
 */
#include "server/statistics/StatisticsReport.h"

#include <cstdio>
#include <numeric>
#include <string_view>

#include "foundation/HtmlText.h"
#include "server/statistics/StatisticKind.h"

namespace {

// Indexed by std::tm::tm_wday, where 0 is Sunday, so the order must stay as it is.
constexpr const char* kWeekdays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
// Indexed by std::tm::tm_mon, where 0 is January.
constexpr const char* kMonths[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};
constexpr const char* kTitle = "Vintrell FTP Server Statistics";
constexpr uint64_t kBytesPerKB = 1024;

// One section: its heading (the index links to id) and a table of label / value rows.
template <size_t N>
void AppendTable(std::string& page, std::string_view id, std::string_view heading,
                 const char* const (&labels)[N], const std::array<uint64_t, N>& values,
                 std::string_view unit) {
    // The id is escaped as well because it is placed inside an attribute value. It must match the
    // href built from the same kIndex entry.
    page += "<h3 id=\"" + HtmlEscape(id) + "\">" + HtmlEscape(heading) + "</h3>\n<table>\n";
    for (size_t i = 0; i < N; ++i)
        page += "<tr><td>" + HtmlEscape(labels[i]) + "</td><td>" + std::to_string(values[i]) +
                HtmlEscape(unit) + "</td></tr>\n";
    page += "</table>\n\n";
}

// Integer division rounds each entry down, so 1500 bytes shows as 1 KB and 1023 bytes shows as 0.
template <size_t N>
std::array<uint64_t, N> InKB(const std::array<uint64_t, N>& bytes) {
    std::array<uint64_t, N> kb{};
    for (size_t i = 0; i < N; ++i) kb[i] = bytes[i] / kBytesPerKB;
    return kb;
}

// gapAfter adds a blank line after the line, which visually separates the failure totals from the
// transfer totals.
std::string TotalLine(std::string_view label, uint64_t value, bool gapAfter) {
    return HtmlEscape(label) + ":&nbsp;&nbsp;" + std::to_string(value) +
           (gapAfter ? "<br><br>\n" : "<br>\n");
}

}  // namespace

// Returns false when localtime_r fails, for example on a time that does not fit, so Add can drop
// that record.
bool ToLocalTime(int64_t seconds, std::tm& out) {
    const auto time = static_cast<time_t>(seconds);
    return localtime_r(&time, &out) != nullptr;
}

void CStatisticsSummary::Add(const CStatRecord& record, const LocalTimeFunction& toLocal) {
    // Only types from kCurrentConnections through kFailedUploads are counted. kTotalConnections
    // and unknown types are ignored.
    if (record.type < kCurrentConnections || record.type > kFailedUploads) return;
    std::tm local{};
    // A record is dropped when its time cannot be converted or gives a weekday or month out of
    // range. This keeps the array indexes below in bounds.
    if (!toLocal(record.time, local) || local.tm_wday < 0 || local.tm_wday > 6 ||
        local.tm_mon < 0 || local.tm_mon > 11)
        return;
    const auto weekday = static_cast<size_t>(local.tm_wday);
    const auto month = static_cast<size_t>(local.tm_mon);
    // A failed transfer falls through and is also counted as a transfer. One failed download and
    // two completed ones give downloads 3 and failedDownloads 1. Connections return before the
    // byte sums, so their amount is never added as bytes.
    switch (record.type) {
        case kCurrentConnections:
            ++connectionsByWeekday[weekday];
            ++connectionsByMonth[month];
            return;
        case kFailedDownloads: ++failedDownloads; [[fallthrough]];
        case kFilesDownloaded: ++downloads; break;
        case kFailedUploads: ++failedUploads; [[fallthrough]];
        case kFilesUploaded: ++uploads; break;
        default: return;
    }
    bytesByWeekday[weekday] += record.amount;
    bytesByMonth[month] += record.amount;
}

// tm_year counts from 1900 and tm_mon from 0, so both are shifted. tm_mon 0 is written as "01".
std::string StatisticsReportFileName(const std::tm& generatedAt) {
    char name[64];
    std::snprintf(name, sizeof name, "STATS_%04d_%02d_%02d_%02d%02d%02d.htm",
                  generatedAt.tm_year + 1900, generatedAt.tm_mon + 1, generatedAt.tm_mday,
                  generatedAt.tm_hour, generatedAt.tm_min, generatedAt.tm_sec);
    return name;
}

// The header shows month/day/year, using the same std::tm that names the file.
std::string FormatStatisticsReport(const CStatisticsSummary& summary, const std::tm& generatedAt) {
    char generated[64];
    std::snprintf(generated, sizeof generated, "%02d/%02d/%d at %02d:%02d:%02d",
                  generatedAt.tm_mon + 1, generatedAt.tm_mday, generatedAt.tm_year + 1900,
                  generatedAt.tm_hour, generatedAt.tm_min, generatedAt.tm_sec);
    const auto kbByWeekday = InKB(summary.bytesByWeekday);
    // The sum is taken over KB values that were already rounded down per weekday. Two weekdays
    // with 600 bytes each give 0 KB, although the 1200 bytes together are over 1 KB.
    const uint64_t bandwidthKB =
        std::accumulate(kbByWeekday.begin(), kbByWeekday.end(), uint64_t{0});

    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<title>" + HtmlEscape(kTitle) + "</title>\n</head>\n\n<body>\n";
    page += "<h2>" + HtmlEscape(kTitle) + "</h2>\n";
    page += "<h4>" + HtmlEscape(std::string("Generated on ") + generated) + "</h4>\n\n<p>\n";
    // Each id here is both a link target and the id of the matching heading. The Summary heading
    // is written out by hand further down and must keep the id "Summary".
    constexpr std::pair<const char*, const char*> kIndex[] = {
        {"ConnectionByDay", "Connections by Day"},
        {"ConnectionByMonth", "Connections by Month"},
        {"TransferByDay", "Transfers by Day"},
        {"TransferByMonth", "Transfers by Month"},
        {"Summary", "Summary"},
    };
    for (const auto& [id, text] : kIndex)
        page += "<a href=\"#" + HtmlEscape(id) + "\">" + HtmlEscape(text) + "</a><br>\n";
    page += "</p>\n\n";
    AppendTable(page, kIndex[0].first, kIndex[0].second, kWeekdays, summary.connectionsByWeekday,
                "");
    AppendTable(page, kIndex[1].first, kIndex[1].second, kMonths, summary.connectionsByMonth, "");
    AppendTable(page, kIndex[2].first, kIndex[2].second, kWeekdays, kbByWeekday, " KB");
    AppendTable(page, kIndex[3].first, kIndex[3].second, kMonths, InKB(summary.bytesByMonth),
                " KB");
    page += "<h3 id=\"Summary\">Summary</h3>\n<p>\n";
    page += TotalLine("Total Failed File Downloads", summary.failedDownloads, false);
    // gapAfter is true only here, which ends the failure group before the totals.
    page += TotalLine("Total Failed File Uploads", summary.failedUploads, true);
    page += TotalLine("Total File Downloads", summary.downloads, false);
    page += TotalLine("Total File Uploads", summary.uploads, false);
    page += "</p>\n<h3>Bandwidth Used:&nbsp;&nbsp;" + std::to_string(bandwidthKB) + " KB</h3>\n";
    page += "</body>\n</html>\n";
    return page;
}
