/*
 * Checks the texts of a virtual directory. Problem applies the length and NUL limits of the users
 * file, while the Root checks add stricter rules for a root's name and physical path. Each returns
 * an empty string when the text passes, or else the first problem found.
 */
#include "server/users/VirtualDirectory.h"

#include "foundation/Utf8Text.h"

namespace {

std::string TextProblem(std::string_view text, const char* what) {
    if (text.size() > CVirtualDirectory::kMaxTextBytes)
        return std::string(what) + " is longer than " +
               std::to_string(CVirtualDirectory::kMaxTextBytes) + " bytes";
    if (text.find('\0') != std::string_view::npos)
        return std::string(what) + " contains a NUL byte";
    return {};
}

}  // namespace

std::string CVirtualDirectory::Problem() const {
    // The name is checked first, so only its problem is reported when both texts fail.
    if (std::string problem = TextProblem(m_name, "Virtual directory name"); !problem.empty())
        return problem;
    return TextProblem(m_path, "Physical path");
}

std::string CVirtualDirectory::RootNameProblem(std::string_view name) {
    if (name.empty()) return "Virtual directory name is empty";
    // "./" and "../" name the same as "." and ".." in a path. ("/" alone stays: the one root
    // of a user in simple-directory mode is often named so.)
    const std::string_view plain = name.substr(0, name.find_last_not_of('/') + 1);
    // plain drops trailing slashes, so "../" and "..//" both become "..". For "/",
    // find_last_not_of gives npos, and npos + 1 wraps to 0, so plain is empty and "/" passes.
    if (plain == "." || plain == "..") return "Virtual directory name cannot be \".\" or \"..\"";
    if (HoldsControlCharacter(name)) return "Virtual directory name contains a control character";
    return {};
}

std::string CVirtualDirectory::RootPathProblem(std::string_view path) {
    if (path.empty()) return "Physical path is empty";
    if (path.find('\0') != std::string_view::npos) return "Physical path contains a NUL byte";
    if (HoldsControlCharacter(path)) return "Physical path contains a control character";
    // Emptiness is checked first, so front() is only reached for a nonempty path.
    if (path.front() != '/') return "Physical path is not absolute (it must begin with \"/\")";
    return {};
}
