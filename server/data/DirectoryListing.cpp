/*
 * Builds the lines of a LIST or NLST answer and sends them in chunks. SendListing turns the
 * argument into option flags and a virtual path, and splits off a wildcard last part as a pattern.
 * It maps the path, then lists either the multi-root "/" through SendRootDirectory or one file or
 * directory through SendDirectory and SendEntries. Every entry goes through AddEntry, which builds
 * a CListingEntry with MakeEntry, formats it with FormatFileData against m_now and appends it to
 * m_chunks. A final Flush runs only when everything before it completed.
 */
#include "server/data/DirectoryListing.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "foundation/ExternalLib.h"
#include "foundation/NameCompare.h"
#include "foundation/Utilities.h"
#include "foundation/logging/Logging.h"
#include "platform/OpenBeneath.h"
#include "server/users/VirtualDirectory.h"

namespace {

// Indexed by CListingTime::month minus one, so the month names do not follow the process locale.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

bool HasLineBreak(std::string_view name) {
    return name.find_first_of("\r\n") != std::string_view::npos;
}

// Only '*' and '?' make a pattern; a last part with neither is listed as the path it names.
bool HasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

// Less than a year old by the calendar fields (dates in the future count as recent).
bool IsRecent(const CListingTime& time, const CListingTime& now) {
    // The fields are turned into fractional years: with now 2024-03-05, a time of 2023-03-06 gives
    // 1 + 0 - 1/365 ≈ 0.997, which is recent, while 2023-03-05 gives exactly 1.0, which is not.
    // Months count as twelfths and days as 1/365, so the cut-off is approximate.
    const double age =
        (now.year - time.year) + (now.month - time.month) / 12.0 + (now.day - time.day) / 365.0;
    return age < 1.0;
}

// A listing that cannot read what it is to list: logged, nothing sent.
TransferResult CannotList(const CMappedPath& mapped, const SysError& error) {
    LOG_ERROR(UserLogger(), "Unable to list " << mapped.virtualPath << ": " << error.Describe());
    // The caller returns this as its own result, so the listing stops before its remaining chunks
    // are flushed.
    return TransferResult::ReadFailed;
}

// The status a listing shows for name, an entry of the directory dirFd (whose own status is
// own) that resolved names.
Result<EntryStatus> StatusOfEntry(const CResolvedPath& resolved, int dirFd, const EntryStatus& own,
                                  const std::string& name) {
    // Names below are rebuilt from this path and opened relative to the root descriptor, never by
    // absolute path text.
    const std::string& relative = resolved.Mapped().relativePath;
    // "." is the listed directory itself, whose status the caller already holds.
    if (name == ".") return own;
    if (name == "..") {
        // Above a root lies what the user must not see: there ".." is the folder itself.
        auto parent = OpenBeneath(resolved.RootFd(), JoinPath(relative, ".."), O_PATH);
        // Any failure to open the parent falls back to own, not only the refusal at the root.
        return parent ? StatEntryFd(parent.Value().Get()) : own;
    }
    auto status = StatEntryAt(dirFd, name);
    // A failed stat or an entry that is not a link is returned unchanged.
    if (!status || !status.Value().isSymbolicLink) return status;
    // SECURITY: a link is shown as what it leads to only when that lies beneath the root; the
    // kernel refuses every other road while it follows the link.
    auto target = OpenBeneath(resolved.RootFd(), JoinPath(relative, name), O_PATH);
    // When the target cannot be reached beneath the root, the error comes back and SendEntries
    // leaves the entry out.
    return target ? StatEntryFd(target.Value().Get()) : target.Error();
}

}  // namespace

bool ToListingTime(int64_t seconds, bool utc, CListingTime& out) {
    const time_t time = static_cast<time_t>(seconds);
    tm fields{};
    // On failure out is left untouched, so the caller decides what a time that cannot be shown
    // looks like.
    if (!(utc ? gmtime_r(&time, &fields) : localtime_r(&time, &fields))) return false;
    // tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 2 become 2024 and 3.
    out.year = fields.tm_year + 1900;
    out.month = fields.tm_mon + 1;
    out.day = fields.tm_mday;
    out.hour = fields.tm_hour;
    out.minute = fields.tm_min;
    return true;
}

