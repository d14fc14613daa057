// The session's remaining commands: the transfer parameters TYPE, MODE and STRU (stored; every
// transfer is byte for byte, MODE Z aside), FEAT, OPTS and LANG, and the site commands
// SITE PSWD (a user changes its own password) and SITE CHMOD (a file's owner read and write
// bits).

#include <fcntl.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "foundation/logging/Logging.h"
#include "platform/AsciiText.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Result.h"
#include "server/session/CommandArguments.h"
#include "server/session/Replies.h"
#include "server/session/SessionServices.h"
#include "server/session/User.h"
#include "server/users/Profiles.h"
#include "server/users/VirtualFileSystem.h"

namespace {

std::vector<std::string> SplitWords(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

// SITE CHMOD's change to a file of mode current: the owner's read and write bits as the
// requested mode's owner digit has them (without write the file is read-only; without read,
// hidden from its owner), every other bit as it was. SECURITY: no one but the owner ever gains
// a right: the group and other digits are never used.
mode_t WithOwnerReadWrite(mode_t current, mode_t requested) {
    constexpr mode_t kOwnerReadWrite = 0600;
    return (current & 07777 & ~kOwnerReadWrite) | (requested & kOwnerReadWrite);
}

// Applies WithOwnerReadWrite to the file or folder at mapped (a final symbolic link followed
// while it stays beneath the root).
Result<void> ChangeOwnerReadWrite(const CMappedPath& mapped, mode_t requested) {
    auto resolved = CVirtualFileSystem::Resolve(mapped);
    if (!resolved) return resolved.Error();
    auto handle = resolved.Value().Open(O_PATH);
    if (!handle) return handle.Error();
    const Result<FileStatus> file = StatFd(handle.Value().Get());
    if (!file) return file.Error();
    const Result<FileStatus> root = StatFd(resolved.Value().RootFd());
    if (!root) return root.Error();
    // SECURITY: nor is a root reached through a link that leads back to it.
    if (file.Value().id == root.Value().id) return SysError{EPERM, "change the mode of a root"};
    return ChangeModeOfFd(handle.Value().Get(),
                          WithOwnerReadWrite(file.Value().permissionBits, requested));
}

}  // namespace

void CUser::HandleTypeCommand(const std::string& arguments) {
    if (arguments.empty() || EqualsIgnoringCase(arguments, "A") ||
        EqualsIgnoringCase(arguments, "A N")) {
        m_type = kTypeAscii;
        SendReply(Reply::kTypeAscii);
    } else if (EqualsIgnoringCase(arguments, "L 8")) {
        m_type = kTypeAscii;
        SendReply(Reply::kTypeAsciiByteSize);
    } else if (EqualsIgnoringCase(arguments, "I")) {
        m_type = kTypeBinary;
        SendReply(Reply::kTypeBinary);
    } else {
        SendReply(Reply::Format(Reply::kTypeUnknown, arguments));
    }
}

void CUser::HandleModeCommand(const std::string& arguments) {
    if (arguments.empty() || EqualsIgnoringCase(arguments, "S")) {
        m_mode = TransferMode::Stream;
        SendReply(Reply::kModeStream);
    } else if (EqualsIgnoringCase(arguments, "Z")) {
        m_mode = TransferMode::Z;
        SendReply(Reply::kModeZ);
    } else {
        // Every command gets its answer: a client waiting for one would hang.
        SendReply(Reply::kModeUnknown);
    }
}

void CUser::HandleStructureCommand(const std::string& arguments) {
    if (arguments.empty() || EqualsIgnoringCase(arguments, "F")) {
        m_structure = kStructureFile;
        SendReply(Reply::kStructureFile);
    } else if (EqualsIgnoringCase(arguments, "R")) {
        SendReply(Reply::kStructureRecord);
    } else if (EqualsIgnoringCase(arguments, "P")) {
        SendReply(Reply::kStructurePage);
    } else {
        SendReply(Reply::kStructureUnknown);
    }
}

void CUser::HandleFeaturesCommand(const std::string& /*arguments*/) {
    std::string reply = Reply::kFeaturesStart;
    // AUTH is offered only while a certificate is loaded: without one it could only fail.
    if (CBlockingSocket::IsSSLInitialized()) reply += Reply::kFeaturesAuth;
    reply += Reply::kFeaturesEnd;
    SendReply(reply);
}

void CUser::HandleOptionsCommand(const std::string& arguments) {
    // "MODE Z LEVEL n" and "MODE Z BLOCKSIZE n"; the second word is not looked at.
    const std::vector<std::string> words = SplitWords(ToUpperAscii(arguments));
    const bool modeZ = words.size() >= 4 && words[0] == "MODE";
    if (modeZ && words[2] == "LEVEL") {
        const std::optional<int> level = ParseLeadingInteger(words[3]);
        // The level is kept for the next MODE Z transfer, whatever the mode is now.
        if (level && SetModeZLevel(*level))
            SendReply(Reply::Format(Reply::kModeZLevelSet, std::to_string(*level)));
        else
            SendReply(Reply::kModeZLevelInvalid);
    } else if (modeZ && words[2] == "BLOCKSIZE") {
        SendReply(Reply::kModeZBlockSize);
    } else {
        SendReply(Reply::kUnsupportedFeature);
    }
}

void CUser::HandleLanguageCommand(const std::string& arguments) {
    // English in any of its forms (EN, EN-US, EN-GB...) is the only language.
    if (ToUpperAscii(arguments).rfind("EN", 0) == 0)
        SendReply(Reply::kLanguageEnglish);
    else
        SendReply(Reply::kUnsupportedFeature);
}

void CUser::HandleSiteCommand(const std::string& arguments) {
    const std::vector<std::string> words = SplitWords(arguments);
    if (words.size() >= 3 && EqualsIgnoringCase(words[0], "PSWD")) {
        // Blanks separate the passwords: with more words it is not clear which is which, and a
        // password other than the one the user meant would lock the user out.
        if (words.size() != 3)
            SendReply(Reply::kPasswordNotChanged);
        else
            HandleSitePassword(words[1], words[2]);
    } else if (words.size() >= 3 && EqualsIgnoringCase(words[0], "CHMOD")) {
        // The path is all the rest, blanks included: a name cut at its first blank could name
        // another file.
        HandleSiteChangeMode(words[1], TextAfterWords(arguments, 2));
    } else {
        SendReply(Reply::kUnknownSiteCommand);
    }
}

void CUser::HandleSitePassword(const std::string& oldPassword, const std::string& newPassword) {
    // A system account's password belongs to the system.
    if (m_authSequence.HasCredentials()) {
        SendReply(Reply::kPasswordNotChanged);
        return;
    }
    // Answered once the new password is in the users file: one that cannot be written is not
    // set, so the next start asks for the password the user was told is still in force.
    const std::string& name = m_userName;
    const bool changed = m_services
                             .ChangeUsers([&](CProfiles& users) {
                                 CProfileRecord record;
                                 // SECURITY: an anonymous login proves no password (any text
                                 // passes), so it cannot be the proof for setting one.
                                 return users.CheckPassword(name, oldPassword, record) &&
                                        !record.IsAnonymous() && record.SetPassword(newPassword) &&
                                        users.SetUser(record);
                             })
                             .status == CUsersFileWriter::Status::Written;
    if (changed)
        LOG_SYSTEM(UserLogger(),
                   "User \"" << EscapeForLog(m_userName) << "\" changed its password");
    SendReply(changed ? Reply::kPasswordChanged : Reply::kPasswordNotChanged);
}

void CUser::HandleSiteChangeMode(const std::string& mode, const std::string& path) {
    const std::optional<mode_t> bits = ParsePermissionBits(mode);
    CMappedPath mapped;
    // SECURITY: a root is the folder the administrator gave the user, not one of its entries:
    // its mode is the administrator's, as DELE and RNFR leave it alone too.
    if (!bits || !MapVirtualPath(path, mapped) || mapped.IsRoot()) {
        SendReply(Reply::kPermissionsNotChanged);
        return;
    }
    // SECURITY: changing who may read or write a file is a change to it: it needs the upload
    // bit of its root, as writing it does.
    if (!CheckPathPermission(kMayUpload, mapped)) {
        SendReply(Reply::kPermissionsNotChanged);
        return;
    }
    const Result<void> changed = ChangeOwnerReadWrite(mapped, *bits);
    if (!changed) {
        LOG_ERROR(UserLogger(), "Unable to change the permissions of "
                                    << mapped.virtualPath << ": " << changed.Error().Describe());
        SendReply(Reply::kPermissionsNotChanged);
        return;
    }
    SendReply(Reply::kPermissionsChanged);
}
