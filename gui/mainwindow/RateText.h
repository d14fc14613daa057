#pragma once
// The texts of numbers in the main window's views: rates and plain counts.

#include <cstdint>
#include <string>

// A rate in bytes per second with two decimals: above 1048576 in "MB/s", above 1024 in
// "KB/s", else in "B/s" (so 1024 reads "1024.00 B/s"). The decimal point is the C locale's,
// which the desktop run keeps for numbers.
std::string FormatRate(int64_t bytesPerSecond);

// Decimal text without grouping.
std::string FormatUInt64(uint64_t value);
std::string FormatULong(unsigned long value);
