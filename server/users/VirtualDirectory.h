#pragma once
// One virtual root of a user: the name clients see, the folder it stands for and what the user
// may do there. The permission bits are shared by the users file, remote administration, the
// User Manager and the FTP permission check.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Permission bits of a virtual directory. Other bits are kept and returned unchanged.
namespace DirectoryPermission {
constexpr uint32_t Download = 0x01;
constexpr uint32_t Upload = 0x02;
constexpr uint32_t Rename = 0x04;
constexpr uint32_t Delete = 0x08;
constexpr uint32_t CreateDirectory = 0x10;
constexpr uint32_t DisplayHidden = 0x80;
constexpr uint32_t All = 0x9F;  // every bit above: the roots of system accounts
}  // namespace DirectoryPermission

class CVirtualDirectory {
public:
    // The longest name or path the users file holds (its fields are 260 bytes with the
    // terminator).
    static constexpr size_t kMaxTextBytes = 259;

    CVirtualDirectory() = default;
    CVirtualDirectory(std::string_view name, std::string_view path, uint32_t permissions)
        : m_name(name), m_path(path), m_permissions(permissions) {}

    const std::string& GetName() const { return m_name; }
    const std::string& GetPath() const { return m_path; }
    uint32_t GetPermissions() const { return m_permissions; }
    void SetName(std::string_view name) { m_name = name; }
    void SetPath(std::string_view path) { m_path = path; }
    void SetPermissions(uint32_t permissions) { m_permissions = permissions; }

    // Why this directory cannot be kept in the users file without changing its meaning (a
    // name or path over kMaxTextBytes, or one holding a NUL byte); empty when it can.
    std::string Problem() const;
    // Why name cannot name a root added or renamed now: no FTP client could reach a root named
    // "", "." or ".." (also with slashes after them, as "./"), nor one holding a control
    // character (HoldsControlCharacter: CR and LF end the command line).
    // Empty when it can; the users file's limits are Problem()'s. (Roots read from a users
    // file are kept as they were written.)
    static std::string RootNameProblem(std::string_view name);
    // Why path cannot be the folder of a root added now: it must be absolute (a relative one
    // would mean another folder in a desktop run, a service and a shell, each with its working
    // directory of its own) and hold no NUL byte or other control character. Empty when it
    // can; the path is then kept as given. (Roots read from a users file are kept as they were
    // written.)
    static std::string RootPathProblem(std::string_view path);

private:
    std::string m_name;  // the lookup key within a user, compared ignoring case
    std::string m_path;  // the folder on this machine
    uint32_t m_permissions = 0;
};

// A directory entry as the users file holds it: two NUL-terminated, zero-padded 260-byte
// texts and the permission bits.
struct CVirtualDirectoryRecord {
    std::array<char, CVirtualDirectory::kMaxTextBytes + 1> name{};
    std::array<char, CVirtualDirectory::kMaxTextBytes + 1> path{};
    uint32_t permissions = 0;
};
