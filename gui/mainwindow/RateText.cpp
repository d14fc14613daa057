/*
 * Turns byte rates and counts into the texts the main window shows. FormatRate picks its unit by
 * strict thresholds and always prints two decimals through TwoDecimals.
 */
#include "RateText.h"

#include <cstdio>

namespace {

constexpr int64_t kKilobyte = 1024;
constexpr int64_t kMegabyte = 1024 * 1024;

std::string TwoDecimals(double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    return text;
}

}  // namespace

std::string FormatRate(int64_t bytesPerSecond) {
    const double rate = static_cast<double>(bytesPerSecond);
    // The thresholds are strictly above. So 1048576 bytes per second still reads "1024.00 KB/s",
    // and 1572864 reads "1.50 MB/s".
    if (bytesPerSecond > kMegabyte) return TwoDecimals(rate / kMegabyte, "MB/s");
    if (bytesPerSecond > kKilobyte) return TwoDecimals(rate / kKilobyte, "KB/s");
    return TwoDecimals(rate, "B/s");
}

std::string FormatUInt64(uint64_t value) { return std::to_string(value); }

std::string FormatULong(unsigned long value) { return std::to_string(value); }
