// The session's place in its virtual tree: CWD, CDUP and PWD, and the mapping of client paths
// (and the logging of paths refused for leading out of their root) that the file commands
// share.

#include <cerrno>

#include "foundation/Utilities.h"
#include "foundation/logging/Logging.h"
#include "server/session/Replies.h"
#include "server/session/User.h"

// Maps client paths against the session's current directory, and the CWD, CDUP and PWD commands
// read or replace that directory. MapOrReply and MapPermittedOrReply send a reply themselves on
// failure, so callers only return on false. StatMappedPath resolves a mapped path beneath its root
// and stats it, logging only failures LogRefusedPath treats as leading out of the root. Both
// change commands skip the stat for the virtual root "/" and store the mapped virtual path only
// after every check passes.
bool CUser::MapVirtualPath(std::string_view path, CMappedPath& out) const {
    return GetFileSystem().MapVirtualPath(m_currentDirectory, path, out);
}

bool CUser::MapPhysicalPath(std::string_view physical, std::string& virtualPath) const {
    return GetFileSystem().MapPhysicalPath(physical, virtualPath);
}

bool CUser::MapOrReply(const std::string& path, CMappedPath& mapped, const char* failureReply) {
    if (MapVirtualPath(path, mapped)) return true;
    SendReply(failureReply);
    return false;
}

bool CUser::MapPermittedOrReply(const std::string& path, int code, const char* refusal,
                                CMappedPath& mapped) {
    // A path that fails to map gets the invalid-path reply, never the refusal, because mapping is
    // checked before permission.
    if (!MapOrReply(path, mapped, Reply::kInvalidPath)) return false;
    if (CheckPathPermission(code, mapped)) return true;
    SendReply(refusal);
    return false;
}

void CUser::LogRefusedPath(const CMappedPath& mapped, const SysError& error) {
    // Only EXDEV and ELOOP are logged; other errors such as ENOENT pass silently, though the
    // caller still receives them.
    if (error.code == EXDEV || error.code == ELOOP)
        LOG_WARN(UserLogger(), "Path \"" << mapped.virtualPath
                                         << "\" refused: it leads out of its root ("
                                         << error.Describe() << ")");
}

Result<FileStatus> CUser::StatMappedPath(const CMappedPath& mapped) const {
    auto resolved = CVirtualFileSystem::Resolve(mapped);
    // A failed resolve returns without logging; only a failed Stat reaches LogRefusedPath.
    if (!resolved) return resolved.Error();
    auto status = resolved.Value().Stat();
    if (!status) LogRefusedPath(mapped, status.Error());
    return status;
}

void CUser::HandleChangeDirectoryCommand(const std::string& arguments) {
    CMappedPath mapped;
    if (!MapVirtualPath(arguments, mapped)) {
        SendReply(Reply::kPathDoesNotExist);
        return;
    }
    // The multi-root "/" has no folder: it is always there.
    if (!mapped.IsVirtualRoot()) {
        auto status = StatMappedPath(mapped);
        if (!status) {
            SendReply(Reply::kPathDoesNotExist);
            return;
        }
        if (!status.Value().isDirectory) {
            SendReply(Reply::kPathNotDirectory);
            return;
        }
    }
    // The mapping's virtual path is stored, not the argument text, so PWD reports that form.
    m_currentDirectory = mapped.virtualPath;
    SendReply(Reply::kDirectoryChanged);
}

void CUser::HandleChangeToParentCommand(const std::string& /*arguments*/) {
    if (IsRootPath(m_currentDirectory)) {
        SendReply(Reply::kAlreadyAtRoot);
        return;
    }
    const size_t slash = m_currentDirectory.rfind('/');
    if (slash == std::string::npos) {
        SendReply(Reply::kUnableToChangeDirectory);
        return;
    }
    // For example, "/pub/docs" has its last slash at 4, giving "/pub"; "/pub" has it at 0, giving
    // "/".
    const std::string parent = slash == 0 ? "/" : m_currentDirectory.substr(0, slash);
    CMappedPath mapped;
    if (!MapVirtualPath(parent, mapped)) {
        SendReply(Reply::kInvalidPath);
        return;
    }
    // Unlike CWD, the parent is only checked to exist, not to be a directory.
    if (!mapped.IsVirtualRoot() && !StatMappedPath(mapped)) {
        SendReply(Reply::kPathDoesNotExist);
        return;
    }
    m_currentDirectory = mapped.virtualPath;
    SendReply(Reply::kDirectoryChanged);
}

void CUser::HandlePrintDirectoryCommand(const std::string& /*arguments*/) {
    SendReply(Reply::Format(Reply::kCurrentDirectory, QuoteForReply(m_currentDirectory)));
}
