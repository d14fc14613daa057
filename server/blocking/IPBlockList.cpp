/*
 * Keeps the addresses and inclusive ranges that are either refused (deny mode) or the only ones
 * admitted (allow mode), and reads and writes them as an XML file. Load clears the entries, parses
 * the file and adds each item through AddEntry. When the file exists but cannot be loaded, the
 * list remembers the failure: IsAllowed then refuses everyone in allow mode, and Save will not
 * write over the file until a load succeeds. Save copies the list, encodes the copy to text and
 * replaces the file atomically. Expired entries stay in the vector until ExpireEntries removes
 * them, but Contains, AddEntry and deny-mode Lookup already pass over them. IsAllowed alone takes
 * the list's lock; other callers, such as the failed-login tracker, hold GetLock() around their
 * calls.
 */
#include "server/blocking/IPBlockList.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "foundation/PrivateFiles.h"
#include "foundation/VintrellException.h"
#include "foundation/XmlWrapper.h"
#include "foundation/logging/Logging.h"
#include "platform/AtomicFile.h"
#include "platform/File.h"

namespace {

// The empty document Encode fills in; Encode reaches the blockList element as the root's first
// child.
constexpr const char* kTemplate =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><vintrell><blockList></blockList></vintrell>";
constexpr const char* kEncoding = "ISO-8859-1";
// On reading, any mode text other than the deny text means allow mode.
constexpr const char* kDenyListedText = "denyListed";
constexpr const char* kAllowListedText = "allowListed";

// The mode written in a file that does not parse, so that a damaged allow list stays one.
std::optional<int> ModeInDamagedFile(const std::string& path) {
    // The file did not parse, so only a plain text search for the mode attribute is left.
    auto text = ReadWholeFile(path);
    if (!text) return std::nullopt;
    // Each quote style is tried in turn, and within each one allow mode is looked for before deny
    // mode.
    for (const char quote : {'"', '\''}) {
        const std::string mode = std::string("mode=") + quote;
        if (text.Value().find(mode + kAllowListedText + quote) != std::string::npos)
            return CIPBlockList::kAllowListed;
        if (text.Value().find(mode + kDenyListedText + quote) != std::string::npos)
            return CIPBlockList::kDenyListed;
    }
    // Neither mode was found, so the caller keeps the mode it already held.
    return std::nullopt;
}

// Inserts at position count and then advances it, so successive calls append children in order 0,
// 1, 2.
CXmlNodeWrapper AppendElement(CXmlNodeWrapper& parent, int& count, const std::string& name) {
    return parent.InsertNode(count++, name);
}

}  // namespace

// ---- CIPBlockEntry

CIPBlockEntry::CIPBlockEntry(int type, const CIPAddress& address, const CIPAddress& addressTo,
                             int64_t blockedSince)
    : m_type(type), m_address(address), m_addressTo(addressTo), m_blockedSince(blockedSince) {}

CIPBlockEntry::CIPBlockEntry(const CIPAddress& address, int64_t blockedSince)
    : m_address(address), m_blockedSince(blockedSince) {}

// A negative block time never expires. With blockFor 30 and blockedSince 1000, the entry expires
// only from now 2801 on, because 2800 - 1000 = 1800 is not more than 30 * 60.
bool CIPBlockEntry::HasExpired(int64_t now) const {
    return m_blockFor >= 0 && now - m_blockedSince > int64_t{m_blockFor} * 60;
}

// The times are ignored, so a renewed block of the same address or range matches the old entry in
// AddEntry, RemoveEntry and Contains.
bool CIPBlockEntry::operator==(const CIPBlockEntry& other) const {
    return m_type == other.m_type && m_address == other.m_address &&
           m_addressTo == other.m_addressTo;
}

// ---- CIPBlockList

CIPBlockList::CIPBlockList(const Clock& clock) : m_clock(clock) {}

// Returns 1 to admit and 0 to refuse.
int CIPBlockList::IsAllowed(const CIPAddress& address) const {
    std::lock_guard lock(m_lock);
    // SECURITY: an allow list that could not be read must not turn into "admit everyone".
    if (m_loadFailed && m_mode == kAllowListed) return 0;
    CIPBlockEntry match;
    const bool listed = Lookup(address, match);
    // Allow mode admits only listed addresses; deny mode refuses only listed ones.
    if (m_mode == kAllowListed) return listed ? 1 : 0;
    return listed ? 0 : 1;
}

