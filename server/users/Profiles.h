#pragma once
// The users collection: the server's own FTP accounts, kept in the binary users file
// ("users.pro", format version 9; see UsersFileFormat.h). The server converts an older file
// and loads it when it starts, and writes each change before it is made (see below) and when it
// stops; the FTP login, the User Manager and remote administration read and change users here.
//
// Locking: no operation takes the lock itself. Every caller holds GetLock() around each call
// and around every use of what a call copied out, so that a login's count and a save see one
// consistent list.
//
// File operations return 0 on success, otherwise one of the codes below, with the reason in
// GetLastError():
//   1 (kCreateFailed) the file or the temporary conversion file could not be created
//   2 (kOpenFailed)   the file could not be opened
//   8 (kBadFile)      wrong version or corrupt file, or a save refused after a failed load
//   32 (kFileError)   a read, write, rename or unsupported-version failure
//
// Safety: saves replace the file atomically (users.pro is mode 0600), so a failure keeps the
// old file whole. After a load fails, saves are refused until a load succeeds, so an
// unreadable file is kept for the administrator rather than replaced by an empty list. An
// empty file (0 bytes) holds nothing to keep: it loads as no users.
//
// The server changes users on a copy (CopyForChange), writes the copy, and only then makes it
// the collection (TakeUsersOf): see CUsersFileWriter.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ProcessSingleton.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "server/users/ProfileRecord.h"

class CFileWrapper;

// The process's users are GetInstance() (ProcessSingleton); DeleteInstance is the final clean-up's.
class CProfiles : public ProcessSingleton<CProfiles> {
public:
    static constexpr int kSuccess = 0;
    static constexpr int kCreateFailed = 1;
    static constexpr int kOpenFailed = 2;
    static constexpr int kBadFile = 8;
    static constexpr int kFileError = 32;
    // The temporary file of ConvertOldFormat, beside the users file.
    static constexpr const char* kConversionFileName = "filepro.tmp";

    // clock dates conversion backups; write is how file bytes are written (tests pass one
    // that fails).
    explicit CProfiles(const Clock& clock = SystemClock(),
                       AtomicFileWriter::WriteFunction write = WriteAll);
    CProfiles(const CProfiles&) = delete;
    CProfiles& operator=(const CProfiles&) = delete;

    // Replaces the write given at construction (tests: the process's users get one that waits
    // or fails). Any thread; a write under way keeps the one it started with.
    void SetWriteFunction(AtomicFileWriter::WriteFunction write) { m_write = write; }

    // The users lock (recursive: a holder may call code that takes it again).
    std::recursive_mutex& GetLock() const { return m_lock; }

    // Copies the first user whose name matches ignoring case into out; false when none does.
    bool GetUser(std::string_view name, CProfileRecord& out) const;
    // Copies the user whose id (CProfileRecord::GetId) is id into out; false when none is.
    bool GetUserById(uint64_t id, CProfileRecord& out) const;
    // Every user whose name matches ignoring case becomes user, keeping its id; without a
    // match user is appended with a new id. False, nothing changed, when user.Problem() is
    // not empty.
    bool SetUser(const CProfileRecord& user);
    // Removes every user whose name matches ignoring case.
    void DeleteUser(std::string_view name);
    // The first user named name (ignoring case) takes newName and moves to the end of the
    // list, as a delete and an add would, keeping its id and login count; other users of
    // that name go. False, nothing changed, when no user is named name, newName has a
    // CProfileRecord::NameProblem, or another user already has newName (a change of letter
    // case alone is allowed).
    bool RenameUser(std::string_view name, std::string_view newName);
    // False for an unknown name. Otherwise copies the user into out and returns true when
    // password's SHA-1 equals the stored digest (compared in constant time) or the user is
    // anonymous. The disabled flag, the login limit and the roots are not looked at.
    bool CheckPassword(std::string_view name, std::string_view password, CProfileRecord& out) const;
    // Every user, in the order read or added.
    const std::vector<CProfileRecord>& GetUsers() const { return m_users; }

    // Copies at most size - 1 bytes of the last error text into buffer and zero-fills the rest.
    void GetLastError(char* buffer, unsigned size) const;
    const std::string& GetLastError() const { return m_lastError; }

    // Empties the collection and creates path holding only the version, mode 0600. Never
    // touches an existing file: one at path fails with kCreateFailed.
    int Create(const std::string& path);
    // Writes every user to path, replacing it atomically: Encode, then WriteEncoded.
    int Save(const std::string& path);
    // The bytes Save writes to path, as the users are now, into out. kBadFile (with the
    // reason, naming path) while a failed load holds saves back.
    int Encode(const std::string& path, std::string& out);
    // Replaces path with contents (from Encode) atomically. Touches no user, so a save may
    // write with the lock released. kOpenFailed or kFileError with the reason in error (not in
    // GetLastError).
    int WriteEncoded(const std::string& path, std::string_view contents, std::string& error) const;
    // Replaces the collection by the users of path; a missing file is created first. A later
    // record whose name matches an earlier one ignoring case replaces it in its place. A file
    // that ends inside a record (a user's fixed part or a root entry) fails with kBadFile. On
    // failure the collection keeps its users.
    int Load(const std::string& path);
    // Empties the collection and turns a users file of versions 4 to 8 at path into version 9
    // through "filepro.tmp" beside it. The old file stays under path + ".YYYY_MM_DD_hhmmss.backup"
    // (mode 0600) and path names a whole file at every instant. Nothing to do (success) when
    // path is missing or already version 9. Other versions: kFileError, file left in place.
    int ConvertOldFormat(const std::string& path);

    // True after a failed Load until a Load succeeds: saves are refused meanwhile.
    bool LastLoadFailed() const { return m_loadFailed; }

    // A copy of the users to change apart from the collection: the same users and ids; users
    // it adds get ids the collection has not given. Its saves are allowed.
    std::unique_ptr<CProfiles> CopyForChange() const;
    // Makes the users of changed (a CopyForChange of this collection, changed since) the
    // collection. Each keeps the login count its user (by id) has here now: sessions may
    // have logged in or out meanwhile. Saves are allowed again (changed was written).
    void TakeUsersOf(CProfiles& changed);

    // Reads the users of the users file at path into out (the name rule of Load) without
    // touching the collection, the refusal of saves or the file system: a missing file is
    // kOpenFailed, never created. A restore reads a backup this way before it replaces
    // anything.
    int ReadUsersFile(const std::string& path, std::vector<CProfileRecord>& out);
    // Makes users the collection, as a successful Load does: saves are allowed again. A user
    // held now under one of the names keeps its login count (sessions logged in still count).
    void ReplaceUsers(std::vector<CProfileRecord> users);

private:
    int Fail(int code, std::string text);
    // kBadFile with the corrupt-file text, after an error naming path and where it ends
    // (endOffset bytes in, where: inside which record).
    int FailCutShort(const std::string& path, uint64_t endOffset, const std::string& where);
    void GiveId(CProfileRecord& user) { user.m_id = ++m_lastId; }
    int LoadUsers(const std::string& path);
    // The users of an open users file.
    int ReadUsers(CFileWrapper& file, const std::string& path, std::vector<CProfileRecord>& out);
    int ConvertFile(const std::string& path, CFileWrapper& oldFile);

    mutable std::recursive_mutex m_lock;
    const Clock& m_clock;
    std::atomic<AtomicFileWriter::WriteFunction> m_write;
    std::vector<CProfileRecord> m_users;
    uint64_t m_lastId = 0;
    std::string m_lastError;
    bool m_loadFailed = false;
    std::string m_failedLoadPath;
};
