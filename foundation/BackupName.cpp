/*
 * Appends a local-time stamp to path, so a backup sits beside the file it copies.
 */
#include "foundation/BackupName.h"

#include <cstdio>
#include <ctime>

std::string TimeStampedBackupPath(const std::string& path, int64_t wallSeconds) {
    const auto seconds = static_cast<time_t>(wallSeconds);
    struct tm local {};
    localtime_r(&seconds, &local);
    char suffix[128];
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
    std::snprintf(suffix, sizeof suffix, ".%04d_%02d_%02d_%02d%02d%02d.backup",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    return path + suffix;
}
