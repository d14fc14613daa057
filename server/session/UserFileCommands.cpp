// The file and directory commands: downloads and uploads (RETR, STOR, STOU, APPE) with their
// restart offset (REST), removing and making (DELE, RMD, MKD), renaming (RNFR, RNTO) and the
// size and time of a file (SIZE, MDTM).
//
// Every path is resolved beneath its root, and files are opened and names changed through
// handles opened there (CResolvedPath), never through a path text: what was checked is what is
// used. Each command reads top to bottom: map, check the root's permission bit, act, reply.

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include "foundation/FileWrapper.h"
#include "foundation/RegistrySettings.h"
#include "foundation/Utilities.h"
#include "foundation/logging/Logging.h"
#include "platform/DirectoryEntries.h"
#include "platform/SystemError.h"
#include "server/session/Replies.h"
#include "server/session/User.h"

namespace {

constexpr mode_t kNewDirectoryMode = 0777;  // less the umask

// Unique upload names: "unq", four hex digits, ".tmp".
constexpr unsigned kUniqueNumbers = 0x10000;
// The longest MDTM time stamp looked for before the path.
constexpr size_t kMaxTimeStampBytes = 31;

constexpr int64_t kNsPerSecond = 1'000'000'000;

struct MdtmSettings {
    bool utc = true;
    bool setModifyTime = true;
    bool setAccessTime = false;
};

MdtmSettings ReadMdtmSettings() {
    std::lock_guard lock(SettingsLock());
    const CRegistrySettings& settings = CRegistrySettings::GetInstance();
    MdtmSettings read;
    read.utc = settings.Get(NumberSetting::MDTMUsesUTC) != 0;
    read.setModifyTime = settings.Get(NumberSetting::MDTMSetModifyTime) != 0;
    read.setAccessTime = settings.Get(NumberSetting::MDTMSetAccessTime) != 0;
    return read;
}

bool IsDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// REST's number: leading blanks, an optional sign, then digits up to the first other
// character; text that is no number is 0. Empty for a negative number or one beyond 63 bits.
std::optional<uint64_t> ParseRestartOffset(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    uint64_t value = 0;
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const auto digit = static_cast<uint64_t>(text[at] - '0');
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

void LogRefusedPath(const CMappedPath& mapped, const SysError& error) {
    if (error.code == EXDEV || error.code == ELOOP)
        LOG_WARN(UserLogger(), "Path \"" << mapped.virtualPath
                                         << "\" refused: it leads out of its root ("
                                         << error.Describe() << ")");
}

// The length of an open transfer file; empty (logged) when it cannot be read.
std::optional<uint64_t> LengthOf(CFileWrapper& file, const CMappedPath& mapped) {
    try {
        return file.GetLength();
    } catch (const CFileWrapperException& error) {
        LOG_ERROR(UserLogger(),
                  "Unable to read the length of " << mapped.PhysicalPath() << ": " << error.what());
        return std::nullopt;
    }
}

// The folder holding mapped's last name, opened beneath its root, and that name.
Result<BeneathEntry> OpenEntry(const CMappedPath& mapped) {
    auto resolved = CVirtualFileSystem::Resolve(mapped);
    if (!resolved) return resolved.Error();
    return resolved.Value().OpenParent();
}

// A failed change of mapped's name: what was done and why it failed.
void LogEntryFailure(const CMappedPath& mapped, const SysError& error, const char* action) {
    LogRefusedPath(mapped, error);
    LOG_ERROR(UserLogger(), action << " " << mapped.PhysicalPath() << ": " << error.Describe());
}

// The time of an MDTM stamp "YYYYMMDD" or "YYYYMMDDHHMMSS" (ns since 1970), read as UTC or as
// local time. Empty for any other text and for dates that do not exist.
std::optional<int64_t> ParseTimeStamp(const std::string& stamp, bool utc) {
    if (!IsDigits(stamp) || (stamp.size() != 8 && stamp.size() != 14)) return std::nullopt;
    auto field = [&](size_t at, size_t length) { return std::stoi(stamp.substr(at, length)); };
    std::tm fields{};
    fields.tm_year = field(0, 4) - 1900;
    fields.tm_mon = field(4, 2) - 1;
    fields.tm_mday = field(6, 2);
    if (stamp.size() == 14) {
        fields.tm_hour = field(8, 2);
        fields.tm_min = field(10, 2);
        fields.tm_sec = field(12, 2);
    }
    fields.tm_isdst = -1;
    std::tm asked = fields;
    const time_t seconds = utc ? timegm(&fields) : mktime(&fields);
    // The conversions quietly move impossible dates (February 30, hour 25) elsewhere; such
    // a date is refused instead.
    std::tm back{};
    if (!(utc ? gmtime_r(&seconds, &back) : localtime_r(&seconds, &back))) return std::nullopt;
    if (back.tm_year != asked.tm_year || back.tm_mon != asked.tm_mon ||
        back.tm_mday != asked.tm_mday || back.tm_hour != asked.tm_hour ||
        back.tm_min != asked.tm_min || back.tm_sec != asked.tm_sec)
        return std::nullopt;
    return static_cast<int64_t>(seconds) * kNsPerSecond;
}

// "YYYYMMDDHHMMSS" of a time (ns since 1970) in UTC or local time; empty when it has none.
std::optional<std::string> FormatTimeStamp(int64_t ns, bool utc) {
    int64_t seconds = ns / kNsPerSecond;
    if (ns % kNsPerSecond < 0) --seconds;
    const auto time = static_cast<time_t>(seconds);
    std::tm fields{};
    if (!(utc ? gmtime_r(&time, &fields) : localtime_r(&time, &fields))) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return std::string(text);
}

}  // namespace

bool CUser::MapOrReply(const std::string& path, CMappedPath& mapped, const char* failureReply) {
    if (MapVirtualPath(path, mapped)) return true;
    SendReply(failureReply);
    return false;
}

int CUser::OpenTransferFile(const CMappedPath& mapped, FileCreation creation, unsigned mode,
                            CFileWrapper& file) {
    auto resolved = CVirtualFileSystem::Resolve(mapped);
    if (!resolved) return resolved.ErrorCode();
    const FileAccess access =
        (mode & 3) == FileOpenMode::Read ? FileAccess::Read : FileAccess::Write;
    auto opened = resolved.Value().OpenFile(access, creation);
    if (!opened) {
        LogRefusedPath(mapped, opened.Error());
        return opened.ErrorCode();
    }
    return file.Adopt(std::move(opened).Value(), mode) ? 0 : file.GetLastError();
}

// --- Transfers ---

void CUser::HandleRetrieveCommand(const std::string& arguments) {
    CMappedPath mapped;
    if (!MapOrReply(arguments, mapped, Reply::kInvalidPath)) {
        m_restartOffset = 0;
        return;
    }
    if (!CheckPathPermission(kMayDownload, mapped)) {
        SendReply(Reply::kNoDownloadPermission);
        return;
    }
    const uint64_t offset = std::exchange(m_restartOffset, 0);
    CFileWrapper file;
    if (const int error =
            OpenTransferFile(mapped, FileCreation::OpenExisting, FileOpenMode::Download, file)) {
        GetDataConnection().ReportOpenFailure(mapped.PhysicalPath(), error, false);
        SendReply(Reply::kDownloadFailed);
        return;
    }
    RunDownload(file, mapped.PhysicalPath(), offset, Reply::kDownloadFailed);
}

void CUser::HandleStoreCommand(const std::string& arguments) {
    CMappedPath mapped;
    if (!MapOrReply(arguments, mapped, Reply::kInvalidPath)) {
        m_restartOffset = 0;
        return;
    }
    const bool mayReplace = CheckPathPermission(kMayDelete, mapped) != 0;
    if (!mayReplace && StatMappedPath(mapped)) {
        SendReply(Reply::kReplaceNeedsDelete);
        return;
    }
    if (!CheckPathPermission(kMayUpload, mapped)) {
        SendReply(Reply::kNoUploadPermission);
        return;
    }
    const uint64_t offset = std::exchange(m_restartOffset, 0);
    // A resumed upload changes an existing file, so it takes the delete permission too; the
    // file was missing a moment ago, so there is nothing to resume.
    if (offset > 0 && !mayReplace) {
        SendReply(Reply::kRestartBeyondEnd);
        return;
    }
    // Without the delete permission the file is made new in one step with the check that
    // nothing is there, so a file made meanwhile is never emptied.
    const FileCreation creation = offset > 0   ? FileCreation::OpenExisting
                                  : mayReplace ? FileCreation::OpenOrCreate
                                               : FileCreation::CreateNew;
    const unsigned mode =
        offset == 0 && mayReplace ? FileOpenMode::Upload : FileOpenMode::UploadKeeping;
    CFileWrapper file;
    if (const int error = OpenTransferFile(mapped, creation, mode, file)) {
        if (error == EEXIST) {
            SendReply(Reply::kReplaceNeedsDelete);
        } else if (error == ENOENT && offset > 0) {
            SendReply(Reply::kRestartBeyondEnd);
        } else {
            GetDataConnection().ReportOpenFailure(mapped.PhysicalPath(), error, true);
            SendReply(Reply::kUploadFailed);
        }
        return;
    }
    // SECURITY: a restart offset past the end would fill the gap with zeros (and lets a client
    // make a huge sparse file with one byte).
    if (offset > 0) {
        const std::optional<uint64_t> length = LengthOf(file, mapped);
        if (!length) {
            SendReply(Reply::kUploadFailed);
            return;
        }
        if (offset > *length) {
            SendReply(Reply::kRestartBeyondEnd);
            return;
        }
    }
    RunUpload(file, mapped.PhysicalPath(), offset, Reply::kUploadFailed);
}

void CUser::HandleAppendCommand(const std::string& arguments) {
    CMappedPath mapped;
    if (!MapOrReply(arguments, mapped, Reply::kInvalidPath)) return;
    if (!CheckPathPermission(kMayUpload, mapped)) {
        SendReply(Reply::kNoUploadPermission);
        return;
    }
    const bool mayChange = CheckPathPermission(kMayDelete, mapped) != 0;
    if (!mayChange && StatMappedPath(mapped)) {
        SendReply(Reply::kAppendNeedsDelete);
        return;
    }
    m_restartOffset = 0;
    CFileWrapper file;
    const int error =
        OpenTransferFile(mapped, mayChange ? FileCreation::OpenOrCreate : FileCreation::CreateNew,
                         FileOpenMode::UploadKeeping, file);
    if (error == EEXIST) {
        SendReply(Reply::kAppendNeedsDelete);
        return;
    }
    if (error != 0) {
        GetDataConnection().ReportOpenFailure(mapped.PhysicalPath(), error, true);
        SendReply(Reply::kUploadFailed);
        return;
    }
    const std::optional<uint64_t> length = LengthOf(file, mapped);
    if (!length) {
        SendReply(Reply::kUploadFailed);
        return;
    }
    RunUpload(file, mapped.PhysicalPath(), *length, Reply::kUploadFailed);
}

bool CUser::CreateUniqueFile(const CMappedPath& directory, CFileWrapper& file, std::string& name) {
    auto resolved = CVirtualFileSystem::Resolve(directory);
    if (!resolved) {
        LOG_ERROR(UserLogger(), "Unable to create unique file: " << resolved.Error().Describe());
        return false;
    }
    // Any free number will do; starting at a random one keeps the tries few.
    const unsigned first = std::random_device()() % kUniqueNumbers;
    for (unsigned tried = 0; tried < kUniqueNumbers; ++tried) {
        char candidate[16];
        std::snprintf(candidate, sizeof candidate, "unq%04X.tmp", (first + tried) % kUniqueNumbers);
        // Made in one step with the check that the name is free: never an existing file.
        auto opened = OpenRegularFileBeneath(resolved.Value().RootFd(),
                                             JoinPath(directory.relativePath, candidate),
                                             FileAccess::Write, FileCreation::CreateNew);
        if (!opened && opened.ErrorCode() == EEXIST) continue;
        if (!opened || !file.Adopt(std::move(opened).Value(), FileOpenMode::UploadKeeping)) {
            LOG_ERROR(UserLogger(),
                      "Unable to create unique file in "
                          << directory.PhysicalPath() << ": "
                          << (opened ? ErrnoText(file.GetLastError()) : opened.Error().Describe()));
            return false;
        }
        name = candidate;
        return true;
    }
    LOG_ERROR(UserLogger(), "Unable to create unique file in " << directory.PhysicalPath()
                                                               << ": every name is taken");
    return false;
}

void CUser::HandleStoreUniqueCommand(const std::string& /*arguments*/) {
    CMappedPath directory;
    if (!MapOrReply(m_currentDirectory, directory, Reply::kInvalidPath)) return;
    if (!CheckPathPermission(kMayUpload, directory)) {
        SendReply(Reply::kNoUploadPermission);
        return;
    }
    CFileWrapper file;
    std::string name;
    if (!CreateUniqueFile(directory, file, name)) {
        SendReply(Reply::kUniqueFileFailed);
        return;
    }
    CMappedPath created;
    const std::string path = JoinPath(directory.virtualPath, name);
    const std::string physical = MapVirtualPath(path, created) ? created.PhysicalPath() : path;
    RunUpload(file, physical, 0, Reply::kUploadFailed,
              Reply::Format(Reply::kUniqueFileOpening, path).c_str());
}

void CUser::HandleRestartCommand(const std::string& arguments) {
    const std::optional<uint64_t> offset = ParseRestartOffset(arguments);
    if (!offset) {
        SendReply(Reply::kRestartInvalid);
        return;
    }
    m_restartOffset = *offset;
    SendReply(Reply::Format(Reply::kRestarting, std::to_string(*offset)));
}

// --- Names ---

void CUser::RemoveEntry(const std::string& arguments, bool directory) {
    CMappedPath mapped;
    if (!MapOrReply(arguments, mapped, Reply::kInvalidPath)) return;
    if (!CheckPathPermission(kMayDelete, mapped)) {
        SendReply(Reply::kNoPermission);
        return;
    }
    auto entry = OpenEntry(mapped);
    const Result<void> removed =
        !entry      ? Result<void>(entry.Error())
        : directory ? RemoveDirectoryAt(entry.Value().parent.Get(), entry.Value().name)
                    : RemoveFileAt(entry.Value().parent.Get(), entry.Value().name);
    if (!removed) {
        LogEntryFailure(mapped, removed.Error(),
                        directory ? "Unable to remove directory" : "Unable to delete");
        SendReply(Reply::kAccessDenied);
        return;
    }
    SendReply(directory ? Reply::kDirectoryRemoved : Reply::kFileDeleted);
}

void CUser::HandleDeleteCommand(const std::string& arguments) { RemoveEntry(arguments, false); }

void CUser::HandleRemoveDirectoryCommand(const std::string& arguments) {
    RemoveEntry(arguments, true);
}

void CUser::HandleMakeDirectoryCommand(const std::string& arguments) {
    CMappedPath mapped;
    if (!MapOrReply(arguments, mapped, Reply::kInvalidPath)) return;
    if (!CheckPathPermission(kMayCreateDirectory, mapped)) {
        SendReply(Reply::kNoPermission);
        return;
    }
    auto entry = OpenEntry(mapped);
    const Result<void> made =
        entry ? MakeDirectoryAt(entry.Value().parent.Get(), entry.Value().name, kNewDirectoryMode)
              : Result<void>(entry.Error());
    if (!made) {
        LogEntryFailure(mapped, made.Error(), "Unable to create directory");
        SendReply(Reply::kMakeDirectoryFailed);
        return;
    }
    SendReply(Reply::Format(Reply::kDirectoryCreated, QuoteForReply(mapped.virtualPath)));
}

void CUser::HandleRenameFromCommand(const std::string& arguments) {
    CMappedPath mapped;
    if (!MapOrReply(arguments, mapped, Reply::kInvalidPath)) return;
    if (!CheckPathPermission(kMayRename, mapped)) {
        SendReply(Reply::kNoRenamePermission);
        return;
    }
    // The virtual path: RNTO resolves it again beneath its root.
    m_renameSource = mapped.virtualPath;
    SendReply(Reply::kRenameFromAccepted);
}

void CUser::HandleRenameToCommand(const std::string& arguments) {
    if (m_renameSource.empty()) {
        SendReply(Reply::kRenameWithoutSource);
        return;
    }
    const std::string source = std::exchange(m_renameSource, std::string());
    CMappedPath target;
    if (!MapOrReply(arguments, target, Reply::kInvalidPath)) return;
    if (!CheckPathPermission(kMayRename, target)) {
        SendReply(Reply::kNoRenamePermission);
        return;
    }
    if (!CheckPathPermission(kMayDelete, target) && StatMappedPath(target)) {
        SendReply(Reply::kReplaceNeedsDelete);
        return;
    }
    CMappedPath from;
    if (!MapVirtualPath(source, from)) {
        SendReply(Reply::kRenameFailed);
        return;
    }
    auto fromEntry = OpenEntry(from);
    auto toEntry = OpenEntry(target);
    // SECURITY: the rename never replaces an existing target; the kernel checks that in the
    // same step as it renames.
    const Result<void> renamed =
        !fromEntry ? Result<void>(fromEntry.Error())
        : !toEntry ? Result<void>(toEntry.Error())
                   : RenameNoReplace(fromEntry.Value().parent.Get(), fromEntry.Value().name,
                                     toEntry.Value().parent.Get(), toEntry.Value().name);
    if (!renamed) {
        LogEntryFailure(target, renamed.Error(),
                        ("Unable to rename " + from.PhysicalPath() + " to").c_str());
        SendReply(Reply::kRenameFailed);
        return;
    }
    SendReply(Reply::kRenamed);
}

// --- Size and time ---

void CUser::HandleSizeCommand(const std::string& arguments) {
    CMappedPath mapped;
    if (!MapOrReply(arguments, mapped, Reply::kSizeFailed)) return;
    if (mapped.IsVirtualRoot()) {
        SendReply(Reply::Format(Reply::kFileStatus, "0"));
        return;
    }
    auto status = StatMappedPath(mapped);
    if (!status) {
        SendReply(Reply::kSizeFailed);
        return;
    }
    // A directory has no size of its own.
    const uint64_t size = status.Value().isDirectory ? 0 : status.Value().sizeBytes;
    SendReply(Reply::Format(Reply::kFileStatus, std::to_string(size)));
}

void CUser::HandleModificationTimeCommand(const std::string& arguments) {
    // "MDTM path" asks for the time, "MDTM YYYYMMDDHHMMSS path" sets it. Only digits count as a
    // time stamp, so a name with a blank in it can still be asked about.
    std::string stamp;
    std::string path = arguments;
    const size_t blank = arguments.find(' ');
    if (blank != std::string::npos && blank <= kMaxTimeStampBytes &&
        IsDigits(std::string_view(arguments).substr(0, blank))) {
        stamp = arguments.substr(0, blank);
        path = arguments.substr(blank + 1);
    }
    const bool set = !stamp.empty();
    CMappedPath mapped;
    if (!MapOrReply(path, mapped, Reply::kMdtmInvalidPath)) return;
    if (mapped.IsVirtualRoot()) {
        SendReply(set ? Reply::kMdtmRootNotSettable : Reply::kMdtmRootTime);
        return;
    }
    if (set && !CheckPathPermission(kMayUpload, mapped)) {
        SendReply(Reply::kMdtmNoPermission);
        return;
    }
    auto resolved = CVirtualFileSystem::Resolve(mapped);
    auto handle = resolved ? resolved.Value().Open(O_PATH) : Result<UniqueFd>(resolved.Error());
    auto status = handle ? StatFd(handle.Value().Get()) : Result<FileStatus>(handle.Error());
    if (!status) {
        LogRefusedPath(mapped, status.Error());
        SendReply(Reply::kMdtmInvalidPath);
        return;
    }
    const MdtmSettings settings = ReadMdtmSettings();
    if (!set) {
        const auto text = FormatTimeStamp(status.Value().modifiedNs, settings.utc);
        SendReply(text ? Reply::Format(Reply::kFileStatus, *text) : Reply::kMdtmNoTime);
        return;
    }
    const std::optional<int64_t> time = ParseTimeStamp(stamp, settings.utc);
    // Linux keeps no creation time to set; the other two follow the settings.
    Result<void> changed =
        time ? SetFileTimes(handle.Value().Get(), settings.setAccessTime ? time : std::nullopt,
                            settings.setModifyTime ? time : std::nullopt)
             : Result<void>(SysError{EINVAL, "MDTM time stamp \"" + stamp + "\""});
    if (!changed) {
        LOG_ERROR(UserLogger(), "Unable to set the time of " << mapped.PhysicalPath() << ": "
                                                             << changed.Error().Describe());
        SendReply(Reply::Format(Reply::kMdtmFailed, ErrnoText(changed.ErrorCode())));
        return;
    }
    SendReply(Reply::kMdtmSet);
}
