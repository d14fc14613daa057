#pragma once
// Which opens of one file may exist at the same time inside this process. Each open says what
// it does (read, write) and what it lets later and earlier opens do (share read, share write);
// an open is refused when any open of the same file denies what it does, or does something it
// denies. So an upload that shares nothing never interleaves with another upload, and never
// empties a file that a download is reading. Files are told apart by device and inode, so
// every path (hard link) of a file counts.

#include <map>
#include <mutex>

#include "platform/File.h"
#include "platform/Result.h"

struct FileShareMode {
    bool read = false;
    bool write = false;
    bool shareRead = false;
    bool shareWrite = false;
};

class FileShareTable {
public:
    // One recorded open; dropping it (or Release) takes the open out of the table.
    class Lease {
    public:
        Lease() = default;
        ~Lease() { Release(); }
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        bool IsHeld() const { return m_table != nullptr; }
        void Release();

    private:
        friend class FileShareTable;
        Lease(FileShareTable* table, FileId file, FileShareMode mode)
            : m_table(table), m_file(file), m_mode(mode) {}

        FileShareTable* m_table = nullptr;
        FileId m_file;
        FileShareMode m_mode;
    };

    // Records an open of file. Fails with EBUSY (a sharing violation) when the rules above
    // refuse it; the table is unchanged then.
    Result<Lease> Acquire(FileId file, FileShareMode mode);

    // The table every file of the process goes through.
    static FileShareTable& Process();

private:
    struct OpenCounts {
        int readers = 0;
        int writers = 0;
        int denyingRead = 0;
        int denyingWrite = 0;
    };

    void Release(FileId file, FileShareMode mode);
    // Adds (step +1) or takes out (-1) one open; called with m_mutex held.
    void Adjust(FileId file, FileShareMode mode, int step);

    std::mutex m_mutex;
    std::map<FileId, OpenCounts> m_files;
};
