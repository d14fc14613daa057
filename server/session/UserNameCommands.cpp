// Changing names: removing files and folders (DELE, RMD), making folders (MKD) and renaming
// (RNFR, RNTO).
//
// Names are changed through the folder that holds them, opened beneath its root, never through
// a path text: what was checked is what is changed. SECURITY: a rename never replaces an
// existing target.

#include <sys/types.h>

#include <string>
#include <utility>

#include "foundation/logging/Logging.h"
#include "platform/DirectoryEntries.h"
#include "server/session/Replies.h"
#include "server/session/User.h"

namespace {

constexpr mode_t kNewDirectoryMode = 0777;  // less the umask

// The folder holding mapped's last name, opened beneath its root, and that name.
Result<BeneathEntry> OpenEntry(const CMappedPath& mapped) {
    auto resolved = CVirtualFileSystem::Resolve(mapped);
    if (!resolved) return resolved.Error();
    return resolved.Value().OpenParent();
}

}  // namespace

void CUser::LogEntryFailure(const CMappedPath& mapped, const SysError& error,
                            const std::string& action) {
    LogRefusedPath(mapped, error);
    LOG_ERROR(UserLogger(), action << " " << mapped.PhysicalPath() << ": " << error.Describe());
}

void CUser::RemoveEntry(const std::string& arguments, bool directory) {
    CMappedPath mapped;
    if (!MapPermittedOrReply(arguments, kMayDelete, Reply::kNoPermission, mapped)) return;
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
    if (!MapPermittedOrReply(arguments, kMayCreateDirectory, Reply::kNoPermission, mapped)) return;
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
    if (!MapPermittedOrReply(arguments, kMayRename, Reply::kNoRenamePermission, mapped)) return;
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
    if (!MapPermittedOrReply(arguments, kMayRename, Reply::kNoRenamePermission, target)) return;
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
        LogEntryFailure(target, renamed.Error(), "Unable to rename " + from.PhysicalPath() + " to");
        SendReply(Reply::kRenameFailed);
        return;
    }
    SendReply(Reply::kRenamed);
}
