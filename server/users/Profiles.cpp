/*
 * Implements the users collection over the binary users file: lookups and changes by name ignoring
 * case, password checks, and creating, loading, saving and converting the file. Loading decodes
 * into a separate vector and replaces m_users only on success; Load records the failed path so
 * Encode refuses saves until a Load, ReplaceUsers or TakeUsersOf clears it. Every write goes
 * through AtomicFileWriter with the stored write function and mode 0600; conversion writes a
 * temporary file, gives the old file a backup name and renames the new one into place. Ids come
 * only from GiveId, counting up from m_lastId, and every failure stores its text through Fail for
 * GetLastError.
 */
#include "server/users/Profiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "foundation/BackupName.h"
#include "foundation/FileWrapper.h"
#include "foundation/NameCompare.h"
#include "foundation/logging/Logging.h"
#include "platform/SystemError.h"
#include "server/users/UsersFileFormat.h"

namespace fs = std::filesystem;

namespace {

// Owner read and write only: the file holds password digests.
constexpr unsigned kUsersFileMode = 0600;
constexpr unsigned kReadMode = FileOpenMode::Read | FileOpenMode::ShareExclusive;

constexpr const char* kObsoleteText =
    "Unable to read users file. Obsolete version or unrecognized file format.";
constexpr const char* kCorruptText =
    "Corrupt user file. Some user's will not be loaded. Recommend deleting the 'users.pro' "
    "file.";

// Up to count bytes; fewer only at the end of the file. Throws CFileWrapperException.
std::string ReadBytes(CFileWrapper& file, size_t count) {
    std::string bytes(count, '\0');
    // The string is cut to the bytes actually read; callers tell the end of the file by a result
    // shorter than count.
    bytes.resize(file.Read(bytes.data(), count));
    return bytes;
}

// Stores user with the add-or-replace rule of SetUser; index maps folded names to positions.
void StoreUser(std::vector<CProfileRecord>& users, std::unordered_map<std::string, size_t>& index,
               CProfileRecord user) {
    // try_emplace inserts only when the folded name is new: "Ann" then "ANN" leaves one user at
    // position 0 holding the later record.
    auto [position, added] = index.try_emplace(FoldNameCase(user.GetName()), users.size());
    if (added)
        users.push_back(std::move(user));
    else
        users[position->second] = std::move(user);
}

// A second name for the old file: a hard link, or a copy where links are not possible.
// Mode 0600 either way: old files hold password digests or plain-text passwords.
bool MakeBackup(const fs::path& original, const fs::path& backup) {
    std::error_code error;
    // A hard link first; file_exists means the backup name is taken, and nothing is written over
    // it.
    fs::create_hard_link(original, backup, error);
    if (error) {
        if (error == std::errc::file_exists) return false;
        // copy_options::none also fails when backup exists, so the copy never overwrites either.
        if (!fs::copy_file(original, backup, fs::copy_options::none, error)) return false;
    }
    // For a hard link this sets the mode of the file both names share, so the original becomes
    // 0600 as well.
    fs::permissions(backup, fs::perms::owner_read | fs::perms::owner_write, error);
    return !error;
}

// True when file holds no byte at all; a file whose length cannot be read is not empty.
bool IsEmptyFile(CFileWrapper& file) {
    try {
        return file.GetLength() == 0;
    } catch (const CFileWrapperException&) {
        return false;
    }
}

}  // namespace

CProfiles::CProfiles(const Clock& clock, AtomicFileWriter::WriteFunction write)
    : m_clock(clock), m_write(write) {}

bool CProfiles::GetUser(std::string_view name, CProfileRecord& out) const {
    for (const auto& user : m_users) {
        if (NamesEqualIgnoringCase(user.GetName(), name)) {
            out = user;
            return true;
        }
    }
    return false;
}

bool CProfiles::GetUserById(uint64_t id, CProfileRecord& out) const {
    for (const auto& user : m_users) {
        if (user.GetId() == id) {
            out = user;
            return true;
        }
    }
    return false;
}

