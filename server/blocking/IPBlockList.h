#pragma once
// Which client addresses may connect: single IPv4 addresses and address ranges, with either
// the listed addresses denied (deny mode) or only the listed addresses admitted (allow mode).
// Kept in "blockList.xml" (ISO-8859-1):
//
//   <vintrell><blockList version="1.0" mode="denyListed"|"allowListed">
//     <item type="single"><address>a</address><blockedSince time="s"/><blockFor minutes="m"/>
//     </item>
//     <item type="range"><addressFrom>a</addressFrom><addressTo>b</addressTo>...</item>
//   </blockList></vintrell>
//
// Locking: every caller holds GetLock() around its calls, except IsAllowed, which takes it.
//
// Safety: a blockList.xml that exists but cannot be loaded is never saved over until a load
// succeeds. While such a file is in allow mode, IsAllowed refuses everyone (an allow list that
// silently emptied would otherwise admit everyone); in deny mode the error is logged and the
// server keeps running with an empty list.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/IPAddress.h"
#include "foundation/ProcessSingleton.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"

class CIPBlockEntry {
public:
    static constexpr int kSingle = 0;
    static constexpr int kRange = 1;
    static constexpr int kForever = -1;  // blockFor of an entry that never expires

    // A single entry with no address.
    CIPBlockEntry() = default;
    // An entry of type (kSingle or kRange) that never expires, made at blockedSince (seconds
    // since 1970).
    CIPBlockEntry(int type, const CIPAddress& address, const CIPAddress& addressTo,
                  int64_t blockedSince = SystemClock().WallSeconds());
    // A single address that never expires.
    explicit CIPBlockEntry(const CIPAddress& address,
                           int64_t blockedSince = SystemClock().WallSeconds());

    int GetType() const { return m_type; }
    // The single address, or the first address of a range.
    CIPAddress GetAddress() const { return m_address; }
    // The last address of a range; empty for a single address.
    CIPAddress GetAddressTo() const { return m_addressTo; }
    // Minutes the entry lasts from GetBlockedSince(), or kForever.
    int GetBlockFor() const { return m_blockFor; }
    void SetBlockFor(int minutes) { m_blockFor = minutes; }
    int64_t GetBlockedSince() const { return m_blockedSince; }
    void SetBlockedSince(int64_t seconds) { m_blockedSince = seconds; }

    // Whether the entry's minutes have run out at now (seconds since 1970): it then matches
    // nobody, whenever the timer's sweep removes it.
    bool HasExpired(int64_t now) const;

    // Equal type and equal address texts; the times do not count.
    bool operator==(const CIPBlockEntry& other) const;

private:
    int m_type = kSingle;
    CIPAddress m_address;
    CIPAddress m_addressTo;
    int m_blockFor = kForever;
    int64_t m_blockedSince = 0;
};

// What an administrator's add did (CIPBlockList::AddCheckedEntry).
enum class AddBlockResult { Added, Duplicate, InvalidRange, InvalidAddress };

// A copy of the list's mode and entries, for a view that must not hold the lock.
struct CIPBlockListCopy;

// The process's block list is GetInstance() (ProcessSingleton); DeleteInstance is the final
// clean-up's.
class CIPBlockList : public ProcessSingleton<CIPBlockList> {
public:
    static constexpr int kAllowListed = 0;  // only listed addresses may connect
    static constexpr int kDenyListed = 1;   // listed addresses may not connect

    // Empty, deny mode. clock gives "now" for new entries and expiry.
    explicit CIPBlockList(const Clock& clock = SystemClock());
    CIPBlockList(const CIPBlockList&) = delete;
    CIPBlockList& operator=(const CIPBlockList&) = delete;

    // The block-list lock (recursive: IsAllowed takes it again under a holder).
    std::recursive_mutex& GetLock() const { return m_lock; }

    int GetMode() const { return m_mode; }
    void SetMode(int mode) { m_mode = mode; }