bool CIPBlockList::Lookup(const CIPAddress& address, CIPBlockEntry& out) const {
    // SECURITY: ToDWORD reads any text as some number; only real addresses are placed in a
    // range.
    const bool valid = address.IsValid();
    // An invalid address gets number 0, but it still matches no range, because valid is checked
    // again below.
    const uint32_t number = valid ? address.ToDWORD() : 0;
    const int64_t now = m_clock.WallSeconds();
    bool found = false;
    // Every entry is scanned; when several match, out ends up holding the last one.
    for (const auto& entry : m_entries) {
        // A block whose time is over refuses nobody, however long before the timer sweeps it
        // (up to half a minute, and a whole sweep after a start).
        if (m_mode == kDenyListed && entry.HasExpired(now)) continue;
        bool matches;
        if (entry.GetType() == CIPBlockEntry::kSingle) {
            matches = entry.GetAddress() == address;
        } else {
            const CIPAddress first = entry.GetAddress();
            const CIPAddress last = entry.GetAddressTo();
            // Both ends are inclusive and compared as numbers, so a range with reversed ends
            // matches nothing.
            matches = valid && first.IsValid() && last.IsValid() && first.ToDWORD() <= number &&
                      number <= last.ToDWORD();
        }
        if (matches) {
            out = entry;
            found = true;
        }
    }
    return found;
}

std::vector<CIPBlockEntry>::iterator CIPBlockList::FindEqual(const CIPBlockEntry& entry) {
    return std::find(m_entries.begin(), m_entries.end(), entry);
}

// A duplicate check in which an equal entry counts only while it has not expired, whatever the
// mode.
bool CIPBlockList::Contains(const CIPBlockEntry& entry) const {
    const int64_t now = m_clock.WallSeconds();
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const CIPBlockEntry& listed) {
        return listed == entry && !listed.HasExpired(now);
    });
}

// Returns false and leaves the list unchanged when an equal entry is still in force. Otherwise it
// appends the entry, or overwrites an expired equal entry in place.
bool CIPBlockList::AddEntry(const CIPBlockEntry& entry) {
    const auto listed = FindEqual(entry);
    if (listed == m_entries.end()) {
        m_entries.push_back(entry);
        return true;
    }
    if (!listed->HasExpired(m_clock.WallSeconds())) return false;
    // An expired block is no block: the new entry takes its place.
    *listed = entry;
    return true;
}

bool CIPBlockList::AddEntry(const CIPAddress& address, const CIPAddress& addressTo, int type) {
    return AddEntry(CIPBlockEntry(type, address, addressTo, m_clock.WallSeconds()));
}

AddBlockResult CIPBlockList::AddCheckedEntry(int type, const CIPAddress& from,
                                             const CIPAddress& to) {
    // Any type other than kRange is stored as kSingle, and a single entry's second address is
    // dropped.
    const bool range = type == CIPBlockEntry::kRange;
    // SECURITY: ToDWORD reads any text as some number; only real addresses are compared.
    if (!from.IsValid() || (range && !to.IsValid())) return AddBlockResult::InvalidAddress;
    const CIPBlockEntry entry(range ? CIPBlockEntry::kRange : CIPBlockEntry::kSingle, from,
                              range ? to : CIPAddress(), m_clock.WallSeconds());
    // The checks run in this order: invalid addresses, then a live duplicate, then reversed range
    // ends.
    if (Contains(entry)) return AddBlockResult::Duplicate;
    if (range && from.ToDWORD() > to.ToDWORD()) return AddBlockResult::InvalidRange;
    (void)AddEntry(entry);
    return AddBlockResult::Added;
}

// Removes every equal entry, whether expired or not.
void CIPBlockList::RemoveEntry(const CIPBlockEntry& entry) { std::erase(m_entries, entry); }

// Runs in both modes, so in allow mode an expired entry stops admitting from here on.
void CIPBlockList::ExpireEntries() {
    const int64_t now = m_clock.WallSeconds();
    std::erase_if(m_entries, [now](const CIPBlockEntry& entry) { return entry.HasExpired(now); });
}

CIPBlockListCopy CIPBlockList::Copy() const { return CIPBlockListCopy{m_mode, m_entries}; }

bool CIPBlockList::Load(const std::string& path) {
    // The old entries are dropped first, so no return path below keeps them.
    m_entries.clear();
    // Only a missing file counts as an empty list; any other stat failure goes on to the load
    // attempt and its failure handling.
    if (auto status = StatPath(path); !status && status.ErrorCode() == ENOENT) {
        // Nothing there to keep: the list starts empty in the mode held before.
        m_lastError = status.Error().Describe();
        // No failure is remembered, so Save may create the file.
        m_loadFailed = false;
        return false;
    }
    // SECURITY: the list tells which addresses are blocked: the server's alone.
    LogPrivacyFindings(KeepPrivate(path));
    if (LoadDocument(path)) {
        m_loadFailed = false;
        return true;
    }
    // From here on, IsAllowed refuses everyone in allow mode and CopyToSave refuses to save, until
    // a later Load succeeds.
    m_loadFailed = true;
    m_failedLoadPath = path;
    // LoadDocument may just have set m_mode from the unparsable file's raw text.
    if (m_mode == kAllowListed)
        LOG_ERROR(ServerLogger(), "The block list " << path << " could not be loaded ("
                                                    << m_lastError
                                                    << "); it is an allow list, so every "
                                                       "connection is refused until it loads");
    else
        LOG_ERROR(ServerLogger(), "The block list " << path << " could not be loaded ("
                                                    << m_lastError
                                                    << "); no address is blocked until it "
                                                       "loads, and it is not saved over");
    return false;
}