// The check runs before any search, so a record with a problem neither replaces nor is appended.
bool CProfiles::SetUser(const CProfileRecord& user) {
    if (!user.Problem().empty()) return false;
    bool found = false;
    for (auto& stored : m_users) {
        if (NamesEqualIgnoringCase(stored.GetName(), user.GetName())) {
            // Assigning user copies its id as well (0 for a record the collection never held), so
            // the stored id is put back afterwards.
            const uint64_t id = stored.m_id;
            stored = user;
            stored.m_id = id;
            found = true;
        }
    }
    // emplace_back returns the new element, which gets a fresh id whatever id user carried.
    if (!found) GiveId(m_users.emplace_back(user));
    return true;
}

void CProfiles::DeleteUser(std::string_view name) {
    std::erase_if(m_users, [&](const CProfileRecord& user) {
        return NamesEqualIgnoringCase(user.GetName(), name);
    });
}

bool CProfiles::RenameUser(std::string_view name, std::string_view newName) {
    const auto found = std::find_if(m_users.begin(), m_users.end(), [&](const auto& user) {
        return NamesEqualIgnoringCase(user.GetName(), name);
    });
    if (found == m_users.end()) return false;
    // The copy keeps the id and the login count, so sessions still give their logins back to it
    // after the rename.
    CProfileRecord renamed = *found;
    if (!renamed.SetName(newName)) return false;
    // The lookup is skipped when the names match ignoring case, because GetUser would find the
    // user itself: "bob" to "Bob" is allowed.
    if (CProfileRecord other; !NamesEqualIgnoringCase(name, newName) && GetUser(newName, other))
        return false;
    // Every user matching the old name goes, the original included; only the renamed copy is added
    // back, at the end.
    DeleteUser(name);
    m_users.push_back(std::move(renamed));
    return true;
}

bool CProfiles::CheckPassword(std::string_view name, std::string_view password,
                              CProfileRecord& out) const {
    if (!GetUser(name, out)) return false;
    const auto digest = ComputeSha1(password);
    // out is filled even when the password is wrong. When no digest can be computed, only an
    // anonymous user passes.
    if (digest && DigestsEqual(*digest, out.GetPasswordDigest())) return true;
    return out.IsAnonymous();
}

void CProfiles::GetLastError(char* buffer, unsigned size) const {
    if (!buffer || size == 0) return;
    // With size 10 and a 25-byte text, 9 bytes are copied and bytes 9 onward are zeroed, so the
    // result is always terminated.
    const size_t length = std::min<size_t>(m_lastError.size(), size - 1);
    std::memcpy(buffer, m_lastError.data(), length);
    std::memset(buffer + length, 0, size - length);
}

// Returning code lets callers write return Fail(...) in one step.
int CProfiles::Fail(int code, std::string text) {
    m_lastError = std::move(text);
    return code;
}

// The log gets the path and offset; GetLastError only gets the general corrupt-file text.
int CProfiles::FailCutShort(const std::string& path, uint64_t endOffset, const std::string& where) {
    LOG_ERROR(ServerLogger(),
              "The users file " << path << " ends at byte " << endOffset << ", " << where);
    return Fail(kBadFile, kCorruptText);
}

int CProfiles::Create(const std::string& path) {
    // The collection is emptied before anything is tried, so it is empty even when creation fails.
    m_users.clear();
    auto writer = AtomicFileWriter::Begin(path, kUsersFileMode, m_write);
    if (!writer)
        return Fail(kCreateFailed,
                    "Unable to create users file\t: " + ErrnoText(writer.ErrorCode()));
    (void)writer.Value().Write(UsersFile::EncodeVersion(UsersFile::kVersion));
    // Linked in only when the name is free: an existing file is never written over.
    if (auto created = writer.Value().CommitAsNew(); !created) {
        // Only EEXIST, a file already at path, counts as kCreateFailed; other commit errors are
        // kFileError.
        if (created.ErrorCode() == EEXIST)
            return Fail(kCreateFailed, "Unable to create users file\t: " + ErrnoText(EEXIST));
        return Fail(kFileError, "Error Creating User file : " + ErrnoText(created.ErrorCode()));
    }
    return kSuccess;
}

