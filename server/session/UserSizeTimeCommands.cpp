// The size and time of a file: SIZE, and MDTM, which also sets the time when given one.

#include <fcntl.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/Settings.h"
#include "foundation/logging/Logging.h"
#include "platform/DirectoryEntries.h"
#include "platform/SystemError.h"
#include "server/session/CommandArguments.h"
#include "server/session/Replies.h"
#include "server/session/SessionServices.h"
#include "server/session/User.h"

namespace {

// These defaults hold only until ReadMdtmSettings fills every field from the settings.
struct MdtmSettings {
    bool utc = true;
    bool setModifyTime = true;
    bool setAccessTime = false;
};

MdtmSettings ReadMdtmSettings(const CSettings& settings) {
    // The settings lock is held while all three values are read, so the command sees them as one
    // consistent set.
    std::lock_guard lock(SettingsLock());
    MdtmSettings read;
    read.utc = settings.Get(NumberSetting::MDTMUsesUTC) != 0;
    read.setModifyTime = settings.Get(NumberSetting::MDTMSetModifyTime) != 0;
    read.setAccessTime = settings.Get(NumberSetting::MDTMSetAccessTime) != 0;
    return read;
}

// Sets the times of the file open as fd (mapped names it in the log) to stamp, as far as the
// settings ask; the reply.
std::string SetTimeFromStamp(const CMappedPath& mapped, int fd, const std::string& stamp,
                             const MdtmSettings& settings) {
    // An unparsable stamp leaves time empty. It then becomes an EINVAL error, so it goes through
    // the same log-and-reply path as a failed system call.
    const std::optional<int64_t> time = ParseTimeStamp(stamp, settings.utc);
    // Linux keeps no creation time to set; the other two follow the settings.
    const Result<void> changed =
        time ? SetFileTimes(fd, settings.setAccessTime ? time : std::nullopt,
                            settings.setModifyTime ? time : std::nullopt)
             : Result<void>(SysError{EINVAL, "MDTM time stamp \"" + stamp + "\""});
    if (!changed) {
        LOG_ERROR(UserLogger(), "Unable to set the time of " << mapped.PhysicalPath() << ": "
                                                             << changed.Error().Describe());
        // The reply carries the error's errno text, which is EINVAL for a bad stamp.
        return Reply::Format(Reply::kMdtmFailed, ErrnoText(changed.ErrorCode()));
    }
    return Reply::kMdtmSet;
}

}  // namespace

void CUser::HandleSizeCommand(const std::string& arguments) {
    CMappedPath mapped;
    if (!MapOrReply(arguments, mapped, Reply::kSizeFailed)) return;
    // The virtual root has no physical file, so its size is given as 0.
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
    const MdtmArguments parsed = SplitMdtmArguments(arguments);
    // An empty stamp means a query, and any stamp means a request to set the time.
    const bool set = !parsed.stamp.empty();
    CMappedPath mapped;
    if (!MapOrReply(parsed.path, mapped, Reply::kMdtmInvalidPath)) return;
    if (mapped.IsVirtualRoot()) {
        // The virtual root can be queried, but setting its time is refused.
        SendReply(set ? Reply::kMdtmRootNotSettable : Reply::kMdtmRootTime);
        return;
    }
    // Only setting needs the upload permission. A query needs nothing beyond a mapped path.
    if (set && !CheckPathPermission(kMayUpload, mapped)) {
        SendReply(Reply::kMdtmNoPermission);
        return;
    }
    // Each step passes the previous error along, so a single check of status covers resolving,
    // opening and stat. The O_PATH handle that was checked is the one whose times are later set.
    auto resolved = CVirtualFileSystem::Resolve(mapped);
    auto handle = resolved ? resolved.Value().Open(O_PATH) : Result<UniqueFd>(resolved.Error());
    auto status = handle ? StatFd(handle.Value().Get()) : Result<FileStatus>(handle.Error());
    if (!status) {
        LogRefusedPath(mapped, status.Error());
        SendReply(Reply::kMdtmInvalidPath);
        return;
    }
    // The settings are read only after the path has passed every check.
    const MdtmSettings settings = ReadMdtmSettings(m_services.Settings());
    if (set) {
        SendReply(SetTimeFromStamp(mapped, handle.Value().Get(), parsed.stamp, settings));
        return;
    }
    const auto text = FormatTimeStamp(status.Value().modifiedNs, settings.utc);
    // FormatTimeStamp can return nothing, and that gives kMdtmNoTime instead of a time.
    SendReply(text ? Reply::Format(Reply::kFileStatus, *text) : Reply::kMdtmNoTime);
}
