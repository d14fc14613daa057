/*
 * Implements the checked changes and validation of one account record. Each setter that can refuse
 * runs its static check first and changes nothing when that check returns a reason. Problem() runs
 * the name, the login limit, the root count and each root's own Problem() in that order and
 * returns the first reason. NewRecordProblem puts the stricter rules for a name being made in
 * front of it. Roots are matched by name ignoring case, and both AddDirectory overloads go through
 * SetDirectory, so the count limit and root validation apply to every way a root comes in.
 */
#include "server/users/ProfileRecord.h"

#include <cstring>

#include "foundation/NameCompare.h"
#include "foundation/Utf8Text.h"

CProfileRecord::CProfileRecord(std::string_view name, std::string_view password, bool anonymous,
                               int maxLogins, bool simpleDirectories, bool disabled)
    : m_name(name),
      m_anonymous(anonymous),
      m_maxLogins(maxLogins),
      m_simpleDirectories(simpleDirectories),
      m_disabled(disabled) {
    // When the digest cannot be computed, m_digest keeps its zero-initialised value.
    SetPassword(password);
}

bool CProfileRecord::SetName(std::string_view name) {
    // Only the stored-file rule applies here, so an empty or blank name is accepted; the rules of
    // NewNameProblem are not checked.
    if (!NameProblem(name).empty()) return false;
    m_name = name;
    return true;
}

bool CProfileRecord::SetPassword(std::string_view password) {
    auto digest = ComputeSha1(password);
    if (!digest) return false;
    m_digest = *digest;
    return true;
}

bool CProfileRecord::SetMaxLogins(int maxLogins) {
    if (!MaxLoginsProblem(maxLogins).empty()) return false;
    m_maxLogins = maxLogins;
    return true;
}

bool CProfileRecord::GetDirectory(std::string_view name, CVirtualDirectory& out) const {
    for (const auto& directory : m_directories) {
        if (NamesEqualIgnoringCase(directory.GetName(), name)) {
            out = directory;
            return true;
        }
    }
    return false;
}

bool CProfileRecord::SetDirectory(const CVirtualDirectory& entry) {
    if (!entry.Problem().empty()) return false;
    bool found = false;
    for (auto& directory : m_directories) {
        // The loop does not stop at the first match: roots "Pub" and "PUB" both become entry, so
        // both end up with entry's name and letter case.
        if (NamesEqualIgnoringCase(directory.GetName(), entry.GetName())) {
            directory = entry;
            found = true;
        }
    }
    if (found) return true;
    // The file stores the count in 16 bits; one more root would wrap it.
    if (m_directories.size() >= kMaxDirectories) return false;
    m_directories.push_back(entry);
    return true;
}

bool CProfileRecord::AddDirectory(std::string_view name, std::string_view path,
                                  uint32_t permissions) {
    return SetDirectory(CVirtualDirectory(name, path, permissions));
}

bool CProfileRecord::AddDirectory(const CVirtualDirectoryRecord& entry) {
    const auto text = [](const auto& field) {
        // strnlen stops at size - 1, so the last byte always counts as the terminator: a 260-byte
        // field with no NUL gives 259 characters.
        return std::string_view(field.data(), strnlen(field.data(), field.size() - 1));
    };
    return AddDirectory(text(entry.name), text(entry.path), entry.permissions);
}

void CProfileRecord::RemoveDirectory(std::string_view name) {
    // Every match goes; with no match the list is left as it is.
    std::erase_if(m_directories, [&](const CVirtualDirectory& directory) {
        return NamesEqualIgnoringCase(directory.GetName(), name);
    });
}

std::string CProfileRecord::NameProblem(std::string_view name) {
    // The limit counts bytes, not characters: 64 two-byte UTF-8 letters make 128 bytes and fail.
    if (name.size() > kMaxNameBytes)
        return "User name is longer than " + std::to_string(kMaxNameBytes) + " bytes";
    if (name.find('\0') != std::string_view::npos) return "User name contains a NUL byte";
    return {};
}

std::string CProfileRecord::NewNameProblem(std::string_view name) {
    // The stored-file rule runs first, so an overlong name reports its length even when it is also
    // blank.
    if (std::string problem = NameProblem(name); !problem.empty()) return problem;
    if (name.empty()) return "User name is empty";
    if (HoldsControlCharacter(name)) return "User name contains a control character";
    // A name of spaces alone looks like none in every list, and clients trim it away.
    if (IsBlank(name)) return "User name is blank";
    return {};
}

std::string CProfileRecord::NewRecordProblem() const {
    if (std::string problem = NewNameProblem(GetName()); !problem.empty()) return problem;
    return Problem();
}

std::string CProfileRecord::MaxLoginsProblem(int maxLogins) {
    // The range is that of a signed 16-bit field, so kNoLoginLimit (-1) passes and 40000 fails.
    if (maxLogins < kMinMaxLogins || maxLogins > kMaxMaxLogins)
        return "Maximum logins must lie between " + std::to_string(kMinMaxLogins) + " and " +
               std::to_string(kMaxMaxLogins) + " (-1 for no limit)";
    return {};
}

std::string CProfileRecord::Problem() const {
    if (std::string problem = NameProblem(m_name); !problem.empty()) return problem;
    if (std::string problem = MaxLoginsProblem(m_maxLogins); !problem.empty()) return problem;
    // The constructor and the default copy do not go through SetDirectory, so the count is checked
    // again here.
    if (m_directories.size() > kMaxDirectories)
        return "A user holds at most " + std::to_string(kMaxDirectories) + " virtual directories";
    for (const auto& directory : m_directories)
        if (std::string problem = directory.Problem(); !problem.empty()) return problem;
    return {};
}