int CProfiles::Save(const std::string& path) {
    std::string contents;
    if (int encoded = Encode(path, contents); encoded != kSuccess) {
        // Encode stored its reason through Fail, so it is logged here from m_lastError.
        LOG_ERROR(ServerLogger(), m_lastError);
        return encoded;
    }
    std::string error;
    // WriteEncoded reports into error, not m_lastError, so the reason is stored here.
    if (int written = WriteEncoded(path, contents, error); written != kSuccess)
        return Fail(written, std::move(error));
    return kSuccess;
}

int CProfiles::Encode(const std::string& path, std::string& out) {
    if (m_loadFailed) {
        // The file that failed to load is what the administrator has to repair; writing the
        // list held now over it would lose its users for good.
        return Fail(kBadFile, "Users not saved to " + path + ": the users file " +
                                  m_failedLoadPath +
                                  " could not be loaded and is kept as it is until a load "
                                  "succeeds");
    }
    // The version bytes first, then each user in list order.
    out = UsersFile::EncodeVersion(UsersFile::kVersion);
    for (const auto& user : m_users) out += UsersFile::EncodeUser(user);
    return kSuccess;
}

int CProfiles::WriteEncoded(const std::string& path, std::string_view contents,
                            std::string& error) const {
    // WriteEncoded is const and touches no user, so the stored write function is its only shared
    // state.
    auto writer = AtomicFileWriter::Begin(path, kUsersFileMode, m_write);
    if (!writer) {
        error = "Unable to open users file : " + ErrnoText(writer.ErrorCode());
        return kOpenFailed;
    }
    // A failed write also fails the commit; the old file stays whole.
    (void)writer.Value().Write(contents);
    if (auto saved = writer.Value().Commit(); !saved) {
        error = "Error Saving User file : " + ErrnoText(saved.ErrorCode());
        return kFileError;
    }
    return kSuccess;
}

int CProfiles::Load(const std::string& path) {
    const int result = LoadUsers(path);
    // Set on every call, so a later successful load clears the refusal.
    m_loadFailed = result != kSuccess;
    m_failedLoadPath = m_loadFailed ? path : std::string();
    if (m_loadFailed)
        LOG_ERROR(ServerLogger(), "The users file " << path << " failed to load (" << m_lastError
                                                    << "); saves are refused until it loads");
    return result;
}

int CProfiles::LoadUsers(const std::string& path) {
    CFileWrapper file;
    // Only a missing file (ENOENT) leads to creation; any other open error is returned as it is.
    if (!file.Open(path, kReadMode)) {
        if (file.GetLastError() != ENOENT)
            return Fail(kOpenFailed, "Unable to open users file : " + file.GetErrorMessage());
        // Create empties the collection before the new file is opened again and read.
        if (int created = Create(path); created != kSuccess) return created;
        if (!file.Open(path, kReadMode))
            return Fail(kOpenFailed,
                        "Unable to open initial users file : " + file.GetErrorMessage());
    }
    std::vector<CProfileRecord> users;
    // An empty file (a crash right after it was made, a disk that was full) holds no user
    // that a save could lose.
    if (IsEmptyFile(file)) {
        m_users.clear();
        return kSuccess;
    }
    // ReadUsers fills a local vector, so on failure m_users keeps what it held.
    if (int read = ReadUsers(file, path, users); read != kSuccess) return read;
    m_users = std::move(users);
    return kSuccess;
}

// Unlike Load, nothing is created and m_loadFailed is not touched.
int CProfiles::ReadUsersFile(const std::string& path, std::vector<CProfileRecord>& out) {
    CFileWrapper file;
    if (!file.Open(path, kReadMode))
        return Fail(kOpenFailed, "Unable to open users file : " + file.GetErrorMessage());
    return ReadUsers(file, path, out);
}

void CProfiles::ReplaceUsers(std::vector<CProfileRecord> users) {
    // A user held now keeps its id and login count, so its sessions give their logins back
    // to the user that replaces it.
    for (CProfileRecord& user : users) {
        // Users whose name no held user matches keep the ids ReadUsers gave them.
        for (const CProfileRecord& live : m_users) {
            if (NamesEqualIgnoringCase(live.GetName(), user.GetName())) {
                user.m_id = live.m_id;
                user.SetCurrentLogins(live.GetCurrentLogins());
            }
        }
    }
    m_users = std::move(users);
    m_loadFailed = false;
    m_failedLoadPath.clear();
}

