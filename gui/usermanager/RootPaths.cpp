/*
 * Turns a typed folder path into a root's name and plain path, and checks typed root names.
 */
#include "RootPaths.h"

#include <filesystem>

#include "server/users/VirtualDirectory.h"

RootFromPath RootFromFolderPath(std::string_view path) {
    RootFromPath root;
    if (path.empty()) return root;
    if (path.front() != '/') {
        root.kind = RootFromPath::Relative;
        return root;
    }
    std::string plain = std::filesystem::path(path).lexically_normal().string();
    while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
    const std::string name = plain.substr(plain.rfind('/') + 1);
    if (name.empty()) return root;  // the file system's root
    root.kind = RootFromPath::Named;
    root.name = name;
    root.path = plain;
    return root;
}

bool IsValidRootName(std::string_view name) {
    return CVirtualDirectory::RootNameProblem(name).empty() &&
           name.find_first_of("/\\") == std::string_view::npos;
}
