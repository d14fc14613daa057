#pragma once
// One FTP account of the users collection: name, SHA-1 password digest, flags, login limit and
// virtual roots. A plain value: copies are taken out of the collection, changed and stored back.
//
// Values that the users file cannot hold as they are (a name over 127 bytes, a directory text
// over 259, a login limit outside 16 bits, more than 32767 roots) are refused where they come
// in: the setters return false and change nothing, and Problem() says why, so callers can show
// the reason. The collection refuses records with a problem as well.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Sha1.h"
#include "server/users/VirtualDirectory.h"

class CProfileRecord {
public:
    static constexpr size_t kMaxNameBytes = 127;
    static constexpr int kNoLoginLimit = -1;
    static constexpr int kMinMaxLogins = -32768;
    static constexpr int kMaxMaxLogins = 32767;
    static constexpr size_t kMaxDirectories = 32767;

    // No name, a zero digest, every flag off, no login limit, no roots.
    CProfileRecord() = default;
    // A user with the SHA-1 of password. The values are stored as given: check Problem()
    // before relying on them (the collection does).
    CProfileRecord(std::string_view name, std::string_view password, bool anonymous, int maxLogins,
                   bool simpleDirectories, bool disabled);

    const std::string& GetName() const { return m_name; }
    // False (name unchanged) when NameProblem(name) is not empty.
    bool SetName(std::string_view name);

    // Stores the SHA-1 of password's bytes. False, digest unchanged, when it cannot be computed.
    bool SetPassword(std::string_view password);
    void SetPasswordDigest(const Sha1Digest& digest) { m_digest = digest; }
    const Sha1Digest& GetPasswordDigest() const { return m_digest; }

    // Any password is accepted for an anonymous user.
    bool IsAnonymous() const { return m_anonymous; }
    void SetAnonymous(bool anonymous) { m_anonymous = anonymous; }
    // One root that becomes "/".
    bool HasSimpleDirectories() const { return m_simpleDirectories; }
    void SetSimpleDirectories(bool simple) { m_simpleDirectories = simple; }
    // Logins refused.
    bool IsDisabled() const { return m_disabled; }
    void SetDisabled(bool disabled) { m_disabled = disabled; }

    // Live FTP sessions of the user; never stored in the file.
    int GetCurrentLogins() const { return m_currentLogins; }
    void SetCurrentLogins(int logins) { m_currentLogins = logins; }

    // Which user of the collection this record is a copy of: given by the collection when it
    // takes the user in, kept through every change and rename, never stored in the file. 0
    // for a record the collection never held. A session gives its login count back to the
    // user of this id, whatever the user is called by then.
    uint64_t GetId() const { return m_id; }

    // The most simultaneous sessions, kNoLoginLimit for no limit.
    int GetMaxLogins() const { return m_maxLogins; }
    // False (unchanged) outside kMinMaxLogins..kMaxMaxLogins.
    bool SetMaxLogins(int maxLogins);

    // The roots in insertion order.
    const std::vector<CVirtualDirectory>& GetDirectories() const { return m_directories; }
    // Copies the first root whose name matches ignoring case into out; false when none does.
    bool GetDirectory(std::string_view name, CVirtualDirectory& out) const;
    // Every root whose name matches ignoring case takes entry's name, path and permissions;
    // without a match entry is appended. False (nothing changed) when entry has a Problem() or
    // would be root number kMaxDirectories + 1.
    bool SetDirectory(const CVirtualDirectory& entry);
    bool AddDirectory(std::string_view name, std::string_view path, uint32_t permissions);
    // From a users-file entry: the texts up to their terminator.
    bool AddDirectory(const CVirtualDirectoryRecord& entry);
    // Removes every root whose name matches ignoring case.
    void RemoveDirectory(std::string_view name);
    void ClearDirectories() { m_directories.clear(); }

    // Why name cannot be a user name in the users file; empty when it can.
    static std::string NameProblem(std::string_view name);
    // Why name cannot be given to a user now, added or renamed: NameProblem's reasons, an empty
    // name, a control character (HoldsControlCharacter: CR and LF end FTP's command line, so no
    // client could log in under it), or a name of spaces alone. Empty when it can. The rule is
    // for names being made only: users read from a users file keep their names, and are found
    // by them.
    static std::string NewNameProblem(std::string_view name);
    // Why maxLogins cannot be stored unchanged; empty when it can.
    static std::string MaxLoginsProblem(int maxLogins);
    // The first reason this record cannot be stored unchanged; empty when it can.
    std::string Problem() const;
    // The first reason this record cannot be added as a user now: NewNameProblem of its name,
    // then Problem(). Empty when it can.
    std::string NewRecordProblem() const;

private:
    friend class CProfiles;  // the only one that gives ids

    uint64_t m_id = 0;
    std::string m_name;
    Sha1Digest m_digest{};
    bool m_anonymous = false;
    int m_currentLogins = 0;
    int m_maxLogins = kNoLoginLimit;
    bool m_simpleDirectories = false;
    bool m_disabled = false;
    std::vector<CVirtualDirectory> m_directories;
};