std::unique_ptr<CProfiles> CProfiles::CopyForChange() const {
    // The copy shares the clock and write function and takes m_lastId, so ids it gives do not
    // repeat the collection's; m_loadFailed starts false in it, so its saves are allowed.
    auto copy = std::make_unique<CProfiles>(m_clock, m_write);
    copy->m_users = m_users;
    copy->m_lastId = m_lastId;
    return copy;
}

void CProfiles::TakeUsersOf(CProfiles& changed) {
    std::unordered_map<uint64_t, int> logins;
    // emplace keeps the first entry for an id, so each id maps to one count.
    for (const CProfileRecord& user : m_users) logins.emplace(user.m_id, user.GetCurrentLogins());
    for (CProfileRecord& user : changed.m_users) {
        const auto live = logins.find(user.m_id);
        // A user added in the copy has an id unknown here and starts with no logins.
        user.SetCurrentLogins(live == logins.end() ? 0 : live->second);
    }
    m_users = std::move(changed.m_users);
    changed.m_users.clear();
    // The larger counter is kept so later ids stay above every id either side gave.
    m_lastId = std::max(m_lastId, changed.m_lastId);
    // What was written is the file now: a file that failed to load has been replaced.
    m_loadFailed = false;
    m_failedLoadPath.clear();
}

int CProfiles::ReadUsers(CFileWrapper& file, const std::string& path,
                         std::vector<CProfileRecord>& out) {
    try {
        // A file shorter than the version bytes gives a short read and is decoded as it stands.
        if (UsersFile::DecodeVersion(ReadBytes(file, UsersFile::kVersionBytes)) !=
            UsersFile::kVersion)
            return Fail(kBadFile, kObsoleteText);

        std::vector<CProfileRecord> users;
        std::unordered_map<std::string, size_t> index;
        // offset counts every byte consumed, so after a short read it is where the file ends, for
        // the log.
        uint64_t offset = UsersFile::kVersionBytes;
        for (size_t number = 1;; ++number) {
            const std::string header = ReadBytes(file, UsersFile::kHeaderBytes);
            offset += header.size();
            // No byte at a record boundary is the normal end of the list.
            if (header.empty()) break;
            // Saves are atomic, so a record cut short was cut from outside; the users after
            // it are lost to this file, and loading the rest would let the next save drop them.
            if (header.size() < UsersFile::kHeaderBytes)
                return FailCutShort(path, offset,
                                    "inside the fixed part of user " + std::to_string(number));
            int directoryCount = 0;
            CProfileRecord user = UsersFile::DecodeHeader(header, directoryCount);
            for (int i = 0; i < directoryCount; ++i) {
                const std::string entry = ReadBytes(file, UsersFile::kDirectoryBytes);
                offset += entry.size();
                // A part of an entry is as much a cut file as no entry at all.
                if (entry.size() < UsersFile::kDirectoryBytes)
                    return FailCutShort(path, offset,
                                        "inside root entry " + std::to_string(i + 1) + " of " +
                                            std::to_string(directoryCount) + " of user " +
                                            std::to_string(number));
                // AddDirectory's result is ignored: an entry it refuses (a Problem(), or over the
                // root limit) is left out of the user.
                user.AddDirectory(UsersFile::DecodeDirectory(entry));
            }
            // StoreUser folds names, so a later record with a matching name replaces the earlier
            // one in its place.
            StoreUser(users, index, std::move(user));
        }
        // Fresh ids: sessions of the users held before give nothing back to these.
        for (CProfileRecord& user : users) GiveId(user);
        out = std::move(users);
        return kSuccess;
    } catch (const CFileWrapperException& error) {
        return Fail(kFileError, "Error Loading User file : " + error.GetErrorMessage());
    }
}

