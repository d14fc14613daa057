#include "server/statistics/StatisticsFile.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/BackupName.h"
#include "foundation/PrivateFiles.h"
#include "foundation/logging/Logging.h"
#include "platform/File.h"

namespace fs = std::filesystem;

namespace {

// Records read per call when the report walks the file.
constexpr size_t kRecordsPerRead = 4096;
// How many numbered names are tried when a backup name is taken.
constexpr int kMaxBackupSuffix = 100;

void PutLittleEndian(uint8_t* out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLittleEndian(const uint8_t* in, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

std::array<uint8_t, kStatsVersionBytes> EncodeVersion() {
    std::array<uint8_t, kStatsVersionBytes> bytes{};
    PutLittleEndian(bytes.data(), static_cast<uint32_t>(kStatsFileVersion), bytes.size());
    return bytes;
}

// Writes every byte at offset; a short write is an error.
Result<void> WriteAt(int fd, uint64_t offset, const void* data, size_t size) {
    auto placed = SeekFd(fd, static_cast<int64_t>(offset), SeekOrigin::Begin);
    if (!placed) return placed.Error();
    auto written = WriteAll(fd, data, size);
    if (!written) return written.Error();
    if (written.Value() != size) return SysError{ENOSPC, "write"};
    return {};
}

// Where the next record goes: the length of the file, after writing the version into an
// empty one.
Result<uint64_t> LengthWithVersion(int fd, const std::string& path) {
    auto status = StatFd(fd);
    if (!status) return status.Error();
    const uint64_t sizeBytes = status.Value().sizeBytes;
    if (sizeBytes >= kStatsVersionBytes) {
        // A record cut short (the process died while writing it) would shift every record
        // appended after it: the next one goes where the cut one began.
        const uint64_t whole = sizeBytes - (sizeBytes - kStatsVersionBytes) % kStatRecordBytes;
        if (whole == sizeBytes) return sizeBytes;
        LOG_WARN(ServerLogger(), "Dropping an incomplete record at the end of " << path);
        if (auto truncated = TruncateFd(fd, whole); !truncated)
            return SysError{truncated.ErrorCode(), "truncate " + path};
        return whole;
    }
    if (sizeBytes != 0) return sizeBytes;
    const auto version = EncodeVersion();
    if (auto written = WriteAt(fd, 0, version.data(), version.size()); !written)
        return SysError{written.ErrorCode(), "write " + path};
    return uint64_t{version.size()};
}

// Gives the old file a second name and drops the first, never replacing an existing file.
bool SetAside(const std::string& path, const std::string& backup) {
    for (int suffix = 0; suffix <= kMaxBackupSuffix; ++suffix) {
        const std::string name = suffix == 0 ? backup : backup + "." + std::to_string(suffix);
        std::error_code error;
        fs::create_hard_link(path, name, error);
        if (error == std::errc::file_exists) continue;
        if (error) {
            LOG_ERROR(ServerLogger(), "Unable to keep the statistics file "
                                          << path << " as " << name << ": " << error.message());
            return false;
        }
        fs::remove(path, error);
        if (error) {
            LOG_ERROR(ServerLogger(), "Unable to remove the statistics file "
                                          << path << " after keeping it as " << name << ": "
                                          << error.message());
            return false;
        }
        LOG_WARN(ServerLogger(), "The statistics file "
                                     << path << " has another format; it is kept as " << name
                                     << " and a new one is begun");
        return true;
    }
    LOG_ERROR(ServerLogger(),
              "Unable to keep the statistics file " << path << ": every backup name is taken");
    return false;
}

}  // namespace

std::array<uint8_t, kStatRecordBytes> EncodeStatRecord(const CStatRecord& record) {
    std::array<uint8_t, kStatRecordBytes> bytes{};
    PutLittleEndian(&bytes[0], static_cast<uint32_t>(record.type), 4);
    // bytes 4 to 7 stay 0
    PutLittleEndian(&bytes[8], static_cast<uint64_t>(record.time), 8);
    PutLittleEndian(&bytes[16], record.amount, 8);
    return bytes;
}

CStatRecord DecodeStatRecord(const uint8_t* bytes) {
    CStatRecord record;
    record.type = static_cast<int32_t>(static_cast<uint32_t>(GetLittleEndian(&bytes[0], 4)));
    record.time = static_cast<int64_t>(GetLittleEndian(&bytes[8], 8));
    record.amount = GetLittleEndian(&bytes[16], 8);
    return record;
}

void CStatisticsFile::Check(const std::string& path, int64_t nowSeconds) {
    std::array<uint8_t, kStatsVersionBytes> version{};
    {
        auto file = OpenRegularFile(path, FileAccess::Read, FileCreation::OpenExisting);
        if (!file) {
            if (file.ErrorCode() != ENOENT)
                LOG_ERROR(ServerLogger(),
                          "Unable to check the statistics file: " << file.Error().Describe());
            return;
        }
        auto read = ReadFull(file.Value().Get(), version.data(), version.size());
        if (!read) {
            LOG_ERROR(ServerLogger(),
                      "Unable to check the statistics file: " << read.Error().Describe());
            return;
        }
        if (read.Value() == 0) return;  // empty: Open writes the version
        if (read.Value() == version.size() && version == EncodeVersion()) return;
    }
    SetAside(path, TimeStampedBackupPath(path, nowSeconds));
}

bool CStatisticsFile::Open(const std::string& path) {
    if (m_fd) return true;
    m_path = path;
    m_outage = CWriteOutage(kRetryInterval);
    std::string reason;
    if (OpenFile(path, reason)) return true;
    LOG_ERROR(ServerLogger(),
              "Stats File Initialization Error : Unable to open stats file (" << reason << ")");
    // Said: the records that follow count as lost from now on, without another line.
    (void)m_outage.Failed(std::chrono::steady_clock::now(), 0);
    return false;
}

bool CStatisticsFile::OpenFile(const std::string& path, std::string& reason) {
    // SECURITY: the records tell who transferred what and when: the folder and its files are
    // the server's alone; one found readable by others is tightened and logged. A home that
    // went away is its owner's to bring back: never made again here.
    const fs::path folder = fs::path(path).parent_path();
    const PrivacyFindings found = KeepFolderPrivate(folder, MissingParents::Leave);
    if (std::error_code error; !found.failures.empty() && !fs::is_directory(folder, error)) {
        reason = found.failures.front();
        return false;
    }
    LogPrivacyFindings(found);
    auto file = OpenRegularFile(path, FileAccess::ReadWrite, FileCreation::OpenOrCreate);
    // A file made just now comes with the usual mode: made private without a warning.
    if (file) LogPrivacyFindings({{}, KeepPrivate(path).failures});
    Result<uint64_t> length =
        file ? LengthWithVersion(file.Value().Get(), path) : Result<uint64_t>(file.Error());
    if (!length) {
        reason = length.Error().Describe();
        return false;
    }
    m_fd = std::move(file).Value();
    m_sizeBytes = length.Value();
    return true;
}

void CStatisticsFile::Close() {
    m_path.clear();
    if (!m_fd) return;
    if (auto closed = CloseFd(m_fd); !closed)
        LOG_ERROR(ServerLogger(),
                  "Unable to close the statistics file: " << closed.Error().Describe());
}

bool CStatisticsFile::Write(const CStatRecord& record, std::string& reason) {
    // Records written to a file removed from outside (its folder or the home deleted) would
    // be lost without a word: it is let go, and made again once its folder is back.
    if (m_fd) {
        auto status = StatFd(m_fd.Get());
        if (status && status.Value().links == 0) (void)CloseFd(m_fd);
    }
    // A file that could not be opened is opened again here.
    if (!m_fd && !OpenFile(m_path, reason)) return false;
    const auto bytes = EncodeStatRecord(record);
    if (auto written = WriteAt(m_fd.Get(), m_sizeBytes, bytes.data(), bytes.size()); !written) {
        // A part of a record would shift every later one.
        (void)TruncateFd(m_fd.Get(), m_sizeBytes);
        reason = written.Error().Describe();
        return false;
    }
    m_sizeBytes += bytes.size();
    return true;
}

bool CStatisticsFile::Append(const CStatRecord& record) {
    if (m_path.empty()) return false;
    const auto now = std::chrono::steady_clock::now();
    // A write is cheap to try again; opening (making the folder, checking the version) waits.
    if (!m_fd && !m_outage.MayTry(now)) {
        m_outage.Skipped();
        return false;
    }
    if (std::string reason; !Write(record, reason)) {
        // A file that never opened was said by Open.
        if (m_outage.Failed(now))
            LOG_ERROR(ServerLogger(), "Unable to write a statistics record to "
                                          << m_path << ": " << reason
                                          << "; the counters go on, and the file is written "
                                             "again as soon as it can be");
        return false;
    }
    if (auto gap = m_outage.Written(now))
        LOG_WARN(ServerLogger(),
                 "The statistics file "
                     << m_path << " is written again; " << gap->lost << " records of the last "
                     << std::chrono::duration_cast<std::chrono::seconds>(gap->duration).count()
                     << " s could not be written");
    return true;
}

bool CStatisticsFile::ReadRecords(const std::string& path,
                                  const std::function<void(const CStatRecord&)>& visit) {
    auto file = OpenRegularFile(path, FileAccess::Read, FileCreation::OpenExisting);
    if (!file) return false;
    const int fd = file.Value().Get();
    AdviseSequentialIgnoringErrors(fd);
    std::array<uint8_t, kStatsVersionBytes> version{};
    if (auto read = ReadFull(fd, version.data(), version.size());
        !read || read.Value() < version.size())
        return true;
    std::vector<uint8_t> buffer(kRecordsPerRead * kStatRecordBytes);
    for (;;) {
        auto read = ReadFull(fd, buffer.data(), buffer.size());
        if (!read) {
            LOG_ERROR(ServerLogger(),
                      "Unable to read the statistics file: " << read.Error().Describe());
            return true;
        }
        const size_t records = read.Value() / kStatRecordBytes;
        for (size_t i = 0; i < records; ++i) visit(DecodeStatRecord(&buffer[i * kStatRecordBytes]));
        if (read.Value() < buffer.size()) return true;
    }
}
