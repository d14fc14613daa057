#pragma once
// Names for the copies the server keeps of a file it replaces by a newer format.

#include <cstdint>
#include <string>

// path followed by ".YYYY_MM_DD_hhmmss.backup", in local time at wallSeconds (seconds since
// 1970).
std::string TimeStampedBackupPath(const std::string& path, int64_t wallSeconds);