int CProfiles::ConvertOldFormat(const std::string& path) {
    // Emptied first, so the collection is empty whatever the conversion does.
    m_users.clear();
    CFileWrapper oldFile;
    // A file that cannot be opened, for any reason, or an empty file counts as nothing to convert.
    if (!oldFile.Open(path, kReadMode) || IsEmptyFile(oldFile)) return kSuccess;
    try {
        return ConvertFile(path, oldFile);
    } catch (const CFileWrapperException& error) {
        return Fail(kFileError,
                    ("Error Converting old profile : " + error.GetErrorMessage()).substr(0, 255));
    }
}

int CProfiles::ConvertFile(const std::string& path, CFileWrapper& oldFile) {
    const auto version = UsersFile::DecodeVersion(ReadBytes(oldFile, UsersFile::kVersionBytes));
    if (version == UsersFile::kVersion) return kSuccess;
    // OldHeaderBytes returns 0 for versions it cannot convert, which is treated like an unreadable
    // version.
    const size_t headerBytes = version ? UsersFile::OldHeaderBytes(*version) : 0;
    if (headerBytes == 0)
        return Fail(kFileError,
                    "Unable to convert old profile file. Conversion failed. Your version of "
                    "Vintrell may be to old to convert the profiles file.");

    // The temporary file sits beside path, so the final rename stays within one folder.
    const fs::path temporary = fs::path(path).parent_path() / kConversionFileName;
    auto writer = AtomicFileWriter::Begin(temporary, kUsersFileMode, m_write);
    if (!writer)
        return Fail(kCreateFailed, "Unable to create temporary profile file. Conversion failed.");
    const auto failWrite = [&](int error) {
        return Fail(kFileError,
                    ("Error Converting old profile : " + ErrnoText(error)).substr(0, 255));
    };
    (void)writer.Value().Write(UsersFile::EncodeVersion(UsersFile::kVersion));
    for (;;) {
        const std::string oldHeader = ReadBytes(oldFile, headerBytes);
        // A short header ends the list: a partial trailing header is dropped, not converted.
        if (oldHeader.size() < headerBytes) break;
        auto converted = UsersFile::ConvertOldHeader(*version, oldHeader);
        // A failed header conversion is reported with the text of ENOMEM.
        if (!converted) return failWrite(ENOMEM);
        (void)writer.Value().Write(converted->header);
        for (int i = 0; i < converted->directoryCount; ++i) {
            const std::string entry = ReadBytes(oldFile, UsersFile::kDirectoryBytes);
            // A cut entry would leave a new file that announces more entries than it holds.
            if (entry.size() < UsersFile::kDirectoryBytes)
                return Fail(kFileError,
                            "Error Converting old profile : the file ends inside a user's "
                            "directory entries");
            (void)writer.Value().Write(*version == 4 ? UsersFile::ConvertVersion4Directory(
                                                           entry, converted->version4Permissions)
                                                     : entry);
        }
    }
    // The temporary file is committed whole before the old file is touched.
    if (auto written = writer.Value().Commit(); !written) return failWrite(written.ErrorCode());
    // The old file is closed before it gets a second name and is replaced.
    oldFile.Close();

    // The old file gets its backup name as a second link before the new file takes its
    // place, so a file named path exists at every instant.
    const std::string backup = TimeStampedBackupPath(path, m_clock.WallSeconds());
    std::error_code ignored;
    // On failure the temporary file goes and the old file stays at path unchanged.
    if (!MakeBackup(path, backup)) {
        fs::remove(temporary, ignored);
        return Fail(kFileError, "Unable to rename old profile file. Conversion failed.");
    }
    // The log names versions 6 and older as holding plain-text passwords, so the backup is flagged
    // for deletion.
    if (*version <= 6)
        LOG_WARN(ServerLogger(), "The users file backup " << backup
                                                          << " holds plain-text passwords; "
                                                             "delete it once the converted "
                                                             "users file works");
    std::error_code renameError;
    // rename replaces path in one step; the old contents stay reachable under the backup name.
    fs::rename(temporary, path, renameError);
    if (renameError) {
        fs::remove(temporary, ignored);
        return Fail(kFileError, "Unable to rename new profile file. Conversion failed.");
    }
    // Syncing the folder makes the rename last; a failure is only logged and the conversion still
    // succeeds.
    if (auto synced = SyncFolderOf(path); !synced)
        LOG_WARN(ServerLogger(), synced.Error().Describe());
    return kSuccess;
}