    // 1 when address may connect, 0 when it is refused. Takes the lock itself.
    int IsAllowed(const CIPAddress& address) const;
    // Whether an entry matches address; the last matching entry is copied into out. A range
    // matches valid dotted addresses from its first to its last address, both included; a
    // single entry matches only its exact text. In deny mode an expired entry matches nothing
    // (a block whose time is over refuses nobody, whenever the timer removes it); in allow
    // mode it admits until the timer removes it.
    bool Lookup(const CIPAddress& address, CIPBlockEntry& out) const;
    // Whether an equal entry is listed that has not expired.
    bool Contains(const CIPBlockEntry& entry) const;
    // Appends entry unless an equal one is listed (then false, nothing changes); an equal one
    // that expired is replaced by it, in its place.
    bool AddEntry(const CIPBlockEntry& entry);
    // The same for a new entry that never expires, made now.
    bool AddEntry(const CIPAddress& address, const CIPAddress& addressTo, int type);
    // An administrator's add: a new entry that never expires, made now, after these checks in
    // this order: InvalidAddress unless from (and for a range to) is a strict dotted IPv4
    // address; Duplicate when an equal entry is listed (and has not expired); InvalidRange for a
    // range whose first address is above its last (compared as unsigned numbers). Type is kSingle
    // or kRange; a single entry's to is ignored.
    AddBlockResult AddCheckedEntry(int type, const CIPAddress& from, const CIPAddress& to);
    // Removes every equal entry.
    void RemoveEntry(const CIPBlockEntry& entry);
    // Removes every timed entry whose minutes have run out.
    void ExpireEntries();
    // Removes all entries; the mode stays.
    void Clear() { m_entries.clear(); }
    const std::vector<CIPBlockEntry>& GetEntries() const { return m_entries; }
    CIPBlockListCopy Copy() const;

    // Replaces the entries and the mode by those of path (first made private when others may
    // read it, with a WARN). False, with GetLastError(), when it
    // cannot be read or parsed or has no "blockList" element. A missing file gives an empty
    // list in the mode held before; any other failure is logged at ERROR and holds saves back
    // until a load succeeds. The mode of a file that does not parse is taken from its text
    // where it can be found there, else the mode held before stays.
    bool Load(const std::string& path);
    // Writes the list to path (mode 0600: it tells which addresses are blocked), replacing it
    // atomically. False, with GetLastError(), on failure
    // and while a failed load holds saves back.
    bool Save(const std::string& path);
    // Save in three steps, so that only the first needs the lock: a copy of the list for a
    // save to path into out, false (with GetLastError(), naming path) while a failed load
    // holds saves back; the file's text for a copy; and the atomic replace of path (mode
    // 0600; write as AtomicFileWriter::Begin's). The last two are false with the reason in
    // error.
    bool CopyToSave(const std::string& path, CIPBlockListCopy& out);
    static bool Encode(const CIPBlockListCopy& list, std::string& out, std::string& error);
    static bool WriteEncoded(const std::string& path, const std::string& contents,
                             std::string& error, AtomicFileWriter::WriteFunction write = WriteAll);
    std::string GetLastError() const { return m_lastError; }

    // True after a failed Load of an existing file, until a Load succeeds.
    bool LastLoadFailed() const { return m_loadFailed; }

private:
    bool LoadDocument(const std::string& path);
    std::vector<CIPBlockEntry>::iterator FindEqual(const CIPBlockEntry& entry);

    mutable std::recursive_mutex m_lock;
    const Clock& m_clock;
    int m_mode = kDenyListed;
    std::vector<CIPBlockEntry> m_entries;
    std::string m_lastError;
    bool m_loadFailed = false;
    std::string m_failedLoadPath;
};

struct CIPBlockListCopy {
    int mode = CIPBlockList::kDenyListed;
    std::vector<CIPBlockEntry> entries;  // in list order
};
