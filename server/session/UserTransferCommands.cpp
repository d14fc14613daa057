// Downloads and uploads: RETR, STOR, STOU and APPE, and the restart offset of the next one
// (REST).
//
// Every path is resolved beneath its root, and files are opened through handles opened there
// (CResolvedPath), never through a path text: what was checked is what is used. Each command
// reads top to bottom: map, check the root's permission bits, open, transfer, reply.

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <utility>

#include "foundation/FileWrapper.h"
#include "foundation/Utilities.h"
#include "foundation/logging/Logging.h"
#include "platform/SystemError.h"
#include "server/session/CommandArguments.h"
#include "server/session/Replies.h"
#include "server/session/User.h"

namespace {

// Unique upload names: "unq", four hex digits, ".tmp".
constexpr unsigned kUniqueNumbers = 0x10000;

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

}  // namespace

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

void CUser::ReportOpenFailure(const std::string& path, int error, bool upload) {
    LOG_ERROR(UserLogger(), "Unable to open file: " << path << ": " << ErrnoText(error));
    CountStatistic(upload ? kFailedUploads : kFailedDownloads, 0);
}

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
        ReportOpenFailure(mapped.PhysicalPath(), error, false);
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
    CFileWrapper file;
    if (const char* refusal = OpenStoreFile(mapped, offset, mayReplace, file)) {
        SendReply(refusal);
        return;
    }
    RunUpload(file, mapped.PhysicalPath(), offset, Reply::kUploadFailed);
}

const char* CUser::OpenStoreFile(const CMappedPath& mapped, uint64_t offset, bool mayReplace,
                                 CFileWrapper& file) {
    // Without the delete permission the file is made new in one step with the check that
    // nothing is there, so a file made meanwhile is never emptied.
    const FileCreation creation = offset > 0   ? FileCreation::OpenExisting
                                  : mayReplace ? FileCreation::OpenOrCreate
                                               : FileCreation::CreateNew;
    const unsigned mode =
        offset == 0 && mayReplace ? FileOpenMode::Upload : FileOpenMode::UploadKeeping;
    if (const int error = OpenTransferFile(mapped, creation, mode, file)) {
        if (error == EEXIST) return Reply::kReplaceNeedsDelete;
        if (error == ENOENT && offset > 0) return Reply::kRestartBeyondEnd;
        ReportOpenFailure(mapped.PhysicalPath(), error, true);
        return Reply::kUploadFailed;
    }
    if (offset == 0) return nullptr;
    // SECURITY: a restart offset past the end would fill the gap with zeros (and lets a client
    // make a huge sparse file with one byte).
    const std::optional<uint64_t> length = LengthOf(file, mapped);
    if (!length) return Reply::kUploadFailed;
    return offset > *length ? Reply::kRestartBeyondEnd : nullptr;
}

void CUser::HandleAppendCommand(const std::string& arguments) {
    CMappedPath mapped;
    if (!MapPermittedOrReply(arguments, kMayUpload, Reply::kNoUploadPermission, mapped)) return;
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
        ReportOpenFailure(mapped.PhysicalPath(), error, true);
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
    if (!MapPermittedOrReply(m_currentDirectory, kMayUpload, Reply::kNoUploadPermission, directory))
        return;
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
