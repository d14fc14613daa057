#pragma once
// The statistics file "Stats/stats.dat" in the home folder: one record per countable event
// (a new connection, a finished or failed transfer), appended by the server thread while the
// service runs and read back for the report. Little-endian:
//
//   offset 0   int32  format version, 102
//   offset 4   24-byte records, in event order:
//              int32 type (1 to 5), 4 bytes 0, int64 time (seconds since 1970, UTC),
//              uint64 amount (bytes of a transfer; 1 for a connection)
//
// A file that does not start with the version is never written to or deleted: it is renamed
// aside with a time stamp and a new file is begun, so no history is lost.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/WriteOutage.h"
#include "platform/UniqueFd.h"

struct CStatRecord {
    int32_t type = 0;     // a CServer::Statistic from 1 to 5
    int64_t time = 0;     // seconds since 1970
    uint64_t amount = 0;  // all 64 bits are kept
};

inline constexpr int32_t kStatsFileVersion = 102;
inline constexpr size_t kStatsVersionBytes = 4;
inline constexpr size_t kStatRecordBytes = 24;

std::array<uint8_t, kStatRecordBytes> EncodeStatRecord(const CStatRecord& record);
CStatRecord DecodeStatRecord(const uint8_t* bytes);

class CStatisticsFile {
public:
    CStatisticsFile() = default;
    CStatisticsFile(const CStatisticsFile&) = delete;
    CStatisticsFile& operator=(const CStatisticsFile&) = delete;

    // Makes sure path starts with the version; leaves it closed. A missing or empty file is
    // left to Open. A file with anything else in its first four bytes is renamed to
    // TimeStampedBackupPath(path, nowSeconds) (".1", ".2"... appended when that name is
    // taken), so that Open begins a new one. Failures are logged.
    static void Check(const std::string& path, int64_t nowSeconds);

    // Opens path for appending (nothing when it is open); makes its folder, and the file
    // holding only the version when it is missing or empty. False, logged, when it cannot
    // be opened: Append then tries again on its own.
    bool Open(const std::string& path);
    bool IsOpen() const { return static_cast<bool>(m_fd); }
    // Closes the file; Append writes nothing until the next Open.
    void Close();

    // Appends one record. A write that fails is taken back, so the file always holds whole
    // records. False when the file is closed or the write failed. A failure (a full disk) is
    // logged once; later records try again (a file that could not be opened is opened again
    // at most every kRetryInterval), and the first one written says how many were lost.
    bool Append(const CStatRecord& record);

    static constexpr std::chrono::milliseconds kRetryInterval{2000};

    // Calls visit for every whole record of path, in file order, after the four bytes of
    // the version (not checked). False, with nothing visited, when path cannot be opened;
    // a read error ends the walk (logged).
    static bool ReadRecords(const std::string& path,
                            const std::function<void(const CStatRecord&)>& visit);

private:
    bool OpenFile(const std::string& path, std::string& reason);
    // Writes record at the end of the file; false with the reason.
    bool Write(const CStatRecord& record, std::string& reason);

    UniqueFd m_fd;
    uint64_t m_sizeBytes = 0;  // the file's length: where the next record goes
    std::string m_path;        // from Open until Close
    CWriteOutage m_outage{kRetryInterval};
};