bool IsHiddenName(std::string_view name) {
    // "." and ".." begin with a dot but are never treated as hidden.
    return !name.empty() && name.front() == '.' && !IsDotEntry(name);
}

bool FormatFileData(const CListingEntry& entry, unsigned flags, uint32_t permissions,
                    const CListingTime& now, std::string& line) {
    // Returning false means the entry gets no line, and AddEntry treats that as success, not as an
    // error.
    if (IsHiddenName(entry.name) && (permissions & DirectoryPermission::DisplayHidden) == 0)
        return false;
    if (HasLineBreak(entry.name)) return false;
    // With kListDirectory only directories produce lines.
    if ((flags & kListDirectory) != 0 && !entry.isDirectory) return false;
    if ((flags & kListAlmostAll) != 0 && IsDotEntry(entry.name)) return false;
    // The short form is the bare name ended by CRLF.
    if ((flags & kListLong) == 0) {
        line = entry.name + "\r\n";
        return true;
    }
    const CListingTime& time = entry.modified;
    char timeOrYear[16];
    // The year branch adds a leading space, so " 2022" fills the same 5 columns as "14:07".
    if (IsRecent(time, now))
        std::snprintf(timeOrYear, sizeof timeOrYear, "%02u:%02u", static_cast<unsigned>(time.hour),
                      static_cast<unsigned>(time.minute));
    else
        std::snprintf(timeOrYear, sizeof timeOrYear, " %u", static_cast<unsigned>(time.year));
    const char* month = time.month >= 1 && time.month <= 12 ? kMonths[time.month - 1] : "???";
    char fields[128];
    // %-8.8s pads or cuts the owner to exactly 8 columns, so "administrator" appears as
    // "administ". The group is fitted to 5 columns the same way. Directories show size 0 whatever
    // their stored size is.
    std::snprintf(fields, sizeof fields, "%cr%c-r%c-r%c-   1 %-8.8s %-5.5s %11llu %s %02u %s ",
                  entry.isDirectory ? 'd' : '-', entry.ownerWritable ? 'w' : '-',
                  entry.groupWritable ? 'w' : '-', entry.othersWritable ? 'w' : '-',
                  entry.owner.c_str(), entry.group.c_str(),
                  static_cast<unsigned long long>(entry.isDirectory ? 0 : entry.sizeBytes), month,
                  static_cast<unsigned>(time.day), timeOrYear);
    // The name is appended after formatting, so the fixed-size buffer never cuts it short.
    line.assign(fields).append(entry.name).append("\r\n");
    return true;
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
    // '?' stands for one character: a UTF-8 lead byte with its continuation bytes.
    auto nextCharacter = [name](size_t at) {
        ++at;
        while (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) ++at;
        return at;
    };
    // Iterative match with one back-track point: the last '*' seen.
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = nextCharacter(n);
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Records where the '*' is and where in name it began to match, so that a later
            // mismatch can retry from there.
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = resume = nextCharacter(resume);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// --- Chunks ---

TransferResult CListingChunks::Add(std::string_view line) {
    // A failure sticks: once a send fails, later calls return it without sending.
    if (m_result != TransferResult::Complete) return m_result;
    // An empty chunk always takes the line, so a line longer than kChunkBytes becomes a chunk of
    // its own and is never split.
    if (!m_chunk.empty() && m_chunk.size() + line.size() > kChunkBytes) Send();
    m_chunk.append(line);
    return m_result;
}

TransferResult CListingChunks::Flush() {
    // Nothing is flushed after a failure, and an empty chunk sends nothing.
    if (m_result == TransferResult::Complete && !m_chunk.empty()) Send();
    return m_result;
}

TransferResult CListingChunks::Send() {
    // The chunk is cleared whatever the outcome, so its bytes are never sent twice.
    m_result = m_send(m_chunk);
    m_chunk.clear();
    if (m_result != TransferResult::Complete)
        LOG_ERROR(UserLogger(), "Unable to send directory listing");
    return m_result;
}

// --- Reading ---

CDirectoryListing::CDirectoryListing(const CVirtualFileSystem& fileSystem,
                                     CListingSettings settings, CListingChunks::Sender send)
    : m_fileSystem(fileSystem), m_settings(settings), m_chunks(std::move(send)) {
    // If the time cannot be broken down, m_now keeps its 1970-01-01 defaults.
    ToListingTime(m_settings.nowSeconds, true, m_now);
}

TransferResult CDirectoryListing::SendListing(std::string argument,
                                              std::string_view currentDirectory, bool nlst) {
    unsigned flags = ParseListOptions(argument, currentDirectory);
    // LIST always adds kListLong and NLST adds kListAlmostAll, so NLST never names "." or "..".
    flags |= nlst ? kListAlmostAll : kListLong;
    // SECURITY: a NUL byte would end the path early where the system reads it.
    std::string virtualPath;
    if (argument.find('\0') != std::string::npos ||
        !BuildVirtualPath(currentDirectory, argument, virtualPath))
        return TransferResult::ReadFailed;
    // A pattern in the last part lists the folder that holds it.
    std::string pattern;
    const size_t slash = virtualPath.rfind('/');
    if (HasWildcard(std::string_view(virtualPath).substr(slash + 1))) {
        pattern = virtualPath.substr(slash + 1);
        virtualPath.erase(slash == 0 ? 1 : slash);
    }
    CMappedPath mapped;
    if (!m_fileSystem.MapVirtualPath("/", virtualPath, mapped)) return TransferResult::ReadFailed;
    // The virtual root has no directory of its own, so its entries are the user's roots.
    const TransferResult result = mapped.IsVirtualRoot() ? SendRootDirectory(flags, pattern)
                                                         : SendDirectory(mapped, flags, pattern);
    // Flush runs only when the listing completed, so nothing is sent after a failure.
    return result == TransferResult::Complete ? m_chunks.Flush() : result;
}

TransferResult CDirectoryListing::SendRootDirectory(unsigned flags, std::string_view pattern) {
    // With no pattern an empty root list still completes; with a pattern, no matching name gives
    // ReadFailed.
    bool matched = pattern.empty();
    for (const CVirtualDirectory& root : m_fileSystem.ListVirtualRoot()) {
        // Root names match in any letter case, as everywhere else.
        if (!pattern.empty() &&
            !MatchesWildcard(FoldNameCase(pattern), FoldNameCase(root.GetName())))
            continue;
        matched = true;
        auto folder = OpenDirectoryHandle(root.GetPath());
        auto status = folder ? StatEntryFd(folder.Value().Get()) : folder.Error();
        // A root that cannot be opened still counts as matched; it is only logged and skipped.
        if (!status) {
            LOG_ERROR(UserLogger(), "Path error sending root directory " << root.GetPath());
            LOG_ERROR(UserLogger(), "Path error description: " << status.Error().Describe());
            continue;
        }
        const TransferResult added =
            AddEntry(root.GetName(), status.Value(), flags, root.GetPermissions());
        // The first failed send ends the loop and is returned as it is.
        if (added != TransferResult::Complete) return added;
    }
    return matched ? TransferResult::Complete : TransferResult::ReadFailed;
}

TransferResult CDirectoryListing::SendDirectory(const CMappedPath& mapped, unsigned flags,
                                                std::string_view pattern) {
    auto resolved = CVirtualFileSystem::Resolve(mapped);
    if (!resolved) return CannotList(mapped, resolved.Error());
    // An O_PATH handle is enough to stat the target without reading it.
    auto handle = resolved.Value().Open(O_PATH);
    auto status = handle ? StatEntryFd(handle.Value().Get()) : handle.Error();
    if (!status) return CannotList(mapped, status.Error());
    // A file is listed as one entry named after the last part of the virtual path, so
    // "/pub/notes.txt" gives "notes.txt". If the pattern's folder turns out to be a file, nothing
    // matches and the result is ReadFailed.
    if (!status.Value().file.isDirectory) {
        if (!pattern.empty()) return TransferResult::ReadFailed;
        const std::string name = mapped.virtualPath.substr(mapped.virtualPath.rfind('/') + 1);
        return AddEntry(name, status.Value(), flags, mapped.permissions);
    }
    // Opened for reading through the handle already checked: no path text is resolved again.
    auto directory = OpenBeneath(handle.Value().Get(), "", O_RDONLY | O_DIRECTORY);
    if (!directory) return CannotList(mapped, directory.Error());
    auto reader = DirectoryReader::Open(std::move(directory).Value());
    if (!reader) return CannotList(mapped, reader.Error());
    return SendEntries(resolved.Value(), reader.Value(), status.Value(), flags, pattern);
}

TransferResult CDirectoryListing::SendEntries(const CResolvedPath& resolved,
                                              DirectoryReader& reader, const EntryStatus& own,
                                              unsigned flags, std::string_view pattern) {
    const CMappedPath& mapped = resolved.Mapped();
    // Names that match but are then dropped, for a line break or a failed stat, still count as
    // matched.
    bool matched = pattern.empty();
    std::string name;
    for (;;) {
        auto next = reader.Next(name);
        if (!next) return CannotList(mapped, next.Error());
        // A successful Next that yields false marks the end of the directory.
        if (!next.Value()) break;
        if (!pattern.empty() && !MatchesWildcard(pattern, name)) continue;
        matched = true;
        if (HasLineBreak(name)) {
            LOG_WARN(UserLogger(), "A name with a line break in " << mapped.virtualPath
                                                                  << " is left out of the listing");
            continue;
        }
        // reader.Fd() is the directory itself, so each name is looked up relative to it.
        auto status = StatusOfEntry(resolved, reader.Fd(), own, name);
        if (!status) {
            // An entry whose status cannot be read is logged only at debug level and skipped.
            LOG_DEBUG(UserLogger(), "Left out of the listing: " << status.Error().Describe());
            continue;
        }
        const TransferResult added = AddEntry(name, status.Value(), flags, mapped.permissions);
        if (added != TransferResult::Complete) return added;
    }
    return matched ? TransferResult::Complete : TransferResult::ReadFailed;
}

TransferResult CDirectoryListing::AddEntry(const std::string& name, const EntryStatus& status,
                                           unsigned flags, uint32_t permissions) {
    std::string line;
    // An entry that FormatFileData rejects adds no line, yet the listing goes on.
    if (!FormatFileData(MakeEntry(name, status), flags, permissions, m_now, line))
        return TransferResult::Complete;
    return m_chunks.Add(line);
}

CListingEntry CDirectoryListing::MakeEntry(const std::string& name,
                                           const EntryStatus& status) const {
    CListingEntry entry;
    entry.name = name;
    entry.isDirectory = status.file.isDirectory;
    // The octal masks 0200, 0020 and 0002 are the write bits of owner, group and others.
    entry.ownerWritable = (status.permissionBits & 0200) != 0;
    entry.groupWritable = (status.permissionBits & 0020) != 0;
    entry.othersWritable = (status.permissionBits & 0002) != 0;
    entry.sizeBytes = status.file.sizeBytes;
    // Floor division: a time before 1970 belongs to the second before it.
    int64_t seconds = status.file.modifiedNs / 1'000'000'000;
    // Division truncates toward zero, so -1 ns gives 0 with remainder -1, and the decrement turns
    // it into second -1.
    if (status.file.modifiedNs % 1'000'000'000 < 0) --seconds;
    // A time that cannot be broken down is shown as 1970-01-01 00:00.
    if (!ToListingTime(seconds, m_settings.listUsesUtc, entry.modified)) entry.modified = {};
    GetOwnerGroupFromFile(status, entry.owner, entry.group);
    return entry;
}

bool CDirectoryListing::GetOwnerGroupFromFile(const EntryStatus& status, std::string& owner,
                                              std::string& group) const {
    // The defaults are set first, so every early return leaves them in place.
    owner = "user";
    group = "group";
    if (!m_settings.ownerGroupNames || !CExternalLib::IsInitialized()) return false;
    const auto ownerName = CExternalLib::GetUserNameOfId(status.ownerId);
    // Without an owner name, the group also stays "group", even if it has a name.
    if (!ownerName || ownerName->empty()) return false;
    owner = *ownerName;
    // A missing or empty group name keeps "group" while the owner name is still used.
    if (const auto groupName = CExternalLib::GetGroupNameOfId(status.groupId);
        groupName && !groupName->empty())
        group = *groupName;
    return true;
}