bool CIPBlockList::LoadDocument(const std::string& path) {
    CXmlDocumentWrapper document;
    if (!document.Load(path)) {
        m_lastError = document.GetLastError();
        // When the raw text names a mode, that mode is kept, so an unparsable allow list still
        // refuses addresses instead of admitting them.
        if (auto mode = ModeInDamagedFile(path)) m_mode = *mode;
        return false;
    }
    try {
        CXmlNodeWrapper blockList = document.GetDocumentElement().SelectSingleNode("blockList");
        // A missing or unknown mode attribute means allow mode.
        m_mode = blockList.GetAttribute("mode") == kDenyListedText ? kDenyListed : kAllowListed;
        if (!blockList.IsValid()) {
            m_lastError = "No blockList element in " + path;
            return false;
        }
        const long count = blockList.GetChildCount();
        // Every child is read as an item: type "single" reads address, and anything else reads a
        // range from addressFrom to addressTo.
        for (int index = 0; index < count; ++index) {
            const CXmlNodeWrapper item = blockList.GetChildNode(index);
            const auto text = [&](const char* name) {
                return CIPAddress(item.SelectSingleNode(name).GetText());
            };
            CIPBlockEntry entry;
            if (item.GetAttribute("type") == "single")
                entry = CIPBlockEntry(CIPBlockEntry::kSingle, text("address"), CIPAddress());
            else
                entry =
                    CIPBlockEntry(CIPBlockEntry::kRange, text("addressFrom"), text("addressTo"));
            // The stored times are restored, so a block keeps its original start and length across
            // loads.
            entry.SetBlockedSince(item.SelectSingleNode("blockedSince").GetAttributeInt64("time"));
            entry.SetBlockFor(item.SelectSingleNode("blockFor").GetAttributeInt("minutes"));
            // Going through AddEntry means a repeated item collapses into one entry, unless the
            // earlier one has already expired.
            AddEntry(entry);
        }
        return true;
    } catch (const std::exception& error) {
        // The items read before the failure stay in the list.
        m_lastError = error.what();
        return false;
    }
}

bool CIPBlockList::Save(const std::string& path) {
    CIPBlockListCopy list;
    // While the last load has failed, nothing is written, so the file that could not be loaded is
    // never replaced by the list held in memory.
    if (!CopyToSave(path, list)) {
        LOG_ERROR(ServerLogger(), m_lastError);
        return false;
    }
    std::string contents;
    // Encoding and writing errors are left in m_lastError without being logged here.
    return Encode(list, contents, m_lastError) && WriteEncoded(path, contents, m_lastError);
}

bool CIPBlockList::CopyToSave(const std::string& path, CIPBlockListCopy& out) {
    if (m_loadFailed) {
        m_lastError = "Block list not saved to " + path + ": " + m_failedLoadPath +
                      " could not be loaded and is kept as it is until a load succeeds";
        return false;
    }
    out = Copy();
    return true;
}

// Uses only its arguments and the constants above, never the list's members.
bool CIPBlockList::Encode(const CIPBlockListCopy& list, std::string& out, std::string& error) {
    try {
        CXmlDocumentWrapper document;
        if (!document.LoadXML(kTemplate)) {
            error = document.GetLastError();
            return false;
        }
        CXmlNodeWrapper blockList = document.GetDocumentElement().GetChildNode(0);
        blockList.SetAttribute("version", "1.0");
        // Any mode other than allow is written as deny.
        blockList.SetAttribute("mode",
                               list.mode != kAllowListed ? kDenyListedText : kAllowListedText);
        int items = 0;
        for (const auto& entry : list.entries) {
            CXmlNodeWrapper item = AppendElement(blockList, items, "item");
            int children = 0;
            if (entry.GetType() == CIPBlockEntry::kSingle) {
                item.SetAttribute("type", "single");
                AppendElement(item, children, "address").SetText(entry.GetAddress().ToString());
            } else {
                item.SetAttribute("type", "range");
                AppendElement(item, children, "addressFrom").SetText(entry.GetAddress().ToString());
                AppendElement(item, children, "addressTo").SetText(entry.GetAddressTo().ToString());
            }
            // The times are written as attributes, which LoadDocument reads back as 64-bit and
            // plain integers.
            AppendElement(item, children, "blockedSince")
                .SetAttribute("time", entry.GetBlockedSince());
            AppendElement(item, children, "blockFor").SetAttribute("minutes", entry.GetBlockFor());
        }
        // The text is serialised in the single-byte encoding the template declares.
        if (!document.ToText(out, kEncoding)) {
            error = document.GetLastError();
            return false;
        }
        return true;
    } catch (const std::exception& exception) {
        error = exception.what();
        return false;
    }
}

bool CIPBlockList::WriteEncoded(const std::string& path, const std::string& contents,
                                std::string& error, AtomicFileWriter::WriteFunction write) {
    // The contents replace the whole file with the private file mode; write lets the caller choose
    // how the bytes are written.
    if (auto saved = ReplaceFileAtomically(path, contents, kPrivateFileMode, write); !saved) {
        error = saved.Error().Describe();
        return false;
    }
    return true;
}
