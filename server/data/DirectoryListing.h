#pragma once
// The answers to LIST and NLST: what a listing covers, read from the file system, and its lines.
//
// LIST gives one UNIX-style long line per entry, NLST only the names:
//
//     "-rw-r--r--   1 user     group        1234 Mar 05 14:07 notes.txt\r\n"
//     "dr--r--r--   1 user     group           0 Dec 31  2022 pub\r\n"
//
// type ('d' for directories, '-' otherwise); the write permission of owner, group and others
// (read is always shown, execute never); a link count of 1; the owner cut or padded to 8 and the
// group to 5 columns ("user" and "group" unless names are asked for); the size right-aligned in
// 11 columns (0 for directories); month ("C" locale names), day, and the time for entries less
// than about a year old, else the year; the name.
//
// A listing covers a directory's entries, one file, the entries of a directory that match a
// pattern with '*' or '?' in the path's last part, or (the multi-root "/") the user's roots as
// directories under their virtual names. Entries are read through the directory's descriptor,
// beneath the user's root: symbolic links are shown as what they lead to when that lies beneath
// the root, and left out otherwise.
//
// Hidden entries (names starting with '.', "." and ".." aside) are listed only where the root's
// permission bits have DisplayHidden. SECURITY: a name holding CR or LF is never listed: it would
// end its line early and forge lines of its own.
//
// Lines are collected into chunks of at most kChunkBytes; each full chunk goes to the sender at
// once. The first failed send ends the listing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Directory.h"
#include "server/data/DataConnection.h"
#include "server/users/VirtualFileSystem.h"

// A point in time as the listing shows it; month 1 to 12.
struct CListingTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
};

// seconds since 1970 broken down in UTC or in the local time zone. False when the time cannot
// be shown (out of range).
bool ToListingTime(int64_t seconds, bool utc, CListingTime& out);

// One entry as the line formatter sees it.
struct CListingEntry {
    std::string name;
    bool isDirectory = false;
    bool ownerWritable = false;
    bool groupWritable = false;
    bool othersWritable = false;
    uint64_t sizeBytes = 0;
    CListingTime modified;
    std::string owner = "user";
    std::string group = "group";
};

// A name starting with '.', other than "." and "..".
bool IsHiddenName(std::string_view name);

// The line of entry into line: long with kListLong in flags, else the name alone. now is the
// time the listing began (UTC fields), permissions the bits of the root the entry lies in.
// False, line unspecified, when the entry gets no line: a hidden entry without DisplayHidden,
// a name holding CR or LF, a file under kListDirectory, "." or ".." under kListAlmostAll.
bool FormatFileData(const CListingEntry& entry, unsigned flags, uint32_t permissions,
                    const CListingTime& now, std::string& line);

// Whether name matches pattern: '*' stands for any run of characters, '?' for one (UTF-8)
// character, every other byte for itself (no classes, no escapes).
bool MatchesWildcard(std::string_view pattern, std::string_view name);

// Lines collected into chunks of at most kChunkBytes bytes.
class CListingChunks {
public:
    static constexpr size_t kChunkBytes = 4095;
    using Sender = std::function<TransferResult(std::string_view chunk)>;

    explicit CListingChunks(Sender send) : m_send(std::move(send)) {}

    // Adds line; a chunk that would grow past kChunkBytes is sent first. After a failed send
    // nothing more is sent and every call returns that failure.
    TransferResult Add(std::string_view line);
    // Sends what is collected (nothing when empty).
    TransferResult Flush();

private:
    TransferResult Send();

    Sender m_send;
    std::string m_chunk;
    TransferResult m_result = TransferResult::Complete;
};

// What a listing needs besides the file system.
struct CListingSettings {
    bool listUsesUtc = true;       // dates in UTC, else in the local time zone
    bool ownerGroupNames = false;  // the entries' owner and group names, else "user"/"group"
    int64_t nowSeconds = 0;        // wall clock when the listing began
};

class CDirectoryListing {
public:
    // fileSystem must outlive the listing; send gets each chunk.
    CDirectoryListing(const CVirtualFileSystem& fileSystem, CListingSettings settings,
                      CListingChunks::Sender send);

    ~CDirectoryListing();

    // A listing comes in two steps, so that a command can refuse one that cannot be made before
    // it opens the data connection:
    //
    // 1. LIST (nlst false: long lines) or NLST of argument, "-options path" (ParseListOptions)
    //    relative to currentDirectory (no path lists currentDirectory): finds and opens what
    //    the listing covers. False, with nothing to send, when the path is invalid, lies in no
    //    root, cannot be read (logged) or (a pattern) matches no name.
    bool Open(std::string argument, std::string_view currentDirectory, bool nlst);
    // 2. Sends what Open found: Complete when the listing was sent whole, the send's failure
    //    otherwise (ReadFailed when the folder could not be read to its end, or without Open).
    TransferResult Send();
    // Both steps: ReadFailed, with nothing sent, when Open fails.
    TransferResult SendListing(std::string argument, std::string_view currentDirectory, bool nlst);

    // Names of the entry's owner and group into owner and group; "user" and "group" when
    // names are not asked for or have none. False when the owner has no name.
    bool GetOwnerGroupFromFile(const EntryStatus& status, std::string& owner,
                               std::string& group) const;

private:
    struct Target;

    // Opens target's folder or file beneath its root; a pattern must match an entry's name.
    bool OpenTarget(Target& target) const;
    bool RootNameMatches(std::string_view pattern) const;
    static bool EntryNameMatches(DirectoryReader& reader, std::string_view pattern);
    // The multi-root "/": the roots whose virtual names match pattern (every root when empty),
    // in their order. A root whose folder cannot be opened is logged and left out.
    TransferResult SendRootDirectory(unsigned flags, std::string_view pattern);
    // The entries of the directory that reader reads (resolved names it, own is its status).
    TransferResult SendEntries(const CResolvedPath& resolved, DirectoryReader& reader,
                               const EntryStatus& own, unsigned flags, std::string_view pattern);
    TransferResult AddEntry(const std::string& name, const EntryStatus& status, unsigned flags,
                            uint32_t permissions);
    CListingEntry MakeEntry(const std::string& name, const EntryStatus& status) const;

    const CVirtualFileSystem& m_fileSystem;
    CListingSettings m_settings;
    CListingTime m_now;
    CListingChunks m_chunks;
    std::unique_ptr<Target> m_target;  // from Open to Send
};
