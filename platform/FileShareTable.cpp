/*
 * Counts, for each file identity, the live opens that read, write, deny reading and deny writing.
 * Acquire checks a requested mode against those counts under the mutex, then adds it and returns a
 * Lease. Lease's destructor or Release subtracts the same mode through the private Release and
 * Adjust. An entry whose counts all return to zero is erased, so the map holds only files with
 * live opens.
 */
#include "platform/FileShareTable.h"

#include <cerrno>
#include <utility>

FileShareTable::Lease::Lease(Lease&& other) noexcept
    : m_table(std::exchange(other.m_table, nullptr)), m_file(other.m_file), m_mode(other.m_mode) {}

FileShareTable::Lease& FileShareTable::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        Release();
        m_table = std::exchange(other.m_table, nullptr);
        m_file = other.m_file;
        m_mode = other.m_mode;
    }
    return *this;
}

void FileShareTable::Lease::Release() {
    if (FileShareTable* table = std::exchange(m_table, nullptr)) table->Release(m_file, m_mode);
}

Result<FileShareTable::Lease> FileShareTable::Acquire(FileId file, FileShareMode mode) {
    std::lock_guard lock(m_mutex);
    auto found = m_files.find(file);
    // Example: an open that reads and shares reading but not writing is refused while another open
    // writes, because writers is then above 0.
    const OpenCounts counts = found == m_files.end() ? OpenCounts{} : found->second;
    const bool refused =
        (mode.read && counts.denyingRead > 0) || (mode.write && counts.denyingWrite > 0) ||
        (!mode.shareRead && counts.readers > 0) || (!mode.shareWrite && counts.writers > 0);
    if (refused) return SysError{EBUSY, "share file"};
    Adjust(file, mode, +1);
    return Lease(this, file, mode);
}

void FileShareTable::Release(FileId file, FileShareMode mode) {
    std::lock_guard lock(m_mutex);
    Adjust(file, mode, -1);
}

void FileShareTable::Adjust(FileId file, FileShareMode mode, int step) {
    OpenCounts& counts = m_files[file];
    counts.readers += mode.read ? step : 0;
    counts.writers += mode.write ? step : 0;
    counts.denyingRead += mode.shareRead ? 0 : step;
    counts.denyingWrite += mode.shareWrite ? 0 : step;
    if (counts.readers == 0 && counts.writers == 0 && counts.denyingRead == 0 &&
        counts.denyingWrite == 0)
        m_files.erase(file);
}

FileShareTable& FileShareTable::Process() {
    static FileShareTable table;
    return table;
}
